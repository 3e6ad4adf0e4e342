#include "link/CLink.h"

#include "link/CFrameSink.h"
#include "link/LinkLogging.h"
#include "platform/AddressSanitizer.h"
#include "platform/CDebugLine.h"
#include "platform/ThreadSanitizer.h"
#include "protocol/CFrameShapes.h"

#include <QElapsedTimer>
#include <QIODevice>
#include <QThread>
#include <chrono>
#include <cstring>
#include <utility>

namespace {

// How long a quiet line is watched before the loop looks at its stop flag
// again. Bytes end the wait at once; only stopping takes up to this long.
constexpr int QuietWait = 50;
// Bytes asked for per read: a read returns as soon as bytes are there, so one
// read takes a whole audio packet when it has arrived.
constexpr int ReadChunk = 1024;
// Skipped bytes are told at most this often.
constexpr qint64 SkipReportMs = 1000;
// How long Close lets frames already sent reach the line: several audio
// packets at the line's speed (14 ms each), and little of the close budget.
constexpr int SentWaitMs = 100;

// The thread marks its end on the link, not on its thread object, which a
// restart replaces; a wait marks the join likewise, also for a thread that
// had already ended by itself.
constexpr qint64 Forever = -1;

bool Join(QThread* thread, const CLink* link, qint64 ms)
{
    if (!(ms == Forever ? thread->wait() : thread->wait(ulong(ms))))
        return false;
    ThreadSanitizer::ThreadJoined(const_cast<CLink*>(link));
    return true;
}

} // namespace

CLink::CLink(QObject* parent, CFrameSink* sink)
    : QObject(parent), Left(new LeftFrame[MaxLeft]), Sink(sink),
      Assembler(RxMsg, &CFrameShapes::Korvel())
{
}

// Close is bounded; what it had to leave running still uses this object.
CLink::~CLink()
{
    Close();
    AwaitThreads();
}

void CLink::SetShapes(const CFrameShapes* shapes)
{
    Assembler.SetShapes(shapes);
}

void CLink::StartLink(QIODevice* port)
{
    RetireThread();
    Port = CLinkPort(port);
    Stopping = false;
    Failed = false;
    Assembler.Reset();
    SkippedUntold = 0;
    SkipToldAt.invalidate();
    if (!port)
        return;
    Thread.reset(QThread::create([this] { Run(); }));
    Thread->start(QThread::InheritPriority);
}

// Every wait is bounded: the port's close waits at most for a write's time-out,
// the thread for what is left of the budget, which covers its quiet wait. A
// thread that is still running then (a handler stuck) is reported and left
// to end on its own.
void CLink::Close()
{
    QElapsedTimer spent;
    spent.start();
    AwaitSent();
    Stopping = true;
    if (Port.Device())
        Port.Device()->close();
    const qint64 left = qMax<qint64>(CloseBudgetMs - spent.elapsed(), 0);
    if (Thread && !Join(Thread.get(), this, left) && IsRunning())
        CDebugLine(lcLink) << "dispatch thread still running after " << CloseBudgetMs << "ms";
}

// What was sent before Close goes out first, as it did when each sender
// wrote its own frame: a command left behind an audio packet is not lost to
// the close. A line that takes nothing fails its write by itself; this waits
// only for a line that moves.
void CLink::AwaitSent()
{
    std::unique_lock<std::mutex> lock(SendLock);
    const quint64 target = Posted;
    Room.wait_for(lock, std::chrono::milliseconds(SentWaitMs), [&] { return Done >= target; });
}

void CLink::AwaitThreads()
{
    if (Thread)
        Join(Thread.get(), this, Forever);
}

bool CLink::IsRunning() const
{
    return Thread && Thread->isRunning();
}

// A start without a Close in between follows a port that failed while the
// link ran and that the caller has reopened. The old thread has ended at its
// failed read, unless a write failed first; it is stopped now, and its end
// is no port closed.
void CLink::RetireThread()
{
    Retiring = true;
    Stopping = true;
    AwaitThreads();
    Retiring = false;
}

// The first sender writes; one that finds a write under way leaves its frame
// to that writer (waiting only while the queue is full), so frames go out
// whole and in the order they were sent.
void CLink::SendFrame(CFrame* msg)
{
    if (!Port.IsOpen())
        return;
    const qint64 count = msg->LengthField();
    {
        std::unique_lock<std::mutex> lock(SendLock);
        Room.wait(lock, [this] { return !Writing || LeftCount < MaxLeft; });
        ++Posted;
        if (Writing) {
            LeftFrame& frame = Left[(LeftHead + LeftCount) % MaxLeft];
            frame.Count = count;
            memcpy(frame.Bytes, msg->Buf, size_t(count));
            ++LeftCount;
            return;
        }
        Writing = true;
    }
    WriteLeft(WriteOut(msg->Buf, count));
}

// True when the write failed the port. A stop may close the port while a
// frame waits or is written: it is dropped as if the port had been closed
// before, not reported as a write error.
bool CLink::WriteOut(const quint8* bytes, qint64 count)
{
    if (!Port.IsOpen())
        return false;
    const qint64 written = Port.Write(reinterpret_cast<const char*>(bytes), count);
    if (written != count && !Stopping)
        CDebugLine(lcLink) << "uart write error " << written;
    return written < 0 && !Port.IsOpen();
}

// After a failure the frames left find the port closed and are dropped. The
// failure is marked before the turn is given back, so that a read failure
// the dispatch thread left meanwhile finds it reported already.
void CLink::WriteLeft(bool failed)
{
    std::unique_lock<std::mutex> lock(SendLock);
    ++Done;
    while (LeftCount > 0) {
        const LeftFrame& frame = Left[LeftHead];
        lock.unlock();
        failed = WriteOut(frame.Bytes, frame.Count) || failed;
        lock.lock();
        LeftHead = (LeftHead + 1) % MaxLeft;
        --LeftCount;
        ++Done;
        Room.notify_all();
    }
    Writing = false;
    if (failed)
        ReportFailure();
    const bool readFailed = std::exchange(ReadFailedLeft, false) && ReportFailure();
    lock.unlock();
    Room.notify_all();
    if (readFailed)
        CDebugLine(lcLink) << "rxerror";
}

// One line per failure, however the link learnt of it. A write under way may
// be about to tell its own: it is left to tell this one too.
void CLink::ReadFailed()
{
    if (Port.IsOpen())
        Port.Drop();
    bool first;
    {
        std::lock_guard<std::mutex> lock(SendLock);
        if (Writing) {
            ReadFailedLeft = true;
            return;
        }
        first = ReportFailure();
    }
    if (first)
        CDebugLine(lcLink) << "rxerror";
}

// A stop closes the port under the threads' feet: that is no failure.
bool CLink::ReportFailure()
{
    if (Stopping || Failed.exchange(true))
        return false;
    QMetaObject::invokeMethod(
        this, [this] { emit LinkFailed(); }, Qt::QueuedConnection);
    return true;
}

// After a read that took everything there was, the thread waits for the line
// rather than reading again. A failed read ends the thread: the port is gone
// until a Close or a new start.
void CLink::Run()
{
    quint8 chunk[ReadChunk];
    bool failed = false;
    while (!Stopping) {
        const qint64 count = Port.Read(reinterpret_cast<char*>(chunk), ReadChunk);
        if (count < 0) {
            failed = true;
            break;
        }
        Dispatch(chunk, count);
        if (count < ReadChunk && !Stopping)
            Port.WaitForBytes(QuietWait);
    }
    // A read that fails because Close took the port away is the normal end.
    if (failed && !Stopping)
        ReadFailed();
    else if (!Retiring)
        CDebugLine(lcLink) << " Closed port";
    ThreadSanitizer::ThreadEnds(this);
}

// A stop ends the dispatch at the next byte, even within a chunk.
void CLink::Dispatch(const quint8* bytes, qint64 count)
{
    for (qint64 i = 0; i < count && !Stopping; ++i)
        Feed(bytes[i]);
    SkippedUntold += Assembler.TakeSkipped();
    TellSkipped();
}

// Bytes passed over are told while a hunt goes on, not only once it ends,
// but at most once a second, summed: a line that garbles a third of its
// bytes would otherwise write a line per read, each with its own count,
// which no repeat filter folds.
void CLink::TellSkipped()
{
    if (SkippedUntold == 0 || (SkipToldAt.isValid() && SkipToldAt.elapsed() < SkipReportMs))
        return;
    if (Assembler.InStep())
        CDebugLine(lcLink) << "rx framing found again, bytes skipped " << SkippedUntold;
    else
        CDebugLine(lcLink) << "rx framing lost, bytes skipped " << SkippedUntold;
    SkippedUntold = 0;
    SkipToldAt.start();
}

void CLink::Feed(quint8 byte)
{
    if (!Assembler.Add(byte))
        return;
    Deliver();
    while (!Stopping && Assembler.Next())
        Deliver();
}

// While the message is handled the rest of its buffer is off limits, so that
// under AddressSanitizer a read or write past the message's end is reported
// as one past the buffer's would be.
void CLink::Deliver()
{
    quint8* const end = RxMsg.Buf + RxMsg.Size();
    const std::size_t rest = std::size_t(RxMsg.Buf + CFrame::BufSize - end);
    AddressSanitizer::OffLimits(end, rest);
    Sink->ProcessFrame(&RxMsg);
    AddressSanitizer::BackInBounds(end, rest);
}

#include "moc_CLink.cpp"

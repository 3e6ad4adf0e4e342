#include "link/CAscpIOBase.h"

#include "link/CAscpShapes.h"
#include "link/CRxProducer.h"
#include "platform/AddressSanitizer.h"
#include "platform/CDebugLine.h"
#include "platform/ThreadSanitizer.h"

#include <QElapsedTimer>
#include <QIODevice>

namespace {

// Bytes the dispatch thread takes from the ring per hold of the lock.
constexpr int DrainChunk = 64;

bool Join(QThread* thread, qint64 ms)
{
    if (!thread->wait(ulong(qMax<qint64>(ms, 0))))
        return false;
    ThreadSanitizer::ThreadJoined(thread);
    return true;
}

void JoinForGood(QThread* thread)
{
    thread->wait();
    ThreadSanitizer::ThreadJoined(thread);
}

} // namespace

CAscpIOBase::CAscpIOBase(QObject* parent)
    : QThread(parent), RingBuf(new quint8[RingSize]), Assembler(RxMsg, &CAscpShapes::Korvel())
{
}

// Close is bounded; what it had to leave running still uses this object.
CAscpIOBase::~CAscpIOBase()
{
    Close();
    AwaitThreads();
}

void CAscpIOBase::Open(QIODevice* port)
{
    StartLink(port);
}

void CAscpIOBase::ProcessAscpMsg(CAscpMsg*) {}

void CAscpIOBase::SetShapes(const CAscpShapes* shapes)
{
    Assembler.SetShapes(shapes);
}

void CAscpIOBase::StartLink(QIODevice* port)
{
    RetireThreads();
    LinkPort = port;
    Port = CLinkPort(port);
    Stopping = false;
    Failed = false;
    Assembler.Reset();
    EmptyRing();
    if (!port)
        return;
    RxThread = new CRxProducer(Port, this);
    RxThread->start(QThread::InheritPriority);
    start(QThread::InheritPriority);
}

// Every wait is bounded: the port's close waits at most for a write's time-out,
// the threads for what is left of the budget. A thread that is still running
// then is reported and left to end on its own; its object stays until it has.
void CAscpIOBase::Close()
{
    QElapsedTimer spent;
    spent.start();
    Stopping = true;
    if (LinkPort)
        LinkPort->close();
    EmptyRing();
    DataReady.notify_all();
    if (RxThread) {
        if (Join(RxThread, CloseBudgetMs - spent.elapsed())) {
            delete RxThread;
        } else {
            CDebugLine() << "receive thread still running after " << CloseBudgetMs << "ms";
            Stragglers.push_back(RxThread);
        }
        RxThread = nullptr;
    }
    if (!Join(this, CloseBudgetMs - spent.elapsed()) && isRunning())
        CDebugLine() << "dispatch thread still running after " << CloseBudgetMs << "ms";
}

void CAscpIOBase::AwaitThreads()
{
    for (CRxProducer* thread : Stragglers) {
        JoinForGood(thread);
        delete thread;
    }
    Stragglers.clear();
    if (isRunning())
        JoinForGood(this);
}

// A port that failed while the link ran leaves the dispatch thread up (and
// perhaps the receive thread, ending); a new start ends them first, without
// the old receive thread touching the port that the caller has reopened.
void CAscpIOBase::RetireThreads()
{
    if (RxThread) {
        RxThread->Retire();
        Stragglers.push_back(RxThread);
        RxThread = nullptr;
    }
    Stopping = true;
    DataReady.notify_all();
    AwaitThreads();
}

void CAscpIOBase::EmptyRing()
{
    std::lock_guard<std::mutex> lock(LinkLock);
    RingIn = 0;
    RingOut = 0;
    Overflowed = false;
}

// A failed write has closed the port; the failure is marked while the link
// lock is still held, so that the receive thread, whose next read meets the
// closed port, finds it reported already.
void CAscpIOBase::SendAscpMsg(CAscpMsg* msg)
{
    if (!LinkPort || !Port.IsOpen())
        return;
    const qint64 count = msg->LengthField();
    qint64 written;
    {
        std::lock_guard<std::mutex> lock(LinkLock);
        // A stop may close the port while this sender waits for the lock or
        // writes: the message is dropped as if the port had been closed
        // before, not reported as a write error.
        if (!Port.IsOpen())
            return;
        written = Port.Write(reinterpret_cast<const char*>(msg->Buf), count);
        if (written < 0 && !Port.IsOpen())
            ReportFailure();
    }
    if (written != count && !Stopping)
        CDebugLine() << "uart write error " << written;
}

bool CAscpIOBase::ReadFailed()
{
    std::lock_guard<std::mutex> lock(LinkLock);
    return ReportFailure();
}

// A stop closes the port under the threads' feet: that is no failure.
bool CAscpIOBase::ReportFailure()
{
    if (Stopping || Failed.exchange(true))
        return false;
    QMetaObject::invokeMethod(
        this, [this] { emit LinkFailed(); }, Qt::QueuedConnection);
    return true;
}

// A full ring means the dispatch thread is far behind: what it has not read
// is stale by more than a second. It is dropped whole, the gap is marked for
// the framing to find its step again, and the fresh bytes go in.
void CAscpIOBase::StoreReceived(const char* data, int count)
{
    bool wake;
    qint64 lost = 0;
    {
        std::lock_guard<std::mutex> lock(LinkLock);
        const int used = (RingIn - RingOut) & (RingSize - 1);
        if (used + count > RingSize - 1) {
            lost = used;
            LostBytes += used;
            RingOut = RingIn;
            Overflowed = true;
        }
        for (int i = 0; i < count; ++i) {
            RingBuf[RingIn] = quint8(data[i]);
            RingIn = (RingIn + 1) & (RingSize - 1);
        }
        wake = DispatchWaiting;
    }
    if (wake)
        DataReady.notify_one();
    if (lost > 0)
        CDebugLine() << "rx ring overflow, bytes lost " << lost;
}

// Woken by data (or a stop), never by a clock: the wait's condition is
// checked under the lock, so no wake-up is missed.
void CAscpIOBase::run()
{
    while (!Stopping) {
        {
            std::unique_lock<std::mutex> lock(LinkLock);
            DispatchWaiting = true;
            DataReady.wait(lock, [this] { return Stopping.load() || !RingEmpty(); });
            DispatchWaiting = false;
        }
        Drain();
    }
    ThreadSanitizer::ThreadEnds(this);
}

int CAscpIOBase::TakeChunk(quint8* chunk, int size)
{
    std::lock_guard<std::mutex> lock(LinkLock);
    if (Overflowed) {
        Overflowed = false;
        Assembler.Resync();
    }
    int taken = 0;
    while (taken < size && !RingEmpty()) {
        chunk[taken++] = RingBuf[RingOut];
        RingOut = (RingOut + 1) & (RingSize - 1);
    }
    return taken;
}

// A stop ends the drain at the next byte, even within a chunk.
void CAscpIOBase::Drain()
{
    quint8 chunk[DrainChunk];
    for (;;) {
        const int taken = TakeChunk(chunk, DrainChunk);
        if (taken == 0)
            return;
        for (int i = 0; i < taken && !Stopping; ++i)
            Feed(chunk[i]);
    }
}

void CAscpIOBase::Feed(quint8 byte)
{
    if (!Assembler.Add(byte))
        return;
    const qint64 skipped = Assembler.TakeSkipped();
    if (skipped > 0)
        CDebugLine() << "rx framing found again, bytes skipped " << skipped;
    Deliver();
    while (!Stopping && Assembler.Next())
        Deliver();
}

// While the message is handled the rest of its buffer is off limits, so that
// under AddressSanitizer a read or write past the message's end is reported
// as one past the buffer's would be.
void CAscpIOBase::Deliver()
{
    quint8* const end = RxMsg.Buf + RxMsg.Size();
    const std::size_t rest = std::size_t(RxMsg.Buf + CAscpMsg::BufSize - end);
    AddressSanitizer::OffLimits(end, rest);
    ProcessAscpMsg(&RxMsg);
    AddressSanitizer::BackInBounds(end, rest);
}

#include "moc_CAscpIOBase.cpp"

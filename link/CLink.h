#ifndef CLINK_H
#define CLINK_H

#include "link/CFrameAssembler.h"
#include "link/CLinkPort.h"
#include "protocol/CFrame.h"

#include <QElapsedTimer>
#include <QObject>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

class CFrameShapes;
class CFrameSink;
class QIODevice;
class QThread;

// The message link over one port. Its thread (the dispatch thread) reads
// the port, cuts the bytes into frames and hands each to the sink's
// ProcessFrame: one wake-up per burst of bytes. Handlers do not block (file
// work has threads of its own, the sound server's playback a non-blocking
// pump), so while one runs the bytes wait in the kernel's buffer of the line,
// which on a USB serial line holds about 4 KiB, a quarter of a second of the
// dongle's traffic; after bytes that a longer stall lost there, the framing
// finds its step again.
//
// Sending: one sender at a time writes (Writing); a sender that finds a
// write under way leaves its frame in a small queue for that writer and
// returns at once, so that no sender waits behind a write that may block up
// to the port's write time-out. The writer writes its own frame, then those
// left to it, in order; only a full queue makes a sender wait for room.
//
// Threads and locks: the object's owner thread (the GUI or station thread)
// constructs, starts (StartLink), closes and destroys it. SendLock guards
// the turn to write, the queue and a read failure left to the writer to
// tell; it is never held across a write. The frame at the queue's head
// belongs to the writer while it writes it. The assembler, RxMsg and
// ProcessFrame belong to the dispatch thread while it runs. Stopping,
// Retiring and Failed are atomics. Port, the shapes and the thread object
// are set by the owner thread while the dispatch thread does not run.
class CLink : public QObject
{
    Q_OBJECT

public:
    // Close returns within this time whatever the device does.
    static constexpr int CloseBudgetMs = 900;

    // The sink takes every frame received; it must outlive the link's
    // thread (see AwaitThreads).
    CLink(QObject* parent, CFrameSink* sink);
    ~CLink() override;

    // Starts the dispatch thread on a port that is open already.
    void StartLink(QIODevice* port);
    void Close();
    void SendFrame(CFrame* msg);

    // The messages the framing expects (the dongle's by default); null takes
    // every header as it comes, without resynchronisation. Set before
    // StartLink.
    void SetShapes(const CFrameShapes* shapes);
    // Waits, however long it takes, for a dispatch thread that Close had to
    // leave running. For destructors: the thread uses the link and the sink,
    // so a sink that owns its link calls it before its own members go.
    void AwaitThreads();
    bool IsRunning() const;
    // True after the port failed while the link ran, until the next start.
    bool HasFailed() const { return Failed.load(); }
    bool IsStopping() const { return Stopping.load(); }

signals:
    // The port failed while the link ran (the dongle was unplugged, or took
    // no bytes for 500 ms): emitted once per failure, queued, on the thread
    // the link lives in. The port is closed already; the link stays started
    // until Close.
    void LinkFailed();

private:
    struct LeftFrame
    {
        qint64 Count = 0;
        quint8 Bytes[CFrame::BufSize];
    };
    // Frames a writer may be left before senders wait for room: more than
    // the packets that arrive during the longest write.
    static constexpr int MaxLeft = 32;

    bool WriteOut(const quint8* bytes, qint64 count);
    void WriteLeft(bool failed);
    void AwaitSent();
    void Run();
    void RetireThread();
    void ReadFailed();
    bool ReportFailure();
    void Dispatch(const quint8* bytes, qint64 count);
    void TellSkipped();
    void Feed(quint8 byte);
    void Deliver();

    std::atomic<bool> Stopping{false};
    // A restart stops the thread of a failed port that the caller has
    // reopened: that end neither closes the port nor says it did.
    std::atomic<bool> Retiring{false};
    std::atomic<bool> Failed{false};
    // A standard mutex rather than QMutex, so that ThreadSanitizer can follow
    // it (the distribution's Qt is not built for it).
    std::mutex SendLock;
    std::condition_variable Room;
    bool Writing = false;
    // The dispatch thread's read failed while a write was under way: the
    // writer tells it, unless its own failure was told first.
    bool ReadFailedLeft = false;
    std::unique_ptr<LeftFrame[]> Left;
    int LeftHead = 0;
    int LeftCount = 0;
    // Frames taken by SendFrame, and those written or dropped since, in
    // the order taken.
    quint64 Posted = 0;
    quint64 Done = 0;
    CFrameSink* const Sink;
    // A new thread object for each start; the last one stays until the next
    // start or the link's end, so that it can be awaited.
    std::unique_ptr<QThread> Thread;
    CLinkPort Port;
    CFrame RxMsg;
    CFrameAssembler Assembler;
    // Dispatch thread only: bytes passed over and not yet told, and when
    // they were last told.
    qint64 SkippedUntold = 0;
    QElapsedTimer SkipToldAt;
};

#endif

#ifndef CASCPIOBASE_H
#define CASCPIOBASE_H

#include "link/CAscpAssembler.h"
#include "link/CAscpMsg.h"
#include "link/CLinkPort.h"

#include <QThread>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

class QIODevice;
class CAscpShapes;
class CRxProducer;

// The message link over one port. The receive thread (CRxProducer) fills a
// byte ring; this object's own thread (the dispatch thread) drains it, cuts
// the bytes into messages and hands each to ProcessAscpMsg.
//
// Threads and locks: the object's owner thread (the GUI or station thread)
// constructs, starts (Open, StartLink), closes and destroys it. LinkLock
// guards the ring (RingBuf, RingIn, RingOut, Overflowed, LostBytes,
// DispatchWaiting) and every write to the port; the receive thread takes it
// only to store a chunk, senders for one write, the dispatch thread to take
// a chunk. The assembler, RxMsg and ProcessAscpMsg belong to the dispatch
// thread while it runs. Stopping and Failed are atomics. LinkPort, RxThread
// and the shapes are set by the owner thread while no link thread runs.
class CAscpIOBase : public QThread
{
    Q_OBJECT

public:
    static constexpr int RingSize = 32768;
    // Close returns within this time whatever the device does.
    static constexpr int CloseBudgetMs = 900;

    explicit CAscpIOBase(QObject* parent);
    ~CAscpIOBase() override;

    virtual void Open(QIODevice* port);
    virtual void Close();
    virtual void ProcessAscpMsg(CAscpMsg* msg);

    void StartLink(QIODevice* port);
    void SendAscpMsg(CAscpMsg* msg);

    // The messages the framing expects (the dongle's by default); null takes
    // every header as it comes, without resynchronisation. Set before
    // StartLink.
    void SetShapes(const CAscpShapes* shapes);
    // Waits, however long it takes, for threads that Close had to leave
    // running. For destructors: the threads use the object, and a subclass
    // whose members ProcessAscpMsg uses calls it before they go.
    void AwaitThreads();
    // True after the port failed while the link ran, until the next start.
    bool HasFailed() const { return Failed.load(); }

    // Called by the receive thread with each chunk it has read.
    void StoreReceived(const char* data, int count);
    // Called by the receive thread when its read has failed; true for the
    // first report of this failure.
    bool ReadFailed();
    bool IsStopping() const { return Stopping.load(); }

signals:
    // The port failed while the link ran (the dongle was unplugged, or took
    // no bytes for 500 ms): emitted once per failure, queued, on the thread
    // the link lives in. The port is closed already; the link stays started
    // until Close.
    void LinkFailed();

protected:
    void run() override;

private:
    bool RingEmpty() const { return RingIn == RingOut; }
    void EmptyRing();
    void RetireThreads();
    bool ReportFailure();
    int TakeChunk(quint8* chunk, int size);
    void Drain();
    void Feed(quint8 byte);
    void Deliver();

    std::atomic<bool> Stopping{false};
    std::atomic<bool> Failed{false};
    // Standard primitives rather than QMutex and QWaitCondition, so that
    // ThreadSanitizer can follow the hand-overs (the distribution's Qt is not
    // built for it).
    std::condition_variable DataReady;
    std::mutex LinkLock;
    std::unique_ptr<quint8[]> RingBuf;
    int RingIn = 0;
    int RingOut = 0;
    // The receive thread found the ring full and dropped its unread bytes.
    bool Overflowed = false;
    qint64 LostBytes = 0;
    bool DispatchWaiting = false;
    QIODevice* LinkPort = nullptr;
    CLinkPort Port;
    CRxProducer* RxThread = nullptr;
    // Receive threads that did not end within Close's time.
    std::vector<CRxProducer*> Stragglers;
    CAscpMsg RxMsg;
    CAscpAssembler Assembler;
};

#endif

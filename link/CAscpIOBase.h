#ifndef CASCPIOBASE_H
#define CASCPIOBASE_H

#include "link/CAscpAssembler.h"
#include "link/CAscpMsg.h"
#include "link/CLinkPort.h"

#include <QThread>
#include <atomic>
#include <mutex>

class QIODevice;
class CAscpShapes;

// The message link over one port. This object's own thread (the dispatch
// thread) reads the port, cuts the bytes into messages and hands each to
// ProcessAscpMsg: one wake-up per burst of bytes. Handlers do not block (file
// work has threads of its own, the sound server's playback a non-blocking
// pump), so while one runs the bytes wait in the kernel's buffer of the line,
// which on a USB serial line holds about 4 KiB, a quarter of a second of the
// dongle's traffic; after bytes that a longer stall lost there, the framing
// finds its step again.
//
// Threads and locks: the object's owner thread (the GUI or station thread)
// constructs, starts (Open, StartLink), closes and destroys it. LinkLock
// serialises the writes to the port and the report of a failure. The
// assembler, RxMsg and ProcessAscpMsg belong to the dispatch thread while it
// runs. Stopping, Retiring and Failed are atomics. LinkPort, Port and the
// shapes are set by the owner thread while the dispatch thread does not run.
class CAscpIOBase : public QThread
{
    Q_OBJECT

public:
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
    // Waits, however long it takes, for a dispatch thread that Close had to
    // leave running. For destructors: the thread uses the object, and a
    // subclass whose members ProcessAscpMsg uses calls it before they go.
    void AwaitThreads();
    // True after the port failed while the link ran, until the next start.
    bool HasFailed() const { return Failed.load(); }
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
    void RetireThread();
    void ReadFailed();
    bool ReportFailure();
    void Dispatch(const quint8* bytes, qint64 count);
    void Feed(quint8 byte);
    void Deliver();

    std::atomic<bool> Stopping{false};
    // A restart stops the thread of a failed port that the caller has
    // reopened: that end neither closes the port nor says it did.
    std::atomic<bool> Retiring{false};
    std::atomic<bool> Failed{false};
    // A standard mutex rather than QMutex, so that ThreadSanitizer can follow
    // it (the distribution's Qt is not built for it).
    std::mutex LinkLock;
    QIODevice* LinkPort = nullptr;
    CLinkPort Port;
    CAscpMsg RxMsg;
    CAscpAssembler Assembler;
};

#endif

#ifndef CASCPIOBASE_H
#define CASCPIOBASE_H

#include "link/CAscpAssembler.h"
#include "link/CAscpMsg.h"

#include <QThread>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

class QIODevice;
class CRxProducer;

// The message link over one port. The receive thread (CRxProducer) fills a
// byte ring; this object's own thread drains it, cuts the bytes into messages
// and hands each to ProcessAscpMsg.
class CAscpIOBase : public QThread
{
    Q_OBJECT

public:
    static constexpr int RingSize = 32768;

    explicit CAscpIOBase(QObject* parent);
    ~CAscpIOBase() override;

    virtual void Open(QIODevice* port);
    virtual void Close();
    virtual void ProcessAscpMsg(CAscpMsg* msg);

    void StartLink(QIODevice* port);
    void SendAscpMsg(CAscpMsg* msg);

    // Called by the receive thread with each chunk it has read.
    void StoreReceived(const char* data, int count);
    bool IsStopping() const { return Stopping.load(); }
    // Sleeps up to ms milliseconds, less if the link is told to stop.
    void PauseUnlessStopping(int ms);

protected:
    void run() override;

private:
    bool RingEmpty() const { return RingIn == RingOut; }
    void EmptyRing();
    void RetireThreads();
    void Drain();
    void Assemble(quint8 byte);
    void Deliver();

    std::atomic<bool> Stopping{false};
    // Standard primitives rather than QMutex and QWaitCondition, so that
    // ThreadSanitizer can follow the hand-overs (the distribution's Qt is not
    // built for it).
    std::condition_variable DataReady;
    std::mutex LinkLock;
    std::unique_ptr<quint8[]> RingBuf;
    int RingIn = 0;
    int RingOut = 0;
    QIODevice* LinkPort = nullptr;
    CRxProducer* RxThread = nullptr;
    CAscpMsg RxMsg;
    CAscpAssembler Assembler{RxMsg};
};

#endif

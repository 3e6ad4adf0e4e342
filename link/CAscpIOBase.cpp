#include "link/CAscpIOBase.h"

#include "link/CRxProducer.h"
#include "platform/AddressSanitizer.h"
#include "platform/CDebugLine.h"
#include "platform/ThreadSanitizer.h"

#include <QIODevice>

namespace {

// A thread object may only go once its thread has ended, so the allowance is
// followed by a wait as long as it takes; the port's read time-out bounds it.
void Join(QThread* thread, unsigned long allowance)
{
    if (!thread->wait(allowance))
        thread->wait();
    ThreadSanitizer::ThreadJoined(thread);
}

} // namespace

CAscpIOBase::CAscpIOBase(QObject* parent) : QThread(parent), RingBuf(new quint8[RingSize]) {}

CAscpIOBase::~CAscpIOBase()
{
    Close();
}

void CAscpIOBase::Open(QIODevice* port)
{
    StartLink(port);
}

void CAscpIOBase::ProcessAscpMsg(CAscpMsg*) {}

void CAscpIOBase::StartLink(QIODevice* port)
{
    RetireThreads();
    LinkPort = port;
    Stopping = false;
    Assembler.Reset();
    EmptyRing();
    if (!port)
        return;
    RxThread = new CRxProducer(port, this);
    RxThread->start(QThread::InheritPriority);
    start(QThread::InheritPriority);
}

void CAscpIOBase::Close()
{
    Stopping = true;
    if (LinkPort)
        LinkPort->close();
    EmptyRing();
    DataReady.notify_all();
    if (RxThread) {
        Join(RxThread, 200);
        delete RxThread;
        RxThread = nullptr;
    }
    Join(this, 100);
}

// A port that failed while the link ran leaves both threads up; a new start
// ends them first, without the old receive thread closing the port that the
// caller has just reopened.
void CAscpIOBase::RetireThreads()
{
    if (RxThread) {
        RxThread->Retire();
        Join(RxThread, 200);
        delete RxThread;
        RxThread = nullptr;
    }
    Stopping = true;
    DataReady.notify_all();
    Join(this, 100);
}

void CAscpIOBase::EmptyRing()
{
    std::lock_guard<std::mutex> lock(LinkLock);
    RingIn = 0;
    RingOut = 0;
}

void CAscpIOBase::SendAscpMsg(CAscpMsg* msg)
{
    if (!LinkPort || !LinkPort->isOpen())
        return;
    const qint64 count = msg->LengthField();
    qint64 written;
    {
        std::lock_guard<std::mutex> lock(LinkLock);
        written = LinkPort->write(reinterpret_cast<const char*>(msg->Buf), count);
    }
    if (written != count)
        CDebugLine() << "uart write error " << written;
}

void CAscpIOBase::StoreReceived(const char* data, int count)
{
    {
        std::lock_guard<std::mutex> lock(LinkLock);
        for (int i = 0; i < count; ++i) {
            RingBuf[RingIn] = quint8(data[i]);
            RingIn = (RingIn + 1) & (RingSize - 1);
        }
    }
    DataReady.notify_all();
}

void CAscpIOBase::PauseUnlessStopping(int ms)
{
    std::unique_lock<std::mutex> lock(LinkLock);
    DataReady.wait_for(lock, std::chrono::milliseconds(ms), [this] { return Stopping.load(); });
}

void CAscpIOBase::run()
{
    while (!Stopping) {
        std::unique_lock<std::mutex> lock(LinkLock);
        const bool woken =
            DataReady.wait_for(lock, std::chrono::milliseconds(10)) == std::cv_status::no_timeout;
        const bool pending = woken || !RingEmpty();
        lock.unlock();
        if (pending)
            Drain();
    }
    ThreadSanitizer::ThreadEnds(this);
}

void CAscpIOBase::Drain()
{
    for (;;) {
        quint8 byte;
        {
            std::lock_guard<std::mutex> lock(LinkLock);
            if (RingEmpty())
                return;
            byte = RingBuf[RingOut];
            RingOut = (RingOut + 1) & (RingSize - 1);
        }
        Assemble(byte);
    }
}

void CAscpIOBase::Assemble(quint8 byte)
{
    if (Assembler.Add(byte))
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

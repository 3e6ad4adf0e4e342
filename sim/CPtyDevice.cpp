/*
 * Carries messages over the master side of a pseudo-terminal. ReadHost empties the line and hands
 * it byte by byte to Take, which emits Received for each complete message. Send passes a message
 * through the fault injector, appends it to Pending and lets Flush write as much as the line
 * accepts; the write notifier calls Flush again for the rest. Open must succeed before anything is
 * sent or read.
 */
#include "sim/CPtyDevice.h"

#include "sim/CFaultInjector.h"
#include "sim/CSimLog.h"

#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

CPtyDevice::CPtyDevice(QObject* parent) : QObject(parent) {}

CPtyDevice::~CPtyDevice()
{
    Close();
}

bool CPtyDevice::Open(QString* error)
{
    // Raw from the start: bytes the host writes before it sets the line up
    // must not be echoed or translated.
    termios raw{};
    cfmakeraw(&raw);
    char name[256] = {};
    if (openpty(&Master, &Slave, name, &raw, nullptr) != 0) {
        *error = QStringLiteral("cannot open a pseudo-terminal: %1").arg(strerror(errno));
        return false;
    }
    SlaveName = QString::fromLocal8Bit(name);
    // ReadHost reads until nothing is left and Flush writes until the line is full; on a blocking
    // descriptor either would hang the simulator.
    fcntl(Master, F_SETFL, fcntl(Master, F_GETFL) | O_NONBLOCK);
    fcntl(Master, F_SETFD, FD_CLOEXEC);
    fcntl(Slave, F_SETFD, FD_CLOEXEC);
    ReadNotifier = new QSocketNotifier(Master, QSocketNotifier::Read, this);
    connect(ReadNotifier, &QSocketNotifier::activated, this, &CPtyDevice::ReadHost);
    WriteNotifier = new QSocketNotifier(Master, QSocketNotifier::Write, this);
    // Enabled by Flush only while bytes are queued, since a line with room would otherwise trigger
    // it without end.
    WriteNotifier->setEnabled(false);
    connect(WriteNotifier, &QSocketNotifier::activated, this, &CPtyDevice::WritePending);
    return true;
}

void CPtyDevice::Close()
{
    // The notifiers go before the descriptor they watch is closed.
    delete ReadNotifier;
    ReadNotifier = nullptr;
    delete WriteNotifier;
    WriteNotifier = nullptr;
    if (Master >= 0)
        ::close(Master);
    if (Slave >= 0)
        ::close(Slave);
    // -1 marks the line as closed, so Close can run again from the destructor and Send does
    // nothing.
    Master = -1;
    Slave = -1;
    SlaveName.clear();
    RxCount = 0;
    Pending.clear();
    Overflowing = false;
    Deaf = false;
}

void CPtyDevice::Send(const CFrame& msg)
{
    if (Master < 0)
        return;
    // Wraps the message's buffer without copying. A change by Distort makes QByteArray detach into
    // a copy of its own, so msg stays as it was.
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(msg.Buf), msg.Size());
    if (Faults)
        Faults->Distort(&bytes);
    // A message that does not fit is dropped whole, which keeps the framing of the queued bytes
    // intact.
    if (Pending.size() + bytes.size() > MaxPending) {
        if (!Overflowing)
            CSimLog::Note(QStringLiteral("the host does not read; dropping messages"));
        Overflowing = true;
        return;
    }
    Pending.append(bytes);
    Flush();
}

void CPtyDevice::StopReading()
{
    Deaf = true;
    if (ReadNotifier)
        ReadNotifier->setEnabled(false);
}

void CPtyDevice::ReadHost()
{
    if (Deaf)
        return;
    quint8 chunk[4096];
    for (;;) {
        const ssize_t count = ::read(Master, chunk, sizeof chunk);
        // Covers an empty line as well as an error; a message begun so far waits in RxMsg for the
        // next call.
        if (count <= 0)
            return;
        for (ssize_t i = 0; i < count; ++i)
            Take(chunk[i]);
    }
}

// The framing every receiver of this link applies: the header's length
// field, with 0 standing for the largest message and at least one byte after
// any header whose field is not 2 (CFrame::Size).
void CPtyDevice::Take(quint8 byte)
{
    RxMsg.Buf[RxCount++] = byte;
    // The size can be worked out only once both header bytes are in.
    if (RxCount < 2 || RxCount < RxMsg.Size())
        return;
    RxCount = 0;
    RxMsg.ReadPos = 0;
    emit Received(&RxMsg);
}

void CPtyDevice::WritePending()
{
    Flush();
}

void CPtyDevice::Flush()
{
    while (!Pending.isEmpty()) {
        const ssize_t written = ::write(Master, Pending.constData(), size_t(Pending.size()));
        if (written <= 0)
            break;
        // A write may take part of the queue; the rest keeps its place at the front.
        Pending.remove(0, int(written));
    }
    // The overflow counts as over only when the queue is empty, so a single stall gives one pair
    // of notes.
    if (Pending.isEmpty() && Overflowing) {
        CSimLog::Note(QStringLiteral("the host reads again"));
        Overflowing = false;
    }
    WriteNotifier->setEnabled(!Pending.isEmpty());
}

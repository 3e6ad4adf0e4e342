#include "CapturePort.h"

#include <QThread>

CapturePort::CapturePort()
{
    open(QIODevice::ReadWrite | QIODevice::Unbuffered);
}

QByteArray CapturePort::Written() const
{
    std::lock_guard<std::mutex> lock(Lock);
    return Bytes;
}

void CapturePort::Clear()
{
    std::lock_guard<std::mutex> lock(Lock);
    Bytes.clear();
}

// Like a quiet serial line: a read waits a little and brings nothing.
qint64 CapturePort::readData(char*, qint64)
{
    QThread::msleep(1);
    return 0;
}

qint64 CapturePort::writeData(const char* data, qint64 size)
{
    if (Failing)
        return -1;
    std::lock_guard<std::mutex> lock(Lock);
    Bytes.append(data, int(size));
    return size;
}

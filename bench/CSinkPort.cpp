#include "CSinkPort.h"

bool CSinkPort::open(OpenMode mode)
{
    {
        std::lock_guard<std::mutex> lock(Lock);
        Quiet = true;
    }
    return QIODevice::open(mode | Unbuffered);
}

void CSinkPort::close()
{
    {
        std::lock_guard<std::mutex> lock(Lock);
        Quiet = false;
    }
    Closed.notify_all();
    QIODevice::close();
}

// The receive thread sleeps here instead of polling, so that it takes
// nothing from the code being measured.
qint64 CSinkPort::readData(char*, qint64)
{
    std::unique_lock<std::mutex> lock(Lock);
    Closed.wait(lock, [this] { return !Quiet; });
    return 0;
}

qint64 CSinkPort::writeData(const char*, qint64 size)
{
    WrittenBytes += size;
    return size;
}

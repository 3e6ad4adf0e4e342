#include "CMemoryPort.h"

#include <cstring>

bool CMemoryPort::open(OpenMode mode)
{
    {
        std::lock_guard<std::mutex> lock(Lock);
        Open = true;
        Incoming.clear();
        Taken = 0;
    }
    return QIODevice::open(mode | Unbuffered);
}

void CMemoryPort::close()
{
    {
        std::lock_guard<std::mutex> lock(Lock);
        Open = false;
    }
    Changed.notify_all();
    QIODevice::close();
}

void CMemoryPort::Supply(const QByteArray& bytes)
{
    {
        std::lock_guard<std::mutex> lock(Lock);
        Incoming.remove(0, Taken);
        Taken = 0;
        Incoming += bytes;
    }
    Changed.notify_all();
}

// The reader sleeps here instead of polling, so that it takes nothing from
// the code being measured while the line is quiet.
qint64 CMemoryPort::readData(char* data, qint64 maxSize)
{
    std::unique_lock<std::mutex> lock(Lock);
    Changed.wait(lock, [this] { return !Open || Taken < Incoming.size(); });
    const int count = int(qMin<qint64>(maxSize, Incoming.size() - Taken));
    std::memcpy(data, Incoming.constData() + Taken, size_t(count));
    Taken += count;
    return count;
}

qint64 CMemoryPort::writeData(const char*, qint64 size)
{
    WrittenBytes += size;
    return size;
}

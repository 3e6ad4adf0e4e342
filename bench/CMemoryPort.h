#ifndef CMEMORYPORT_H
#define CMEMORYPORT_H

#include <QByteArray>
#include <QIODevice>
#include <atomic>
#include <condition_variable>
#include <mutex>

// A port as fast as a port can be: every write is taken whole and dropped,
// and a read returns what the benchmark has supplied, waiting, as on a quiet
// line, until there is some or the port closes.
class CMemoryPort : public QIODevice
{
public:
    bool isSequential() const override { return true; }
    bool open(OpenMode mode) override;
    void close() override;
    // Any thread: bytes for the reader, after those supplied before.
    void Supply(const QByteArray& bytes);
    qint64 Written() const { return WrittenBytes.load(); }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    // Guards Open and the unread bytes (Incoming from Taken on).
    std::mutex Lock;
    std::condition_variable Changed;
    bool Open = false;
    QByteArray Incoming;
    int Taken = 0;
    std::atomic<qint64> WrittenBytes{0};
};

#endif

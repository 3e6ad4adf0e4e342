#ifndef CSINKPORT_H
#define CSINKPORT_H

#include <QIODevice>
#include <atomic>
#include <condition_variable>
#include <mutex>

// A port as fast as a port can be: every write is taken whole and dropped,
// and a read waits, as on a line that stays quiet, until the port closes.
class CSinkPort : public QIODevice
{
public:
    bool isSequential() const override { return true; }
    bool open(OpenMode mode) override;
    void close() override;
    qint64 Written() const { return WrittenBytes.load(); }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    std::mutex Lock;
    std::condition_variable Closed;
    bool Quiet = false;
    std::atomic<qint64> WrittenBytes{0};
};

#endif

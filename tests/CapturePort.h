#ifndef CAPTUREPORT_H
#define CAPTUREPORT_H

#include <QByteArray>
#include <QIODevice>
#include <atomic>
#include <mutex>

// A port that keeps everything written to it and never has anything to read;
// it can be told to fail its writes.
class CapturePort : public QIODevice
{
public:
    CapturePort();

    bool isSequential() const override { return true; }
    QByteArray Written() const;
    void Clear();
    void FailWrites() { Failing = true; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    mutable std::mutex Lock;
    QByteArray Bytes;
    std::atomic<bool> Failing{false};
};

#endif

#ifndef CSOURCEPLAYER_H
#define CSOURCEPLAYER_H

#include <QString>
#include <QVector>
#include <atomic>
#include <mutex>
#include <thread>

// Plays into a PulseAudio sink on a thread of its own: silence, with a tone
// burst of 100 ms every period. A burst's onset time is the moment before
// its first block was written plus the latency that the server reported for
// the stream then: when the sink renders it.
class CSourcePlayer
{
public:
    CSourcePlayer(const QString& sink, int periodMs);
    ~CSourcePlayer();

    bool Start();
    void Stop();
    QVector<qint64> Onsets() const;

private:
    void Run(void* stream);

    QString Sink;
    int PeriodMs;
    std::thread Thread;
    std::atomic<bool> Stopping{false};
    mutable std::mutex Lock;
    QVector<qint64> Played;
};

#endif

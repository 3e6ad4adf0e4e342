#ifndef CSINKRECORDER_H
#define CSINKRECORDER_H

#include "CToneCheck.h"

#include <QString>
#include <QVector>
#include <atomic>
#include <mutex>
#include <thread>

// Records a PulseAudio source (a sink's monitor) on a thread of its own and
// notes the steady-clock time of every burst onset it hears: the first loud
// sample after at least 50 ms of quiet; and counts the glitches inside the
// bursts. A sample's time is the moment its
// block was handed over less the latency that the server reports for the
// stream, less the samples that follow it in the block; or, asked for, the
// moment the program recording it gets it (the server's latency of a pipe
// source says more than it holds, which would put onsets before the
// bursts that make them).
class CSinkRecorder
{
public:
    // Bursts are burstSamples long.
    CSinkRecorder(const QString& source, int burstSamples, bool atHandOver = false);
    ~CSinkRecorder();

    bool Start();
    void Stop();
    // Onset times in steady-clock nanoseconds, oldest first.
    QVector<qint64> Onsets() const;
    // Gaps and phase jumps inside bursts, and the bursts heard.
    int Glitches() const;
    int Bursts() const;
    // Samples recorded so far.
    qint64 Samples() const { return Recorded.load(); }

private:
    void Run(void* stream);

    QString Source;
    bool AtHandOver;
    std::thread Thread;
    std::atomic<bool> Stopping{false};
    std::atomic<qint64> Recorded{0};
    mutable std::mutex Lock;
    QVector<qint64> Found;
    CToneCheck Check;
};

#endif

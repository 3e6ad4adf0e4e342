#ifndef GUIPROBE_H
#define GUIPROBE_H

#include <QString>
#include <QVector>
#include <memory>
#include <thread>

class QObject;

// How quickly the GUI thread answers. A thread of the probe's own posts a
// queued call to an object living on the GUI thread, times how long the call
// takes to run, waits PeriodMs and posts the next. A call not run within
// HangMs counts as a hang; the probe waits on for it all the same.
class GuiProbe
{
public:
    static constexpr int PeriodMs = 10;
    static constexpr int HangMs = 10000;

    explicit GuiProbe(QObject* target);
    ~GuiProbe();
    GuiProbe(const GuiProbe&) = delete;
    GuiProbe& operator=(const GuiProbe&) = delete;

    void Start();
    // The call in flight may still run later; it no longer counts.
    void Stop();

    int Calls() const;
    int Hangs() const;
    double MaxMs() const;
    // The latency that the given share (0 to 1) of the calls stayed within.
    double QuantileMs(double share) const;
    int Over(double ms) const;
    QString Summary() const;

private:
    struct Shared;

    static void Run(QObject* target, std::shared_ptr<Shared> shared);
    QVector<double> Latencies() const;

    QObject* Target;
    std::shared_ptr<Shared> State;
    std::thread Thread;
};

#endif

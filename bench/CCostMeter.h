#ifndef CCOSTMETER_H
#define CCOSTMETER_H

#include <QMap>
#include <QString>
#include <QtGlobal>

// What this process costs over a stretch of wall time: the CPU time of all
// its threads, also by thread name, their wake-ups, and the peak of its
// resident memory.
class CCostMeter
{
public:
    void Begin();
    void End();

    double CpuMsPerSecond() const;
    // Returns from a wait (voluntary context switches) of all threads, per
    // second; a thread that ended during the stretch is not counted.
    double WakesPerSecond() const;
    // "name ms/s (wake-ups/s), ..." for every thread name, the busiest
    // first; a wake-up is a return from a wait (a voluntary context switch).
    QString Breakdown() const;
    // The threads of this process now.
    static QList<int> ThreadIds();
    // CPU time per second of the threads given.
    double MsPerSecondOf(const QList<int>& threads) const;
    double PeakRssMiB() const { return double(PeakKiB) / 1024.0; }
    // False if the kernel did not let the peak be reset at Begin: the peak
    // is then the process's whole life's.
    bool PeakIsOwn() const { return PeakReset; }

private:
    struct ThreadTime
    {
        QString Name;
        qint64 Ns = 0;
        qint64 Waits = 0;
    };
    struct Usage
    {
        double MsPerSecond = 0;
        double WakesPerSecond = 0;
    };
    using ThreadTimes = QMap<int, ThreadTime>;

    static qint64 WallNs();
    static qint64 ProcessCpuNs();
    static ThreadTimes Threads();
    static qint64 StatusKiB(const char* field);
    QMap<QString, Usage> ByName() const;

    qint64 WallStart = 0;
    qint64 WallEnd = 0;
    qint64 CpuStart = 0;
    qint64 CpuEnd = 0;
    ThreadTimes ThreadsStart;
    ThreadTimes ThreadsEnd;
    qint64 PeakKiB = 0;
    bool PeakReset = false;
};

#endif

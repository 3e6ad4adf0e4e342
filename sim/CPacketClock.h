#ifndef CPACKETCLOCK_H
#define CPACKETCLOCK_H

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

// The device's audio clock: one tick per 20 ms packet, counted from Start.
// Each tick is due at a fixed time on a monotonic clock, so a late timer
// delays a tick but never slows the long-run rate; ticks that fell behind
// are caught up at once. A process stopped or starved for longer than
// MaxCatchUp ticks acts as a paused device instead: it goes on with the next
// tick, so that no packet and no part of a reception is lost.
class CPacketClock : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 PeriodNs = 20000000;
    static constexpr qint64 MaxCatchUp = 50;

    explicit CPacketClock(QObject* parent = nullptr);

    void Start();
    void Stop();
    bool IsRunning() const { return Running; }
    // The index that the next tick will carry.
    qint64 Ticks() const { return Count; }
    // Monotonic time since Start.
    qint64 ElapsedNs() const { return Clock.nsecsElapsed(); }

signals:
    void Tick(qint64 index);

private slots:
    void Fire();

private:
    void ScheduleNext();

    QTimer Timer;
    QElapsedTimer Clock;
    // Time that the device spent paused, left out of the tick times.
    qint64 PausedNs = 0;
    qint64 Count = 0;
    bool Running = false;
};

#endif

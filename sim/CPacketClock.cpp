#include "sim/CPacketClock.h"

CPacketClock::CPacketClock(QObject* parent) : QObject(parent)
{
    Timer.setSingleShot(true);
    Timer.setTimerType(Qt::PreciseTimer);
    connect(&Timer, &QTimer::timeout, this, &CPacketClock::Fire);
}

void CPacketClock::Start()
{
    Count = 0;
    Running = true;
    Clock.start();
    ScheduleNext();
}

void CPacketClock::Stop()
{
    Running = false;
    Timer.stop();
}

// Tick n is due when n + 1 periods have passed since Start.
void CPacketClock::Fire()
{
    const qint64 due = Clock.nsecsElapsed() / PeriodNs;
    if (due - Count > MaxCatchUp)
        Count = due - 1;
    while (Running && Count < due)
        emit Tick(Count++);
    if (Running)
        ScheduleNext();
}

void CPacketClock::ScheduleNext()
{
    const qint64 wait = (Count + 1) * PeriodNs - Clock.nsecsElapsed();
    const qint64 waitMs = (wait + 999999) / 1000000;
    Timer.start(int(qMax<qint64>(0, waitMs)));
}

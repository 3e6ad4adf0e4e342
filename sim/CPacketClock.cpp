/*
 * Makes a steady tick out of a single-shot timer: Fire works out from the elapsed time how many
 * ticks are due, emits those still owed and lets ScheduleNext set the timer for the one after.
 */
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
    PausedNs = 0;
    Running = true;
    Clock.start();
    ScheduleNext();
}

void CPacketClock::Stop()
{
    Running = false;
    Timer.stop();
}

// Tick n is due when n + 1 periods have passed since Start, less the pauses.
void CPacketClock::Fire()
{
    qint64 due = (Clock.nsecsElapsed() - PausedNs) / PeriodNs;
    if (due - Count > MaxCatchUp) {
        // With 10 ticks counted and 80 due, 69 periods are booked as pause and one tick is
        // emitted.
        PausedNs += (due - Count - 1) * PeriodNs;
        due = Count + 1;
    }
    // A receiver may call Stop during a tick, so Running is checked before each one and again
    // before scheduling.
    while (Running && Count < due)
        emit Tick(Count++);
    if (Running)
        ScheduleNext();
}

void CPacketClock::ScheduleNext()
{
    const qint64 wait = (Count + 1) * PeriodNs + PausedNs - Clock.nsecsElapsed();
    // Rounded up to whole milliseconds, so that the timer is not set to end before the tick is
    // due.
    const qint64 waitMs = (wait + 999999) / 1000000;
    Timer.start(int(qMax<qint64>(0, waitMs)));
}

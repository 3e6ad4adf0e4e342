/*
 * Measures how long queued calls wait before they run on the target's thread. The probe's thread
 * posts a call, sleeps on a condition variable until the call has recorded its latency, pauses and
 * posts the next, so a run has one call in flight at a time. Probe, thread and queued calls share
 * one state under one mutex. Stop sets a flag there, wakes the thread and joins it; the results
 * stay readable until the next Start.
 */
#include "GuiProbe.h"

#include <QMetaObject>
#include <QObject>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

struct GuiProbe::Shared
{
    std::mutex Lock;
    std::condition_variable Changed;
    bool Stopping = false;
    // The number of the latest call that ran, counted from 1; 0 while none has.
    quint64 Answered = 0;
    int Hangs = 0;
    QVector<double> Latencies;
};

GuiProbe::GuiProbe(QObject* target) : Target(target), State(std::make_shared<Shared>()) {}

GuiProbe::~GuiProbe()
{
    Stop();
}

void GuiProbe::Start()
{
    Stop();
    // A call left over from an earlier run still holds the old state, where Stopping stays true,
    // so it cannot add to the new figures.
    State = std::make_shared<Shared>();
    // The thread gets a plain pointer, so the target must live until Stop has returned.
    Thread = std::thread(&GuiProbe::Run, Target, State);
}

void GuiProbe::Stop()
{
    {
        std::lock_guard<std::mutex> lock(State->Lock);
        State->Stopping = true;
    }
    // The mutex is free again by now: Run needs it to wake up and see the flag, and joining with
    // it held would never end.
    State->Changed.notify_all();
    if (Thread.joinable())
        Thread.join();
}

// The call holds the shared state, not the probe, so that one still queued
// when the probe goes does no harm.
void GuiProbe::Run(QObject* target, std::shared_ptr<Shared> shared)
{
    using Clock = std::chrono::steady_clock;
    // Held except inside the waits. A call that runs at once blocks on the mutex until Run is
    // waiting, so its notification is not lost.
    std::unique_lock<std::mutex> lock(shared->Lock);
    for (quint64 call = 1; !shared->Stopping; ++call) {
        const Clock::time_point posted = Clock::now();
        QMetaObject::invokeMethod(
            target,
            [shared, call, posted] {
                // Taken before the mutex, so waiting for the lock does not count as latency.
                const std::chrono::duration<double, std::milli> waited = Clock::now() - posted;
                std::lock_guard<std::mutex> answer(shared->Lock);
                if (shared->Stopping)
                    return;
                shared->Latencies.append(waited.count());
                shared->Answered = call;
                shared->Changed.notify_all();
            },
            Qt::QueuedConnection);
        const auto answered = [&] { return shared->Answered >= call || shared->Stopping; };
        // A call counts as a hang once at most: after HangMs the second wait has no time limit and
        // ends with the answer or with Stop.
        if (!shared->Changed.wait_for(lock, std::chrono::milliseconds(HangMs), answered)) {
            ++shared->Hangs;
            shared->Changed.wait(lock, answered);
        }
        // A wait instead of a sleep, so that Stop cuts the pause short.
        shared->Changed.wait_for(lock, std::chrono::milliseconds(PeriodMs),
                                 [&] { return shared->Stopping; });
    }
}

QVector<double> GuiProbe::Latencies() const
{
    std::lock_guard<std::mutex> lock(State->Lock);
    return State->Latencies;
}

int GuiProbe::Calls() const
{
    return Latencies().size();
}

int GuiProbe::Hangs() const
{
    std::lock_guard<std::mutex> lock(State->Lock);
    return State->Hangs;
}

double GuiProbe::MaxMs() const
{
    const QVector<double> latencies = Latencies();
    return latencies.isEmpty() ? 0.0 : *std::max_element(latencies.cbegin(), latencies.cend());
}

double GuiProbe::QuantileMs(double share) const
{
    QVector<double> latencies = Latencies();
    if (latencies.isEmpty())
        return 0.0;
    std::sort(latencies.begin(), latencies.end());
    // With 4 latencies a share of 0.5 gives index 2, the third smallest; a share of 1 gives 4,
    // which is held to the last index, 3.
    const int at = qBound(0, int(share * latencies.size()), latencies.size() - 1);
    return latencies.at(at);
}

int GuiProbe::Over(double ms) const
{
    const QVector<double> latencies = Latencies();
    return int(std::count_if(latencies.cbegin(), latencies.cend(),
                             [ms](double latency) { return latency > ms; }));
}

QString GuiProbe::Summary() const
{
    return QStringLiteral("queued calls %1, max %2 ms, p99 %3 ms, median %4 ms, "
                          "over 100 ms %5, hangs %6")
        .arg(Calls())
        .arg(MaxMs(), 0, 'f', 1)
        .arg(QuantileMs(0.99), 0, 'f', 1)
        .arg(QuantileMs(0.5), 0, 'f', 1)
        .arg(Over(100.0))
        .arg(Hangs());
}

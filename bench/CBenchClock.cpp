/*
 * Reads a steady clock, sleeps until absolute times on it and picks quantiles for timing figures.
 */
#include "CBenchClock.h"

#include <algorithm>
#include <chrono>
#include <ctime>

qint64 CBenchClock::Now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void CBenchClock::SleepUntil(qint64 ns)
{
    const timespec until{time_t(ns / 1000000000), long(ns % 1000000000)};
    // The deadline is absolute, so a sleep that a signal cuts short is repeated without growing
    // longer.
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) != 0) {
    }
}

double CBenchClock::Quantile(QVector<qint64> values, double q)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    // Four values and q 0.5 give index 2; the cap keeps q 1 inside the list.
    return double(values[qMin(values.size() - 1, int(q * values.size()))]);
}

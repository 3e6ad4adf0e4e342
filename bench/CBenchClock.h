#ifndef CBENCHCLOCK_H
#define CBENCHCLOCK_H

#include <QVector>
#include <QtGlobal>

// The benchmarks' one clock (steady, nanoseconds) and their statistics.
namespace CBenchClock {
qint64 Now();
void SleepUntil(qint64 ns);
// The q-quantile of the values (sorted on a copy); 0 for none.
double Quantile(QVector<qint64> values, double q);
} // namespace CBenchClock

#endif

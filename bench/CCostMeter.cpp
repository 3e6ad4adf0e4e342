/*
 * Measures what the process costs between Begin and End, from its resource usage and from
 * per-thread counters under /proc/self. Begin and End each store a snapshot, and the rates are
 * differences of the two divided by the wall time between them, so they mean something only after
 * End. The process total also holds the time of threads that ended on the way, which the figures
 * by name leave out.
 */
#include "CCostMeter.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <sys/resource.h>
#include <unistd.h>

namespace {

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, which the parsers below turn into 0.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Time on the CPU in nanoseconds: schedstat where the kernel keeps it,
// else the clock ticks of stat.
qint64 TaskNs(const QString& task)
{
    const QByteArray schedstat = ReadFile(task + QStringLiteral("/schedstat"));
    if (!schedstat.isEmpty())
        return schedstat.split(' ').value(0).toLongLong();
    const QByteArray stat = ReadFile(task + QStringLiteral("/stat"));
    // A thread's name may itself hold spaces or brackets, so the fields are counted from behind
    // the last bracket. The state is then field 0, and user and system time are fields 11 and 12.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    const qint64 ticks = fields.value(11).toLongLong() + fields.value(12).toLongLong();
    // Multiplied first to keep fractions of a second: 250 ticks at 100 a second give 2500000000
    // ns.
    return ticks * 1000000000 / ::sysconf(_SC_CLK_TCK);
}

qint64 TaskWaits(const QString& task)
{
    // The label is 24 characters long. Matching at the line's start keeps out the nonvoluntary
    // count, whose label ends the same way.
    for (const QByteArray& line : ReadFile(task + QStringLiteral("/status")).split('\n'))
        if (line.startsWith("voluntary_ctxt_switches:"))
            return line.mid(24).trimmed().toLongLong();
    return 0;
}

} // namespace

void CCostMeter::Begin()
{
    // Writing 5 to clear_refs resets the peak resident size.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    PeakReset = clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
    // QFile buffers the byte; closing hands it to the kernel before the measured stretch begins.
    clear.close();
    // The walk through /proc comes before the CPU and wall readings here and after them in End, so
    // that its own cost stays out of the process figure.
    ThreadsStart = Threads();
    CpuStart = ProcessCpuNs();
    WallStart = WallNs();
}

void CCostMeter::End()
{
    WallEnd = WallNs();
    CpuEnd = ProcessCpuNs();
    ThreadsEnd = Threads();
    PeakKiB = StatusKiB("VmHWM:");
}

double CCostMeter::CpuMsPerSecond() const
{
    // 50 ms of CPU time over 2 s give 25; several threads busy at once can take it past 1000.
    return double(CpuEnd - CpuStart) / double(WallEnd - WallStart) * 1000.0;
}

double CCostMeter::WakesPerSecond() const
{
    double sum = 0;
    const QMap<QString, Usage> byName = ByName();
    for (const Usage& usage : byName)
        sum += usage.WakesPerSecond;
    return sum;
}

// A thread that began during the stretch counts from zero.
QMap<QString, CCostMeter::Usage> CCostMeter::ByName() const
{
    QMap<QString, Usage> byName;
    const double seconds = double(WallEnd - WallStart) / 1e9;
    for (auto it = ThreadsEnd.begin(); it != ThreadsEnd.end(); ++it) {
        const ThreadTime before = ThreadsStart.value(it.key());
        // Threads of one name share an entry, and their rates add up.
        Usage& usage = byName[it->Name];
        usage.MsPerSecond += double(it->Ns - before.Ns) / 1e6 / seconds;
        usage.WakesPerSecond += double(it->Waits - before.Waits) / seconds;
    }
    return byName;
}

QString CCostMeter::Breakdown() const
{
    const QMap<QString, Usage> byName = ByName();
    QList<QPair<Usage, QString>> threads;
    for (auto it = byName.begin(); it != byName.end(); ++it)
        threads << qMakePair(it.value(), it.key());
    // The costliest thread name comes first.
    std::sort(threads.begin(), threads.end(), [](const auto& a, const auto& b) {
        return a.first.MsPerSecond > b.first.MsPerSecond;
    });
    QStringList parts;
    for (const auto& thread : threads)
        parts << QStringLiteral("%1 %2 (%3)")
                     .arg(thread.second)
                     .arg(thread.first.MsPerSecond, 0, 'f', 2)
                     .arg(thread.first.WakesPerSecond, 0, 'f', 0);
    return parts.join(QStringLiteral(", "));
}

QList<int> CCostMeter::ThreadIds()
{
    return Threads().keys();
}

double CCostMeter::MsPerSecondOf(const QList<int>& threads) const
{
    const double seconds = double(WallEnd - WallStart) / 1e9;
    qint64 ns = 0;
    for (const int thread : threads)
        ns += ThreadsEnd.value(thread).Ns - ThreadsStart.value(thread).Ns;
    return double(ns) / 1e6 / seconds;
}

qint64 CCostMeter::WallNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

qint64 CCostMeter::ProcessCpuNs()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto ns = [](const timeval& t) {
        // A timeval holds seconds and microseconds: 1 s and 500000 us make 1500000000 ns.
        return qint64(t.tv_sec) * 1000000000 + t.tv_usec * 1000;
    };
    return ns(usage.ru_utime) + ns(usage.ru_stime);
}

CCostMeter::ThreadTimes CCostMeter::Threads()
{
    ThreadTimes threads;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString task = tasks.filePath(tid);
        // A thread that ends after the listing still gets an entry, with what can no longer be
        // read left empty or 0.
        ThreadTime& thread = threads[tid.toInt()];
        thread.Name = QString::fromLocal8Bit(ReadFile(task + QStringLiteral("/comm")).trimmed());
        thread.Ns = TaskNs(task);
        thread.Waits = TaskWaits(task);
    }
    return threads;
}

qint64 CCostMeter::StatusKiB(const char* field)
{
    // The value is the first word behind the label: "VmHWM: 5120 kB" gives 5120.
    for (const QByteArray& line : ReadFile(QStringLiteral("/proc/self/status")).split('\n'))
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

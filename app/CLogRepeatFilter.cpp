/*
 * Compares each line with the one before and counts repeats until Flush hands over the count and
 * zeroes it.
 */
#include "app/CLogRepeatFilter.h"

CLogRepeatFilter::Verdict CLogRepeatFilter::Pass(const QString& line, qint64 nowMs)
{
    Verdict verdict;
    if (HaveLast && line == Last) {
        ++Repeats;
        // With writing at 0 ms and repeats at 400 and 1000, the last reports 2.
        if (nowMs - LastWrittenMs >= WindowMs) {
            verdict.Repeats = Flush();
            LastWrittenMs = nowMs;
        }
        return verdict;
    }
    verdict.Repeats = Flush();
    verdict.Write = true;
    Last = line;
    HaveLast = true;
    LastWrittenMs = nowMs;
    return verdict;
}

int CLogRepeatFilter::Flush()
{
    const int repeats = Repeats;
    Repeats = 0;
    return repeats;
}

QString CLogRepeatFilter::Summary(const QString& line, int repeats)
{
    return QStringLiteral("%1 ... repeated %2 times").arg(line).arg(repeats);
}

#ifndef CLOGREPEATFILTER_H
#define CLOGREPEATFILTER_H

#include <QString>

// Keeps a line repeated many times a second from flooding the log: the
// first one is written, repeats are counted, and the count is written as one
// summary line once a second while they go on and when a different line
// comes. Not locked: the caller serialises.
class CLogRepeatFilter
{
public:
    static constexpr qint64 WindowMs = 1000;

    struct Verdict
    {
        int Repeats = 0;    // > 0: first write the summary of the last line
        bool Write = false; // then this line itself
    };

    Verdict Pass(const QString& line, qint64 nowMs);
    // The repeats of the last line still to be summarised, at the end.
    int Flush();
    static QString Summary(const QString& line, int repeats);

private:
    QString Last;
    bool HaveLast = false;
    qint64 LastWrittenMs = 0;
    int Repeats = 0;
};

#endif

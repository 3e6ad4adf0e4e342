#ifndef CSIMLOG_H
#define CSIMLOG_H

#include <QElapsedTimer>
#include <QFile>
#include <QString>

class CFrame;

// What the simulator tells: notes for the person watching on standard
// output, and the log file that tests read. Every log line starts with the
// milliseconds since the simulator started.
class CSimLog
{
public:
    CSimLog();

    // Without a path there is no log file; notes still go out.
    bool Open(const QString& path, QString* error);
    // One line per message from the host: its bytes in hex, or for an audio
    // packet "audio" and its length, which keeps the log small.
    void Host(const CFrame& msg);
    // A finding of the simulator's own, in the log file and as a note.
    void Event(const QString& text);

    static void Note(const QString& text);
    static void Error(const QString& text);

private:
    void Write(const QString& text);

    QElapsedTimer Clock;
    QFile File;
};

#endif

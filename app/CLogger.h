#ifndef CLOGGER_H
#define CLOGGER_H

#include <QString>

// The program's message handler and its one sink: every line, of any
// category and level, goes to standard error and, with --log, to the log
// file (see CLogSink for their forms). Messages come from any thread; the
// handler only passes the repeat filter and queues the line (bounded: a
// flood beyond it is counted, not kept), under a lock that no write is
// made under. A writer thread of its own drains the queue, so no thread
// that says something ever waits for a disk or a terminal.
class CLogger
{
public:
    // Lines waiting for the writer at most; more are lost, and counted.
    static constexpr int MaxQueued = 4096;
    // How long the end waits for a stalled reader to take what is left.
    static constexpr int EndBudgetMs = 1000;

    // Installs the handler and starts the writer; an empty path means
    // standard error alone. The log is only ever a regular file, appended
    // to: false with error set when it is anything else or cannot be
    // opened.
    static bool Install(const QString& logPath, QString* error);
    // Asks the writer to open the log file's path anew (after logrotate
    // moved it); callable from any thread, returns at once.
    static void Reopen();
    // Writes the summary still owed and what the sinks take within
    // EndBudgetMs, stops the writer, restores Qt's handler.
    static void Uninstall();
};

#endif

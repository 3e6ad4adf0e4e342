#ifndef CLOGGER_H
#define CLOGGER_H

#include <QString>

// The program's message handler. Standard error keeps Qt's usual form
// ("category: message", the debug lines exactly as written); with a log
// file, every line is also written there with its time through the message
// pattern. Both pass the repeat filter. Messages come from any thread; one
// mutex serialises the filter and the writes.
class CLogger
{
public:
    static constexpr const char* FilePattern =
        "%{time yyyy-MM-dd hh:mm:ss.zzz} %{type} %{if-category}%{category}: %{endif}%{message}";

    // Installs the handler; an empty path means standard error alone.
    // False with error set when the file cannot be opened for appending.
    static bool Install(const QString& logPath, QString* error);
    // Writes the summary still owed, closes the file, restores Qt's handler.
    static void Uninstall();
};

#endif

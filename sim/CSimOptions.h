#ifndef CSIMOPTIONS_H
#define CSIMOPTIONS_H

#include "sim/CSimScenario.h"

#include <QString>
#include <QStringList>

class QCommandLineParser;

// The simulator's command line.
class CSimOptions
{
public:
    // False when the program should end at once, with ExitCode: after
    // --help, or on a bad option (reported on standard error).
    bool Parse(const QStringList& arguments);
    int ExitCode() const { return Exit; }

    QString Root;
    int TtyNumber = 0;
    bool DriverBound = true;
    QString Name = QStringLiteral("Korvel Dongle");
    quint16 BootVersion = 100;
    quint16 AppVersion = 102;
    quint8 Status = 0;
    QString LogPath;
    QString RecordPath;
    CSimScenario Scenario;

private:
    bool Fail(const QString& text);
    bool ParseNumbers(const QCommandLineParser& parser);
    bool ParseScenario(const QCommandLineParser& parser);

    int Exit = 0;
};

#endif

#ifndef CCOMMANDLINE_H
#define CCOMMANDLINE_H

#include "station/StationOptions.h"

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

class CSettingRow;

// The program's options. Both faces take the same ones; what they set wins
// over the stored settings for one run.
class CCommandLine
{
public:
    CCommandLine();

    // Whether these arguments can be served without a display: the headless
    // station, help, version and the list of dongles.
    static bool NeedsNoDisplay(int argc, char** argv);
    // Whether a window could open: a display, or a Qt platform named.
    static bool DisplayAvailable();

    // False with ErrorText() set when an option or its value is wrong.
    bool Parse(const QStringList& arguments);
    QString ErrorText() const { return Error; }
    QString HelpText() const { return Parser.helpText(); }
    bool HelpAsked() const;
    bool VersionAsked() const;
    bool Headless() const;
    bool ListDevices() const;
    // --profile's name, checked; empty without it.
    QString Profile() const;
    // --log's file; empty without it.
    QString LogFile() const;
    StationOptions Options() const { return Values; }

private:
    bool ReadNumber(const QString& name, int low, int high, std::optional<int>* value);
    bool ReadValues();
    bool ReadRemote();
    bool ReadProfile();
    bool ReadSetting(const CSettingRow& row);

    QCommandLineParser Parser;
    StationOptions Values;
    QString Error;
};

#endif

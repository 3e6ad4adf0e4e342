#ifndef CPROFILE_H
#define CPROFILE_H

#include <QString>

// The station profile this process runs (--profile), so that several
// stations, each with its own dongle, run side by side from one account:
// each profile has its own settings file and message folder, and what the
// station shows of itself to other programs carries its name. Set once at
// start, before any other thread runs; read from anywhere after that.
class CProfile
{
public:
    static constexpr int MaxNameLength = 32;

    // Letters, digits, '-' and '_', starting with a letter or digit: a name
    // that fits a file name, a systemd instance and a sound device's name.
    static bool IsValidName(const QString& name);
    // What a refused name should be, for the option's message.
    static QString NameRule();
    static void Set(const QString& name);
    // Empty without a profile.
    static QString Name();
    // "_NAME" with a profile, empty without: what goes after the program's
    // name in the names other programs see, so that two profiles' names
    // differ: the sound bridge's devices are "korvelfm" + NameSuffix() +
    // "_rx" and "_tx", and the link's user by default the callsign (or
    // "KorvelFM") + NameSuffix().
    static QString NameSuffix();
};

#endif

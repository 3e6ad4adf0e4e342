/*
 * Turns the program's arguments into StationOptions. The constructor declares the options, Parse
 * lets Qt split the arguments, and the Read methods then check the values and copy them into
 * Values. A Read method treats an option that was not given as a success and leaves its value
 * alone; the first bad one stops the reading with Error set. The remaining accessors ask Parser
 * directly, so they mean something only after Parse.
 */
#include "app/CCommandLine.h"

#include "platform/CProfile.h"
#include "protocol/KorvelProtocol.h"
#include "station/CSettingTable.h"

#include <cstring>

namespace {
// Spellings are compared whole, so the short aliases Qt adds for help and version need entries of
// their own.
const char* const WithoutDisplay[] = {
    "--headless", "--help", "-h", "--help-all", "--version", "-v", "--list-devices"};
} // namespace

CCommandLine::CCommandLine()
{
    Parser.setApplicationDescription(
        QStringLiteral("Korvel USB FM radio dongle as a station: listening, push-to-talk and an "
                       "unattended Remote mode."));
    Parser.addHelpOption();
    Parser.addVersionOption();
    const QString range = QStringLiteral(" (%1 to %2).");
    Parser.addOptions({
        {QStringLiteral("headless"),
         QStringLiteral("Run the station without a window until SIGINT or SIGTERM.")},
        {QStringLiteral("log"), QStringLiteral("Also write every message, time-stamped, to FILE."),
         QStringLiteral("FILE")},
        {QStringLiteral("list-devices"),
         QStringLiteral("List the Korvel dongles plugged in (serial number, port, USB path, "
                        "holder) and exit.")},
        {QStringLiteral("profile"),
         QStringLiteral("Run as the station NAME, with its own settings file and message "
                        "folder, beside other profiles."),
         QStringLiteral("NAME")},
        {QStringLiteral("frequency"),
         QStringLiteral("Working frequency in Hz") +
             range.arg(KorvelProtocol::MinFrequency).arg(KorvelProtocol::MaxFrequency),
         QStringLiteral("HZ")},
        {QStringLiteral("squelch"),
         QStringLiteral("Squelch level in dBm") +
             range.arg(KorvelProtocol::MinSquelch).arg(KorvelProtocol::MaxSquelch),
         QStringLiteral("DBM")},
        {QStringLiteral("remote"), QStringLiteral("Serve the channel unattended (Remote mode).")},
        {QStringLiteral("no-remote"), QStringLiteral("Leave Remote mode off.")},
        {QStringLiteral("sound-in"), QStringLiteral("Sound input device by name."),
         QStringLiteral("NAME")},
        {QStringLiteral("sound-out"), QStringLiteral("Sound output device by name."),
         QStringLiteral("NAME")},
    });
    // The settings table supplies these options and ReadValues walks the same table, so a row with
    // an option name is both declared and read. A row with an empty name stays off the command
    // line.
    for (const CSettingRow& row : CSettingTable::Rows())
        if (!row.OptionName().isEmpty())
            Parser.addOption({row.OptionName(), row.HelpText(), row.ValueName()});
}

// Works on the raw argv, so it needs neither a parser nor an application object. The scan starts
// at 1 because argv[0] is the program's name.
bool CCommandLine::NeedsNoDisplay(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        for (const char* option : WithoutDisplay)
            if (std::strcmp(argv[i], option) == 0)
                return true;
    return false;
}

bool CCommandLine::DisplayAvailable()
{
    // A variable that is set but empty counts as missing, so "DISPLAY=" alone gives false.
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

bool CCommandLine::Parse(const QStringList& arguments)
{
    // Unlike QCommandLineParser::process(), parse() neither prints nor exits: errors, help and
    // version are left to the caller.
    if (!Parser.parse(arguments)) {
        Error = Parser.errorText();
        return false;
    }
    // Qt accepts bare words, so they are turned down here: a lone "145500000" without --frequency
    // gives "Unexpected argument: 145500000".
    if (!Parser.positionalArguments().isEmpty()) {
        Error = QStringLiteral("Unexpected argument: %1").arg(Parser.positionalArguments().first());
        return false;
    }
    return ReadValues();
}

bool CCommandLine::ReadValues()
{
    // The checks stop at the first failure, so Error names one option. Values may be half filled
    // by then: a good frequency before a bad squelch stays stored, so use Options() only after
    // Parse returned true.
    if (!ReadProfile() ||
        !ReadNumber(QStringLiteral("frequency"), KorvelProtocol::MinFrequency,
                    KorvelProtocol::MaxFrequency, &Values.Frequency) ||
        !ReadNumber(QStringLiteral("squelch"), KorvelProtocol::MinSquelch,
                    KorvelProtocol::MaxSquelch, &Values.Squelch) ||
        !ReadRemote())
        return false;
    if (Parser.isSet(QStringLiteral("sound-in")))
        Values.SoundIn = Parser.value(QStringLiteral("sound-in"));
    if (Parser.isSet(QStringLiteral("sound-out")))
        Values.SoundOut = Parser.value(QStringLiteral("sound-out"));
    for (const CSettingRow& row : CSettingTable::Rows())
        if (!ReadSetting(row))
            return false;
    return true;
}

// Only checks the name; nothing goes into Values, and Profile() reads it from Parser again.
bool CCommandLine::ReadProfile()
{
    const QString name = QStringLiteral("profile");
    if (!Parser.isSet(name))
        return true;
    if (CProfile::IsValidName(Parser.value(name)))
        return true;
    // One arg() call fills all the markers in a single pass, so a "%1" inside the typed name is
    // shown as typed.
    Error = QStringLiteral("--%1 takes %2, not \"%3\"")
                .arg(name, CProfile::NameRule(), Parser.value(name));
    return false;
}

// Has three outcomes: true, false, or Values.Remote left untouched when neither option is given,
// so that the stored setting can stand.
bool CCommandLine::ReadRemote()
{
    const bool on = Parser.isSet(QStringLiteral("remote"));
    const bool off = Parser.isSet(QStringLiteral("no-remote"));
    if (on && off) {
        Error = QStringLiteral("--remote and --no-remote cannot both be given");
        return false;
    }
    if (on || off)
        Values.Remote = on;
    return true;
}

bool CCommandLine::ReadSetting(const CSettingRow& row)
{
    const QString name = row.OptionName();
    if (name.isEmpty() || !Parser.isSet(name))
        return true;
    QVariant value;
    const QString takes = row.TakeOption(Parser.value(name), &value);
    // TakeOption answers with an empty string when it took the value, otherwise with the wording
    // of what the option accepts, which goes into the message.
    if (!takes.isEmpty()) {
        Error = QStringLiteral("--%1 takes %2, not \"%3\"").arg(name, takes, Parser.value(name));
        return false;
    }
    Values.Settings.insert(row.Key(), value);
    return true;
}

// Both bounds are accepted. On failure *value keeps what it had.
bool CCommandLine::ReadNumber(const QString& name, int low, int high, std::optional<int>* value)
{
    if (!Parser.isSet(name))
        return true;
    bool ok = false;
    // Text such as "145.5", an empty value or a number too large for int clears ok, so the range
    // test is not relied on for them.
    const int number = Parser.value(name).toInt(&ok);
    if (!ok || number < low || number > high) {
        // The typed text is filled in last, because a later arg() would replace a marker such as
        // "%4" inside it.
        Error = QStringLiteral("--%1 takes a whole number from %2 to %3, not \"%4\"")
                    .arg(name)
                    .arg(low)
                    .arg(high)
                    .arg(Parser.value(name));
        return false;
    }
    *value = number;
    return true;
}

// Asking for "help" also finds -h, its alias, but --help-all is a separate option and needs its
// own test.
bool CCommandLine::HelpAsked() const
{
    return Parser.isSet(QStringLiteral("help")) || Parser.isSet(QStringLiteral("help-all"));
}

bool CCommandLine::VersionAsked() const
{
    return Parser.isSet(QStringLiteral("version"));
}

QString CCommandLine::LogFile() const
{
    return Parser.value(QStringLiteral("log"));
}

// If the option is repeated, Qt returns the last value. ReadProfile checks that same one.
QString CCommandLine::Profile() const
{
    return Parser.value(QStringLiteral("profile"));
}

bool CCommandLine::ListDevices() const
{
    return Parser.isSet(QStringLiteral("list-devices"));
}

bool CCommandLine::Headless() const
{
    return Parser.isSet(QStringLiteral("headless"));
}

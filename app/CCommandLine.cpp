#include "app/CCommandLine.h"

#include "protocol/KorvelProtocol.h"
#include "remote/CMorseIdent.h"
#include "station/CStationSettings.h"

#include <QHostAddress>
#include <cstring>

namespace {
const char* const WithoutDisplay[] = {"--headless", "--help",    "-h",
                                      "--help-all", "--version", "-v"};
} // namespace

CCommandLine::CCommandLine()
{
    Parser.setApplicationDescription(
        QStringLiteral("Korvel USB FM radio dongle as a station: listening, push-to-talk and an "
                       "unattended Remote mode."));
    Parser.addHelpOption();
    Parser.addVersionOption();
    Parser.addOptions({
        {QStringLiteral("headless"),
         QStringLiteral("Run the station without a window until SIGINT or SIGTERM.")},
        {QStringLiteral("frequency"), QStringLiteral("Working frequency in Hz (144-450 MHz)."),
         QStringLiteral("HZ")},
        {QStringLiteral("squelch"), QStringLiteral("Squelch level in dBm."), QStringLiteral("DBM")},
        {QStringLiteral("remote"), QStringLiteral("Serve the channel unattended (Remote mode).")},
        {QStringLiteral("sound-in"), QStringLiteral("Sound input device by name."),
         QStringLiteral("NAME")},
        {QStringLiteral("sound-out"), QStringLiteral("Sound output device by name."),
         QStringLiteral("NAME")},
        {QStringLiteral("message-dir"),
         QStringLiteral("Folder of the voice message files (default: the program's folder)."),
         QStringLiteral("DIR")},
        {QStringLiteral("tx-timeout"),
         QStringLiteral("Longest transmission in seconds, 0 for no limit (default 300)."),
         QStringLiteral("S")},
        {QStringLiteral("callsign"),
         QStringLiteral("Station callsign, sent in Morse in Remote mode; empty for none."),
         QStringLiteral("CALL")},
        {QStringLiteral("ident-interval"),
         QStringLiteral("Minutes between identifications, 0.1-60 (default 10)."),
         QStringLiteral("MIN")},
        {QStringLiteral("ident-wpm"),
         QStringLiteral("Morse speed in words per minute, 5-40 (default 20)."),
         QStringLiteral("N")},
        {QStringLiteral("ident-tone"), QStringLiteral("Morse tone in Hz, 300-3000 (default 800)."),
         QStringLiteral("HZ")},
        {QStringLiteral("parrot-max"),
         QStringLiteral("Longest recording Remote sends back, 1-250 seconds (default 250)."),
         QStringLiteral("S")},
        {QStringLiteral("repeat-delay"),
         QStringLiteral("Quiet channel before the parrot answers, 0-10000 ms (default 0)."),
         QStringLiteral("MS")},
        {QStringLiteral("dtmf-pin"),
         QStringLiteral("PIN that must follow * before a message digit records (0-9, A-D)."),
         QStringLiteral("DIGITS")},
        {QStringLiteral("record-dir"),
         QStringLiteral("Keep each reception as a WAV file in DIR (default: none)."),
         QStringLiteral("DIR")},
        {QStringLiteral("rigctl-port"),
         QStringLiteral("Serve Hamlib's network control (rigctld protocol) on this TCP port; "
                        "0 turns it off."),
         QStringLiteral("N")},
        {QStringLiteral("rigctl-address"),
         QStringLiteral("Address the control server binds (default 127.0.0.1)."),
         QStringLiteral("ADDRESS")},
        {QStringLiteral("log"), QStringLiteral("Also write every message, time-stamped, to FILE."),
         QStringLiteral("FILE")},
    });
}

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
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

bool CCommandLine::Parse(const QStringList& arguments)
{
    if (!Parser.parse(arguments)) {
        Error = Parser.errorText();
        return false;
    }
    if (!Parser.positionalArguments().isEmpty()) {
        Error = QStringLiteral("Unexpected argument: %1").arg(Parser.positionalArguments().first());
        return false;
    }
    return ReadValues();
}

bool CCommandLine::ReadValues()
{
    if (!ReadNumber(QStringLiteral("frequency"), KorvelProtocol::MinFrequency,
                    KorvelProtocol::MaxFrequency, &Values.Frequency) ||
        !ReadNumber(QStringLiteral("squelch"), KorvelProtocol::MinSquelch,
                    KorvelProtocol::MaxSquelch, &Values.Squelch) ||
        !ReadNumber(QStringLiteral("rigctl-port"), 0, 65535, &Values.RigctlPort))
        return false;
    if (Parser.isSet(QStringLiteral("rigctl-address"))) {
        const QString address = Parser.value(QStringLiteral("rigctl-address"));
        if (QHostAddress(address).isNull()) {
            Error = QStringLiteral("--rigctl-address takes an IP address, not \"%1\"").arg(address);
            return false;
        }
        Values.RigctlAddress = address;
    }
    if (Parser.isSet(QStringLiteral("remote")))
        Values.Remote = true;
    if (Parser.isSet(QStringLiteral("sound-in")))
        Values.SoundIn = Parser.value(QStringLiteral("sound-in"));
    if (Parser.isSet(QStringLiteral("sound-out")))
        Values.SoundOut = Parser.value(QStringLiteral("sound-out"));
    if (Parser.isSet(QStringLiteral("record-dir")))
        Values.RecordDir = Parser.value(QStringLiteral("record-dir"));
    if (Parser.isSet(QStringLiteral("message-dir")))
        Values.MessageDir = Parser.value(QStringLiteral("message-dir"));
    return ReadLimits();
}

bool CCommandLine::ReadLimits()
{
    using S = CStationSettings;
    if (!ReadNumber(QStringLiteral("tx-timeout"), 0, S::MaxTxTimeout, &Values.TxTimeout) ||
        !ReadNumber(QStringLiteral("ident-wpm"), CMorseIdent::MinWpm, CMorseIdent::MaxWpm,
                    &Values.IdentWpm) ||
        !ReadNumber(QStringLiteral("ident-tone"), CMorseIdent::MinToneHz, CMorseIdent::MaxToneHz,
                    &Values.IdentTone) ||
        !ReadNumber(QStringLiteral("parrot-max"), S::MinParrotMax, S::MaxParrotMax,
                    &Values.ParrotMax) ||
        !ReadNumber(QStringLiteral("repeat-delay"), 0, S::MaxRepeatDelay, &Values.RepeatDelay))
        return false;
    const QString interval = QStringLiteral("ident-interval");
    if (Parser.isSet(interval)) {
        bool ok = false;
        const double minutes = Parser.value(interval).toDouble(&ok);
        if (!ok || !(minutes >= S::MinIdentInterval && minutes <= S::MaxIdentInterval)) {
            Error = QStringLiteral("--ident-interval takes minutes from %1 to %2, not \"%3\"")
                        .arg(S::MinIdentInterval)
                        .arg(S::MaxIdentInterval)
                        .arg(Parser.value(interval));
            return false;
        }
        Values.IdentInterval = minutes;
    }
    return ReadCallsign() && ReadPin();
}

// A callsign with characters Morse cannot send is refused rather than sent
// in part.
bool CCommandLine::ReadCallsign()
{
    const QString name = QStringLiteral("callsign");
    if (!Parser.isSet(name))
        return true;
    const QString callsign = Parser.value(name).simplified().toUpper();
    if (CMorseIdent::Clean(callsign) != callsign) {
        Error = QStringLiteral("--callsign takes up to %1 letters, digits and /, not \"%2\"")
                    .arg(CMorseIdent::MaxCallsignLength)
                    .arg(Parser.value(name));
        return false;
    }
    Values.Callsign = callsign;
    return true;
}

bool CCommandLine::ReadPin()
{
    const QString name = QStringLiteral("dtmf-pin");
    if (!Parser.isSet(name))
        return true;
    const QString pin = Parser.value(name).toUpper();
    if (!CStationSettings::IsValidPin(pin)) {
        Error = QStringLiteral("--dtmf-pin takes up to %1 of 0-9 and A-D, not \"%2\"")
                    .arg(CStationSettings::MaxPinLength)
                    .arg(Parser.value(name));
        return false;
    }
    Values.DtmfPin = pin;
    return true;
}

bool CCommandLine::ReadNumber(const QString& name, int low, int high, std::optional<int>* value)
{
    if (!Parser.isSet(name))
        return true;
    bool ok = false;
    const int number = Parser.value(name).toInt(&ok);
    if (!ok || number < low || number > high) {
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

bool CCommandLine::Headless() const
{
    return Parser.isSet(QStringLiteral("headless"));
}

#include "sim/CSimOptions.h"

#include "sim/CSimLog.h"

#include <QCommandLineParser>
#include <cstdio>

namespace {

const char* const Description =
    "A Korvel dongle on a pseudo-terminal. It makes the USB device entries\n"
    "and the serial node under --root, answers the host's requests, streams\n"
    "audio packets while running, and plays the receptions scripted with --rx,\n"
    "--scenario or --demo. SIGINT or SIGTERM ends it and removes the entries.";

const char* const Details = R"(
Receptions (--rx, or one per line of a --scenario file; '#' starts a comment
line). Keys, separated by commas or spaces, times in seconds after running
started, rounded to 20 ms packets:
  at=S          start (default 0)
  after=S       instead of at=: start once the reception given before has
                ended and the channel has been quiet for S seconds
  len=S         length (default 1, or the length of file=)
  every=S       repeat with this period (default: once)
  tone=HZ       audio is a sine tone (default 1000)
  amp=N         tone amplitude, 0-32767 (default 8000)
  file=PATH     audio from raw 8 kHz 16-bit little-endian samples instead
  rssi=DBM      signal strength, -128-127 (default -60)
  dtmf=CHARS    DTMF characters reported, from 0-9 A-D * #
  dtmf-at=S     first DTMF character, after the start (default 0)
  dtmf-gap=S    between DTMF characters (default 0.2)
Outside receptions packets carry silence and the signal strength is -120.
The squelch status reported is open (1) while a reception is heard whose
signal strength is at least the squelch level that the host set (-115 until
it sets one). While the host sends audio back, the device transmits and hears
nothing.

Log (--log): one line per message from the host, "<ms> <bytes in hex>",
e.g. "1520 05 00 18 00 01"; audio packets as "<ms> audio <length>". The
simulator's findings about the acknowledgements (one 03 60 00 after every
51 packets sent since running started) are logged as
  "<ms> ack-error expected after packet N"  (none within 25 more packets)
  "<ms> ack-error early at packet S, expected after packet N"
  "<ms> ack-error value V"                  (a byte other than 00)
<ms> counts milliseconds since the simulator started.

Record (--record): the samples of every audio packet that the host sends
while running, raw 16-bit little-endian, in order.
)";

} // namespace

bool CSimOptions::Parse(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(Description));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help."));
    parser.addOptions({
        help,
        {QStringLiteral("root"), QStringLiteral("Make the entries under <dir> (required)."),
         QStringLiteral("dir")},
        {QStringLiteral("tty-number"), QStringLiteral("Serial node ttyUSB<n> (default 0)."),
         QStringLiteral("n"), QStringLiteral("0")},
        {QStringLiteral("no-tty"),
         QStringLiteral("Make the USB device without a serial port (driver not bound).")},
        {QStringLiteral("name"), QStringLiteral("Name the device replies (default Korvel Dongle)."),
         QStringLiteral("text"), Name},
        {QStringLiteral("boot-version"), QStringLiteral("Boot code version (default 1.00)."),
         QStringLiteral("x.yy"), QStringLiteral("1.00")},
        {QStringLiteral("app-version"), QStringLiteral("Application version (default 1.02)."),
         QStringLiteral("x.yy"), QStringLiteral("1.02")},
        {QStringLiteral("status"), QStringLiteral("Status byte the device replies (default 0)."),
         QStringLiteral("byte"), QStringLiteral("0")},
        {QStringLiteral("rx"), QStringLiteral("Add a reception (keys below); repeatable."),
         QStringLiteral("keys")},
        {QStringLiteral("scenario"), QStringLiteral("Add the receptions listed in <file>."),
         QStringLiteral("file")},
        {QStringLiteral("demo"),
         QStringLiteral("Add a reception with a tone and DTMF every 5 s:\n") +
             QString::fromLatin1(CSimScenario::DemoReception)},
        {QStringLiteral("log"), QStringLiteral("Log the host's messages to <file>."),
         QStringLiteral("file")},
        {QStringLiteral("record"), QStringLiteral("Record the audio the host sends to <file>."),
         QStringLiteral("file")},
    });
    if (!parser.parse(arguments))
        return Fail(parser.errorText());
    if (parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText() + QString::fromLatin1(Details)), stdout);
        return false;
    }
    if (!parser.positionalArguments().isEmpty())
        return Fail(QStringLiteral("unexpected argument %1").arg(parser.positionalArguments()[0]));
    Root = parser.value(QStringLiteral("root"));
    if (Root.isEmpty())
        return Fail(QStringLiteral("--root is required"));
    DriverBound = !parser.isSet(QStringLiteral("no-tty"));
    Name = parser.value(QStringLiteral("name"));
    LogPath = parser.value(QStringLiteral("log"));
    RecordPath = parser.value(QStringLiteral("record"));
    return ParseNumbers(parser) && ParseScenario(parser);
}

bool CSimOptions::ParseNumbers(const QCommandLineParser& parser)
{
    bool ttyOk = false, statusOk = false, bootOk = false, appOk = false;
    TtyNumber = parser.value(QStringLiteral("tty-number")).toInt(&ttyOk);
    const uint status = parser.value(QStringLiteral("status")).toUInt(&statusOk, 0);
    const double boot = parser.value(QStringLiteral("boot-version")).toDouble(&bootOk);
    const double app = parser.value(QStringLiteral("app-version")).toDouble(&appOk);
    if (!ttyOk || TtyNumber < 0)
        return Fail(QStringLiteral("bad --tty-number"));
    if (!statusOk || status > 255)
        return Fail(QStringLiteral("bad --status"));
    if (!bootOk || !appOk || boot < 0 || app < 0 || boot > 655.35 || app > 655.35)
        return Fail(QStringLiteral("bad version"));
    Status = quint8(status);
    BootVersion = quint16(qRound(boot * 100));
    AppVersion = quint16(qRound(app * 100));
    return true;
}

bool CSimOptions::ParseScenario(const QCommandLineParser& parser)
{
    QString error;
    for (const QString& reception : parser.values(QStringLiteral("rx"))) {
        if (!Scenario.Add(reception, &error))
            return Fail(QStringLiteral("--rx %1: %2").arg(reception, error));
    }
    const QString file = parser.value(QStringLiteral("scenario"));
    if (!file.isEmpty() && !Scenario.Load(file, &error))
        return Fail(error);
    if (parser.isSet(QStringLiteral("demo")))
        Scenario.Add(QString::fromLatin1(CSimScenario::DemoReception), &error);
    return true;
}

bool CSimOptions::Fail(const QString& text)
{
    CSimLog::Error(text);
    Exit = 2;
    return false;
}

/*
 * Turns the command line into the settings that the simulator reads. Parse defines the options,
 * deals with help and the plain texts, and then calls one method each for numbers, receptions,
 * foreign messages and faults. Each of these stores its results in members and returns false at
 * the first bad value. Errors go through Fail, which prints the text and sets Exit, so a caller
 * need only look at the result of Parse and then at Exit. Times given in seconds are kept as
 * counts of packets.
 */
#include "sim/CSimOptions.h"

#include "protocol/KorvelProtocol.h"
#include "sim/CSimLog.h"

#include <QCommandLineParser>
#include <cstdio>

namespace {

// Printed by the parser ahead of its list of options.
const char* const Description =
    "A Korvel dongle on a pseudo-terminal. It makes the USB device entries\n"
    "and the serial node under --root, answers the host's requests, streams\n"
    "audio packets while running, and plays the receptions scripted with --rx,\n"
    "--scenario or --demo. SIGINT or SIGTERM ends it and removes the entries.";

// Printed unchanged after the parser's list of options. It repeats figures that are constants
// elsewhere, such as the 51 and 25 packets of CAckChecker, the 16 and 8 bytes of CFaultInjector
// and the default squelch of -115, so a change to one of those needs a change here.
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

Messages that the device may send and the host passes over, while running:
  --ack-every-packet     a data acknowledgement (03 60 00) after every audio
                         packet
  --foreign-every=S      every S seconds one message, by turns: types 2, 5,
                         6 and 7 of lengths 9, 2 (the header alone), 3 and
                         400, a report of an unknown item (05 20 ff 7f 01), a
                         reply of an unknown item (06 00 33 00 01 02), and
                         type 7 of the largest length (length field 0, 8194
                         bytes)
A long name (up to 8186 characters) is given with --name.

Faults (--fault-*) strike only while the device streams, so that the host
has seen it start normally, except --fault-no-info. Each one injected is
logged as "<ms> fault <what>". A pty has no line rate: the device's bytes
always arrive at once, so a burst is simply more of them than the line's
23040 bytes per second could carry.
  --fault-garbage=P      before each message, with chance P, 1-16 random bytes
  --fault-zero-length    every --fault-every seconds a message with length
                         field 0: the header and 8192 bytes; by turns a name
                         reply without its zero byte and an audio packet of
                         4096 samples
  --fault-drop           every --fault-every seconds 1-8 bytes are left out
                         of the middle of the next message of 11 bytes or more
  --fault-burst=N        every --fault-every seconds N extra audio packets
                         written back to back
  --fault-unplug=S       S seconds into the stream the dongle is unplugged: the
                         pty closes, the entries go and the device forgets its
                         state; S seconds later it is plugged in again on a
                         new pty and the device line is printed again (once)
  --fault-stop-audio=S   audio packets stop for S seconds after every S
                         seconds of streaming; signal-strength and DTMF
                         reports go on, and requests are answered
  --fault-no-info        the name and version requests get no answer
  --fault-deaf=S         S seconds into the stream the device stops reading
                         the host's bytes, for good (a hung device): the
                         host's writes fill the line and then wait
  --fault-drop-byte=S    S seconds into the stream one byte is left out of
                         the middle of the next message (repeatable)
  --fault-insert-byte=S  S seconds into the stream one random byte is added
                         into the middle of the next message (repeatable)
The random faults draw from a generator seeded with --fault-seed.
)";

} // namespace

// Returns false both for an error and after printing the help. The two differ in Exit, which Fail
// sets and the help leaves alone.
bool CSimOptions::Parse(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(Description));
    // Kept as an object because it is asked for again below; the other options are looked up by
    // name.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help."));
    // An option with a default text yields that text from value() when it is not given, so
    // defaults pass through the same conversion and checks as the user's input. The default of
    // --name is what the Name member holds before Parse overwrites it.
    parser.addOptions({
        help,
        {QStringLiteral("root"), QStringLiteral("Make the entries under <dir> (required)."),
         QStringLiteral("dir")},
        {QStringLiteral("tty-number"),
         QStringLiteral("Serial node ttyUSB<n> and USB device 1-<n+1> (default: the first "
                        "free under --root)."),
         QStringLiteral("n")},
        {QStringLiteral("serial"),
         QStringLiteral("USB serial number (default KRV and the tty number in five digits)."),
         QStringLiteral("text")},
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
        {QStringLiteral("ack-every-packet"),
         QStringLiteral("Send a data acknowledgement after every audio packet.")},
        {QStringLiteral("foreign-every"),
         QStringLiteral("Send a message the host does not read every <seconds> (below)."),
         QStringLiteral("seconds")},
        {QStringLiteral("fault-garbage"),
         QStringLiteral("Random bytes before a message with chance <p> (faults below)."),
         QStringLiteral("p")},
        {QStringLiteral("fault-zero-length"), QStringLiteral("Messages with length field 0.")},
        {QStringLiteral("fault-drop"), QStringLiteral("Bytes left out of messages.")},
        {QStringLiteral("fault-burst"), QStringLiteral("Bursts of <n> extra audio packets."),
         QStringLiteral("n")},
        {QStringLiteral("fault-every"),
         QStringLiteral("Period of zero-length messages, drops and bursts (default 1)."),
         QStringLiteral("seconds"), QStringLiteral("1")},
        {QStringLiteral("fault-unplug"),
         QStringLiteral("Unplug <seconds> into the stream, plug in again after as long."),
         QStringLiteral("seconds")},
        {QStringLiteral("fault-stop-audio"),
         QStringLiteral("Stop the audio packets for <seconds> after every <seconds>."),
         QStringLiteral("seconds")},
        {QStringLiteral("fault-no-info"), QStringLiteral("Leave name and version unanswered.")},
        {QStringLiteral("fault-deaf"),
         QStringLiteral("Stop reading the host's bytes <seconds> into the stream."),
         QStringLiteral("seconds")},
        {QStringLiteral("fault-drop-byte"),
         QStringLiteral("Leave one byte out <seconds> into the stream (repeatable)."),
         QStringLiteral("seconds")},
        {QStringLiteral("fault-insert-byte"),
         QStringLiteral("Add one byte <seconds> into the stream (repeatable)."),
         QStringLiteral("seconds")},
        {QStringLiteral("fault-seed"), QStringLiteral("Seed of the random faults (default 1)."),
         QStringLiteral("n"), QStringLiteral("1")},
    });
    // parse() only reports an error, where process() would print it and end the program by itself;
    // this way it goes through Fail like the others.
    if (!parser.parse(arguments))
        return Fail(parser.errorText());
    // Comes before the checks below, so that --help works without the required --root.
    if (parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText() + QString::fromLatin1(Details)), stdout);
        return false;
    }
    if (!parser.positionalArguments().isEmpty())
        return Fail(QStringLiteral("unexpected argument %1").arg(parser.positionalArguments()[0]));
    Root = parser.value(QStringLiteral("root"));
    // An empty value counts as missing too.
    if (Root.isEmpty())
        return Fail(QStringLiteral("--root is required"));
    DriverBound = !parser.isSet(QStringLiteral("no-tty"));
    Name = parser.value(QStringLiteral("name"));
    Serial = parser.value(QStringLiteral("serial"));
    // Checked only if the option is given: a missing one leaves Serial empty for the default,
    // while an empty text given on purpose is refused.
    if (parser.isSet(QStringLiteral("serial")) && !ValidSerial(Serial))
        return Fail(QStringLiteral("bad --serial, 1 to %1 printable characters without spaces")
                        .arg(SerialMax));
    // Measured in Latin-1, the form in which the name is sent. At the 8186 characters named in the
    // help, two header bytes, two item bytes and the closing zero bring the message to 8191, the
    // most that a 13-bit length field can hold.
    if (Name.toLatin1().size() > NameMax)
        return Fail(QStringLiteral("--name longer than %1 characters").arg(NameMax));
    LogPath = parser.value(QStringLiteral("log"));
    RecordPath = parser.value(QStringLiteral("record"));
    // Evaluation stops at the first method that fails, so one error is printed and the later
    // settings are not parsed.
    return ParseNumbers(parser) && ParseScenario(parser) && ParseForeign(parser) &&
           ParseFaults(parser);
}

bool CSimOptions::ParseNumbers(const QCommandLineParser& parser)
{
    // ttyOk starts as true because --tty-number has no default text and may be skipped; the other
    // three are always converted.
    bool ttyOk = true, statusOk = false, bootOk = false, appOk = false;
    const bool ttyGiven = parser.isSet(QStringLiteral("tty-number"));
    // When the option is absent TtyNumber keeps its initial value, and the check for negative
    // numbers below applies only to one that was given.
    if (ttyGiven)
        TtyNumber = parser.value(QStringLiteral("tty-number")).toInt(&ttyOk);
    // Base 0 follows the C prefixes: 0x1F is read as 31 and 010 as 8.
    const uint status = parser.value(QStringLiteral("status")).toUInt(&statusOk, 0);
    const double boot = parser.value(QStringLiteral("boot-version")).toDouble(&bootOk);
    const double app = parser.value(QStringLiteral("app-version")).toDouble(&appOk);
    if (!ttyOk || (ttyGiven && TtyNumber < 0))
        return Fail(QStringLiteral("bad --tty-number"));
    // The range has to be checked before the cast to a byte below, which would turn 256 into 0.
    if (!statusOk || status > 255)
        return Fail(QStringLiteral("bad --status"));
    // 655.35 is the limit because the versions are kept in hundredths in 16 bits, and 65535 is the
    // largest such number.
    if (!bootOk || !appOk || boot < 0 || app < 0 || boot > 655.35 || app > 655.35)
        return Fail(QStringLiteral("bad version"));
    Status = quint8(status);
    // 1.02 becomes 102. Rounding matters because the product can fall just short of a whole
    // number: 1.15 * 100 is slightly below 115 in floating point, and a plain cast would give 114.
    BootVersion = quint16(qRound(boot * 100));
    AppVersion = quint16(qRound(app * 100));
    return true;
}

bool CSimOptions::ParseScenario(const QCommandLineParser& parser)
{
    QString error;
    // The receptions are added in a fixed order: those of --rx as they were given, then the
    // scenario file, then the demo. The order counts, since after= refers to the reception given
    // before.
    for (const QString& reception : parser.values(QStringLiteral("rx"))) {
        // The text of the failed reception is put into the message, because --rx can be repeated
        // and the error alone would not tell which one is meant.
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

bool CSimOptions::ParseForeign(const QCommandLineParser& parser)
{
    AckEveryPacket = parser.isSet(QStringLiteral("ack-every-packet"));
    const QString every = QStringLiteral("foreign-every");
    // Without the option ForeignEveryTicks is left as it is and nothing is parsed; CKorvelSim
    // sends foreign messages only for a value above 0.
    return !parser.isSet(every) || ParseFaultTime(parser, every, &ForeignEveryTicks);
}

bool CSimOptions::ParseFaults(const QCommandLineParser& parser)
{
    // These switches say only whether a fault is wanted. When zero-length messages and drops
    // strike comes from --fault-every, which ParseFaultTimes reads.
    Faults.ZeroLength = parser.isSet(QStringLiteral("fault-zero-length"));
    Faults.Drop = parser.isSet(QStringLiteral("fault-drop"));
    Faults.NoInfo = parser.isSet(QStringLiteral("fault-no-info"));
    bool seedOk = false;
    // Converted even when no random fault is asked for, so a bad seed is refused in any case.
    // Negative numbers fail the conversion.
    Faults.Seed = parser.value(QStringLiteral("fault-seed")).toUInt(&seedOk);
    if (!seedOk)
        return Fail(QStringLiteral("bad --fault-seed"));
    if (parser.isSet(QStringLiteral("fault-garbage"))) {
        bool ok = false;
        Faults.GarbageChance = parser.value(QStringLiteral("fault-garbage")).toDouble(&ok);
        // Distort strikes when a random number from 0 up to but not including 1 is below the
        // chance, so 0 never strikes and 1 strikes every message of the stream.
        if (!ok || Faults.GarbageChance < 0 || Faults.GarbageChance > 1)
            return Fail(QStringLiteral("bad --fault-garbage, a chance from 0 to 1"));
    }
    if (parser.isSet(QStringLiteral("fault-burst"))) {
        bool ok = false;
        Faults.BurstPackets = parser.value(QStringLiteral("fault-burst")).toInt(&ok);
        // The number counts the packets on top of the tick's own, so 1 sends two in a row. 0 is
        // refused because it would be a burst without effect.
        if (!ok || Faults.BurstPackets < 1)
            return Fail(QStringLiteral("bad --fault-burst, a number of packets"));
    }
    return ParseFaultTimes(parser);
}

// Seconds of at least one packet, kept as packets.
bool CSimOptions::ParseFaultTime(const QCommandLineParser& parser, const QString& name,
                                 qint64* ticks)
{
    bool ok = false;
    // Text that is not a number gives 0 here, but it is ok that decides, and the target has been
    // written by then. A caller must not use the value after a false return.
    const double seconds = parser.value(name).toDouble(&ok);
    *ticks = qRound64(seconds * KorvelProtocol::PacketsPerSecond);
    // With 20 ms packets 0.25 s is about 12 packets, 0.02 s is exactly one, and 0.005 s rounds to
    // 0 and is refused.
    if (ok && *ticks >= 1)
        return true;
    return Fail(QStringLiteral("bad --%1, seconds of at least one packet").arg(name));
}

bool CSimOptions::ParseFaultTimes(const QCommandLineParser& parser)
{
    const QString unplug = QStringLiteral("fault-unplug");
    const QString stopAudio = QStringLiteral("fault-stop-audio");
    const QString deaf = QStringLiteral("fault-deaf");
    // The period is parsed whether or not it was given, as it has a default. That keeps EveryTicks
    // at 1 or more once parsing succeeds, and CFaultInjector divides by it at every tick. The
    // other times are parsed only if given, so their members otherwise keep their initial values.
    return ParseFaultTime(parser, QStringLiteral("fault-every"), &Faults.EveryTicks) &&
           (!parser.isSet(unplug) || ParseFaultTime(parser, unplug, &Faults.UnplugTicks)) &&
           (!parser.isSet(stopAudio) ||
            ParseFaultTime(parser, stopAudio, &Faults.StopAudioTicks)) &&
           (!parser.isSet(deaf) || ParseFaultTime(parser, deaf, &Faults.DeafTicks)) &&
           ParseFaultTimeList(parser, QStringLiteral("fault-drop-byte"), &Faults.DropByteTicks) &&
           ParseFaultTimeList(parser, QStringLiteral("fault-insert-byte"), &Faults.InsertByteTicks);
}

bool CSimOptions::ParseFaultTimeList(const QCommandLineParser& parser, const QString& name,
                                     QList<qint64>* ticks)
{
    // An option that was not given has no values, so the loop is skipped and the list stays as it
    // was.
    for (const QString& value : parser.values(name)) {
        bool ok = false;
        const qint64 tick = qRound64(value.toDouble(&ok) * KorvelProtocol::PacketsPerSecond);
        // Ticks in the list count from 1: one second is 50, which CFaultInjector matches at index
        // 49. A 0 could never match, so it is refused.
        if (!ok || tick < 1)
            return Fail(QStringLiteral("bad --%1, seconds of at least one packet").arg(name));
        // The list is neither sorted nor cleared of duplicates; the injector only asks whether it
        // contains a tick, so the same time given twice strikes once.
        ticks->append(tick);
    }
    return true;
}

// What a USB device's serial number descriptor holds in practice, one line
// in sysfs.
bool CSimOptions::ValidSerial(const QString& serial)
{
    // The length is counted in UTF-16 units, which equals the number of characters for the texts
    // that pass the loop below.
    if (serial.isEmpty() || serial.size() > SerialMax)
        return false;
    // Lets through 0x21 to 0x7E. Spaces, line breaks and other control characters are refused, and
    // so is everything beyond ASCII.
    for (const QChar ch : serial)
        if (ch.unicode() <= 0x20 || ch.unicode() >= 0x7F)
            return false;
    return true;
}

// Returns false in every case, so that a parsing method can report an error and give up in one
// statement.
bool CSimOptions::Fail(const QString& text)
{
    CSimLog::Error(text);
    // Marks the false result of Parse as an error, as opposed to help that was asked for.
    Exit = 2;
    return false;
}

/*
 * Starts the built korvel-sim program in a temporary folder and plays the host on its serial node.
 * StartSim() waits until the simulator names its device, Connect() opens the node, and
 * BeginRunning() switches streaming on; after that HostLine cuts the byte stream into messages, or
 * hands it over raw where a fault breaks the framing. Tests judge the messages received, the
 * simulator's log, and the entries it makes under the folder. The stream runs in real time at
 * about 50 packets a second, so counts over a period are checked against wide limits. Processes,
 * folder and environment are set back in cleanup() after each test.
 */
#include "SimProcess.h"
#include "platform/CFtdiLibrary.h"
#include "protocol/CFrame.h"
#include "sim/CSimOptions.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The reply to a run command repeats the command's bytes, which is why these two equal RunOn and
// RunOff below. The names keep the two directions apart.
const QByteArray RunningReply = QByteArray::fromHex("0500180001");
const QByteArray StoppedReply = QByteArray::fromHex("0500180000");
// Reports the device sends unasked when the host's audio starts and stops being transmitted. The
// second byte, 0x20, marks them as type 1, unlike the type 0 replies above.
const QByteArray TxReport = QByteArray::fromHex("0520180101");
const QByteArray RxReport = QByteArray::fromHex("0520180100");
const QByteArray RunOn = QByteArray::fromHex("0500180001");
const QByteArray RunOff = QByteArray::fromHex("0500180000");
const QByteArray DataAck = QByteArray::fromHex("036000");
// Two header bytes and 160 samples of two bytes each.
constexpr int AudioSize = 322;
constexpr int Samples = 160;

// The type sits in the top three bits of the second byte; the rest belongs to the length. Header
// 42 81 gives 0x81 & 0xE0 = 0x80, an audio packet. The size is not checked, and the message must
// have at least two bytes.
bool IsAudio(const QByteArray& msg)
{
    return (quint8(msg.at(1)) & 0xE0) == 0x80;
}

// The two bytes behind this prefix are the signal strength, signed, and the squelch status.
bool IsRssi(const QByteArray& msg)
{
    return msg.size() == 6 && msg.startsWith(QByteArray::fromHex("06209000"));
}

// Skips the header. The bound on i + 1 keeps an odd last byte from being read as half a sample.
QVector<qint16> SamplesOf(const QByteArray& packet)
{
    QVector<qint16> samples;
    for (int i = 2; i + 1 < packet.size(); i += 2)
        samples.append(qFromLittleEndian<qint16>(packet.constData() + i));
    return samples;
}

// The host's end of the line, as the program's serial port opens it: the
// node, raw, read with a time limit. Messages are cut with the project's
// framing.
class HostLine
{
public:
    ~HostLine()
    {
        if (Fd >= 0)
            ::close(Fd);
    }

    // Meant to be called once per object. On failure the descriptor, if there is one, is left for
    // the destructor to close.
    bool Open(const QString& path)
    {
        // O_NOCTTY keeps the node from becoming the test program's controlling terminal.
        Fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY);
        termios settings{};
        if (Fd < 0 || tcgetattr(Fd, &settings) != 0)
            return false;
        // Raw mode turns off echo, line buffering and the translation of control characters, which
        // would otherwise alter or hold back binary messages.
        cfmakeraw(&settings);
        cfsetspeed(&settings, B230400);
        return tcsetattr(Fd, TCSANOW, &settings) == 0;
    }

    // A partial write counts as a failure too. QCOMPARE returns from this helper alone: the
    // failure is recorded, but the calling test goes on.
    void Write(const QByteArray& bytes) const
    {
        QCOMPARE(::write(Fd, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
    }

    // The next whole message, or an empty array after timeoutMs.
    QByteArray Next(int timeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            // Looks at the buffer before waiting: one read can bring several messages, and poll()
            // would not report those already taken from the line.
            const QByteArray msg = Cut();
            if (!msg.isEmpty())
                return msg;
            pollfd wait{Fd, POLLIN, 0};
            // The time left shrinks with each round, so data trickling in cannot stretch the wait
            // beyond timeoutMs.
            if (::poll(&wait, 1, int(deadline.remainingTime())) <= 0)
                return QByteArray();
            char chunk[4096];
            const ssize_t count = ::read(Fd, chunk, sizeof chunk);
            // An end of file or an error, as when the device's end closes, looks to the caller
            // like a time-out.
            if (count <= 0)
                return QByteArray();
            Buffer.append(chunk, int(count));
        }
    }

    // Messages until one satisfies `found` (returned, the last one in the
    // list) or timeoutMs have passed.
    QList<QByteArray> Until(const std::function<bool(const QByteArray&)>& found, int timeoutMs)
    {
        // One limit covers the whole search. The list comes back whether or not the message was
        // found, so callers must check that it is not empty and look at the last entry.
        QDeadlineTimer deadline(timeoutMs);
        QList<QByteArray> messages;
        while (!deadline.hasExpired()) {
            const QByteArray msg = Next(int(deadline.remainingTime()));
            if (msg.isEmpty())
                break;
            messages.append(msg);
            if (found(msg))
                break;
        }
        return messages;
    }

    // The condition never holds, so messages are gathered until the time is up or the line ends.
    QList<QByteArray> For(int ms)
    {
        return Until([](const QByteArray&) { return false; }, ms);
    }

    // The bytes that come within ms, uncut, after any already read ahead.
    QByteArray Raw(int ms)
    {
        // An earlier Next() may have read past its message. Those bytes belong at the front, or
        // the raw stream would start in the middle.
        QByteArray bytes = Buffer;
        Buffer.clear();
        QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired()) {
            pollfd wait{Fd, POLLIN, 0};
            if (::poll(&wait, 1, int(deadline.remainingTime())) <= 0)
                break;
            char chunk[4096];
            const ssize_t count = ::read(Fd, chunk, sizeof chunk);
            if (count <= 0)
                break;
            bytes.append(chunk, int(count));
        }
        return bytes;
    }

    // Whether the device's end goes away within ms; what comes before is
    // read and dropped.
    bool HangsUp(int ms)
    {
        QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired()) {
            pollfd wait{Fd, POLLIN, 0};
            // A time-out or an interrupted wait leads back to the loop condition, which decides
            // whether time is left.
            if (::poll(&wait, 1, int(deadline.remainingTime())) <= 0)
                continue;
            // poll() reports these conditions although only POLLIN was asked for. Data still
            // unread at that point is of no interest.
            if (wait.revents & (POLLHUP | POLLERR))
                return true;
            char chunk[4096];
            if (::read(Fd, chunk, sizeof chunk) <= 0)
                return true;
        }
        return false;
    }

private:
    // Takes one message off the front of Buffer, or returns an empty array and leaves the bytes
    // there until the rest arrives. The size comes from the header; a length field of zero stands
    // for the largest message, 8194 bytes, so it cannot yield an empty message.
    QByteArray Cut()
    {
        if (Buffer.size() < 2)
            return QByteArray();
        CFrame header;
        header.Buf[0] = quint8(Buffer.at(0));
        header.Buf[1] = quint8(Buffer.at(1));
        const int size = header.Size();
        if (Buffer.size() < size)
            return QByteArray();
        const QByteArray msg = Buffer.left(size);
        Buffer.remove(0, size);
        return msg;
    }

    // -1 until Open() succeeds in opening the node; the destructor closes nothing then.
    int Fd = -1;
    // Bytes read but not yet handed out, possibly ending in part of a message.
    QByteArray Buffer;
};

} // namespace

// Runs the built simulator under a temporary root and talks to it over its
// serial node like the program does.
class TestKorvelSim : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void sysfsLayout_data();
    void sysfsLayout();
    void severalInOneRoot();
    void infoReplies_data();
    void infoReplies();
    void streamsWhileRunning();
    void messagesToPassOver();
    void toneReception_data();
    void toneReception();
    void fileReception();
    void squelchChangeLeadsAudio();
    void scenarioFile();
    void dtmfReports();
    void transmitAndRecord();
    void chainedReceptionWaitsForQuietChannel();
    void ackCadence_data();
    void ackCadence();
    void signalRemovesEntries_data();
    void signalRemovesEntries();
    void badOptions_data();
    void badOptions();
    void helpListsOptions();
    void demo();
    void faultGarbage();
    void faultZeroLength();
    void faultDrop();
    void faultBurst();
    void faultStopAudio();
    void faultNoInfo();
    void faultUnplug();

private:
    bool StartSim(const QStringList& arguments);
    bool WaitForDeviceLine();
    // The details of the log's "fault <kind> ..." lines, in order.
    QStringList FaultLines(const QString& kind) const;
    bool Connect();
    // Messages in `before` go out in the same write, ahead of the run command, so they take effect
    // before streaming starts.
    void BeginRunning(const QByteArray& before = QByteArray());
    QString LogText() const;
    QString Path(const QString& name) const { return Root->filePath(name); }

    QScopedPointer<QTemporaryDir> Root;
    QScopedPointer<QProcess> Sim;
    QScopedPointer<HostLine> Line;
    // The latest line in which the simulator named its device; WaitForDeviceLine() sets it.
    QString DeviceLine;
};

// New objects for every test, so no bytes, log or folder entries carry over from the one before.
void TestKorvelSim::init()
{
    Root.reset(new QTemporaryDir);
    QVERIFY(Root->isValid());
    Sim.reset(new QProcess);
    Line.reset(new HostLine);
    DeviceLine.clear();
}

// Ends the simulator politely first, giving it five seconds to clear its entries, and kills it
// only if it stays. The folder goes last because the simulator works in it until it has ended.
void TestKorvelSim::cleanup()
{
    Line.reset();
    if (Sim->state() != QProcess::NotRunning) {
        Sim->terminate();
        if (!Sim->waitForFinished(5000))
            Sim->kill();
        Sim->waitForFinished(5000);
    }
    Sim.reset();
    // The variable belongs to the test process and would outlast the test that set it.
    qunsetenv("KORVELFM_DEVICE_ROOT");
    Root.reset();
}

// Returns true once the device line has been printed, so the node can be opened straight away. The
// given options follow the fixed ones for the folder and the log that LogText() reads.
bool TestKorvelSim::StartSim(const QStringList& arguments)
{
    // Error text goes straight to the test's own output, which leaves standard output to be
    // searched for the device line.
    Sim->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    Sim->start(QStringLiteral(KORVEL_SIM_PATH),
               QStringList{QStringLiteral("--root"), Root->path(), QStringLiteral("--log"),
                           Path(QStringLiteral("sim.log"))} +
                   arguments);
    return WaitForDeviceLine();
}

bool TestKorvelSim::WaitForDeviceLine()
{
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        // Stops at the first match and leaves later lines unread, so a second call finds the next
        // device line, as faultUnplug() needs.
        while (Sim->canReadLine()) {
            const QString line = QString::fromLocal8Bit(Sim->readLine()).trimmed();
            if (line.startsWith(QLatin1String("korvel-sim: device "))) {
                DeviceLine = line;
                return true;
            }
        }
        // Fails on a time-out and also when the simulator has ended, so bad options do not cost
        // the full ten seconds.
        if (!Sim->waitForReadyRead(int(deadline.remainingTime())))
            return false;
    }
    return false;
}

// The name is fixed, so this suits simulators that got the first port number.
bool TestKorvelSim::Connect()
{
    return Line->Open(Path(QStringLiteral("dev/ttyUSB0")));
}

// Messages that arrive before the reply are dropped; those read together with it stay buffered for
// the next read.
void TestKorvelSim::BeginRunning(const QByteArray& before)
{
    Line->Write(before + RunOn);
    const QList<QByteArray> messages =
        Line->Until([](const QByteArray& msg) { return msg == RunningReply; }, 3000);
    // Checked first because last() must not be called on an empty list.
    QVERIFY(!messages.isEmpty());
    QCOMPARE(messages.last(), RunningReply);
}

QString TestKorvelSim::LogText() const
{
    QFile log(Path(QStringLiteral("sim.log")));
    log.open(QIODevice::ReadOnly);
    return QString::fromUtf8(log.readAll());
}

// Takes what follows the kind: for "drop", a line such as "1200 fault drop 3 of 322 at 40" gives
// "3 of 322 at 40". A line without details gives an empty string, so it still counts. The kind
// goes into the pattern unescaped and must hold no special characters.
QStringList TestKorvelSim::FaultLines(const QString& kind) const
{
    const QRegularExpression line(QStringLiteral("^\\d+ fault %1 ?(.*)$").arg(kind),
                                  QRegularExpression::MultilineOption);
    QStringList details;
    auto matches = line.globalMatch(LogText());
    while (matches.hasNext())
        details << matches.next().captured(1);
    return details;
}

void TestKorvelSim::sysfsLayout_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("portNumber");

    QTest::newRow("default") << QStringList() << 0;
    QTest::newRow("ttyUSB12") << QStringList{QStringLiteral("--tty-number"), QStringLiteral("12")}
                              << 12;
    // -1 is the port number listed for a dongle that has a USB entry but no serial port.
    QTest::newRow("driver not bound") << QStringList{QStringLiteral("--no-tty")} << -1;
}

// Looks at the simulated tree through the program's own device listing, which proves that the
// layout is one the program can find.
void TestKorvelSim::sysfsLayout()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, portNumber);

    QVERIFY(StartSim(arguments));
    // Points the listing at the temporary folder in place of the real system tree.
    qputenv("KORVELFM_DEVICE_ROOT", Root->path().toLocal8Bit());
    QList<CFtdiLibrary::DeviceInfo> dongles;
    QCOMPARE(CFtdiLibrary::ListDevices("Korvel Dongle", &dongles), int(CFtdiLibrary::Ok));
    QCOMPARE(dongles.size(), 1);
    const int number = dongles.first().PortNumber;
    QCOMPARE(number, portNumber);

    if (portNumber < 0) {
        QVERIFY(QDir(Path(QStringLiteral("dev"))).isEmpty());
        QVERIFY(DeviceLine.endsWith(QLatin1String("without tty")));
        return;
    }
    const QFileInfo node(Path(QStringLiteral("dev/") + CFtdiLibrary::PortName(number)));
    // The node is a link to a pseudo-terminal, and the line the simulator printed has to name both
    // ends of it.
    QVERIFY(node.isSymLink());
    QVERIFY(node.symLinkTarget().startsWith(QLatin1String("/dev/pts/")));
    QCOMPARE(
        DeviceLine,
        QStringLiteral("korvel-sim: device %1 -> %2").arg(node.filePath(), node.symLinkTarget()));
}

// Each simulator its own USB device, serial number and port; the one that
// ends takes its own entries alone away.
void TestKorvelSim::severalInOneRoot()
{
    QVERIFY(StartSim({QStringLiteral("--serial"), QStringLiteral("KRV00B2")}));
    QProcess second;
    // Started without a log, so it does not write to the first one's file, and without a serial
    // number, so it shows the default KRV00001.
    second.start(QStringLiteral(KORVEL_SIM_PATH), {QStringLiteral("--root"), Root->path()});
    QByteArray said;
    // The text may come in pieces, so it is collected over the repeated tries.
    QTRY_VERIFY((said += second.readAll()).contains("korvel-sim: device "));
    qputenv("KORVELFM_DEVICE_ROOT", Root->path().toLocal8Bit());
    // Serial number, USB position and port number: the second simulator moves on to 1-2 and port 1
    // because the first holds 1-1 and port 0.
    QCOMPARE(SimProcess::ListedDongles(), QStringList({"KRV00B2 1-1 0", "KRV00001 1-2 1"}));
    second.terminate();
    // The entries are cleared before the process ends, so waiting for the end makes the next
    // listing reliable.
    QVERIFY(second.waitForFinished(5000));
    QCOMPARE(SimProcess::ListedDongles(), QStringList({"KRV00B2 1-1 0"}));
    QVERIFY(QFileInfo(Path(QStringLiteral("dev/ttyUSB0"))).isSymLink());
    QVERIFY(!QFileInfo(Path(QStringLiteral("dev/ttyUSB1"))).isSymLink());
}

void TestKorvelSim::infoReplies_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("bootReply");
    QTest::addColumn<QByteArray>("appReply");
    QTest::addColumn<QByteArray>("statusReply");

    QTest::newRow("defaults") << QStringList() << QByteArray("Korvel Dongle")
                              << QByteArray::fromHex("07000400006400")
                              << QByteArray::fromHex("07000400016600")
                              << QByteArray::fromHex("0500050000");
    QTest::newRow("given")
        << QStringList{QStringLiteral("--name"),         QStringLiteral("Bench Radio"),
                       QStringLiteral("--boot-version"), QStringLiteral("2.5"),
                       QStringLiteral("--app-version"),  QStringLiteral("3.07"),
                       QStringLiteral("--status"),       QStringLiteral("0x5a")}
        << QByteArray("Bench Radio") << QByteArray::fromHex("0700040000fa00")
        << QByteArray::fromHex("07000400013301") << QByteArray::fromHex("050005005a");
    QTest::newRow("longest name") << QStringList{QStringLiteral("--name"),
                                                 QString(CSimOptions::NameMax, QLatin1Char('L'))}
                                  << QByteArray(CSimOptions::NameMax, 'L')
                                  << QByteArray::fromHex("07000400006400")
                                  << QByteArray::fromHex("07000400016600")
                                  << QByteArray::fromHex("0500050000");
}

void TestKorvelSim::infoReplies()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, bootReply);
    QFETCH(QByteArray, appReply);
    QFETCH(QByteArray, statusReply);

    QVERIFY(StartSim(arguments));
    QVERIFY(Connect());
    // Four requests in one write: the simulator has to cut them apart itself and answer in the
    // order asked.
    Line->Write(QByteArray::fromHex("04200200"
                                    "0520040000"
                                    "0520040001"
                                    "04200500"));

    // The reply is header, item code, name and a closing zero. The default name has 13 characters,
    // which gives 4 + 13 + 1 = 18 bytes and the header 12 00; the type bits stay zero.
    QByteArray nameReply = QByteArray::fromHex("00000200") + name + '\0';
    nameReply[0] = char(nameReply.size() & 0xFF);
    nameReply[1] = char(nameReply.size() >> 8);
    QCOMPARE(Line->Next(3000), nameReply);
    QCOMPARE(Line->Next(3000), bootReply);
    QCOMPARE(Line->Next(3000), appReply);
    QCOMPARE(Line->Next(3000), statusReply);
    // Not running: nothing else comes.
    QCOMPARE(Line->Next(200), QByteArray());
}

// With no reception set up the stream is silence and reports of no signal. The run command starts
// it, and the stop command ends it for good.
void TestKorvelSim::streamsWhileRunning()
{
    QVERIFY(StartSim({}));
    QVERIFY(Connect());
    BeginRunning();

    const QList<QByteArray> second = Line->For(1000);
    int audio = 0;
    int rssi = 0;
    for (const QByteArray& msg : second) {
        if (IsAudio(msg)) {
            ++audio;
            QCOMPARE(msg.size(), AudioSize);
            QCOMPARE(msg.left(2), QByteArray::fromHex("4281"));
            QVERIFY(msg.mid(2) == QByteArray(AudioSize - 2, '\0'));
        } else {
            QVERIFY2(IsRssi(msg), msg.toHex(' ').constData());
            // 0x88 is -120, the strength reported without a signal, and the 00 means a closed
            // squelch.
            QCOMPARE(msg, QByteArray::fromHex("062090008800"));
            ++rssi;
        }
    }
    // 160 samples at 8000 a second last 20 ms, so about 50 packets are due, and a report after
    // every fifth makes about 10. The limits leave room for a busy machine.
    QVERIFY2(audio >= 30 && audio <= 70, QByteArray::number(audio).constData());
    QVERIFY2(rssi >= 5 && rssi <= 15, QByteArray::number(rssi).constData());

    Line->Write(RunOff);
    // Packets already on their way may come before the reply, but nothing may follow it.
    const QList<QByteArray> rest =
        Line->Until([](const QByteArray& msg) { return msg == StoppedReply; }, 3000);
    QVERIFY(!rest.isEmpty());
    QCOMPARE(rest.last(), StoppedReply);
    QCOMPARE(Line->Next(300), QByteArray());
}

// Every audio packet is followed by an acknowledgement, and the foreign
// messages come by turns.
void TestKorvelSim::messagesToPassOver()
{
    QVERIFY(StartSim({QStringLiteral("--ack-every-packet"), QStringLiteral("--foreign-every"),
                      QStringLiteral("0.1")}));
    QVERIFY(Connect());
    BeginRunning();

    const QList<QByteArray> messages = Line->For(1000);
    QStringList foreign;
    int audio = 0;
    // The last message read may be a packet whose acknowledgement is on its way.
    for (int i = 0; i + 1 < messages.size(); ++i) {
        const QByteArray& msg = messages.at(i);
        if (IsAudio(msg)) {
            ++audio;
            // The acknowledgement has to be the very next message, ahead of any report.
            QCOMPARE(messages.at(i + 1), DataAck);
        } else if (msg != DataAck && !IsRssi(msg)) {
            foreign << QStringLiteral("%1/%2")
                           .arg(QString::fromLatin1(msg.left(6).toHex()))
                           .arg(msg.size());
        }
    }
    QVERIFY2(audio >= 30, QByteArray::number(audio).constData());
    // The first six bytes at most, then the size. The sizes follow from the headers: 90 e1 has the
    // length 0x190 = 400, and 00 e0 has the length field zero, which means 8194.
    const QStringList turns{"0940ff000102/9",   "02a0/2",       "01c0ff/3",
                            "90e1ff000102/400", "0520ff7f01/5", "060033000102/6",
                            "00e0ff000102/8194"};
    QVERIFY2(foreign.size() >= 5, qPrintable(foreign.join(' ')));
    // Compares as many as came, up to one full turn, so a slow machine that delivers five or six
    // still passes.
    QCOMPARE(foreign.mid(0, 7), turns.mid(0, qMin(7, int(foreign.size()))));
}

// 0xc4 is -60, the strength of the signal in the test, and 0xce is -50. The squelch opens when the
// signal reaches the level, equality included.
void TestKorvelSim::toneReception_data()
{
    QTest::addColumn<QByteArray>("squelchSet");
    QTest::addColumn<char>("squelchStatus");

    QTest::newRow("level -115 at start") << QByteArray() << char(1);
    QTest::newRow("level equal to the signal") << QByteArray::fromHex("05008000c4") << char(1);
    QTest::newRow("level above the signal") << QByteArray::fromHex("05008000ce") << char(0);
}

// Listens to one reception and judges its length, loudness and pitch. The tone must arrive even
// with the squelch closed: the device streams it all the same, and only the status byte differs.
void TestKorvelSim::toneReception()
{
    QFETCH(QByteArray, squelchSet);
    QFETCH(char, squelchStatus);

    QVERIFY(StartSim(
        {QStringLiteral("--rx"), QStringLiteral("at=0.2,len=0.6,tone=1000,amp=8000,rssi=-60")}));
    QVERIFY(Connect());
    BeginRunning(squelchSet);

    // Until the signal is gone again after the reception.
    const QByteArray noSignal = QByteArray::fromHex("062090008800");
    QVector<qint16> heard;
    QList<QByteArray> reports;
    Line->Until(
        [&](const QByteArray& msg) {
            if (IsAudio(msg) && msg.mid(2) != QByteArray(AudioSize - 2, '\0'))
                heard += SamplesOf(msg);
            else if (IsRssi(msg))
                reports.append(msg);
            // The no-signal report also comes before the reception, so it ends the wait only once
            // something has been heard.
            return !heard.isEmpty() && msg == noSignal;
        },
        5000);
    // 0.6 seconds make 30 packets; 20 are enough to measure the tone.
    QVERIFY2(heard.size() >= 20 * Samples, QByteArray::number(heard.size()).constData());
    const qint16 peak = *std::max_element(heard.cbegin(), heard.cend());
    QVERIFY2(peak > 7900 && peak <= 8000, QByteArray::number(peak).constData());
    // A sine changes sign twice in a cycle. Over 0.6 seconds 1000 Hz gives about 1200 changes, and
    // 1200 / 2 / (4800 / 8000) = 1000.
    int crossings = 0;
    for (int i = 1; i < heard.size(); ++i)
        crossings += (heard[i - 1] < 0) != (heard[i] < 0);
    const double hz = crossings / 2.0 / (heard.size() / 8000.0);
    QVERIFY2(hz > 950 && hz < 1050, QByteArray::number(hz).constData());

    const QByteArray during = QByteArray::fromHex("06209000c4") + squelchStatus;
    QVERIFY(reports.contains(noSignal));
    QVERIFY(reports.contains(during));
    // No third value may appear, for example a strength with the status of the moment before.
    for (const QByteArray& report : reports)
        QVERIFY(report == during || report == noSignal);
}

void TestKorvelSim::fileReception()
{
    // 520 samples fill three packets and a quarter of a fourth, which forces the simulator to pad.
    const int count = 3 * Samples + 40;
    QByteArray raw;
    for (int i = 0; i < count; ++i) {
        // Gives 50, -100, 150 and so on to -26000: within 16 bits, different from sample to
        // sample, and never zero, so no packet of the file can pass for silence.
        const qint16 sample = qint16(i % 2 ? -(i + 1) * 50 : (i + 1) * 50);
        raw.append(char(sample & 0xFF)).append(char(quint16(sample) >> 8));
    }
    QFile file(Path(QStringLiteral("voice.raw")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(raw);
    file.close();

    // The keys are parted by a space here, where other tests use commas; both have to work.
    QVERIFY(StartSim({QStringLiteral("--rx"), QStringLiteral("at=0.1 file=") + file.fileName()}));
    QVERIFY(Connect());
    BeginRunning();

    // Until the first silent packet after the reception.
    QByteArray heard;
    Line->Until(
        [&](const QByteArray& msg) {
            if (!IsAudio(msg))
                return false;
            if (msg.mid(2) != QByteArray(AudioSize - 2, '\0')) {
                heard += msg.mid(2);
                return false;
            }
            return !heard.isEmpty();
        },
        5000);
    // Four packets, the last one padded with silence.
    QCOMPARE(heard.size(), 4 * (AudioSize - 2));
    // 1040 bytes of recording are followed by 240 zero bytes, up to the 1280 of four packets.
    QCOMPARE(heard.left(raw.size()), raw);
    QVERIFY(heard.mid(raw.size()) == QByteArray(heard.size() - raw.size(), '\0'));
}

// The report of an opening or closing squelch comes right before the first
// packet it applies to: a host following it takes the reception whole.
void TestKorvelSim::squelchChangeLeadsAudio()
{
    QVERIFY(StartSim({QStringLiteral("--rx"), QStringLiteral("at=0.3,len=0.5,rssi=-60")}));
    QVERIFY(Connect());
    BeginRunning();

    const QByteArray silence(AudioSize - 2, '\0');
    QList<QByteArray> messages = Line->Until(
        [&](const QByteArray& msg) { return IsAudio(msg) && msg.mid(2) != silence; }, 5000);
    // Needed for the look at the message before the last one.
    QVERIFY(messages.size() >= 2);
    QCOMPARE(messages.at(messages.size() - 2), QByteArray::fromHex("06209000c401"));
    // Starts at one for the loud packet that ended the wait above.
    int loud = 1;
    messages = Line->Until(
        [&](const QByteArray& msg) {
            if (!IsAudio(msg))
                return false;
            loud += msg.mid(2) != silence ? 1 : 0;
            return msg.mid(2) == silence;
        },
        5000);
    QVERIFY(messages.size() >= 2);
    QCOMPARE(messages.at(messages.size() - 2), QByteArray::fromHex("062090008800"));
    // 0.5 seconds at 20 ms a packet, with none missing at either end.
    QCOMPARE(loud, 25);
}

void TestKorvelSim::scenarioFile()
{
    QFile scenario(Path(QStringLiteral("scenario.txt")));
    QVERIFY(scenario.open(QIODevice::WriteOnly));
    // Covers what the reader has to accept: a comment, an empty line, leading blanks, and keys
    // parted by spaces or commas.
    scenario.write("# two short receptions\n"
                   "\n"
                   "at=0.1 len=0.2 rssi=-80\n"
                   "  at=0.5, len=0.2, rssi=-70, tone=500\n");
    scenario.close();
    QVERIFY(StartSim({QStringLiteral("--scenario"), scenario.fileName()}));
    QVERIFY(Connect());
    BeginRunning();

    QByteArray strengths;
    Line->Until(
        [&](const QByteArray& msg) {
            // Notes a strength only when it differs from the last one noted, so repeated reports
            // shrink to a list of changes.
            if (IsRssi(msg) && !strengths.endsWith(msg.at(4)))
                strengths.append(msg.at(4));
            return strengths.size() == 5;
        },
        5000);
    // As signed bytes -120, -80, -120, -70, -120: both receptions, with the channel quiet before,
    // between and after them.
    QCOMPARE(strengths.toHex(' '), QByteArray("88 b0 88 ba 88"));
}

void TestKorvelSim::dtmfReports()
{
    QVERIFY(StartSim({QStringLiteral("--rx"),
                      QStringLiteral("at=0.1,len=0.5,dtmf=5#,dtmf-at=0.1,dtmf-gap=0.1")}));
    QVERIFY(Connect());
    BeginRunning();

    QList<QByteArray> reports;
    Line->Until(
        [&](const QByteArray& msg) {
            if (msg.startsWith(QByteArray::fromHex("05200604")))
                reports.append(msg);
            return reports.size() == 2;
        },
        5000);
    // The last byte is the digit as a character: 0x35 is "5" and 0x23 is "#". The order must be
    // that of the option.
    QCOMPARE(reports, (QList<QByteArray>{QByteArray::fromHex("0520060435"),
                                         QByteArray::fromHex("0520060423")}));
}

// Answers 20 packets as a transmitting host would, then falls silent. The device has to report the
// start and the end of the transmission and record exactly the samples it was sent.
void TestKorvelSim::transmitAndRecord()
{
    const QString recordPath = Path(QStringLiteral("tx.raw"));
    QVERIFY(StartSim({QStringLiteral("--record"), recordPath}));
    QVERIFY(Connect());
    BeginRunning();

    QByteArray sent;
    bool txReported = false;
    int packets = 0;
    while (packets < 20) {
        const QByteArray msg = Line->Next(3000);
        QVERIFY(!msg.isEmpty());
        // The start report may come among these packets or only after the last answer, so it is
        // looked for in both places.
        txReported = txReported || msg == TxReport;
        if (!IsAudio(msg))
            continue;
        // The host answers in the packet it received: same header, its own samples.
        QByteArray reply = msg.left(2);
        for (int n = 0; n < Samples; ++n) {
            // Every packet starts 1000 higher than the last, so packets recorded twice, left out
            // or swapped would show in the comparison.
            const qint16 sample = qint16(packets * 1000 - n * 7);
            reply.append(char(sample & 0xFF)).append(char(quint16(sample) >> 8));
        }
        Line->Write(reply);
        sent += reply.mid(2);
        ++packets;
    }
    // With no more answers coming, the device has to notice by itself that the transmission is
    // over.
    const QList<QByteArray> after =
        Line->Until([](const QByteArray& msg) { return msg == RxReport; }, 3000);
    QVERIFY(!after.isEmpty());
    QCOMPARE(after.last(), RxReport);
    txReported = txReported || after.contains(TxReport);
    QVERIFY(txReported);

    QFile record(recordPath);
    QVERIFY(record.open(QIODevice::ReadOnly));
    // The recording holds samples alone, without the packet headers.
    QCOMPARE(record.readAll(), sent);
    const QString log = LogText();
    // Audio is logged by its size, while other messages are logged byte by byte, as the run
    // command below shows.
    QCOMPARE(log.count(QStringLiteral(" audio 322\n")), packets);
    QVERIFY(log.contains(QRegularExpression(QStringLiteral("^\\d+ 05 00 18 00 01$"),
                                            QRegularExpression::MultilineOption)));
}

// The second reception waits until the host's answer to the first has been
// transmitted and the channel has then been quiet for its after= time.
void TestKorvelSim::chainedReceptionWaitsForQuietChannel()
{
    QVERIFY(StartSim({QStringLiteral("--rx"), QStringLiteral("at=0.1,len=0.1,rssi=-60"),
                      QStringLiteral("--rx"), QStringLiteral("after=1,len=0.1,rssi=-70")}));
    QVERIFY(Connect());
    BeginRunning();

    const QByteArray silence(AudioSize - 2, '\0');
    bool heard = false;
    // Ends on the first silent packet after a loud one, which is when the first reception is over.
    Line->Until(
        [&](const QByteArray& msg) {
            heard = heard || (IsAudio(msg) && msg.mid(2) != silence);
            return heard && IsAudio(msg) && msg.mid(2) == silence;
        },
        5000);
    QVERIFY(heard);
    // The host answers the first 20 packets after the reception.
    for (int answered = 0; answered < 20;) {
        const QByteArray msg = Line->Next(3000);
        QVERIFY(!msg.isEmpty());
        if (IsAudio(msg)) {
            // Sending the silent packet back is enough: an answer counts as a transmission
            // whatever its samples are.
            Line->Write(msg);
            ++answered;
        }
    }
    // -1 until the device reports the end of the transmission; from then on it counts silent
    // packets.
    int quiet = -1;
    const QList<QByteArray> rest = Line->Until(
        [&](const QByteArray& msg) {
            if (msg == RxReport)
                quiet = 0;
            else if (quiet >= 0 && IsAudio(msg))
                quiet += msg.mid(2) == silence ? 1 : 1000;
            // The report that the second reception opens the squelch, 0xba being -70. It comes
            // ahead of that reception's first packet, so the count ends in time.
            return msg == QByteArray::fromHex("06209000ba01");
        },
        5000);
    QVERIFY(!rest.isEmpty());
    QCOMPARE(rest.last(), QByteArray::fromHex("06209000ba01"));
    // The packet the device stops transmitting at is the first quiet one;
    // the reception's first packet comes after the 49 that follow it.
    QCOMPARE(quiet, 49);
}

// 125 packets cover two right acknowledgements, at 51 and 102. Without any, the run goes on well
// past packet 51 so that the simulator has time to find the gap. With one after 10, a few more
// packets are enough.
void TestKorvelSim::ackCadence_data()
{
    QTest::addColumn<int>("ackAfter");
    QTest::addColumn<int>("packets");
    QTest::addColumn<QString>("finding");

    QTest::newRow("every 51 packets") << 51 << 125 << QString();
    QTest::newRow("none") << 0 << 85 << QStringLiteral("ack-error expected after packet 51");
    QTest::newRow("too early") << 10 << 15 << QStringLiteral("expected after packet 51");
}

void TestKorvelSim::ackCadence()
{
    QFETCH(int, ackAfter);
    QFETCH(int, packets);
    QFETCH(QString, finding);

    QVERIFY(StartSim({}));
    QVERIFY(Connect());
    BeginRunning();
    for (int received = 0; received < packets;) {
        const QByteArray msg = Line->Next(3000);
        QVERIFY(!msg.isEmpty());
        if (!IsAudio(msg))
            continue;
        ++received;
        if (ackAfter > 0 && received % ackAfter == 0)
            Line->Write(DataAck);
    }
    // Keeps reading for a moment, which gives the simulator time to take in the last
    // acknowledgement and log it.
    Line->For(100);

    const QString log = LogText();
    if (finding.isEmpty())
        QVERIFY2(!log.contains(QLatin1String("ack-error")), qPrintable(log.right(300)));
    else
        QVERIFY2(log.contains(finding), qPrintable(log.right(300)));
    if (ackAfter == 10)
        QVERIFY(log.contains(QLatin1String("ack-error early at packet ")));
    // The simulator must have received what was sent: 125 / 51 = 2, 15 / 10 = 1, or none. This
    // tells a missing acknowledgement from one that was lost on the way.
    QCOMPARE(log.count(QStringLiteral(" 03 60 00\n")), ackAfter > 0 ? packets / ackAfter : 0);
}

void TestKorvelSim::signalRemovesEntries_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

// Stops a running simulator by signal while its line is in use, then looks at what is left in the
// folder.
void TestKorvelSim::signalRemovesEntries()
{
    QFETCH(int, signalNumber);

    // Folders that were there before stay; the ones the simulator made go.
    QVERIFY(QDir(Root->path()).mkpath(QStringLiteral("sys/bus/usb/devices/usb1")));
    QVERIFY(StartSim({}));
    QVERIFY(Connect());
    BeginRunning();
    QVERIFY(QFileInfo(Path(QStringLiteral("dev/ttyUSB0"))).isSymLink());

    ::kill(pid_t(Sim->processId()), signalNumber);
    QVERIFY(Sim->waitForFinished(5000));
    // A normal exit with code 0 shows that the signal was handled; a process that the signal
    // itself ended would be reported as crashed.
    QCOMPARE(Sim->exitStatus(), QProcess::NormalExit);
    QCOMPARE(Sim->exitCode(), 0);
    // Asks for the link itself: exists() follows links, so a link left behind to a closed terminal
    // would look as if it were gone.
    QVERIFY(!QFileInfo(Path(QStringLiteral("dev/ttyUSB0"))).isSymLink());
    QVERIFY(!QFileInfo::exists(Path(QStringLiteral("dev"))));
    QVERIFY(!QFileInfo::exists(Path(QStringLiteral("sys/bus/usb/devices/1-1"))));
    QVERIFY(QFileInfo::exists(Path(QStringLiteral("sys/bus/usb/devices/usb1"))));
}

// Each row has one mistake. The ones about receptions cover values that cannot be read and also
// keys that contradict each other, such as a repeat every second for a reception of two seconds.
void TestKorvelSim::badOptions_data()
{
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("bad time") << QStringList{QStringLiteral("--rx"), QStringLiteral("at=x")};
    QTest::newRow("unknown key") << QStringList{QStringLiteral("--rx"), QStringLiteral("loud=1")};
    QTest::newRow("not key=value") << QStringList{QStringLiteral("--rx"), QStringLiteral("tone")};
    QTest::newRow("bad DTMF") << QStringList{QStringLiteral("--rx"), QStringLiteral("dtmf=5x")};
    QTest::newRow("repeat shorter than length")
        << QStringList{QStringLiteral("--rx"), QStringLiteral("len=2,every=1")};
    QTest::newRow("after with at")
        << QStringList{QStringLiteral("--rx"), QStringLiteral("after=1,at=2")};
    QTest::newRow("after with every")
        << QStringList{QStringLiteral("--rx"), QStringLiteral("after=1,len=1,every=3")};
    QTest::newRow("missing file") << QStringList{QStringLiteral("--rx"),
                                                 QStringLiteral("file=/nonexistent/a.raw")};
    QTest::newRow("missing scenario")
        << QStringList{QStringLiteral("--scenario"), QStringLiteral("/nonexistent/s.txt")};
    QTest::newRow("bad tty number")
        << QStringList{QStringLiteral("--tty-number"), QStringLiteral("-1")};
    QTest::newRow("serial number with a space")
        << QStringList{QStringLiteral("--serial"), QStringLiteral("KRV 1")};
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--loud")};
    QTest::newRow("garbage chance over 1")
        << QStringList{QStringLiteral("--fault-garbage"), QStringLiteral("1.5")};
    QTest::newRow("burst of none")
        << QStringList{QStringLiteral("--fault-burst"), QStringLiteral("0")};
    QTest::newRow("fault period under a packet")
        << QStringList{QStringLiteral("--fault-every"), QStringLiteral("0.001")};
    QTest::newRow("unplug time not a number")
        << QStringList{QStringLiteral("--fault-unplug"), QStringLiteral("soon")};
    QTest::newRow("negative audio stop")
        << QStringList{QStringLiteral("--fault-stop-audio"), QStringLiteral("-1")};
}

// Starts the simulator directly, since no device line is to be expected. It must refuse with code
// 2 and a message before it has put anything into the folder.
void TestKorvelSim::badOptions()
{
    QFETCH(QStringList, arguments);

    QProcess sim;
    sim.start(QStringLiteral(KORVEL_SIM_PATH),
              QStringList{QStringLiteral("--root"), Root->path()} + arguments);
    QVERIFY(sim.waitForFinished(5000));
    QCOMPARE(sim.exitCode(), 2);
    QVERIFY(sim.readAllStandardError().startsWith("korvel-sim: "));
    QVERIFY(QDir(Root->path()).isEmpty());
}

void TestKorvelSim::helpListsOptions()
{
    QProcess sim;
    sim.start(QStringLiteral(KORVEL_SIM_PATH), {QStringLiteral("--help")});
    QVERIFY(sim.waitForFinished(5000));
    QCOMPARE(sim.exitCode(), 0);
    const QString help = QString::fromLocal8Bit(sim.readAllStandardOutput());
    // Besides the options, the help has to name some reception keys and the wording of the log's
    // acknowledgement finding.
    const char* const options[] = {"--root",
                                   "--tty-number",
                                   "--serial",
                                   "--no-tty",
                                   "--name",
                                   "--boot-version",
                                   "--app-version",
                                   "--status",
                                   "--rx",
                                   "--scenario",
                                   "--demo",
                                   "--log",
                                   "--record",
                                   "dtmf-at=",
                                   "after=",
                                   "ack-error expected after packet",
                                   "--fault-garbage",
                                   "--fault-zero-length",
                                   "--fault-drop",
                                   "--fault-burst",
                                   "--fault-every",
                                   "--fault-unplug",
                                   "--fault-stop-audio",
                                   "--fault-no-info",
                                   "--fault-seed"};
    for (const char* option : options)
        QVERIFY2(help.contains(QLatin1String(option)), option);
}

void TestKorvelSim::demo()
{
    QVERIFY(StartSim({QStringLiteral("--demo")}));
    QVERIFY(Connect());
    BeginRunning();

    // 0x31 is the digit "1". By the time it is reported, the tone and an open squelch at -70 must
    // have been seen as well.
    const QList<QByteArray> messages = Line->Until(
        [](const QByteArray& msg) { return msg == QByteArray::fromHex("0520060431"); }, 5000);
    QVERIFY(!messages.isEmpty());
    QCOMPARE(messages.last(), QByteArray::fromHex("0520060431"));
    const bool toneHeard = std::any_of(messages.cbegin(), messages.cend(), [](const QByteArray& m) {
        return IsAudio(m) && m.mid(2) != QByteArray(AudioSize - 2, '\0');
    });
    QVERIFY(toneHeard);
    QVERIFY(messages.contains(QByteArray::fromHex("06209000ba01")));
}

// With a chance of 1 every message of the stream comes after as many random
// bytes as the log says, and is whole.
void TestKorvelSim::faultGarbage()
{
    // The fixed seed makes the random bytes the same in every run.
    QVERIFY(StartSim({QStringLiteral("--fault-garbage"), QStringLiteral("1"),
                      QStringLiteral("--fault-seed"), QStringLiteral("7")}));
    QVERIFY(Connect());
    BeginRunning();
    // Taken raw because random bytes would upset the cutting into messages. It begins with what
    // BeginRunning() had read ahead, so the log's first count belongs to the first bytes here.
    const QByteArray raw = Line->Raw(600);
    // Read after the bytes, so the log can be ahead of them; the loop stops where the bytes run
    // out.
    const QStringList garbage = FaultLines(QStringLiteral("garbage"));
    int at = 0;
    int messages = 0;
    for (const QString& count : garbage) {
        QVERIFY(count.toInt() >= 1 && count.toInt() <= 16);
        // Skips the random bytes, which puts `at` on the header of the message behind them. One
        // wrong count would throw off all that follows.
        at += count.toInt();
        CFrame header;
        // The limits only keep the access inside the array. If the header was not there in full,
        // the check below ends the loop.
        header.Buf[0] = quint8(raw.at(qMin(at, raw.size() - 1)));
        header.Buf[1] = quint8(raw.at(qMin(at + 1, raw.size() - 1)));
        const QByteArray msg = raw.mid(at, header.Size());
        if (at + 2 > raw.size() || msg.size() < header.Size())
            break;
        QVERIFY2((IsAudio(msg) && msg.size() == AudioSize) || IsRssi(msg),
                 msg.left(8).toHex(' ').constData());
        at += msg.size();
        ++messages;
    }
    // About 36 messages are due in 600 ms; ten show that the walk did not end early.
    QVERIFY2(messages >= 10, QByteArray::number(messages).constData());
}

// Has the simulator send messages whose length field is zero, by turns a name and an audio packet.
// Each must bring the full 8194 bytes that such a header announces, or the messages after it would
// be cut in the wrong places.
void TestKorvelSim::faultZeroLength()
{
    QVERIFY(StartSim({QStringLiteral("--fault-zero-length"), QStringLiteral("--fault-every"),
                      QStringLiteral("0.2")}));
    QVERIFY(Connect());
    BeginRunning();
    QList<QByteArray> largest;
    const QList<QByteArray> messages = Line->Until(
        [&](const QByteArray& msg) {
            if (msg.size() == CFrame::BufSize)
                largest.append(msg);
            return largest.size() == 2;
        },
        5000);
    QCOMPARE(largest.size(), 2);
    QCOMPARE(largest[0].left(4), QByteArray::fromHex("00000200"));
    // The name is repeated to fill the message and has no closing zero, so a reader must go by the
    // size to find its end.
    QVERIFY(largest[0].mid(4).startsWith("Korvel Dongle Korvel Dongle "));
    QVERIFY(!largest[0].mid(4).contains('\0'));
    QCOMPARE(largest[1].left(2), QByteArray::fromHex("0080"));
    QVERIFY(largest[1].mid(2) == QByteArray(CFrame::BufSize - 2, '\0'));
    // Normal sizes in between prove that the stream stays in step after the long ones.
    for (const QByteArray& msg : messages)
        QVERIFY(msg.size() == CFrame::BufSize || msg.size() == AudioSize || IsRssi(msg));
    QCOMPARE(FaultLines(QStringLiteral("zero-length")).mid(0, 2),
             (QStringList{QStringLiteral("name"), QStringLiteral("audio")}));
}

// In silence every audio packet is its header and zeros up to the next
// header, so each drop shows as a packet short by the count in the log.
void TestKorvelSim::faultDrop()
{
    QVERIFY(StartSim(
        {QStringLiteral("--fault-drop"), QStringLiteral("--fault-every"), QStringLiteral("0.2")}));
    QVERIFY(Connect());
    BeginRunning();
    // Read raw, because cutting by the header's length would swallow the start of the next message
    // after a drop.
    const QByteArray raw = Line->Raw(1100);
    const QByteArray noSignal = QByteArray::fromHex("062090008800");
    QList<int> shortBy;
    int packets = 0;
    for (int at = 0; at < raw.size();) {
        // Reports hold bytes other than zero, so they are taken out whole before a packet's zeros
        // are counted.
        if (raw.mid(at, noSignal.size()) == noSignal) {
            at += noSignal.size();
            continue;
        }
        QCOMPARE(raw.mid(at, 2), QByteArray::fromHex("4281"));
        int end = at + 2;
        while (end < raw.size() && raw.at(end) == '\0')
            ++end;
        // Zeros up to the end of the data may be a packet cut off by the time limit, so its length
        // is not judged.
        if (end == raw.size())
            break;
        // A packet that measures 319 bytes has lost 3, the number the log has to give for it.
        if (end - at != AudioSize)
            shortBy.append(AudioSize - (end - at));
        ++packets;
        at = end;
    }
    QVERIFY2(packets >= 40, QByteArray::number(packets).constData());
    QVERIFY2(shortBy.size() >= 4, QByteArray::number(shortBy.size()).constData());
    const QStringList drops = FaultLines(QStringLiteral("drop"));
    // The log can hold a drop whose packet was no longer read, so it may have more entries, but
    // not fewer.
    QVERIFY(drops.size() >= shortBy.size());
    const QRegularExpression detail(QStringLiteral("^(\\d) of 322 at (\\d+)$"));
    for (int i = 0; i < shortBy.size(); ++i) {
        const QRegularExpressionMatch match = detail.match(drops[i]);
        QVERIFY2(match.hasMatch(), qPrintable(drops[i]));
        QCOMPARE(match.captured(1).toInt(), shortBy[i]);
        const int offset = match.captured(2).toInt();
        // Bytes are taken from behind the header and not from the very end, so the header always
        // arrives and the gap lies inside the samples.
        QVERIFY(offset >= 2 && offset + shortBy[i] < AudioSize);
    }
}

void TestKorvelSim::faultBurst()
{
    QVERIFY(StartSim({QStringLiteral("--fault-burst"), QStringLiteral("30"),
                      QStringLiteral("--fault-every"), QStringLiteral("0.5")}));
    QVERIFY(Connect());
    BeginRunning();
    int run = 0;
    int longest = 0;
    for (const QByteArray& msg : Line->For(1200)) {
        // Any other message ends the run of packets, so `longest` is the longest stretch without a
        // report.
        run = IsAudio(msg) ? run + 1 : 0;
        longest = qMax(longest, run);
    }
    // Without a burst a signal-strength report follows every fifth packet.
    QVERIFY2(longest >= 31, QByteArray::number(longest).constData());
    QVERIFY(FaultLines(QStringLiteral("burst")).contains(QStringLiteral("30")));
}

// Writes each message as a letter, which lets a pattern describe the order: packets, at least
// three reports in a row, then packets again. In the normal stream reports do not follow one
// another.
void TestKorvelSim::faultStopAudio()
{
    QVERIFY(StartSim({QStringLiteral("--fault-stop-audio"), QStringLiteral("0.3")}));
    QVERIFY(Connect());
    BeginRunning();
    // Signal-strength reports go on alone while the audio is stopped.
    QString kinds;
    for (const QByteArray& msg : Line->For(1500))
        kinds += IsAudio(msg)  ? QLatin1Char('a')
                 : IsRssi(msg) ? QLatin1Char('r')
                               : QLatin1Char('?');
    QVERIFY2(kinds.contains(QRegularExpression(QStringLiteral("a+r{3,}a+"))), qPrintable(kinds));
    QVERIFY(!kinds.contains(QLatin1Char('?')));
    // Only the first two entries are compared, since the fault may come round again within the 1.5
    // seconds.
    QCOMPARE(FaultLines(QStringLiteral("audio")).mid(0, 2),
             (QStringList{QStringLiteral("stopped"), QStringLiteral("resumed")}));
}

// Sends the same four requests as infoReplies(). The status must still be answered, which shows
// that the line works and that the other three were left out on purpose.
void TestKorvelSim::faultNoInfo()
{
    QVERIFY(StartSim({QStringLiteral("--fault-no-info")}));
    QVERIFY(Connect());
    Line->Write(QByteArray::fromHex("04200200"
                                    "0520040000"
                                    "0520040001"
                                    "04200500"));
    QCOMPARE(Line->Next(3000), QByteArray::fromHex("0500050000"));
    QCOMPARE(Line->Next(300), QByteArray());
    // The log names the unanswered requests by their bytes, in the order they were sent.
    QCOMPARE(FaultLines(QStringLiteral("no reply to")),
             (QStringList{QStringLiteral("04 20 02 00"), QStringLiteral("05 20 04 00 00"),
                          QStringLiteral("05 20 04 00 01")}));
}

// The line hangs up and the entries go; a dongle with a fresh state comes
// back on a new line, and is not unplugged again.
void TestKorvelSim::faultUnplug()
{
    QVERIFY(StartSim({QStringLiteral("--fault-unplug"), QStringLiteral("0.5")}));
    QVERIFY(Connect());
    BeginRunning();
    const QString node = Path(QStringLiteral("dev/ttyUSB0"));
    QVERIFY(Line->HangsUp(5000));
    // The line can close shortly before the entries are gone, so this is tried again for a while.
    QTRY_VERIFY(!QFileInfo(node).isSymLink() &&
                !QFileInfo::exists(Path(QStringLiteral("sys/bus/usb/devices/1-1"))));

    // A second device line announces the return; the first was used up by StartSim().
    QVERIFY(WaitForDeviceLine());
    QVERIFY(QFileInfo(node).isSymLink());
    QVERIFY(QFileInfo::exists(Path(QStringLiteral("sys/bus/usb/devices/1-1/product"))));
    // The old descriptor belongs to the dead line, and its buffer may hold part of a message. A
    // new object starts without either.
    Line.reset(new HostLine);
    QVERIFY(Connect());
    Line->Write(QByteArray::fromHex("04200500"));
    QCOMPARE(Line->Next(3000), QByteArray::fromHex("0500050000"));
    // The run command given before the unplugging must be forgotten: no stream until it is sent
    // again.
    QCOMPARE(Line->Next(300), QByteArray());
    BeginRunning();
    int audio = 0;
    // A second is longer than the unplug time of 0.5, so a repeat of the fault would break the
    // stream and show in the counts below.
    for (const QByteArray& msg : Line->For(1000))
        audio += IsAudio(msg);
    QVERIFY2(audio >= 30, QByteArray::number(audio).constData());
    QCOMPARE(FaultLines(QStringLiteral("unplugged")).size(), 1);
    QCOMPARE(FaultLines(QStringLiteral("plugged in")).size(), 1);
}

QTEST_GUILESS_MAIN(TestKorvelSim)
#include "tst_korvelsim.moc"

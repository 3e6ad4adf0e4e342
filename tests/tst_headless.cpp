#include "PrivateSoundServer.h"
#include "RigctlClient.h"
#include "SampleFiles.h"
#include "ScratchNodes.h"
#include "SimProcess.h"
#include "remote/CPromptSound.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

using namespace SampleFiles;

namespace {
constexpr int Rate = 8000;
const QString RunStateOff = QStringLiteral("0500180000");
// RequestInfo, SetFrequency (145.5 MHz), StartDevice, then the squelch (-90).
const QStringList StartSequence{"04200200",         "0520040000", "0520040001",
                                "080020026027ac08", "05002a0000", "0500280000",
                                "050080008d",       "0500180001", "05008000a6"};

// The simulator's clock at the first log line that says `text` from `from`
// on, or -1.
int LoggedAt(const QString& logPath, const QString& text, int from = 0)
{
    QFile log(logPath);
    if (!log.open(QIODevice::ReadOnly))
        return -1;
    while (!log.atEnd()) {
        const QString line = QString::fromLatin1(log.readLine()).trimmed();
        const int space = line.indexOf(QLatin1Char(' '));
        const int ms = line.left(space).toInt();
        if (ms >= from && line.mid(space + 1) == text)
            return ms;
    }
    return -1;
}
} // namespace

// korvelfm --headless as an operator runs it on a machine without a display,
// against korvel-sim, with settings of its own.
class TestHeadless : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void parrotWithoutDisplay_data();
    void parrotWithoutDisplay();
    void waitsForTheDongle();
    void replugHealsByItself();
    void overridesReachTheDevice_data();
    void overridesReachTheDevice();
    void rejectsBadValues_data();
    void rejectsBadValues();
    void damagedSquelchBounded_data();
    void damagedSquelchBounded();
    void logMustBeARegularFile_data();
    void logMustBeARegularFile();
    void stalledLogReaderCostsNoPacket();
    void hangUpReopensTheLog();
    void badFloatsStayOffTheAir_data();
    void badFloatsStayOffTheAir();
    void recordCapSparesOthersFiles();
    void logTellsWhatTheStationDid();
    void soundServerAwayHeals_data();
    void soundServerAwayHeals();
    void installedPromptsPlay();
    void windowNamesTheMessageFolder();

private:
    void StartStation(const QStringList& arguments,
                      QProcessEnvironment environment = QProcessEnvironment::systemEnvironment());
    // Waits for text in the log at or past from.
    bool WaitForLog(const QString& text, int ms = 20000, int from = 0);
    int Terminate();
    QString SettingsPath() const { return Config->filePath("Halvorn/KorvelFM.conf"); }

    std::unique_ptr<QTemporaryDir> Config;
    std::unique_ptr<QTemporaryDir> Messages;
    std::unique_ptr<SimProcess> Sim;
    QProcess Station;
    QString Program;
    QString Log;
};

void TestHeadless::init()
{
    Config = std::make_unique<QTemporaryDir>();
    Messages = std::make_unique<QTemporaryDir>();
    Sim = std::make_unique<SimProcess>();
    Log.clear();
    Program = QStringLiteral(KORVELFM_PATH);
    Station.setStandardErrorFile(QString());
}

void TestHeadless::cleanup()
{
    if (Station.state() != QProcess::NotRunning) {
        Station.kill();
        Station.waitForFinished(5000);
    }
    Sim.reset();
}

void TestHeadless::StartStation(const QStringList& arguments, QProcessEnvironment environment)
{
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), Config->path());
    environment.insert(QStringLiteral("KORVELFM_DEVICE_ROOT"), Sim->RootPath());
    Station.setProcessEnvironment(environment);
    Station.setProcessChannelMode(QProcess::SeparateChannels);
    Station.start(Program,
                  QStringList{"--headless", "--message-dir", Messages->path()} + arguments);
    QVERIFY(Station.waitForStarted(10000));
}

bool TestHeadless::WaitForLog(const QString& text, int ms, int from)
{
    QDeadlineTimer deadline(ms);
    while (Log.indexOf(text, from) < 0) {
        if (deadline.hasExpired() || Station.state() == QProcess::NotRunning)
            return false;
        Station.waitForReadyRead(50);
        Log += QString::fromLocal8Bit(Station.readAllStandardError());
    }
    return true;
}

// -1 when the station did not end by itself within 10 s or crashed: its log
// is printed, since a failure at exit shows nowhere else.
int TestHeadless::Terminate()
{
    ::kill(pid_t(Station.processId()), SIGTERM);
    const bool ended = Station.waitForFinished(10000);
    Log += QString::fromLocal8Bit(Station.readAllStandardError());
    if (ended && Station.exitStatus() == QProcess::NormalExit)
        return Station.exitCode();
    qWarning().noquote() << (ended ? "the station crashed at SIGTERM; its log:"
                                   : "the station did not end within 10 s of SIGTERM; its log:")
                         << Log;
    Station.kill();
    Station.waitForFinished(5000);
    return -1;
}

void TestHeadless::parrotWithoutDisplay_data()
{
    QTest::addColumn<QStringList>("deviceArguments");
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << QStringList() << QStringLiteral("Korvel Dongle");
    // Messages the device may send besides, which the station passes over.
    const QString longName = QString(300, QLatin1Char('N'));
    QTest::newRow("acknowledgements, foreign messages, a long name")
        << QStringList{"--ack-every-packet", "--foreign-every", "0.5", "--name", longName}
        << longName;
}

// What the window's Remote does, with no X server at all: the reception is
// sent back whole and the acknowledgements keep their cadence.
void TestHeadless::parrotWithoutDisplay()
{
    QFETCH(QStringList, deviceArguments);
    QFETCH(QString, name);

    const QVector<qint16> reception = Pattern(2 * Rate, 3);
    const QString file = Messages->filePath("reception.raw");
    QVERIFY(WriteSamples(file, reception));
    QVERIFY(Sim->Start(
        QStringList{"--rx", "at=1,rssi=-60,file=" + file, "--record", Sim->Path("rec.bin")} +
        deviceArguments));
    StartStation({"--remote"});
    QVERIFY2(WaitForLog("Running ttyUSB0"), qPrintable(Log));
    QVERIFY2(WaitForLog(" " + name + "\n"), qPrintable(Log));

    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(Sim->Path("rec.bin")).size() >= 2 * reception.size(), 20000);
    const QVector<qint16> aired = ReadSamples(Sim->Path("rec.bin"));
    qInfo().noquote() << QString("headless parrot: %1 of %2 samples match")
                             .arg(Matching(aired, reception))
                             .arg(reception.size());
    QVERIFY(aired == reception);
    QCOMPARE(Terminate(), 0);
    QCOMPARE(Sim->HostMessages().filter(QRegularExpression("^05001800")).last(), RunStateOff);
    QVERIFY(Log.contains("state Transmitting"));
    QCOMPARE(Sim->Findings("ack-error"), QStringList());
    QVERIFY2(!Log.contains("rx framing"), qPrintable(Log));
}

// Nothing plugged in at start: the station says so once and connects when
// the dongle appears.
void TestHeadless::waitsForTheDongle()
{
    StartStation({"--remote"});
    QVERIFY2(WaitForLog("No FTDI Device Found"), qPrintable(Log));
    QVERIFY(Sim->Start());
    QVERIFY2(WaitForLog("Running ttyUSB0"), qPrintable(Log));
    QVERIFY2(WaitForLog("state Idle"), qPrintable(Log));
    // One time-stamped line, beside the debug line of the same text.
    QCOMPARE(Log.count(QRegularExpression("Z info korvel.station: No FTDI Device Found\n")), 1);
    QCOMPARE(Terminate(), 0);
    const QStringList sent = Sim->HostMessages();
    QCOMPARE(sent.mid(0, 3), QStringList({"04200200", "0520040000", "0520040001"}));
    QCOMPARE(sent.last(), RunStateOff);
}

// The dongle is pulled out while streaming and comes back under the same
// node: the station says it waits, then takes it up again with the whole
// start sequence and no one's help.
void TestHeadless::replugHealsByItself()
{
    QVERIFY(Sim->Start({"--fault-unplug", "1.5"}));
    StartStation({"--frequency", "145500000", "--squelch", "-90"});
    QVERIFY2(WaitForLog("state Idle"), qPrintable(Log));
    QVERIFY2(WaitForLog("Waiting for the dongle"), qPrintable(Log));
    QVERIFY2(WaitForLog("state Off"), qPrintable(Log));
    const int waiting = Log.indexOf("Waiting for the dongle");
    QTRY_VERIFY_WITH_TIMEOUT(!Sim->Findings("fault plugged in").isEmpty(), 20000);
    QVERIFY2(WaitForLog("state Idle", 20000, waiting), qPrintable(Log));
    QTRY_VERIFY_WITH_TIMEOUT(Sim->HostMessages().count(StartSequence.last()) == 2, 20000);
    // One time-stamped line per failure and per connection.
    QCOMPARE(Log.count(QRegularExpression("Z info korvel.station: Running ttyUSB0\n")), 2);
    QCOMPARE(Log.count(QRegularExpression("Z info korvel.station: Waiting for the dongle\n")), 1);
    QCOMPARE(Terminate(), 0);

    const QStringList entries = Sim->LogEntries();
    const int unplugged = entries.indexOf("fault unplugged");
    const int pluggedIn = entries.indexOf("fault plugged in");
    QVERIFY(unplugged > 0 && pluggedIn > unplugged);
    QStringList before = entries.mid(0, unplugged);
    QStringList after = entries.mid(pluggedIn + 1);
    for (QStringList* sent : {&before, &after}) {
        sent->erase(std::remove_if(sent->begin(), sent->end(), &SimProcess::IsFinding),
                    sent->end());
    }
    QCOMPARE(before.mid(0, StartSequence.size()), StartSequence);
    QCOMPARE(after.mid(0, StartSequence.size()), StartSequence);
    QCOMPARE(after.last(), RunStateOff);

    const QString log = Sim->Path("host.log");
    const int pluggedMs = LoggedAt(log, "fault plugged in");
    const int runningMs = LoggedAt(log, "05 00 18 00 01", pluggedMs);
    const int squelchMs = LoggedAt(log, "05 00 80 00 a6", pluggedMs);
    qInfo().noquote() << QString("headless replug: start sequence begun %1 ms, squelch sent "
                                 "%2 ms after the simulator's plug-in (simulator's clock)")
                             .arg(LoggedAt(log, "04 20 02 00", pluggedMs) - pluggedMs)
                             .arg(squelchMs - pluggedMs);
    QVERIFY(runningMs >= pluggedMs && squelchMs >= runningMs);
}

void TestHeadless::overridesReachTheDevice_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("sent");

    QTest::newRow("frequency") << QStringList{"--frequency", "145500000"} << "080020026027ac08";
    QTest::newRow("squelch") << QStringList{"--squelch", "-90"} << "05008000a6";
}

// The stored values are the operator's; a value given for one run reaches
// the device and leaves them as they were.
void TestHeadless::overridesReachTheDevice()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, sent);
    {
        QSettings stored(SettingsPath(), QSettings::IniFormat);
        stored.setValue("MainWindow/freq", 146000000);
        stored.setValue("MainWindow/sqlevel", -110);
    }
    QFile settings(SettingsPath());
    QVERIFY(settings.open(QIODevice::ReadOnly));
    const QByteArray before = settings.readAll();
    settings.close();
    QVERIFY(Sim->Start());
    StartStation(QStringList{"--remote"} + arguments);
    QVERIFY2(WaitForLog("state Idle"), qPrintable(Log));
    QCOMPARE(Terminate(), 0);

    QVERIFY2(Sim->HostMessages().contains(sent), qPrintable(Sim->HostMessages().join(' ')));
    QVERIFY(settings.open(QIODevice::ReadOnly));
    QCOMPARE(settings.readAll(), before);
}

void TestHeadless::rejectsBadValues_data()
{
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("frequency below the band") << QStringList{"--frequency", "143999999"};
    QTest::newRow("frequency in MHz") << QStringList{"--frequency", "145.5"};
    QTest::newRow("squelch above the range") << QStringList{"--squelch", "10"};
    QTest::newRow("dongle named with a space") << QStringList{"--device", "KRV 00B2"};
    QTest::newRow("profile that is a path") << QStringList{"--profile", "../2m"};
    QTest::newRow("unknown option") << QStringList{"--frequencies", "145500000"};
}

void TestHeadless::rejectsBadValues()
{
    QFETCH(QStringList, arguments);
    StartStation(arguments);
    QVERIFY(Station.waitForFinished(10000));
    QCOMPARE(Station.exitCode(), 2);
    QVERIFY(!Station.readAllStandardError().isEmpty());
}

void TestHeadless::damagedSquelchBounded_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("sent");

    QTest::newRow("zero") << QVariant(0) << "05008000ce";
    QTest::newRow("not a number") << QVariant("loud") << "05008000ce";
    QTest::newRow("below the range") << QVariant(-1000) << "0500800080";
}

// A damaged store's squelch once reached the device as it stood at every
// Start (0 dBm went as 0x00).
void TestHeadless::damagedSquelchBounded()
{
    QFETCH(QVariant, stored);
    QFETCH(QString, sent);
    {
        QSettings settings(SettingsPath(), QSettings::IniFormat);
        settings.setValue("MainWindow/sqlevel", stored);
    }
    QVERIFY(Sim->Start());
    StartStation({"--remote"});
    QVERIFY2(WaitForLog("state Idle"), qPrintable(Log));
    QCOMPARE(Terminate(), 0);
    // The device's own start sets a squelch first.
    QCOMPARE(Sim->HostMessages().filter(QRegularExpression("^05008000")).last(), sent);
    QVERIFY2(Log.contains("stored squelch"), qPrintable(Log));
}

void TestHeadless::logMustBeARegularFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO without a reader") << "fifo";
    QTest::newRow("folder") << "folder";
}

// Refused at start, before anything else: a FIFO with nobody reading would
// otherwise hang the open.
void TestHeadless::logMustBeARegularFile()
{
    QFETCH(QString, kind);
    const QString log = Config->filePath("korvelfm.log");
    QVERIFY(MakeNode(kind, log, Config->path()));
    StartStation({"--log", log});
    QVERIFY(Station.waitForFinished(10000));
    QCOMPARE(Station.exitCode(), 2);
    QVERIFY(QString::fromLocal8Bit(Station.readAllStandardError())
                .contains("korvelfm.log is a " + QString(kind == "fifo" ? "FIFO" : kind) +
                          ", not a regular file"));
}

// Standard error is a FIFO that the test fills and then leaves unread for
// 10 s while the simulator streams and the station parrots (its debug lines
// said on the link's thread): the acknowledgements keep coming, and once
// read again the lines said meanwhile arrive.
void TestHeadless::stalledLogReaderCostsNoPacket()
{
    QVERIFY(Sim->Start({"--rx", "at=1,len=0.5,every=1.5,dtmf=5"}));
    const QString fifo = Config->filePath("stderr");
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    QString shown;
    const auto read = [&] {
        char bytes[4096];
        ssize_t got = 0;
        while ((got = ::read(reader, bytes, sizeof bytes)) > 0)
            shown += QString::fromLocal8Bit(bytes, int(got)).remove('x');
        return shown;
    };
    Station.setStandardErrorFile(fifo);
    StartStation({"--remote"});
    QTRY_VERIFY_WITH_TIMEOUT(read().contains("state Transmitting"), 20000);
    const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
    const QByteArray junk(4096, 'x');
    while (::write(writer, junk.constData(), size_t(junk.size())) > 0) {
    }
    ::close(writer);
    const QString acknowledgement = QStringLiteral("036000");
    const int acksBefore = Sim->HostMessages().count(acknowledgement);
    const int transmissionsBefore = shown.count("state Transmitting");
    QTest::qWait(10000);
    const int acks = Sim->HostMessages().count(acknowledgement) - acksBefore;
    qInfo() << "stalled log reader: 10 s," << acks << "acknowledgements (one per 51 packets)";
    QVERIFY(acks >= 5);
    QTRY_VERIFY_WITH_TIMEOUT(read().count("state Transmitting") > transmissionsBefore + 2, 10000);
    QCOMPARE(Terminate(), 0);
    ::close(reader);
}

// logrotate moves the file and sends SIGHUP: the station goes on, in a new
// file.
void TestHeadless::hangUpReopensTheLog()
{
    QVERIFY(Sim->Start());
    const QString log = Config->filePath("korvelfm.log");
    StartStation({"--log", log});
    QVERIFY2(WaitForLog("state Idle"), qPrintable(Log));
    QVERIFY(QFile::rename(log, log + ".1"));
    ::kill(pid_t(Station.processId()), SIGHUP);
    QVERIFY2(WaitForLog("signal 1, log reopened"), qPrintable(Log));
    QCOMPARE(Terminate(), 0);
    QFile moved(log + ".1");
    QVERIFY(moved.open(QIODevice::ReadOnly));
    QVERIFY(moved.readAll().contains("info korvel.station: state Idle"));
    QFile reopened(log);
    QVERIFY(reopened.open(QIODevice::ReadOnly));
    const QByteArray after = reopened.readAll();
    QVERIFY(after.contains("info korvel.station: signal 1, log reopened"));
    QVERIFY(after.contains("info korvel.station: signal 15, stopping"));
}

void TestHeadless::badFloatsStayOffTheAir_data()
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    QTest::addColumn<int>("rate");
    QTest::addColumn<float>("bad");
    QTest::addColumn<int>("every");
    // Samples louder than `ceiling` that may go out: the tone is a quarter of
    // full scale, 9000 leaves room for the resampler's ripple.
    QTest::addColumn<int>("ceiling");
    QTest::addColumn<int>("loudAllowed");
    QTest::newRow("48 kHz, NaN in a quarter-scale tone") << 48000 << nan << 1000 << 9000 << 0;
    QTest::newRow("8 kHz, nothing but NaN: silence") << 8000 << nan << 1 << 0 << 0;
    // An infinity is clipped to one full-scale sample: a click, no more.
    QTest::newRow("48 kHz, infinities in a quarter-scale tone")
        << 48000 << inf << 1000 << 9000 << 48;
}

// A caller keys 5 and the station sends 5.wav, a float file with values no
// sample can hold: NaN once went out as full scale, and through the
// resampler as a burst.
void TestHeadless::badFloatsStayOffTheAir()
{
    QFETCH(int, rate);
    QFETCH(float, bad);
    QFETCH(int, every);
    QFETCH(int, ceiling);
    QFETCH(int, loudAllowed);
    std::vector<float> samples(static_cast<size_t>(rate));
    for (size_t n = 0; n < samples.size(); ++n)
        samples[n] = n % size_t(every) == size_t(every - 1)
                         ? (n / size_t(every) % 2 ? bad : -bad)
                         : 0.25f * float(std::sin(2 * M_PI * 1000 * double(n) / rate));
    QVERIFY(WriteFloatWav(Messages->filePath("5.wav"), rate, samples));
    QVERIFY(
        Sim->Start({"--rx", "at=1,len=1,dtmf=5,dtmf-at=0.2", "--record", Sim->Path("air.bin")}));
    StartStation({"--remote"});
    QVERIFY2(WaitForLog("state Transmitting"), qPrintable(Log));
    QVERIFY2(WaitForLog("state Idle", 20000, Log.indexOf("state Transmitting")), qPrintable(Log));
    QCOMPARE(Terminate(), 0);
    const QVector<qint16> aired = ReadSamples(Sim->Path("air.bin"));
    const int loud = int(std::count_if(aired.begin(), aired.end(), [&](qint16 sample) {
        return std::abs(int(sample)) > ceiling;
    }));
    qInfo() << "5.wav at" << rate << "Hz:" << aired.size() << "samples aired," << loud << "above"
            << ceiling;
    QVERIFY(loud <= loudAllowed);
    QVERIFY(!aired.isEmpty());
}

// The recorder's cap deletes only what it wrote: an operator's file named
// like a recording, and a future-dated one, stay; its own recording of an
// earlier run, larger than the cap, goes; each new reception keeps its file.
void TestHeadless::recordCapSparesOthersFiles()
{
    QTemporaryDir folder;
    const auto put = [&](const QString& name, int bytes) {
        QFile file(folder.filePath(name));
        return file.open(QIODevice::WriteOnly) && file.write(QByteArray(bytes, 'r')) == bytes;
    };
    const QString operatorsFile = "20200101-000002Z-145000000.wav";
    const QString futureFile = "20991231-235959Z-145000000.wav";
    const QString earlierRun = "20991230-120000Z-145500000.wav";
    QVERIFY(put(operatorsFile, 900 * 1024) && put(futureFile, 1200 * 1024));
    QVERIFY(put(earlierRun, 1200 * 1024));
    struct stat st = {};
    QVERIFY(::stat(QFile::encodeName(folder.filePath(earlierRun)).constData(), &st) == 0);
    QFile index(folder.filePath(".korvelfm-recordings"));
    QVERIFY(index.open(QIODevice::WriteOnly));
    index.write(QString("R %1 %2 %3 %4\n")
                    .arg(st.st_dev)
                    .arg(st.st_ino)
                    .arg(qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec)
                    .arg(earlierRun)
                    .toLocal8Bit());
    index.close();
    {
        QSettings settings(SettingsPath(), QSettings::IniFormat);
        settings.setValue("Station/recordMaxMB", 1);
    }
    QVERIFY(
        Sim->Start({"--rx", "at=1,len=1", "--rx", "after=1.5,len=1", "--rx", "after=1.5,len=1"}));
    StartStation({"--record-dir", folder.path()});
    const auto recordings = [&] {
        return QDir(folder.path()).entryList({"*.wav"}, QDir::Files, QDir::Name);
    };
    QTRY_VERIFY_WITH_TIMEOUT(recordings().size() == 5 && !recordings().contains(earlierRun), 30000);
    QCOMPARE(Terminate(), 0);
    const QStringList kept = recordings();
    qInfo() << "record folder after three receptions with a 1 MB cap:" << kept;
    QVERIFY(kept.contains(operatorsFile) && kept.contains(futureFile));
    QCOMPARE(QFileInfo(folder.filePath(operatorsFile)).size(), 900 * 1024);
    QCOMPARE(QFileInfo(folder.filePath(futureFile)).size(), 1200 * 1024);
}

// A Remote station's --log read afterwards: a caller records message 7
// after the prompt, the station answers and identifies, a Hamlib client
// retunes it and is refused the transmitter, and SIGTERM ends it. Each
// event is a line of its own, in the order it happened, every line in one
// time-stamped form.
void TestHeadless::soundServerAwayHeals_data()
{
    QTest::addColumn<bool>("serverFirst");
    QTest::newRow("server restarts") << true;
    QTest::newRow("server after the station") << false;
}

// The station's own sound server goes away and comes back, or comes only
// after the station started (a boot): the sound and the audio bridge's
// devices come by themselves, each told in the log, and the station runs on.
void TestHeadless::soundServerAwayHeals()
{
    QFETCH(bool, serverFirst);
    QTemporaryDir dir(QDir::tempPath() + "/korvel-snd.XXXXXX");
    QVERIFY(dir.isValid());
    PrivateSoundServer server(dir.path());
    const auto pactl = [&](const QStringList& arguments) {
        QProcess process;
        process.setProcessEnvironment(server.Environment());
        process.start("pactl", arguments);
        process.waitForFinished(10000);
        return process.readAllStandardOutput();
    };
    QVERIFY(!serverFirst || server.Run("start"));
    QVERIFY(Sim->Start());
    StartStation({"--audio-bridge"}, server.Environment());
    QVERIFY2(WaitForLog("Running ttyUSB0"), qPrintable(Log));
    const QString station = QStringLiteral("info korvel.station: ");
    if (serverFirst) {
        // The sound is up once the station plays into the server.
        QTRY_VERIFY_WITH_TIMEOUT(pactl({"list", "sink-inputs"}).contains("KorvelFM playback"),
                                 20000);
        QVERIFY(server.Run("stop"));
        QVERIFY2(WaitForLog(station + "Audio bridge lost: "), qPrintable(Log));
    }
    QVERIFY2(
        WaitForLog(station + "Sound lost: waiting for the sound server or device to come back"),
        qPrintable(Log));
    QVERIFY2(server.Run("start"), "the private sound server does not start");
    QVERIFY2(WaitForLog(station + "Sound back", 60000), qPrintable(Log));
    QVERIFY2(WaitForLog(station + "Audio bridge back", 60000), qPrintable(Log));
    QVERIFY(pactl({"list", "sink-inputs"}).contains("KorvelFM playback"));
    const QByteArray sources = pactl({"list", "short", "sources"});
    QVERIFY2(sources.contains("korvelfm_rx") && sources.contains("korvelfm_tx.monitor"),
             sources.constData());
    QCOMPARE(Terminate(), 0);
}

void TestHeadless::logTellsWhatTheStationDid()
{
    QVERIFY(WriteSamples(Messages->filePath("p1.bin"), Pattern(Rate, 21)));
    QVERIFY(WriteSamples(Messages->filePath("p2.bin"), Pattern(Rate, 22)));
    QTemporaryDir files;
    QVERIFY(WriteSamples(files.filePath("command.raw"), Pattern(3 * Rate / 2, 23)));
    QVERIFY(WriteSamples(files.filePath("message.raw"), Pattern(3 * Rate / 2, 24)));
    QVERIFY(Sim->Start(
        {"--rx",
         "at=1,rssi=-60,dtmf=*7,dtmf-at=0.2,dtmf-gap=0.2,file=" + files.filePath("command.raw"),
         "--rx", "after=1.5,rssi=-60,file=" + files.filePath("message.raw")}));
    // A port the system has just given out is free to bind by number.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    const QString logPath = Config->filePath("station.log");
    StartStation({"--remote", "--log", logPath, "--callsign", "T1ST", "--ident-interval", "0.1",
                  "--rigctl-port", QString::number(port)});
    const QString saved = QDir::cleanPath(Messages->filePath("7.bin"));
    QVERIFY2(WaitForLog("message saved: " + saved, 30000), qPrintable(Log));
    QVERIFY2(WaitForLog("identification sent", 30000), qPrintable(Log));
    RigctlClient client(port);
    // The key is refused: rigctl fails.
    client.Run({"F", "145500000", "T", "1"});
    QVERIFY2(WaitForLog("push-to-talk refused"), qPrintable(client.Errors()));
    QCOMPARE(Terminate(), 0);

    QFile file(logPath);
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    const QRegularExpression form(QStringLiteral(
        "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z (debug|info|warning|critical) "));
    for (const QString& line : lines)
        QVERIFY2(form.match(line).hasMatch(), qPrintable(line));
    const QString station = QStringLiteral("info korvel.station: ");
    const QString remote = QStringLiteral("info korvel.remote: ");
    const QString rigctl = QStringLiteral("info korvel.rigctl: ");
    const QStringList story{station + "KorvelFM ",
                            "headless, 146000000 Hz, squelch -110 dBm, Remote on, messages in " +
                                QDir::cleanPath(Messages->path()),
                            station + "Running ttyUSB0",
                            station + "state Idle",
                            station + "state Receiving",
                            station + "DTMF *",
                            station + "DTMF 7",
                            remote + "voice file played 1.0s",
                            remote + "parrot answer 1.5s",
                            remote + "identification sent",
                            rigctl + "rigctl client connected from 127.0.0.1",
                            rigctl + "rigctl client set the frequency to 145500000 Hz",
                            rigctl + "rigctl push-to-talk refused: Remote serves the channel",
                            station + "signal 15, stopping",
                            station + "Stopped",
                            station + "state Off"};
    int at = 0;
    for (const QString& event : story) {
        const auto found = std::find_if(lines.begin() + at, lines.end(),
                                        [&](const QString& line) { return line.contains(event); });
        if (found == lines.end())
            qInfo().noquote() << lines.join('\n');
        QVERIFY2(found != lines.end(), qPrintable(event));
        at = int(found - lines.begin());
    }
    // Written by the file thread while the answer plays.
    QCOMPARE(lines.filter(remote + "message saved: " + saved).size(), 1);
}

// Installed as the package lays it out (bin/korvelfm, share/korvelfm/p1.bin
// and p2.bin), with a message folder that is not there yet: the folder is
// made and named at start, no prompt is missing, and a digit without its
// message answers with the installed p2.
void TestHeadless::installedPromptsPlay()
{
    QTemporaryDir prefix;
    QVERIFY(QDir(prefix.path()).mkpath("bin") && QDir(prefix.path()).mkpath("share/korvelfm"));
    Program = prefix.filePath("bin/korvelfm");
    QVERIFY(QFile::copy(QStringLiteral(KORVELFM_PATH), Program));
    for (const QString name : {"p1.bin", "p2.bin"})
        QVERIFY(QFile::copy(QStringLiteral(KORVEL_PROMPTS_DIR "/") + name,
                            prefix.filePath("share/korvelfm/" + name)));
    const QString folder = Messages->filePath("not/yet");
    QTemporaryDir files;
    QVERIFY(WriteSamples(files.filePath("call.raw"), Pattern(Rate, 5)));
    QVERIFY(
        Sim->Start({"--rx", "at=1,rssi=-60,dtmf=5,dtmf-at=0.2,file=" + files.filePath("call.raw"),
                    "--record", Sim->Path("rec.bin")}));
    StartStation({"--remote", "--message-dir", folder});
    QVERIFY2(WaitForLog("voice file played"), qPrintable(Log));
    const std::vector<qint16> p2 = CPromptSound::Render(QStringLiteral("p2.bin"));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(Sim->Path("rec.bin")).size() >= qint64(2 * p2.size()),
                             20000);
    QCOMPARE(Terminate(), 0);
    QVERIFY(Log.contains("Remote on, messages in " + folder + "\n"));
    QVERIFY(QFileInfo(folder).isDir());
    QVERIFY2(!Log.contains("Voice files missing"), qPrintable(Log));
    QVERIFY(ReadSamples(Sim->Path("rec.bin")).mid(0, int(p2.size())) ==
            QVector<qint16>(p2.begin(), p2.end()));
}

// The window's start-up line, in the log's one form, names the message
// folder as the headless one does.
void TestHeadless::windowNamesTheMessageFolder()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), Config->path());
    environment.insert(QStringLiteral("KORVELFM_DEVICE_ROOT"), Sim->RootPath());
    Station.setProcessEnvironment(environment);
    Station.start(Program, {"--message-dir", Messages->path()});
    QVERIFY(Station.waitForStarted(10000));
    QVERIFY2(WaitForLog("window, 146000000 Hz, squelch -110 dBm, Remote off, messages in " +
                        QDir::cleanPath(Messages->path()) + "\n"),
             qPrintable(Log));
    QVERIFY(
        QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z "
                                          "info korvel.station: KorvelFM \\S+ window, "),
                           QRegularExpression::MultilineOption)
            .match(Log)
            .hasMatch());
}

QTEST_GUILESS_MAIN(TestHeadless)
#include "tst_headless.moc"

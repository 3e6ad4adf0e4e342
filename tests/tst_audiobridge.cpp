/*
 * Runs korvelfm as separate processes against the simulator and a real sound server, and checks
 * the virtual devices of its audio bridge from outside through pactl. Stations are started with
 * StartStation, followed through their log with WaitForLog and ended with Terminate. For audio,
 * packets travel from the simulator through the receive device to atest, and Direwolf's beacons
 * travel through the transmit device into the simulator's recording. init demands a sound server
 * without bridge devices, and cleanup stops what a test left running. The last test uses the
 * window in this process instead.
 */
#include "AudioTestMain.h"
#include "MorseDecoder.h"
#include "SampleFiles.h"
#include "SimProcess.h"
#include "SoundServer.h"
#include "WindowFixture.h"
#include "app/MainWindow.h"
#include "station/CStation.h"

#include <QDataStream>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <memory>

using namespace SampleFiles;

namespace {
constexpr int Rate = 8000;
const QString Receive = QStringLiteral("korvelfm_rx");
const QString Transmit = QStringLiteral("korvelfm_tx");

QString Run(const QString& program, const QStringList& arguments, const QString& folder = {})
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // Empty on a timeout and also when the program cannot be started, so callers see both as no
    // output.
    if (!process.waitForFinished(60000))
        return QString();
    return QString::fromLocal8Bit(process.readAll());
}

// The bridge's modules on the server: each one's argument.
QStringList BridgeModules()
{
    QStringList modules;
    for (const QString& line : Run("pactl", {"list", "short", "modules"}).split('\n'))
        if (line.contains("_name=" + Receive) || line.contains("_name=" + Transmit))
            modules << line;
    return modules;
}

// Some program records from the source.
bool Recorded(const QString& source)
{
    // The list of recordings names its source by number, so the source's name is first turned into
    // its index.
    QString index;
    for (const QString& line : Run("pactl", {"list", "short", "sources"}).split('\n'))
        if (line.section('\t', 1, 1) == source)
            index = line.section('\t', 0, 0);
    for (const QString& line : Run("pactl", {"list", "short", "source-outputs"}).split('\n'))
        if (!index.isEmpty() && line.section('\t', 1, 1) == index)
            return true;
    return false;
}

QString Owner(const QString& module)
{
    // Empty when the module carries no owner, which then differs from any process id it is
    // compared with.
    return QRegularExpression("korvelfm\\.owner=(\\d+)").match(module).captured(1);
}

// Mono 16-bit WAV as atest reads it.
bool WriteWav(const QString& path, const QVector<qint16>& samples)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QDataStream out(&file);
    out.setByteOrder(QDataStream::LittleEndian);
    const auto bytes = quint32(2 * samples.size());
    // Raw, because streaming a string into QDataStream would put its length in front.
    out.writeRawData("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: a header of 44 bytes less 8 is 36, so 5
    // samples give 46.
    out << quint32(36 + bytes);
    out.writeRawData("WAVEfmt ", 8);
    // The format chunk: 16 bytes long, PCM, one channel, the sample rate, 16000 bytes a second, 2
    // bytes a sample frame, 16 bits a sample.
    out << quint32(16) << quint16(1) << quint16(1) << quint32(Rate) << quint32(2 * Rate)
        << quint16(2) << quint16(16);
    out.writeRawData("data", 4);
    out << bytes;
    for (const qint16 sample : samples)
        out << sample;
    return out.status() == QDataStream::Ok;
}

// The samples of a WAV file's data chunk (gen_packets writes 16-bit mono).
QVector<qint16> ReadWav(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    const int data = bytes.indexOf("data");
    if (data < 0)
        return {};
    // Skips the chunk's name and its 4-byte size and takes everything to the end of the file as
    // samples, so the data chunk has to be the last one. The copy expects a little-endian host.
    QVector<qint16> samples((bytes.size() - data - 8) / 2);
    memcpy(samples.data(), bytes.constData() + data + 8, size_t(2 * samples.size()));
    return samples;
}

// What atest decodes from the samples: each frame's text.
QStringList Decoded(const QString& folder, const QVector<qint16>& samples)
{
    // Each call overwrites the same file in the folder.
    const QString path = folder + "/decode.wav";
    if (!WriteWav(path, samples))
        return {};
    QStringList frames;
    // Takes the lines that atest marks with channel 0, with or without terminal colour codes in
    // front: "[0] N0CALL-1>APRS" gives "N0CALL-1>APRS". Its other output is dropped.
    const QRegularExpression frame("^(?:\\x1b\\[[0-9;]*m)*\\[0\\] (.*)$");
    for (const QString& line : Run("atest", {path}).split('\n')) {
        const QRegularExpressionMatch match = frame.match(line.trimmed());
        if (match.hasMatch())
            frames << match.captured(1);
    }
    return frames;
}

// Index of the first sample that is not zero, or -1 for silence or no samples. The reception test
// uses it to line up a recording, which starts with silence, with the file that was sent.
int FirstSound(const QVector<qint16>& samples)
{
    for (int k = 0; k < samples.size(); ++k)
        if (samples.at(k) != 0)
            return k;
    return -1;
}

// The direwolf.conf that the README gives, as its indented lines after the
// sentence that introduces it; its Hamlib port made `port`, or its PTT line
// left out for VOX, as the README says.
QByteArray ReadmeDirewolfConfig(quint16 port)
{
    QFile readme(QStringLiteral(KORVEL_SOURCE_DIR "/README.md"));
    if (!readme.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    const QString text = QString::fromUtf8(readme.readAll());
    const int intro = text.indexOf(QStringLiteral("A `direwolf.conf` for an APRS station"));
    if (intro < 0)
        return {};
    QByteArray config;
    bool inBlock = false;
    for (const QString& line : text.mid(intro).split('\n')) {
        // The block ends at the first line without four leading spaces, a blank line included. The
        // text before the block is passed over.
        if (line.startsWith(QStringLiteral("    "))) {
            inBlock = true;
            // Port 0 stands for VOX and leaves out every line that mentions PTT.
            if (port != 0 || !line.contains(QStringLiteral("PTT")))
                config +=
                    line.mid(4).replace(QStringLiteral("4532"), QString::number(port)).toUtf8() +
                    '\n';
        } else if (inBlock) {
            break;
        }
    }
    return config;
}

// Port 0 lets the system choose a free one. The probe closes on return, which frees the port for
// the station to listen on.
quint16 FreePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}
} // namespace

// korvelfm --headless with the audio bridge on, against korvel-sim and the
// test sound server, with Direwolf's tools as the programs on the other
// side of the devices.
class TestAudioBridge : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void devicesComeAndGo();
    void secondStationLeavesThemAlone();
    void killedRunsDevicesGoAtNextStart();
    void receptionDecodesAsTheFile();
    void profilesHaveTheirOwn();
    void beaconsGoOnTheAir_data();
    void beaconsGoOnTheAir();
    void windowTurnsThemOnAndRemovesThem();

private:
    struct Station
    {
        QProcess Process;
        // Standard error gathered so far; WaitForLog and Terminate add to it, and cleanup empties
        // it.
        QString Log;
    };
    void StartStation(Station* station, const QStringList& arguments);
    bool WaitForLog(Station* station, const QString& text, int ms = 20000);
    int Terminate(Station* station);
    qint64 Pid(const Station& station) const { return station.Process.processId(); }

    std::unique_ptr<QTemporaryDir> Scratch;
    std::unique_ptr<SimProcess> Sim;
    // Built with the test object, so the settings path of this process is in place before the
    // first test function. It has a simulator of its own, apart from Sim.
    WindowFixture Fixture;
    Station First;
    Station Second;
};

void TestAudioBridge::initTestCase()
{
    // No sound server skips the whole set, while a missing tool below fails it.
    if (!SoundServer::Running())
        QSKIP(SoundServer::NotRunning);
    for (const char* program : {"direwolf", "atest", "gen_packets", "pactl", "parec"})
        QVERIFY2(!QStandardPaths::findExecutable(program).isEmpty(), program);
}

void TestAudioBridge::init()
{
    Scratch = std::make_unique<QTemporaryDir>();
    Sim = std::make_unique<SimProcess>();
    // The tests count modules on the server, so devices left from elsewhere would falsify them.
    QVERIFY(BridgeModules().isEmpty());
}

void TestAudioBridge::cleanup()
{
    // Runs after failed tests as well. The stations stop before the simulator and the scratch
    // folder go, since they use both.
    for (Station* station : {&First, &Second}) {
        if (station->Process.state() != QProcess::NotRunning)
            Terminate(station);
        // First and Second serve all tests; an old "bridge on" left in the log would satisfy the
        // next test's WaitForLog at once.
        station->Log.clear();
    }
    Sim.reset();
    Scratch.reset();
}

void TestAudioBridge::StartStation(Station* station, const QStringList& arguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Without these variables the station cannot lean on a display of the machine that runs the
    // test.
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    environment.remove("QT_QPA_PLATFORM");
    // A configuration folder for each station, config1 for First and config0 for Second, so that
    // they share no settings. Device root and message folder are the same for both.
    const QString config = Scratch->filePath(QString("config%1").arg(station == &First));
    environment.insert("XDG_CONFIG_HOME", config);
    environment.insert("KORVELFM_DEVICE_ROOT", Sim->RootPath());
    station->Process.setProcessEnvironment(environment);
    // Keeps standard error apart, which is where the log is read from.
    station->Process.setProcessChannelMode(QProcess::SeparateChannels);
    station->Process.start(KORVELFM_PATH,
                           QStringList{"--headless", "--message-dir", Scratch->path()} + arguments);
    // On failure this leaves only the helper; the caller notices at its next WaitForLog.
    QVERIFY(station->Process.waitForStarted(10000));
}

bool TestAudioBridge::WaitForLog(Station* station, const QString& text, int ms)
{
    QDeadlineTimer deadline(ms);
    // Searches the whole log since the start, so text that came before the call counts and the
    // order of waits does not matter. Gives up early once the process has ended.
    while (!station->Log.contains(text)) {
        if (deadline.hasExpired() || station->Process.state() == QProcess::NotRunning)
            return false;
        station->Process.waitForReadyRead(50);
        station->Log += QString::fromLocal8Bit(station->Process.readAllStandardError());
    }
    return true;
}

// -1 when the station did not end by itself within 10 s or crashed: its log
// is printed, since a failure at exit shows nowhere else.
int TestAudioBridge::Terminate(Station* station)
{
    // The process must still be running, as cleanup checks: without one processId() is 0, and kill
    // would signal the test's own process group.
    QProcess& process = station->Process;
    ::kill(pid_t(process.processId()), SIGTERM);
    const bool ended = process.waitForFinished(10000);
    // Picks up what the station wrote while it was ending.
    station->Log += QString::fromLocal8Bit(process.readAllStandardError());
    if (ended && process.exitStatus() == QProcess::NormalExit)
        return process.exitCode();
    qWarning().noquote() << (ended ? "the station crashed at SIGTERM; its log:"
                                   : "the station did not end within 10 s of SIGTERM; its log:")
                         << station->Log;
    process.kill();
    process.waitForFinished(5000);
    return -1;
}

// Both devices with their descriptions while the station runs, none after.
void TestAudioBridge::devicesComeAndGo()
{
    StartStation(&First, {"--audio-bridge"});
    QVERIFY2(WaitForLog(&First, "bridge on"), qPrintable(First.Log));
    const QStringList modules = BridgeModules();
    // One module for each direction, both marked with the station's process id.
    QCOMPARE(modules.size(), 2);
    for (const QString& module : modules)
        QCOMPARE(Owner(module), QString::number(Pid(First)));
    QVERIFY(Run("pactl", {"list", "sources"}).contains("Description: KorvelFM receive"));
    QVERIFY(Run("pactl", {"list", "sinks"}).contains("Description: KorvelFM transmit"));
    QCOMPARE(Terminate(&First), 0);
    // Checked without waiting: the devices have to be gone by the time the process has ended.
    QCOMPARE(BridgeModules(), QStringList());
}

// A second KorvelFM says whose they are and neither takes nor removes them.
void TestAudioBridge::secondStationLeavesThemAlone()
{
    StartStation(&First, {"--audio-bridge"});
    QVERIFY2(WaitForLog(&First, "bridge on"), qPrintable(First.Log));
    StartStation(&Second, {"--audio-bridge"});
    QVERIFY2(WaitForLog(&Second,
                        QString("its sound devices belong to KorvelFM process %1").arg(Pid(First))),
             qPrintable(Second.Log));
    QCOMPARE(Terminate(&Second), 0);
    // Second has ended by now, so both modules still being there under First's id shows that it
    // removed nothing.
    const QStringList modules = BridgeModules();
    QCOMPARE(modules.size(), 2);
    for (const QString& module : modules)
        QCOMPARE(Owner(module), QString::number(Pid(First)));
}

// Two stations side by side, one of them a profile: each has devices of its
// own, and each removes only its own.
void TestAudioBridge::profilesHaveTheirOwn()
{
    StartStation(&First, {"--audio-bridge"});
    QVERIFY2(WaitForLog(&First, "bridge on"), qPrintable(First.Log));
    StartStation(&Second, {"--audio-bridge", "--profile", "2m"});
    QVERIFY2(WaitForLog(&Second, "bridge on"), qPrintable(Second.Log));
    const QString sources = Run("pactl", {"list", "sources"});
    // With the colon in front, "Name: korvelfm_rx" is found only for the station without a
    // profile.
    QVERIFY(sources.contains("Name: korvelfm_2m_rx") && sources.contains("Name: " + Receive));
    QVERIFY(sources.contains("Description: KorvelFM receive (2m)"));
    const QString sinks = Run("pactl", {"list", "short", "sinks"});
    QVERIFY(sinks.contains("korvelfm_2m_tx") && sinks.contains(Transmit));
    QCOMPARE(Terminate(&Second), 0);
    QVERIFY(!Run("pactl", {"list", "short", "modules"}).contains("korvelfm_2m_"));
    // Counts the default names only, so these two are First's, untouched by the end of the
    // profile's station.
    QCOMPARE(BridgeModules().size(), 2);
}

// What a run killed outright leaves is removed by the next one, which makes
// its own.
void TestAudioBridge::killedRunsDevicesGoAtNextStart()
{
    StartStation(&First, {"--audio-bridge"});
    QVERIFY2(WaitForLog(&First, "bridge on"), qPrintable(First.Log));
    // Noted before the kill, as a finished process has no id any more.
    const QString killed = QString::number(Pid(First));
    // Leaves the station no chance to clean up; the two modules counted next are its leftovers.
    First.Process.kill();
    QVERIFY(First.Process.waitForFinished(5000));
    QCOMPARE(BridgeModules().size(), 2);
    StartStation(&Second, {"--audio-bridge"});
    QVERIFY2(WaitForLog(&Second, "bridge on"), qPrintable(Second.Log));
    QVERIFY(Second.Log.contains("removing a device left by process " + killed));
    const QStringList modules = BridgeModules();
    QCOMPARE(modules.size(), 2);
    // The count alone could not tell new devices from old ones; the owner does.
    for (const QString& module : modules)
        QCOMPARE(Owner(module), QString::number(Pid(Second)));
    QCOMPARE(Terminate(&Second), 0);
    QCOMPARE(BridgeModules(), QStringList());
}

// APRS packets made by gen_packets come in as a reception; what a program
// records from korvelfm_rx is the reception sample for sample (on PulseAudio),
// and atest decodes from it as many packets as from the file.
void TestAudioBridge::receptionDecodesAsTheFile()
{
    const QString wav = Scratch->filePath("packets.wav");
    QFile messages(Scratch->filePath("packets.txt"));
    QVERIFY(messages.open(QIODevice::WriteOnly));
    // Five packets, from N0CALL-1 to N0CALL-5, so that each decoded frame is distinct.
    for (int k = 0; k < 5; ++k)
        messages.write(QString("N0CALL-%1>APRS,WIDE1-1:!4903.50N/07201.75W-KorvelFM %1\n")
                           .arg(k + 1)
                           .toUtf8());
    messages.close();
    Run("gen_packets", {"-r", QString::number(Rate), "-a", "30", "-o", wav, messages.fileName()},
        Scratch->path());
    const QVector<qint16> packets = ReadWav(wav);
    QVERIFY(!packets.isEmpty());
    // What atest gets from the untouched file is the measure for the bridge, not the number of
    // packets written.
    const QStringList fromFile = Decoded(Scratch->path(), packets);
    QVERIFY(!fromFile.isEmpty());
    const QString raw = Scratch->filePath("packets.raw");
    QVERIFY(WriteSamples(raw, packets));

    StartStation(&First, {"--audio-bridge"});
    QVERIFY2(WaitForLog(&First, "bridge on"), qPrintable(First.Log));
    QProcess recorder;
    QVERIFY(SoundServer::Record(recorder, Receive));
    // The recorder has to be attached before the simulator starts, or the beginning of the
    // reception could be missed.
    QTRY_VERIFY_WITH_TIMEOUT(Recorded(Receive), 10000);
    QVERIFY(Sim->Start({"--rx", "at=1,rssi=-60,file=" + raw}));

    QByteArray heard;
    // Collects what the recorder has delivered and tells whether the reception is complete.
    // Leading silence does not count: with 50000 samples in the file and its first sound at 10, it
    // needs 49990 samples from the first sound heard. QTRY_VERIFY calls it again and again, so
    // heard has to live outside.
    const auto whole = [&] {
        heard += recorder.readAllStandardOutput();
        QVector<qint16> samples(heard.size() / 2);
        memcpy(samples.data(), heard.constData(), size_t(2 * samples.size()));
        const int first = FirstSound(samples);
        return first >= 0 && samples.size() - first >= packets.size() - FirstSound(packets);
    };
    QTRY_VERIFY_WITH_TIMEOUT(whole(), 60000);
    SoundServer::EndRecording(recorder);
    QVector<qint16> samples(heard.size() / 2);
    memcpy(samples.data(), heard.constData(), size_t(2 * samples.size()));
    // Both sides are cut to their first sound, so that equal indexes mean the same moment.
    const QVector<qint16> reception = samples.mid(FirstSound(samples));
    const QVector<qint16> sent = packets.mid(FirstSound(packets));
    // PipeWire's graph runs in float at its own rate: what passes through it
    // comes back converted, not sample for sample.
    if (!SoundServer::IsPipeWire())
        QCOMPARE(Matching(reception.mid(0, sent.size()), sent), sent.size());
    const QStringList fromBridge = Decoded(Scratch->path(), reception);
    qInfo().noquote() << QString("atest: %1 packets from the file, %2 from korvelfm_rx")
                             .arg(fromFile.size())
                             .arg(fromBridge.size());
    QVERIFY(fromBridge.size() >= fromFile.size());
    QCOMPARE(fromBridge, fromFile);
}

void TestAudioBridge::beaconsGoOnTheAir_data()
{
    QTest::addColumn<bool>("hamlib");
    QTest::newRow("Hamlib push-to-talk") << true;
    QTest::newRow("VOX") << false;
}

// Direwolf, set up with the README's direwolf.conf and started as the
// README says, beacons through korvelfm_tx; every beacon is decoded from what
// the simulated dongle put on the air.
void TestAudioBridge::beaconsGoOnTheAir()
{
    QFETCH(bool, hamlib);
    // Used on both sides: as the station's rigctl port and, in the Hamlib case, in Direwolf's
    // configuration.
    const quint16 port = FreePort();
    QVERIFY(Sim->Start({"--record", Sim->Path("air.raw")}));
    // With Hamlib the bridge's VOX is off, so only Direwolf's push-to-talk command can key the
    // station. The VOX case sets a callsign as well, for the identification checked at the end.
    StartStation(&First, hamlib ? QStringList{"--audio-bridge", "--no-bridge-vox", "--rigctl-port",
                                              QString::number(port)}
                                : QStringList{"--audio-bridge", "--callsign", "N0CALL",
                                              "--ident-interval", "0.1"});
    QVERIFY2(WaitForLog(&First, "bridge on"), qPrintable(First.Log));
    // Direwolf starts only after the device is ready, so its first beacon is not sent too early.
    QVERIFY2(WaitForLog(&First, "state Idle"), qPrintable(First.Log));

    const QStringList beacons{"KorvelFM bridge beacon one", "KorvelFM bridge beacon two",
                              "KorvelFM bridge beacon three"};
    QFile config(Scratch->filePath("direwolf.conf"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    const QByteArray readme = ReadmeDirewolfConfig(hamlib ? port : 0);
    // Stops here if the README's text was not found or its PTT line does not fit the case.
    QVERIFY2(readme.contains("ADEVICE") && readme.contains("PTT") == hamlib, readme.constData());
    // Beacons, and no network ports of Direwolf's own, which tests side by
    // side would share.
    config.write(readme + "AGWPORT 0\nKISSPORT 0\n");
    for (int k = 0; k < beacons.size(); ++k)
        config.write(QString("CBEACON delay=0:%1 every=60:00 info=\"%2\"\n")
                         .arg(2 + 3 * k)
                         .arg(beacons.at(k))
                         .toUtf8());
    config.close();
    QProcess direwolf;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The sound server's client library takes its default devices from these two variables, which
    // leads Direwolf to the bridge.
    environment.insert("PULSE_SINK", Transmit);
    environment.insert("PULSE_SOURCE", Receive);
    direwolf.setProcessEnvironment(environment);
    direwolf.setWorkingDirectory(Scratch->path());
    direwolf.setProcessChannelMode(QProcess::MergedChannels);
    direwolf.start("direwolf", {"-c", config.fileName(), "-t", "0"});
    QVERIFY(direwolf.waitForStarted());

    QStringList aired;
    const auto allAired = [&] {
        // Decodes the whole recording anew each time and replaces the list, so no frame is counted
        // twice.
        aired = Decoded(Scratch->path(), ReadSamples(Sim->Path("air.raw")));
        for (const QString& beacon : beacons)
            if (aired.filter(beacon).isEmpty())
                return false;
        return true;
    };
    QDeadlineTimer deadline(60000);
    // Also ends when Direwolf stops by itself; the check after the loop then fails with its
    // output.
    while (!allAired() && !deadline.hasExpired() && direwolf.state() == QProcess::Running)
        QTest::qWait(1000);
    direwolf.terminate();
    direwolf.waitForFinished(5000);
    QVERIFY2(allAired(), qPrintable(aired.join('\n') + "\n" + direwolf.readAll()));
    QCOMPARE(aired.size(), beacons.size());
    QVERIFY(WaitForLog(&First, "state Transmitting"));
    if (hamlib)
        return;
    // With a callsign set, the station identifies after the bridge's
    // transmissions.
    QString morse;
    // The same timer gets a fresh minute, whatever the beacons used up.
    deadline.setRemainingTime(60000);
    while (!morse.contains("N0CALL") && !deadline.hasExpired()) {
        QTest::qWait(1000);
        // Decoded from the start of the recording each time, since the identification may be only
        // half written at the previous look.
        morse = MorseDecoder::Decode(ReadSamples(Sim->Path("air.raw")), 800, 20).Text;
    }
    QVERIFY2(morse.contains("N0CALL"), qPrintable(morse));
}

// The window's station: Setup's check box makes the devices at once while
// it runs, and closing the window removes them.
void TestAudioBridge::windowTurnsThemOnAndRemovesThem()
{
    QVERIFY(Fixture.IsValid());
    QVERIFY(Fixture.StoreTestSoundDevices());
    QVERIFY(Fixture.StartSim());
    Fixture.OpenWindow();
    QVERIFY(Fixture.StartStation());
    // A running station alone makes no devices; they depend on the setting changed next.
    QCOMPARE(BridgeModules(), QStringList());
    // Starts from the current settings, so that only the bridge switch changes.
    CStationSettings limits = Fixture.Window->Station()->Limits();
    limits.BridgeEnabled = true;
    Fixture.Window->Station()->SetLimits(limits);
    // Read right after SetLimits, with no wait: the devices have to exist when it returns.
    const QStringList modules = BridgeModules();
    QCOMPARE(modules.size(), 2);
    for (const QString& module : modules)
        QCOMPARE(Owner(module), QString::number(QCoreApplication::applicationPid()));
    // Clicks Stop, then destroys the window and the simulator.
    Fixture.Close(true);
    QCOMPARE(BridgeModules(), QStringList());
}

KORVEL_AUDIO_TEST_MAIN(TestAudioBridge)
#include "tst_audiobridge.moc"

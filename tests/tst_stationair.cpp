#include "AudioTestMain.h"
#include "DebugCapture.h"
#include "MorseDecoder.h"
#include "SampleFiles.h"
#include "SoundServer.h"
#include "ToneAnalysis.h"
#include "WindowFixture.h"
#include "app/MainWindow.h"
#include "device/CKorvelDevice.h"
#include "remote/CMorseIdent.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <memory>
#include <sndfile.h>

using namespace SampleFiles;
using namespace SoundServer;
using namespace ToneAnalysis;

namespace {

constexpr int Wpm = 20;
constexpr int ToneHz = 800;
const QString Callsign = "DL1ABC";
constexpr int PacketSamples = 160;

// Packets that the identification fills, the last one partly.
int IdentPackets()
{
    return int(CMorseIdent::Render(Callsign, Wpm, ToneHz).size() + PacketSamples - 1) /
           PacketSamples;
}

bool DeviceReceives(const DebugCapture& debug)
{
    const int rx = debug.Count("Rx ");
    return rx > 0 && rx == debug.Count("Tx ");
}

// One line of the simulator's log: its time and what it says.
struct LogLine
{
    int Ms;
    QString Text;
};

} // namespace

// The station's limits on the air: the real window drives korvel-sim, whose
// recording holds exactly what the program transmitted.
class TestStationAir : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void pushToTalkTimeout();
    void parrotLengthAndDelay();
    void identAfterTransmitting();
    void identWaitsForReception();
    void noIdentWithoutTransmitting();
    void pin_data();
    void pin();
    void headlessTimeoutAndMissingPrompts();
    void receptionRecordedAsWav();
    void digitPlaysWavMessage();

private:
    void StoreStation(const QVariantMap& values);
    bool StartSim(const QStringList& arguments) { return Fixture.StartSim(arguments, true); }
    void StartWindow(bool remote);
    QString RecordPath() const { return Fixture.RecordPath(); }
    QVector<LogLine> Log() const;
    int RunningMs() const;
    int HostAudioPackets() const;
    int Acks() const;
    QString Status() const { return Fixture.Status(); }

    WindowFixture Fixture;
    std::unique_ptr<SimProcess>& Sim = Fixture.Sim;
    std::unique_ptr<MainWindow>& Window = Fixture.Window;
    QVector<char>& States = Fixture.States;
};

void TestStationAir::initTestCase()
{
    QVERIFY(Fixture.IsValid());
    if (Running())
        QVERIFY2(Fixture.StoreTestSoundDevices(), "the test server's devices are not listed");
}

void TestStationAir::init()
{
    Fixture.ClearSettings();
    Fixture.StoreTestSoundDevices();
    for (const char* name : {"p1.bin", "p2.bin", "7.bin", "4.wav"})
        QFile::remove(Fixture.MessagePath(name));
}

void TestStationAir::cleanup()
{
    Fixture.Close(true);
}

void TestStationAir::StoreStation(const QVariantMap& values)
{
    for (auto value = values.cbegin(); value != values.cend(); ++value)
        Fixture.Store("Station/" + value.key(), value.value());
}

void TestStationAir::StartWindow(bool remote)
{
    Fixture.OpenWindow(remote);
    QVERIFY(Fixture.Activate());
    QVERIFY(Fixture.StartStation());
}

QVector<LogLine> TestStationAir::Log() const
{
    QFile file(Sim->Path("host.log"));
    QVector<LogLine> lines;
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    while (!file.atEnd()) {
        const QString line = QString::fromLatin1(file.readLine()).trimmed();
        const int space = line.indexOf(' ');
        lines << LogLine{line.left(space).toInt(), line.mid(space + 1)};
    }
    return lines;
}

// When the device started running: the simulator's receptions count from
// there.
int TestStationAir::RunningMs() const
{
    for (const LogLine& line : Log()) {
        if (line.Text == "05 00 18 00 01")
            return line.Ms;
    }
    return -1;
}

int TestStationAir::HostAudioPackets() const
{
    return Sim->HostMessages().filter(QRegularExpression("^audio ")).size();
}

// Every 51 packets the program acknowledges: a count of the packets it
// has handled that does not depend on the machine's speed.
int TestStationAir::Acks() const
{
    return Sim->HostMessages().filter(QRegularExpression("^036000$")).size();
}

// Ctrl held past a 3 s time-out: exactly 3 s go out, the status bar says
// why, a key repeat does not start it again, a new press does.
void TestStationAir::pushToTalkTimeout()
{
    if (!Running())
        QSKIP(NotRunning);
    StoreStation({{"txTimeout", 3}});
    QVERIFY(StartSim({}));
    StartWindow(false);
    DebugCapture debug;
    QTest::keyPress(Window.get(), Qt::Key_Control);
    QTRY_VERIFY_WITH_TIMEOUT(debug.Count("Transmit time-out ") == 1, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(DeviceReceives(debug), 10000);
    QTRY_COMPARE(Status(), QString("Transmit time-out"));
    QTest::keyPress(Window.get(), Qt::Key_Control);
    QTest::qWait(500);
    const int sent = HostAudioPackets();
    QVector<int> times;
    for (const LogLine& line : Log()) {
        if (line.Text.startsWith("audio "))
            times << line.Ms;
    }
    qInfo().noquote() << QString("time-out 3 s: %1 packets = %2 s of audio sent, on the "
                                 "simulator's clock %3 ms from first to last packet")
                             .arg(sent)
                             .arg(sent / 50.0, 0, 'f', 2)
                             .arg(times.last() - times.first() + 20);
    QCOMPARE(sent, 3 * 50);
    QCOMPARE(QFileInfo(RecordPath()).size(), qint64(3 * 8000 * 2));
    QCOMPARE(debug.Count("Tx "), 1);

    QTest::keyRelease(Window.get(), Qt::Key_Control);
    QTest::keyPress(Window.get(), Qt::Key_Control);
    QTRY_VERIFY_WITH_TIMEOUT(debug.Count("Tx ") == 2, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(HostAudioPackets() >= sent + 25, 10000);
    QTest::keyRelease(Window.get(), Qt::Key_Control);
    QTRY_VERIFY_WITH_TIMEOUT(DeviceReceives(debug), 10000);
    QCOMPARE(debug.Count("Transmit time-out "), 1);
}

// A 10 s reception with parrotMax 4 and repeatDelay 1000: 4 s come back,
// starting a second after the reception ended.
void TestStationAir::parrotLengthAndDelay()
{
    StoreStation({{"parrotMax", 4}, {"repeatDelay", 1000}});
    const QVector<qint16> reception = Pattern(10 * Rate, 3);
    QTemporaryDir files;
    const QString file = files.filePath("reception.raw");
    QVERIFY(WriteSamples(file, reception));
    QVERIFY(StartSim({"--rx", "at=1,rssi=-60,file=" + file}));
    DebugCapture debug;
    StartWindow(true);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(RecordPath()).size() >= 4 * Rate * 2, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(DeviceReceives(debug), 10000);
    const QVector<qint16> aired = ReadSamples(RecordPath());
    QCOMPARE(aired.size(), 4 * Rate);
    QVERIFY(aired == reception.mid(0, 4 * Rate));
    int firstAudio = -1;
    for (const LogLine& line : Log()) {
        if (line.Text.startsWith("audio ")) {
            firstAudio = line.Ms;
            break;
        }
    }
    const int receptionEnd = RunningMs() + 11000;
    qInfo().noquote() << QString("parrot: %1 of %2 s sent back; answer %3 ms after the "
                                 "reception ended (repeat delay 1000 ms)")
                             .arg(aired.size() / double(Rate))
                             .arg(reception.size() / Rate)
                             .arg(firstAudio - receptionEnd);
}

// Identification every 0.1 min (300 packets): a 2 s reception answered at
// once, then at the interval's end the callsign in Morse, after the answer.
void TestStationAir::identAfterTransmitting()
{
    StoreStation({{"callsign", Callsign}, {"identInterval", 0.1}});
    const QVector<qint16> reception = Pattern(2 * Rate, 4);
    QTemporaryDir files;
    const QString file = files.filePath("reception.raw");
    QVERIFY(WriteSamples(file, reception));
    QVERIFY(StartSim({"--rx", "at=1,rssi=-60,file=" + file}));
    DebugCapture debug;
    StartWindow(true);
    const int expected = reception.size() + IdentPackets() * PacketSamples;
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(RecordPath()).size() >= 2 * expected, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(DeviceReceives(debug), 30000);
    const QVector<qint16> aired = ReadSamples(RecordPath());
    QCOMPARE(aired.size(), expected);
    QVERIFY(aired.mid(0, reception.size()) == reception);
    const MorseDecoder::Decoded morse =
        MorseDecoder::Decode(aired.mid(reception.size()), ToneHz, Wpm);
    // The identification's first packet, on the simulator's clock.
    QVector<int> times;
    for (const LogLine& line : Log()) {
        if (line.Text.startsWith("audio "))
            times << line.Ms;
    }
    const int identStart = times.value(reception.size() / PacketSamples);
    qInfo().noquote() << QString("identification: %1; started %2 ms after the interval ended")
                             .arg(morse.Figures())
                             .arg(identStart - (RunningMs() + 6000));
    QCOMPARE(morse.Text, Callsign);
    QVERIFY2(std::abs(morse.DotMs - 60) < 1, qPrintable(morse.Figures()));
}

// The interval ends during a reception: the parrot answers it first, and
// the identification comes only after that, never over the reception.
void TestStationAir::identWaitsForReception()
{
    StoreStation({{"callsign", Callsign}, {"identInterval", 0.1}});
    const QVector<qint16> first = Pattern(2 * Rate, 5);
    const QVector<qint16> second = Pattern(3 * Rate, 6);
    QTemporaryDir files;
    QVERIFY(WriteSamples(files.filePath("1.raw"), first));
    QVERIFY(WriteSamples(files.filePath("2.raw"), second));
    QVERIFY(StartSim({"--rx", "at=1,rssi=-60,file=" + files.filePath("1.raw"), "--rx",
                      "after=0.4,rssi=-60,file=" + files.filePath("2.raw")}));
    DebugCapture debug;
    StartWindow(true);
    const int expected = first.size() + second.size() + IdentPackets() * PacketSamples;
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(RecordPath()).size() >= 2 * expected, 40000);
    QTRY_VERIFY_WITH_TIMEOUT(DeviceReceives(debug), 30000);
    const QVector<qint16> aired = ReadSamples(RecordPath());
    QCOMPARE(aired.size(), expected);
    QVERIFY(aired.mid(0, first.size()) == first);
    QVERIFY(aired.mid(first.size(), second.size()) == second);
    const MorseDecoder::Decoded morse =
        MorseDecoder::Decode(aired.mid(first.size() + second.size()), ToneHz, Wpm);
    qInfo().noquote() << "identification after two answers:" << morse.Figures();
    QCOMPARE(morse.Text, Callsign);
}

// A station that has not transmitted does not identify, however long the
// intervals it has run through.
void TestStationAir::noIdentWithoutTransmitting()
{
    StoreStation({{"callsign", Callsign}, {"identInterval", 0.1}});
    QVERIFY(StartSim({}));
    StartWindow(true);
    // 3 intervals and more of packets handled.
    QTRY_VERIFY_WITH_TIMEOUT(Acks() >= 20, 60000);
    QCOMPARE(HostAudioPackets(), 0);
}

void TestStationAir::pin_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<bool>("saved");
    QTest::addColumn<int>("wrong");

    QTest::newRow("right PIN") << "*427" << true << 0;
    QTest::newRow("second PIN digit wrong") << "*437" << false << 1;
    QTest::newRow("first PIN digit wrong") << "*327" << false << 1;
    QTest::newRow("PIN missing") << "*7" << false << 0;
}

// With dtmfPin 42, only '*' '4' '2' '7' records the next reception as 7's
// message; otherwise the station parrots as usual, whichever PIN digit was
// wrong, and 7.bin stays away.
void TestStationAir::pin()
{
    QFETCH(QString, keys);
    QFETCH(bool, saved);
    QFETCH(int, wrong);
    StoreStation({{"dtmfPin", "42"}});
    const QVector<qint16> prompt = Pattern(Rate, 21);
    const QVector<qint16> noMessage = Pattern(Rate, 22);
    const QVector<qint16> command = Pattern(Rate + Rate / 2, 23);
    const QVector<qint16> message = Pattern(3 * Rate / 2, 24);
    QVERIFY(WriteSamples(Fixture.MessagePath("p1.bin"), prompt));
    QVERIFY(WriteSamples(Fixture.MessagePath("p2.bin"), noMessage));
    QTemporaryDir files;
    QVERIFY(WriteSamples(files.filePath("command.raw"), command));
    QVERIFY(WriteSamples(files.filePath("message.raw"), message));
    QVERIFY(StartSim({"--rx",
                      "at=1,rssi=-60,dtmf=" + keys +
                          ",dtmf-at=0.2,dtmf-gap=0.2,file=" + files.filePath("command.raw"),
                      "--rx", "after=1.5,rssi=-60,file=" + files.filePath("message.raw")}));
    const QVector<qint16> expected = saved ? prompt + message : command + message;
    DebugCapture debug;
    StartWindow(true);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(RecordPath()).size() >= 2 * expected.size(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(DeviceReceives(debug), 10000);
    QCOMPARE(ReadSamples(RecordPath()).size(), expected.size());
    QVERIFY(ReadSamples(RecordPath()) == expected);
    QCOMPARE(QFileInfo::exists(Fixture.MessagePath("7.bin")), saved);
    if (saved)
        QCOMPARE(ReadSamples(Fixture.MessagePath("7.bin")), message);
    QCOMPARE(debug.Count("DTMF PIN wrong "), wrong);
}

// korvelfm --headless in Remote mode with a 1 s time-out: a 3 s reception
// comes back cut at 1 s, the log says why, and it says once that the voice
// files are missing from the empty message folder.
void TestStationAir::headlessTimeoutAndMissingPrompts()
{
    const QVector<qint16> reception = Pattern(3 * Rate, 7);
    QTemporaryDir files;
    QVERIFY(WriteSamples(files.filePath("reception.raw"), reception));
    QVERIFY(StartSim({"--rx", "at=1,rssi=-60,file=" + files.filePath("reception.raw")}));
    QProcess station;
    station.setProcessEnvironment(Fixture.HeadlessEnvironment());
    station.start(KORVELFM_PATH, {"--headless", "--remote", "--message-dir", Fixture.MessageDir(),
                                  "--tx-timeout", "1"});
    QVERIFY(station.waitForStarted(10000));
    QByteArray log;
    const auto read = [&] {
        log += station.readAllStandardError();
        return log;
    };
    QTRY_VERIFY_WITH_TIMEOUT(read().contains("Transmit time-out"), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(read().indexOf("state Idle", log.indexOf("Transmit time-out")) > 0,
                             10000);
    station.terminate();
    QVERIFY(station.waitForFinished(10000));
    read();
    qInfo().noquote() << "headless log:\n" + QString::fromLocal8Bit(log).trimmed();
    const QVector<qint16> aired = ReadSamples(RecordPath());
    QCOMPARE(aired.size(), Rate);
    QVERIFY(aired == reception.mid(0, Rate));
    // The station's own lines, each once beside the debug line of the same
    // text; the missing prompts with the folder they belong in.
    QCOMPARE(log.count("Z info korvel.station: Transmit time-out\n"), 1);
    QCOMPARE(log.count("Z info korvel.station: Voice files missing: p1.bin, p2.bin (message "
                       "folder " +
                       Fixture.MessageDir().toLocal8Bit() + ")\n"),
             1);
}

// Station/recordDir set: a reception becomes one WAV file named by its UTC
// start and the frequency, 8 kHz mono 16-bit, holding what was received.
void TestStationAir::receptionRecordedAsWav()
{
    if (!Running())
        QSKIP(NotRunning);
    const QVector<qint16> reception = Pattern(2 * Rate, 11);
    QTemporaryDir files;
    QTemporaryDir recordings;
    QVERIFY(WriteSamples(files.filePath("reception.raw"), reception));
    StoreStation({{"recordDir", recordings.path()}});
    Fixture.Store("MainWindow/freq", 145500000);
    QVERIFY(StartSim({"--rx", "at=1,rssi=-60,file=" + files.filePath("reception.raw")}));
    const QDateTime started = QDateTime::currentDateTimeUtc();
    StartWindow(false);
    QTRY_VERIFY_WITH_TIMEOUT(
        States.contains(CKorvelDevice::Receiving) && States.last() == CKorvelDevice::Idle, 20000);
    const auto saved = [&] { return QDir(recordings.path()).entryList({"*.wav"}, QDir::Files); };
    QTRY_COMPARE_WITH_TIMEOUT(saved().size(), 1, 20000);
    // Only the finished file and the recorder's list once the list is
    // written (through a temporary file of its own): nothing half-written.
    QTRY_COMPARE_WITH_TIMEOUT(QDir(recordings.path()).entryList(QDir::Files | QDir::Hidden),
                              QStringList({".korvelfm-recordings", saved().value(0)}), 5000);

    const QRegularExpressionMatch name =
        QRegularExpression("^(\\d{8}-\\d{6})Z-145500000\\.wav$").match(saved().value(0));
    QVERIFY2(name.hasMatch(), qPrintable(saved().value(0)));
    QDateTime start = QDateTime::fromString(name.captured(1), "yyyyMMdd-HHmmss");
    start.setTimeSpec(Qt::UTC);
    QVERIFY(start.addSecs(1) >= started && start <= QDateTime::currentDateTimeUtc());

    SF_INFO info{};
    SNDFILE* file = sf_open(QFile::encodeName(recordings.filePath(saved().value(0))).constData(),
                            SFM_READ, &info);
    QVERIFY(file);
    QVector<qint16> recorded(int(info.frames));
    QCOMPARE(sf_read_short(file, recorded.data(), recorded.size()), sf_count_t(recorded.size()));
    sf_close(file);
    QCOMPARE(info.samplerate, Rate);
    QCOMPARE(info.channels, 1);
    QCOMPARE(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    qInfo().noquote() << QString("recorded %1 samples, %2 of the %3 sent match")
                             .arg(recorded.size())
                             .arg(Matching(recorded, reception))
                             .arg(reception.size());
    QVERIFY(recorded == reception);
}

// A DTMF digit in Remote plays its message from N.wav, here a 44.1 kHz
// stereo file: the simulator's recording of what went out holds it at
// 8 kHz, as long as the file and at its pitch and level.
void TestStationAir::digitPlaysWavMessage()
{
    if (!Running())
        QSKIP(NotRunning);
    // Neither the pitch nor the level of what the simulator sends.
    const Tone message{1500.0, 12000.0};
    QVERIFY(WriteToneWav(Fixture.MessagePath("4.wav"), message, 44100, 2, SF_FORMAT_PCM_16, 2.0));
    QVERIFY(StartSim({"--rx", "at=1,len=1,rssi=-60,dtmf=4,dtmf-at=0.3"}));
    DebugCapture debug;
    StartWindow(true);
    QTRY_VERIFY_WITH_TIMEOUT(debug.Count("Tx ") >= 1 && DeviceReceives(debug), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(RecordPath()).size(), qint64(2 * 2 * Rate), 10000);
    const QVector<qint16> aired = ReadSamples(RecordPath());
    const ToneFigures figures = Measure(aired, message);
    qInfo().noquote() << QString("4.wav (44.1 kHz stereo, 2 s) on the air: %1 samples, %2")
                             .arg(aired.size())
                             .arg(figures.Text());
    QCOMPARE(aired.size(), 2 * Rate);
    VerifyTone(aired, message);
    QCOMPARE(figures.QuietBlocks, 0);
}

KORVEL_AUDIO_TEST_MAIN(TestStationAir)
#include "tst_stationair.moc"

#include "AudioTestMain.h"
#include "DebugCapture.h"
#include "SampleFiles.h"
#include "SoundServer.h"
#include "ToneAnalysis.h"
#include "WindowFixture.h"
#include "app/MainWindow.h"
#include "audio/CAudioStream.h"
#include "device/CKorvelDevice.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTest>
#include <algorithm>
#include <memory>

using namespace SampleFiles;
using namespace SoundServer;
using namespace ToneAnalysis;

namespace {

const QColor Green(0, 128, 0);
const QColor Red(255, 0, 0);
constexpr int PacketSamples = 160;
constexpr int NoSignal = -120;
// The simulator's tone unless told otherwise.
const Tone Received{1000.0, 8000.0};
const Tone ToneA{600.0, 8000.0};
const Tone ToneB{1500.0, 8000.0};
// Below this a tone counts as absent: 1 % of the tones played.
constexpr double Unmeasurable = 80.0;

// The device's last report of its transmitter: "Rx" after as many "Tx".
bool DeviceReceives(const DebugCapture& debug)
{
    const int rx = debug.Count("Rx ");
    return rx > 0 && rx == debug.Count("Tx ");
}

// Whether the states pass through `wanted` in this order, others between.
bool PassesThrough(const QVector<char>& states, const QVector<char>& wanted)
{
    auto at = states.cbegin();
    for (const char state : wanted) {
        at = std::find(at, states.cend(), state);
        if (at == states.cend())
            return false;
        ++at;
    }
    return true;
}

} // namespace

// The real window, in this process, on the air through korvel-sim: what the
// operator hears, what goes out on push-to-talk, and Remote operation.
class TestOverTheAir : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void listening_data();
    void listening();
    void pushToTalk();
    void remoteParrot();
    void remoteMessages();

private:
    bool StartSim(const QStringList& arguments) { return Fixture.StartSim(arguments, true); }
    void StartWindow(bool remote);
    QColor Background() const { return Fixture.Background(); }
    void Transmit(const DebugCapture& debug, int round, int samples);
    QString RecordPath() const { return Fixture.RecordPath(); }
    int HostAudioPackets() const;
    QString Sent(int expected) const;

    WindowFixture Fixture;
    std::unique_ptr<SimProcess>& Sim = Fixture.Sim;
    std::unique_ptr<MainWindow>& Window = Fixture.Window;
    QVector<char>& States = Fixture.States;
    // The signal strengths reported, each change once.
    QVector<int> Strengths;
};

void TestOverTheAir::initTestCase()
{
    QVERIFY(Fixture.IsValid());
    if (Running())
        QVERIFY2(Fixture.StoreTestSoundDevices(), "the test server's devices are not listed");
}

void TestOverTheAir::cleanup()
{
    Fixture.Close(true);
    Strengths.clear();
}

void TestOverTheAir::StartWindow(bool remote)
{
    Fixture.OpenWindow(remote);
    // Every report is kept: a busy GUI thread may take a whole reception's
    // reports in one go, too fast to be seen on the window.
    auto* device = Window->findChild<CKorvelDevice*>();
    connect(device, &CKorvelDevice::NewRssi, this, [this](int rssi) {
        if (Strengths.isEmpty() || Strengths.last() != rssi)
            Strengths << rssi;
    });
    QVERIFY(Fixture.Activate());
    QVERIFY(Fixture.StartStation());
}

int TestOverTheAir::HostAudioPackets() const
{
    return Sim->HostMessages().filter(QRegularExpression("^audio ")).size();
}

QString TestOverTheAir::Sent(int expected) const
{
    return QString("the simulator recorded %1 of %2 samples")
        .arg(QFileInfo(RecordPath()).size() / 2)
        .arg(expected);
}

void TestOverTheAir::listening_data()
{
    QTest::addColumn<int>("rssi");
    QTest::addColumn<bool>("heard");

    QTest::newRow("squelch open") << -60 << true;
    // The window's squelch (the default -110) goes to the device at Start.
    QTest::newRow("squelch open at its level") << -110 << true;
    QTest::newRow("squelch closed just below it") << -111 << false;
    QTest::newRow("squelch closed") << -125 << false;
}

// The device sends the tone in every case; the squelch decides whether the
// operator hears it.
void TestOverTheAir::listening()
{
    if (!Running())
        QSKIP(NotRunning);
    QFETCH(int, rssi);
    QFETCH(bool, heard);
    // Long enough to be heard after a slow start of the sound output.
    QVERIFY(StartSim({"--rx", QString("at=1.5,len=5,tone=1000,amp=8000,rssi=%1").arg(rssi)}));
    QProcess recorder;
    QVERIFY2(Record(recorder, OutSink + ".monitor"), "parec does not start");
    StartWindow(false);

    // The reception has come and gone.
    QTRY_VERIFY_WITH_TIMEOUT(Strengths.contains(rssi) && Strengths.last() == NoSignal, 20000);
    QCOMPARE(Window->findChild<QProgressBar*>("progressBarRSSI")->value(), NoSignal);
    // What the sound output still holds plays out.
    QTest::qWait(600);
    const QVector<qint16> played = Decode(EndRecording(recorder));
    QVERIFY2(played.size() >= 5 * Rate, "the recording does not span the reception");
    QCOMPARE(States.contains(CKorvelDevice::Receiving), heard);
    if (heard) {
        VerifyTone(played, Received);
        return;
    }
    int peak = 0;
    for (const qint16 sample : played)
        peak = qMax(peak, qAbs(int(sample)));
    qInfo().noquote() << QString("silence: peak %1 over %2 s").arg(peak).arg(played.size() / Rate);
    QVERIFY2(peak < Unmeasurable, qPrintable(QString("peak %1").arg(peak)));
}

// Holds Ctrl until the simulator has recorded `samples` in all, then lets go
// and waits until the device has stopped transmitting. Ctrl keys once it has
// been held alone for a moment.
void TestOverTheAir::Transmit(const DebugCapture& debug, int round, int samples)
{
    QTest::keyPress(Window.get(), Qt::Key_Control);
    QTRY_COMPARE(Background(), Red);
    QTRY_VERIFY_WITH_TIMEOUT(debug.Count("Tx ") >= round, 10000);
    QTRY_VERIFY2_WITH_TIMEOUT(QFileInfo(RecordPath()).size() >= 2 * samples,
                              qPrintable(Sent(samples)), 20000);
    QCOMPARE(Background(), Red);
    QTest::keyRelease(Window.get(), Qt::Key_Control);
    QTRY_VERIFY_WITH_TIMEOUT(DeviceReceives(debug) && debug.Count("Rx ") >= round, 10000);
    QTRY_COMPARE(Background(), Green);
}

// Between two transmissions tone A is captured; tone B plays while Ctrl is
// held the second time. Only B may go on the air, although A lies in the
// capture ring right where the first transmission stopped reading.
void TestOverTheAir::pushToTalk()
{
    if (!Running())
        QSKIP(NotRunning);
    QVERIFY(StartSim({}));
    StartWindow(false);
    DebugCapture debug;
    Transmit(debug, 1, Rate / 2);
    if (QTest::currentTestFailed())
        return;
    QProcess playerA;
    QVERIFY2(Play(playerA, InSink, Encode(ToneA.Samples(3 * Rate / 10))), "pacat does not start");
    QTRY_VERIFY_WITH_TIMEOUT(playerA.state() == QProcess::NotRunning, 10000);
    const int before = ReadSamples(RecordPath()).size();
    QProcess playerB;
    QVERIFY2(Play(playerB, InSink, Encode(ToneB.Samples(10 * Rate))), "pacat does not start");
    QTest::qWait(200);
    Transmit(debug, 2, before + 2 * Rate);
    if (QTest::currentTestFailed())
        return;
    const int sent = HostAudioPackets();
    QTest::qWait(500);
    QCOMPARE(HostAudioPackets(), sent);
    EndRecording(playerB);

    const QVector<qint16> recorded = ReadSamples(RecordPath());
    QCOMPARE(recorded.size(), sent * PacketSamples);
    const QVector<qint16> aired = recorded.mid(before);
    VerifyTone(aired, ToneB);
    const int start = qMin(aired.size(), Rate / 2);
    const double a = AmplitudeAt(aired, 0, start, ToneA.Hz);
    const double b = AmplitudeAt(aired, 0, start, ToneB.Hz);
    const QString figures = QString("first %1 ms on the air: A %2, B %3")
                                .arg(start / 8)
                                .arg(a, 0, 'f', 1)
                                .arg(b, 0, 'f', 0);
    qInfo().noquote() << figures;
    QVERIFY2(a < Unmeasurable, qPrintable(figures));
}

// With Remote ticked a reception is recorded and, once it ends, sent back
// sample for sample.
void TestOverTheAir::remoteParrot()
{
    const QVector<qint16> reception = Pattern(3 * Rate, 1);
    QTemporaryDir files;
    const QString file = files.filePath("reception.raw");
    QVERIFY(WriteSamples(file, reception));
    QVERIFY(StartSim({"--rx", "at=1,rssi=-60,file=" + file}));
    DebugCapture debug;
    StartWindow(true);
    QVERIFY(Window->findChildren<CAudioStream*>().isEmpty());

    QTRY_VERIFY2_WITH_TIMEOUT(QFileInfo(RecordPath()).size() >= 2 * reception.size(),
                              qPrintable(Sent(reception.size())), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(DeviceReceives(debug), 10000);
    const QVector<qint16> aired = ReadSamples(RecordPath());
    qInfo().noquote() << QString("parrot: %1 of %2 samples match, %3 sent")
                             .arg(Matching(aired, reception))
                             .arg(reception.size())
                             .arg(aired.size());
    QCOMPARE(aired.size(), reception.size());
    QVERIFY(aired == reception);
    // The states arrive queued, after the debug lines.
    using S = CKorvelDevice::RadioState;
    QTRY_VERIFY(PassesThrough(States, {S::Idle, S::Receiving, S::Idle, S::Transmitting, S::Idle}));
}

// '*' '7' brings the prompt and keeps the next reception as 7's message,
// which goes back at once; '7' later plays it; '5', without a file, plays
// p2.bin.
void TestOverTheAir::remoteMessages()
{
    const QVector<qint16> prompt = Pattern(Rate, 11);
    const QVector<qint16> noMessage = Pattern(Rate, 12);
    const QVector<qint16> message = Pattern(3 * Rate / 2, 13);
    QVERIFY(WriteSamples(Fixture.MessagePath("p1.bin"), prompt));
    QVERIFY(WriteSamples(Fixture.MessagePath("p2.bin"), noMessage));
    QFile::remove(Fixture.MessagePath("7.bin"));
    QFile::remove(Fixture.MessagePath("5.bin"));
    QTemporaryDir files;
    const QString messageFile = files.filePath("message.raw");
    QVERIFY(WriteSamples(messageFile, message));
    // Each reception comes once the program's answer to the one before has
    // been transmitted, however long that takes.
    QVERIFY(StartSim({"--rx", "at=1,len=1,rssi=-60,dtmf=*7,dtmf-at=0.2",       //
                      "--rx", "after=1.5,rssi=-60,file=" + messageFile,        //
                      "--rx", "after=1.5,len=0.6,rssi=-60,dtmf=7,dtmf-at=0.2", //
                      "--rx", "after=1.5,len=0.6,rssi=-60,dtmf=5,dtmf-at=0.2"}));
    const QVector<qint16> expected = prompt + message + message + noMessage;
    DebugCapture debug;
    StartWindow(true);

    QTRY_VERIFY2_WITH_TIMEOUT(QFileInfo(RecordPath()).size() >= 2 * expected.size(),
                              qPrintable(Sent(expected.size())), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(DeviceReceives(debug), 10000);
    QCOMPARE(ReadSamples(Fixture.MessagePath("7.bin")), message);
    const QVector<qint16> aired = ReadSamples(RecordPath());
    qInfo().noquote() << QString("messages: %1 of %2 samples match, %3 sent")
                             .arg(Matching(aired, expected))
                             .arg(expected.size())
                             .arg(aired.size());
    QCOMPARE(aired.mid(0, prompt.size()), prompt);
    QCOMPARE(aired.size(), expected.size());
    QVERIFY(aired == expected);
    QCOMPARE(Window->findChild<QLabel*>("label_DTMF")->text(), QString("5"));
}

KORVEL_AUDIO_TEST_MAIN(TestOverTheAir)
#include "tst_overtheair.moc"

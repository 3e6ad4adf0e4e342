#include "AudioTestMain.h"
#include "DebugCapture.h"
#include "PrivateSoundServer.h"
#include "SoundServer.h"
#include "ToneAnalysis.h"
#include "audio/CAudioStream.h"
#include "audio/CSoundCard.h"
#include "audio/CSoundInput.h"
#include "audio/CSoundOutput.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdio>

using namespace SoundServer;
using namespace ToneAnalysis;

namespace {

// The test runs itself as a child process for the cases that need another
// audio environment than its own.
const char ChildWithoutBackend[] = "--child-without-audio-backend";
const char ChildWithoutServer[] = "--child-without-sound-server";
const char ChildPlayingTone[] = "--child-playing-tone";

constexpr int PacketSamples = 160;
constexpr int ToneSamples = 2 * Rate;
const Tone TestTone{1000.0, 8000.0};

QAudioFormat DeviceFormat()
{
    QAudioFormat format;
    format.setSampleRate(Rate);
    format.setChannelCount(1);
    format.setSampleSize(16);
    format.setCodec(QStringLiteral("audio/pcm"));
    format.setByteOrder(QAudioFormat::LittleEndian);
    format.setSampleType(QAudioFormat::SignedInt);
    return format;
}

QString Listing(const CSoundCard& card)
{
    QStringList inputs, outputs;
    for (const QAudioDeviceInfo& device : card.InputDevices)
        inputs << device.deviceName();
    for (const QAudioDeviceInfo& device : card.OutputDevices)
        outputs << device.deviceName();
    return "inputs: " + inputs.join(", ") + "; outputs: " + outputs.join(", ");
}

// The test server's sinks when there is one, else the first devices listed.
bool PickDevices(CSoundCard& card, int* input, int* output, QString* why)
{
    card.RefreshDevices();
    if (Running()) {
        *input = IndexOf(card.InputDevices, InSink + ".monitor");
        *output = IndexOf(card.OutputDevices, OutSink);
        *why = "the test server's devices are not listed; " + Listing(card);
        return *input >= 0 && *output >= 0;
    }
    *input = 0;
    *output = 0;
    *why = QStringLiteral("no sound device is listed on this machine");
    return !card.InputDevices.isEmpty() || !card.OutputDevices.isEmpty();
}

QList<const CAudioStream*> Streams(const CSoundCard& card)
{
    QList<const CAudioStream*> streams;
    for (const CAudioStream* stream : {card.InputAudio(), card.OutputAudio()}) {
        if (stream)
            streams << stream;
    }
    return streams;
}

QString States(const CSoundCard& card)
{
    QStringList states;
    for (const CAudioStream* stream : Streams(card)) {
        states << QString("%1 state %2")
                      .arg(stream->metaObject()->className())
                      .arg(int(stream->Status()));
    }
    return states.join("; ");
}

bool AllStopped(const CSoundCard& card)
{
    for (const CAudioStream* stream : Streams(card)) {
        if (stream->Status() != CAudioStream::State::Stopped)
            return false;
    }
    return true;
}

// A device found by name, or an index outside the list: a device that has
// gone, or none stored.
int ChosenIndex(const QString& choice, int named, int listSize)
{
    if (choice == "name")
        return named;
    return choice == "gone" ? listSize : -1;
}

int ChildFailure(const QString& what)
{
    std::fprintf(stderr, "child: %s\n", qPrintable(what));
    return 1;
}

// No audio plugin at all: no device listed and no default device. Start must
// leave both directions unopened, and Stop has nothing to report.
int RunWithoutBackend()
{
    QCoreApplication::setLibraryPaths({QCoreApplication::applicationDirPath() + "/no-plugins"});
    DebugCapture lines;
    CSoundCard card(nullptr);
    for (const int index : {0, -1, 3}) {
        if (card.Start(index, DeviceFormat(), index, DeviceFormat()) != 0)
            return ChildFailure("Start did not return 0");
        if (!card.InputDevices.isEmpty() || !card.OutputDevices.isEmpty())
            return ChildFailure("audio plugins were found: " + Listing(card));
        if (!card.children().isEmpty())
            return ChildFailure(QString("Start with index %1 created objects").arg(index));
        card.Stop();
    }
    if (!lines.Lines().isEmpty())
        return ChildFailure("debug lines: " + lines.Lines().join(" | "));
    return 0;
}

bool StartStopRound(CSoundCard& card, int input, int output)
{
    card.Start(input, DeviceFormat(), output, DeviceFormat());
    std::printf("after Start(%d, %d): %s\n", input, output, qPrintable(States(card)));
    QTest::qWait(300);
    card.Stop();
    std::printf("after Stop: %s\n", qPrintable(States(card)));
    return AllStopped(card);
}

// A server address with nobody behind it: whatever devices the machine
// lists, Start and Stop return and leave nothing running.
int RunWithoutServer()
{
    CSoundCard card(nullptr);
    card.RefreshDevices();
    std::printf("%s\n", qPrintable(Listing(card)));
    const bool stopped = StartStopRound(card, 0, 0) && StartStopRound(card, 0, 0) &&
                         StartStopRound(card, card.InputDevices.size(), card.OutputDevices.size());
    std::fflush(stdout);
    return stopped ? 0 : ChildFailure("an audio object still runs after Stop");
}

// Plays the test tone on korvel_out, a packet every 20 ms as the device
// interface would, until its standard input closes; the parent takes the
// sound server away and brings it back meanwhile.
int RunPlayingTone()
{
    CSoundCard card(nullptr);
    card.RefreshDevices();
    const int output = IndexOf(card.OutputDevices, OutSink);
    if (output < 0)
        return ChildFailure("korvel_out is not listed: " + Listing(card));
    card.Start(-1, DeviceFormat(), output, DeviceFormat());
    QElapsedTimer clock;
    clock.start();
    qint64 fed = 0;
    QTimer packets;
    QObject::connect(&packets, &QTimer::timeout, [&] {
        for (; fed + PacketSamples <= clock.elapsed() * Rate / 1000; fed += PacketSamples) {
            for (int k = 0; k < PacketSamples; ++k)
                card.PutOutputSample(TestTone.Sample(fed + k));
            card.PlayOutput();
        }
    });
    packets.start(20);
    QFile input;
    input.open(stdin, QIODevice::ReadOnly);
    QSocketNotifier closed(0, QSocketNotifier::Read);
    QObject::connect(&closed, &QSocketNotifier::activated, [&] {
        char byte;
        if (input.read(&byte, 1) <= 0)
            QCoreApplication::quit();
    });
    QTimer::singleShot(180000, &QCoreApplication::quit);
    QCoreApplication::exec();
    card.Stop();
    return 0;
}

// The streams of the sound server that this process holds, by pactl.
int StreamCount(const char* kind)
{
    QProcess pactl;
    pactl.start("pactl", {"list", "short", kind});
    if (!pactl.waitForFinished(10000) || pactl.exitCode() != 0)
        return -1;
    return pactl.readAllStandardOutput().count('\n');
}

// The private server of a test that takes it away and brings it back, with
// an ear on korvel_out.
class PrivateServer : public PrivateSoundServer
{
public:
    using PrivateSoundServer::PrivateSoundServer;
    // The level of 300 ms of korvel_out's monitor.
    double Level() const
    {
        QProcess recorder;
        recorder.setProcessEnvironment(Environment());
        recorder.start("parec", PulseArgs("--record", OutSink + ".monitor"));
        if (!recorder.waitForStarted())
            return -1;
        QByteArray bytes;
        QElapsedTimer clock;
        clock.start();
        while (bytes.size() < 2 * Rate * 3 / 10 && clock.elapsed() < 5000) {
            recorder.waitForReadyRead(500);
            bytes += recorder.readAllStandardOutput();
        }
        recorder.kill();
        recorder.waitForFinished();
        const QVector<qint16> samples = Decode(bytes);
        return samples.isEmpty() ? 0 : BlockRms(samples, 0, samples.size());
    }

    // Each look at the level records for a while, so the time is counted
    // here, not in the tries as QTRY does.
    bool PlayingWithin(int ms) const
    {
        QElapsedTimer clock;
        clock.start();
        while (Level() <= 3000) {
            if (clock.elapsed() > ms)
                return false;
            QTest::qWait(100);
        }
        return true;
    }
};

// What the input ring takes in, every 20 ms as the device interface would,
// while the player plays (10 s at most) and for half a second after.
QVector<qint16> TakeWhilePlaying(CSoundCard& card, const QProcess& player)
{
    QVector<qint16> taken;
    QTimer packets;
    QObject::connect(&packets, &QTimer::timeout, [&] {
        bool becameEmpty;
        while (!card.InputEmpty())
            taken << card.GetInputSample(&becameEmpty);
    });
    packets.start(20);
    QElapsedTimer clock;
    clock.start();
    while (player.state() != QProcess::NotRunning && clock.elapsed() < 10000)
        QTest::qWait(20);
    QTest::qWait(500);
    return taken;
}

QString RunChild(const char* role, const QProcessEnvironment& env, int* exitCode)
{
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {role});
    if (!child.waitForFinished(60000)) {
        child.kill();
        child.waitForFinished();
        *exitCode = -1;
        return "the child did not finish within 60 s: " + child.readAll();
    }
    *exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    return QString::fromLocal8Bit(child.readAll());
}

} // namespace

class TestSoundCard : public QObject
{
    Q_OBJECT

private slots:
    void newCard();
    void stopLines();
    void stopStartSequences_data();
    void stopStartSequences();
    void ringsSurviveRestart();
    void destructionOrder();
    void startWithoutBackend();
    void startWithoutServer();
    void playsToneOnSink_data();
    void playsToneOnSink();
    void capturesToneFromSink_data();
    void capturesToneFromSink();
    void pausedCaptureKeepsNothing();
    void twentyStartsOpenOneSetOfStreams();
    void soundServerGoesAndComesBack_data();
    void soundServerGoesAndComesBack();

private:
    void DeviceChoices(const QString& direction);
};

void TestSoundCard::newCard()
{
    DebugCapture lines;
    CSoundCard card(nullptr);
    QVERIFY(card.InputDevices.isEmpty());
    QVERIFY(card.OutputDevices.isEmpty());
    QVERIFY(card.children().isEmpty());
    card.Stop();
    QVERIFY(lines.Lines().isEmpty());
    card.RefreshDevices();
    QVERIFY(card.children().isEmpty());
}

void TestSoundCard::stopLines()
{
    CSoundCard card(nullptr);
    int input, output;
    QString why;
    if (!PickDevices(card, &input, &output, &why))
        QSKIP(qPrintable(why));
    DebugCapture lines;
    QCOMPARE(card.Start(input, DeviceFormat(), output, DeviceFormat()), 0);
    QTest::qWait(200);
    card.Stop();
    const QStringList seen = lines.Lines();
    QCOMPARE(seen.count("soundin stop "), 1);
    QCOMPARE(seen.count("soundout stop "), 1);
    QVERIFY(seen.indexOf("soundin stop ") < seen.indexOf("soundout stop "));

    lines.Clear();
    card.Stop();
    QCOMPARE(lines.Count("soundin stop ") + lines.Count("soundout stop "), 0);
}

// S starts, P stops. A Start while running keeps the running set; one set of
// streams exists at a time. After every stop no audio object is left
// running, and each run stopped writes its two lines once.
void TestSoundCard::stopStartSequences_data()
{
    QTest::addColumn<QString>("steps");
    QTest::newRow("start stop") << "SP";
    QTest::newRow("stop first") << "PSP";
    QTest::newRow("second stop") << "SPP";
    QTest::newRow("two runs") << "SPSP";
    QTest::newRow("three runs, stops doubled") << "SPPSPSPP";
    QTest::newRow("start while running") << "SSP";
    QTest::newRow("started three times, then again after a stop") << "SSSPSSP";
}

void TestSoundCard::stopStartSequences()
{
    QFETCH(QString, steps);
    CSoundCard card(nullptr);
    int input, output;
    QString why;
    if (!PickDevices(card, &input, &output, &why))
        QSKIP(qPrintable(why));
    DebugCapture lines;
    int runsStopped = 0;
    bool running = false;
    for (const QChar step : steps) {
        if (step == 'S') {
            card.Start(input, DeviceFormat(), output, DeviceFormat());
            running = true;
            QTest::qWait(150);
            QCOMPARE(card.findChildren<CSoundInput*>().size(), 1);
            QCOMPARE(card.findChildren<CSoundOutput*>().size(), 1);
            QVERIFY(card.InputAudio() && card.OutputAudio());
            QCOMPARE(card.findChildren<CAudioStream*>().size(), 2);
        } else {
            card.Stop();
            runsStopped += running ? 1 : 0;
            running = false;
            QVERIFY2(AllStopped(card), qPrintable(States(card)));
        }
        QCOMPARE(lines.Count("soundin stop "), runsStopped);
        QCOMPARE(lines.Count("soundout stop "), runsStopped);
    }
}

// Start neither clears the rings nor moves their indexes.
void TestSoundCard::ringsSurviveRestart()
{
    CSoundCard card(nullptr);
    int input, output;
    QString why;
    if (!PickDevices(card, &input, &output, &why))
        QSKIP(qPrintable(why));
    card.Start(input, DeviceFormat(), output, DeviceFormat());
    QTest::qWait(200);
    card.Stop();
    bool becameEmpty = false;
    while (!becameEmpty)
        card.GetInputSample(&becameEmpty);
    for (int k = 1; k <= 100; ++k)
        card.PutInputSample(qint16(-k));

    // The samples are taken back at once, long before the new run's first
    // capture block could arrive.
    card.Start(input, DeviceFormat(), output, DeviceFormat());
    for (int k = 1; k <= 100; ++k)
        QCOMPARE(card.GetInputSample(&becameEmpty), qint16(-k));
    QVERIFY(becameEmpty);
    card.Stop();
}

// A new run replaces the stopped set; the card deletes the streams before
// the bridges they serve.
void TestSoundCard::destructionOrder()
{
    auto* card = new CSoundCard(nullptr);
    int input, output;
    QString why;
    if (!PickDevices(*card, &input, &output, &why)) {
        delete card;
        QSKIP(qPrintable(why));
    }
    card->Start(input, DeviceFormat(), output, DeviceFormat());
    card->Stop();
    QPointer<const QObject> earlier = card->OutputAudio();
    card->Start(input, DeviceFormat(), output, DeviceFormat());
    card->Stop();
    QVERIFY(earlier.isNull());
    QCOMPARE(card->children().size(), 4);

    QStringList order;
    for (QObject* child : card->children()) {
        const QString name =
            qobject_cast<CAudioStream*>(child) ? "stream" : child->metaObject()->className();
        connect(child, &QObject::destroyed, this, [&order, name] { order << name; });
    }
    delete card;
    const QStringList current{"stream", "stream", "CSoundInput", "CSoundOutput"};
    QCOMPARE(order, current);
}

void TestSoundCard::startWithoutBackend()
{
    int exitCode;
    const QString output =
        RunChild(ChildWithoutBackend, QProcessEnvironment::systemEnvironment(), &exitCode);
    QVERIFY2(exitCode == 0, qPrintable(output));
}

void TestSoundCard::startWithoutServer()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PULSE_SERVER", "unix:" + dir.filePath("no-server"));
    env.insert("XDG_RUNTIME_DIR", dir.path());
    int exitCode;
    const QString output = RunChild(ChildWithoutServer, env, &exitCode);
    QVERIFY2(exitCode == 0, qPrintable(output));
}

// Where the index is outside the list, the system's default device stands
// in: the test server makes korvel_out the default sink and korvel_in's
// monitor the default source.
void TestSoundCard::DeviceChoices(const QString& direction)
{
    QTest::addColumn<QString>("choice");
    QTest::newRow(qPrintable(direction + " by name")) << "name";
    QTest::newRow(qPrintable(direction + " gone, default instead")) << "gone";
    QTest::newRow(qPrintable(direction + " none stored, default instead")) << "none";
}

void TestSoundCard::playsToneOnSink_data()
{
    DeviceChoices("output");
}

// The test stands in for the device interface: a packet of 160 samples
// every 20 ms into the output ring, while the sink's monitor is recorded.
void TestSoundCard::playsToneOnSink()
{
    if (!Running())
        QSKIP(NotRunning);
    QFETCH(QString, choice);
    CSoundCard card(nullptr);
    int input, output;
    QString why;
    QVERIFY2(PickDevices(card, &input, &output, &why), qPrintable(why));

    QProcess recorder;
    QVERIFY2(Record(recorder, OutSink + ".monitor"), "parec does not start");
    card.Start(input, DeviceFormat(), ChosenIndex(choice, output, card.OutputDevices.size()),
               DeviceFormat());

    QElapsedTimer clock;
    clock.start();
    qint64 fed = 0;
    QTimer packets;
    packets.setTimerType(Qt::PreciseTimer);
    connect(&packets, &QTimer::timeout, [&] {
        const qint64 due = qMin<qint64>(clock.elapsed() * Rate / 1000, ToneSamples);
        for (; fed + PacketSamples <= due; fed += PacketSamples) {
            for (int k = 0; k < PacketSamples; ++k)
                card.PutOutputSample(TestTone.Sample(fed + k));
            card.PlayOutput();
        }
    });
    packets.start(20);
    QTRY_VERIFY_WITH_TIMEOUT(fed >= ToneSamples, 10000);
    QTest::qWait(700);
    card.Stop();
    VerifyTone(Decode(EndRecording(recorder)), TestTone);
}

void TestSoundCard::capturesToneFromSink_data()
{
    DeviceChoices("input");
}

// The test plays a tone into korvel_in and takes from the input ring what
// has arrived, every 20 ms, as the device interface would while transmitting.
// Taking only what is there keeps a busy machine's late timer from padding
// the tone with silence.
void TestSoundCard::capturesToneFromSink()
{
    if (!Running())
        QSKIP(NotRunning);
    QFETCH(QString, choice);
    CSoundCard card(nullptr);
    int input, output;
    QString why;
    QVERIFY2(PickDevices(card, &input, &output, &why), qPrintable(why));
    card.Start(ChosenIndex(choice, input, card.InputDevices.size()), DeviceFormat(), output,
               DeviceFormat());
    QTest::qWait(300);

    QProcess player;
    QVERIFY2(Play(player, InSink, Encode(TestTone.Samples(ToneSamples))), "pacat does not start");

    card.SkipStaleInput();
    const QVector<qint16> taken = TakeWhilePlaying(card, player);
    QVERIFY2(player.state() == QProcess::NotRunning, "pacat does not finish");
    card.Stop();
    VerifyTone(taken, TestTone);
}

// While the input is paused, a tone played into korvel_in reaches nothing;
// once it captures again the ring starts with silence, so that the pause's
// tail can never be taken for fresh sound, and a tone played then arrives.
void TestSoundCard::pausedCaptureKeepsNothing()
{
    if (!Running())
        QSKIP(NotRunning);
    CSoundCard card(nullptr);
    int input, output;
    QString why;
    QVERIFY2(PickDevices(card, &input, &output, &why), qPrintable(why));
    card.SetCapturing(false);
    card.Start(input, DeviceFormat(), output, DeviceFormat());
    QProcess player;
    QVERIFY2(Play(player, InSink, Encode(TestTone.Samples(ToneSamples))), "pacat does not start");
    QTRY_VERIFY2_WITH_TIMEOUT(player.state() == QProcess::NotRunning, "pacat does not finish",
                              10000);
    QTest::qWait(300);
    QVERIFY(card.InputEmpty());

    card.SetCapturing(true);
    bool becameEmpty;
    for (int k = 0; k < CSoundCard::FreshInputSamples; ++k)
        QCOMPARE(card.GetInputSample(&becameEmpty), qint16(0));
    QVERIFY2(Play(player, InSink, Encode(TestTone.Samples(ToneSamples))), "pacat does not start");
    const QVector<qint16> taken = TakeWhilePlaying(card, player);
    QVERIFY2(player.state() == QProcess::NotRunning, "pacat does not finish");
    card.Stop();
    VerifyTone(taken, TestTone);
}

// Start pressed again and again (or retried after a failure) must not stack
// streams on the sound server, and Stop leaves none of the card's open.
void TestSoundCard::twentyStartsOpenOneSetOfStreams()
{
    if (!Running())
        QSKIP(NotRunning);
    CSoundCard card(nullptr);
    int input, output;
    QString why;
    QVERIFY2(PickDevices(card, &input, &output, &why), qPrintable(why));
    const int playing = StreamCount("sink-inputs");
    const int capturing = StreamCount("source-outputs");
    QVERIFY(playing >= 0 && capturing >= 0);
    for (int start = 0; start < 20; ++start) {
        card.Start(input, DeviceFormat(), output, DeviceFormat());
        QTest::qWait(20);
    }
    QTRY_COMPARE_WITH_TIMEOUT(StreamCount("sink-inputs"), playing + 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(StreamCount("source-outputs"), capturing + 1, 10000);
    card.Stop();
    QTRY_COMPARE_WITH_TIMEOUT(StreamCount("sink-inputs"), playing, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(StreamCount("source-outputs"), capturing, 10000);
}

// A card playing on a server of the test's own: the server goes away (the
// program must live on) and comes back (the sound must too), at once as a
// restart for a package update does, or after a while as after a crash;
// Qt's own PulseAudio plug-in gave up on a server away for more than 3 s.
void TestSoundCard::soundServerGoesAndComesBack_data()
{
    QTest::addColumn<int>("awayMs");
    QTest::newRow("restarted at once") << 0;
    QTest::newRow("away for 6 s") << 6000;
}

void TestSoundCard::soundServerGoesAndComesBack()
{
    QFETCH(int, awayMs);
    QTemporaryDir dir(QDir::tempPath() + "/korvel-snd.XXXXXX");
    QVERIFY(dir.isValid());
    PrivateServer server(dir.path());
    QVERIFY2(server.Run("start"), "the private sound server does not start");
    QProcess child;
    child.setProcessEnvironment(server.Environment());
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {ChildPlayingTone});
    QVERIFY(child.waitForStarted());
    QVERIFY(server.PlayingWithin(20000));

    QVERIFY(server.Run("stop"));
    QTest::qWait(awayMs);
    QCOMPARE(child.state(), QProcess::Running);
    QVERIFY(server.Run("start"));
    QVERIFY(server.PlayingWithin(20000));
    QCOMPARE(child.state(), QProcess::Running);

    child.closeWriteChannel();
    QVERIFY(child.waitForFinished(20000));
    const QString output = QString::fromLocal8Bit(child.readAll());
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             qPrintable(output));
    QVERIFY2(output.count("sound lost ") == 1 && output.count("sound back ") == 1,
             qPrintable(output));
}

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc == 2 && qstrcmp(argv[1], ChildWithoutBackend) == 0)
        EndBeforeAudioTeardown(RunWithoutBackend());
    if (argc == 2 && qstrcmp(argv[1], ChildWithoutServer) == 0)
        EndBeforeAudioTeardown(RunWithoutServer());
    if (argc == 2 && qstrcmp(argv[1], ChildPlayingTone) == 0)
        EndBeforeAudioTeardown(RunPlayingTone());
    TestSoundCard test;
    QTEST_SET_MAIN_SOURCE_PATH
    EndBeforeAudioTeardown(QTest::qExec(&test, argc, argv));
}

#include "tst_soundcard.moc"

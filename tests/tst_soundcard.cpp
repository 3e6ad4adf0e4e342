#include "DebugCapture.h"
#include "audio/CSoundCard.h"
#include "audio/CSoundInput.h"
#include "audio/CSoundOutput.h"

#include <QAudioInput>
#include <QAudioOutput>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <cstdio>

namespace {

// The test runs itself as a child process for the cases that need another
// audio environment than its own.
const char ChildWithoutBackend[] = "--child-without-audio-backend";
const char ChildWithoutServer[] = "--child-without-sound-server";

const QString InSink = QStringLiteral("korvel_in");
const QString OutSink = QStringLiteral("korvel_out");
const char NoServer[] = "no sound server: PULSE_SERVER is not set (scripts/sound-server start "
                        "DIR, then source DIR/env)";

constexpr int Rate = 8000;
constexpr int PacketSamples = 160;
constexpr double ToneHz = 1000.0;
constexpr double ToneAmplitude = 8000.0;
constexpr int ToneSamples = 2 * Rate;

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

bool HaveServer()
{
    return !qEnvironmentVariableIsEmpty("PULSE_SERVER");
}

qint16 Tone(qint64 n)
{
    // The phase keeps samples off exact zeros, which would blur the
    // crossings counted below.
    return qint16(std::lround(ToneAmplitude * std::sin(2 * M_PI * ToneHz * n / Rate + 0.3)));
}

QByteArray ToneBytes(int samples)
{
    QByteArray bytes;
    for (int n = 0; n < samples; ++n) {
        const auto s = quint16(Tone(n));
        bytes.append(char(s & 0xFF)).append(char(s >> 8));
    }
    return bytes;
}

QVector<qint16> Decode(const QByteArray& bytes)
{
    QVector<qint16> samples;
    for (int k = 0; k + 1 < bytes.size(); k += 2)
        samples << qint16(quint8(bytes[k]) | quint8(bytes[k + 1]) << 8);
    return samples;
}

QStringList PulseArgs(const QString& mode, const QString& device)
{
    return {mode,           "--device=" + device, "--raw", "--format=s16le", "--rate=8000",
            "--channels=1", "--latency-msec=20"};
}

int IndexOf(const QList<QAudioDeviceInfo>& devices, const QString& name)
{
    for (int k = 0; k < devices.size(); ++k) {
        if (devices.at(k).deviceName() == name)
            return k;
    }
    return -1;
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
    if (HaveServer()) {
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

QList<QObject*> AudioObjects(const CSoundCard& card)
{
    QList<QObject*> objects;
    for (QAudioInput* input : card.findChildren<QAudioInput*>())
        objects << input;
    for (QAudioOutput* output : card.findChildren<QAudioOutput*>())
        objects << output;
    return objects;
}

QAudio::State StateOf(QObject* object)
{
    if (auto* input = qobject_cast<QAudioInput*>(object))
        return input->state();
    return qobject_cast<QAudioOutput*>(object)->state();
}

QAudio::Error ErrorOf(QObject* object)
{
    if (auto* input = qobject_cast<QAudioInput*>(object))
        return input->error();
    return qobject_cast<QAudioOutput*>(object)->error();
}

QString States(const CSoundCard& card)
{
    QStringList states;
    for (QObject* object : AudioObjects(card)) {
        states << QString("%1 state %2 error %3")
                      .arg(object->metaObject()->className())
                      .arg(StateOf(object))
                      .arg(ErrorOf(object));
    }
    return states.join("; ");
}

bool AllStopped(const CSoundCard& card)
{
    for (QObject* object : AudioObjects(card)) {
        if (StateOf(object) != QAudio::StoppedState)
            return false;
    }
    return true;
}

// Frequency and level of the loud part of a recording, less 100 ms at each
// end where the tone sets in and dies away.
struct ToneFigures
{
    double Hz = 0;
    double Rms = 0;
    int LoudBlocks = 0;
    int QuietBlocks = 0;

    QString Text() const
    {
        return QString("%1 Hz, RMS %2 (%3 expected), %4 s loud, %5 quiet blocks of 10 ms")
            .arg(Hz, 0, 'f', 2)
            .arg(Rms, 0, 'f', 0)
            .arg(ToneAmplitude / std::sqrt(2.0), 0, 'f', 0)
            .arg(LoudBlocks / 100.0, 0, 'f', 2)
            .arg(QuietBlocks);
    }
};

double BlockRms(const QVector<qint16>& samples, int first, int count)
{
    double sum = 0;
    for (int k = first; k < first + count; ++k)
        sum += double(samples[k]) * samples[k];
    return std::sqrt(sum / count);
}

// From the periods between rising zero crossings. A short dropout, in the
// test's own player or recorder as much as in the card, cuts one period
// short or stretches it; periods a quarter off are left out.
double CrossingHz(const QVector<qint16>& samples, int first, int end)
{
    const double nominal = Rate / ToneHz;
    double last = -1, sum = 0;
    int periods = 0;
    for (int k = first + 1; k < end; ++k) {
        if (samples[k - 1] < 0 && samples[k] >= 0) {
            const double at = k - 1 + double(-samples[k - 1]) / (samples[k] - samples[k - 1]);
            if (last >= 0 && std::abs(at - last - nominal) < nominal / 4) {
                sum += at - last;
                ++periods;
            }
            last = at;
        }
    }
    return periods == 0 ? 0 : Rate * periods / sum;
}

ToneFigures Measure(const QVector<qint16>& samples)
{
    constexpr int Block = Rate / 100;
    const double loud = ToneAmplitude / 8;
    int firstLoud = -1, lastLoud = -1;
    for (int b = 0; (b + 1) * Block <= samples.size(); ++b) {
        if (BlockRms(samples, b * Block, Block) > loud) {
            firstLoud = firstLoud < 0 ? b : firstLoud;
            lastLoud = b;
        }
    }
    ToneFigures figures;
    const int firstBlock = firstLoud + 10;
    const int endBlock = lastLoud + 1 - 10;
    if (firstLoud < 0 || endBlock <= firstBlock)
        return figures;
    figures.Hz = CrossingHz(samples, firstBlock * Block, endBlock * Block);
    // The level of the tone itself, apart from any dropout.
    double sum = 0;
    for (int b = firstBlock; b < endBlock; ++b) {
        const double rms = BlockRms(samples, b * Block, Block);
        if (rms > loud) {
            sum += rms * rms;
            ++figures.LoudBlocks;
        } else {
            ++figures.QuietBlocks;
        }
    }
    figures.Rms = figures.LoudBlocks == 0 ? 0 : std::sqrt(sum / figures.LoudBlocks);
    return figures;
}

void VerifyTone(const ToneFigures& figures)
{
    qInfo().noquote() << "tone:" << figures.Text();
    // Of the 2 s played, 1.8 s are measured; a busy machine may stall the
    // player, the recorder or the test's own loop now and then.
    QVERIFY2(figures.LoudBlocks >= 100, qPrintable("too little tone: " + figures.Text()));
    QVERIFY2(std::abs(figures.Hz - ToneHz) < 5, qPrintable(figures.Text()));
    QVERIFY2(std::abs(figures.Rms / (ToneAmplitude / std::sqrt(2.0)) - 1) < 0.1,
             qPrintable(figures.Text()));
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

// S starts, P stops. After every stop no audio object of any run is left
// running, and each run stopped writes its two lines once.
void TestSoundCard::stopStartSequences_data()
{
    QTest::addColumn<QString>("steps");
    QTest::newRow("start stop") << "SP";
    QTest::newRow("stop first") << "PSP";
    QTest::newRow("second stop") << "SPP";
    QTest::newRow("two runs") << "SPSP";
    QTest::newRow("three runs, stops doubled") << "SPPSPSPP";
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
    int starts = 0, runsStopped = 0;
    bool running = false;
    for (const QChar step : steps) {
        if (step == 'S') {
            card.Start(input, DeviceFormat(), output, DeviceFormat());
            ++starts;
            running = true;
            QTest::qWait(150);
            QCOMPARE(card.findChildren<CSoundInput*>().size(), starts);
            QCOMPARE(card.findChildren<CSoundOutput*>().size(), starts);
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

    // No event is processed before the samples are taken back, so nothing
    // captured by the new run can be among them.
    card.Start(input, DeviceFormat(), output, DeviceFormat());
    for (int k = 1; k <= 100; ++k)
        QCOMPARE(card.GetInputSample(&becameEmpty), qint16(-k));
    QVERIFY(becameEmpty);
    card.Stop();
}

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
    const QList<QObject*> earlier = card->children();
    card->Start(input, DeviceFormat(), output, DeviceFormat());
    card->Stop();
    QCOMPARE(earlier.size(), 4);
    QCOMPARE(card->children().size(), 8);

    QStringList order;
    for (QObject* child : card->children()) {
        QString name = child->metaObject()->className();
        if (earlier.contains(child))
            name.prepend("earlier ");
        connect(child, &QObject::destroyed, this, [&order, name] { order << name; });
    }
    delete card;
    const QStringList current{"QAudioInput", "QAudioOutput", "CSoundInput", "CSoundOutput"};
    QCOMPARE(order.mid(0, 4), current);
    QCOMPARE(order.size(), 8);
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
    if (!HaveServer())
        QSKIP(NoServer);
    QFETCH(QString, choice);
    CSoundCard card(nullptr);
    int input, output;
    QString why;
    QVERIFY2(PickDevices(card, &input, &output, &why), qPrintable(why));

    QProcess recorder;
    recorder.start("parec", PulseArgs("--record", OutSink + ".monitor"));
    QVERIFY2(recorder.waitForStarted(), "parec does not start");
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
                card.PutOutputSample(Tone(fed + k));
        }
    });
    packets.start(20);
    QTRY_VERIFY_WITH_TIMEOUT(fed >= ToneSamples, 10000);
    QTest::qWait(700);
    card.Stop();
    recorder.terminate();
    QVERIFY(recorder.waitForFinished(5000));
    VerifyTone(Measure(Decode(recorder.readAllStandardOutput())));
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
    if (!HaveServer())
        QSKIP(NoServer);
    QFETCH(QString, choice);
    CSoundCard card(nullptr);
    int input, output;
    QString why;
    QVERIFY2(PickDevices(card, &input, &output, &why), qPrintable(why));
    card.Start(ChosenIndex(choice, input, card.InputDevices.size()), DeviceFormat(), output,
               DeviceFormat());
    QTest::qWait(300);

    QProcess player;
    player.start("pacat", PulseArgs("--playback", InSink));
    QVERIFY2(player.waitForStarted(), "pacat does not start");
    player.write(ToneBytes(ToneSamples));
    player.closeWriteChannel();

    QVector<qint16> taken;
    card.SkipStaleInput();
    QTimer packets;
    connect(&packets, &QTimer::timeout, [&] {
        bool becameEmpty;
        while (!card.InputEmpty())
            taken << card.GetInputSample(&becameEmpty);
    });
    packets.start(20);
    QTRY_VERIFY2_WITH_TIMEOUT(player.state() == QProcess::NotRunning, "pacat does not finish",
                              10000);
    QTest::qWait(500);
    packets.stop();
    card.Stop();
    VerifyTone(Measure(taken));
}

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc == 2 && qstrcmp(argv[1], ChildWithoutBackend) == 0)
        return RunWithoutBackend();
    if (argc == 2 && qstrcmp(argv[1], ChildWithoutServer) == 0)
        return RunWithoutServer();
    TestSoundCard test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_soundcard.moc"

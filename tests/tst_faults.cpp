#include "AudioTestMain.h"
#include "DebugCapture.h"
#include "GuiProbe.h"
#include "WindowFixture.h"
#include "app/MainWindow.h"
#include "audio/CAudioStream.h"
#include "audio/CSoundCard.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <QtEndian>
#include <functional>
#include <memory>

namespace {

// Ends with the window's squelch (-110), sent after the device's own start.
const QStringList StartSequence{"04200200",         "0520040000", "0520040001",
                                "080020024026b408", "05002a0000", "0500280000",
                                "050080008d",       "0500180001", "0500800092"};
const QColor Grey(192, 192, 192);
const QColor Green(0, 128, 0);
const QString FreshName = QStringLiteral("Fresh Dongle");
// A reception every 3 s carrying the digit of the stored message: with
// Remote ticked the program loads 3.bin when the reception ends and sends it.
const QString Reception =
    QStringLiteral("at=0.5,len=2,every=3,tone=1234,amp=12000,rssi=-60,dtmf=3,dtmf-at=0.3");
// Each fault acts at least this long before the program is stopped.
constexpr int FaultMs = 4000;
constexpr int LongWaitMs = 30000;
// The samples of one audio packet.
constexpr int PacketSampleBytes = 320;

// What a scenario checks beyond the checks that every one makes.
enum Expect : int
{
    Nothing = 0,
    // The framing survives: the program still acknowledges the stream.
    TalksOn = 1,
    // 3.bin is loaded and goes on the air. Its first packet is asked for:
    // the rest may be cut short when a loaded machine keeps the program from
    // answering the device in time, and the device stops transmitting.
    PlaysMessage = 2,
    // The station waits for the dongle and takes it up again by itself.
    Replugs = 4,
    // The sound card keeps playing across gaps in the stream.
    SoundCardRuns = 8,
    // No name or version reaches the window.
    NoInfo = 16,
    // The device takes no more bytes: its writes time out, the station says
    // it waits for the dongle, and Stop still ends everything.
    Hangs = 32,
};

// One second of samples that no reception would bring.
QByteArray StoredMessage()
{
    QByteArray bytes(16000, '\0');
    for (int n = 0; n < bytes.size() / 2; ++n)
        qToLittleEndian<qint16>(qint16((n * 7919) % 20000 - 10000), bytes.data() + 2 * n);
    return bytes;
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs the GUI thread's event loop, as the program's own would run, until
// done() holds or timeoutMs have passed. QTest's waits sleep between rounds
// of events, which would add to the latencies measured.
bool RunUntil(const std::function<bool()>& done, int timeoutMs)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    poll.start(50);
    if (!done())
        loop.exec();
    return done();
}

} // namespace

// The real window against a simulated dongle that misbehaves: for each fault
// the program stays up, keeps answering on its GUI thread, leaves the stored
// voice message alone, and after Stop and Start talks to a healthy dongle.
class TestFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void faults_data();
    void faults();

private:
    void Click(const char* button) { Fixture.Click(button); }
    QColor Background() const { return Fixture.Background(); }
    bool IsGreen() const { return Background() == Green; }
    QString Info() const { return Fixture.Info(); }
    QString MessagePath() const { return Fixture.MessagePath(QStringLiteral("3.bin")); }
    int AcksAfter(const QString& finding) const;
    void CheckSoundCard();
    void CheckReplug(const DebugCapture& debug);
    void CheckFreshDongle();

    WindowFixture Fixture;
    std::unique_ptr<SimProcess>& Sim = Fixture.Sim;
    std::unique_ptr<MainWindow>& Window = Fixture.Window;
};

void TestFaults::initTestCase()
{
    QVERIFY(Fixture.IsValid());
    Fixture.Store("MainWindow/freq", 146024000);
    // What a first window costs once (plugins, fonts) is no fault's doing.
    MainWindow first;
    first.show();
    QVERIFY(QTest::qWaitForWindowExposed(&first));
}

void TestFaults::init()
{
    QFile message(MessagePath());
    QVERIFY(message.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(message.write(StoredMessage()), qint64(StoredMessage().size()));
    message.close();
    Fixture.NewSim();
    Fixture.OpenWindow();
}

void TestFaults::cleanup()
{
    Fixture.Close();
}

// Acknowledgements the program sent after the first finding of the kind, or
// from the start without one.
int TestFaults::AcksAfter(const QString& finding) const
{
    const QStringList entries = Sim->LogEntries();
    int from = 0;
    while (from < entries.size() && !entries[from].startsWith(finding))
        ++from;
    if (from == entries.size())
        from = 0;
    return entries.mid(from).count(QStringLiteral("036000"));
}

void TestFaults::faults_data()
{
    QTest::addColumn<QStringList>("faultArguments");
    QTest::addColumn<bool>("remote");
    QTest::addColumn<QString>("finding");
    QTest::addColumn<int>("occurrences");
    QTest::addColumn<int>("expect");

    QTest::newRow("none, for comparison")
        << QStringList() << true << "fault " << 0 << (TalksOn | PlaysMessage);
    QTest::newRow("garbage between messages")
        << QStringList{"--fault-garbage", "0.05", "--fault-seed", "3"} << true << "fault garbage"
        << 10 << int(Nothing);
    QTest::newRow("length field 0") << QStringList{"--fault-zero-length", "--fault-every", "0.5"}
                                    << true << "fault zero-length" << 6 << int(TalksOn);
    QTest::newRow("bytes dropped") << QStringList{"--fault-drop", "--fault-every", "0.5"} << true
                                   << "fault drop" << 6 << int(Nothing);
    QTest::newRow("burst over the line rate")
        << QStringList{"--fault-burst", "100", "--fault-every", "1"} << true << "fault burst" << 3
        << (TalksOn | PlaysMessage);
    QTest::newRow("unplugged and plugged in")
        << QStringList{"--fault-unplug", "1.5"} << true << "fault plugged in" << 1 << int(Replugs);
    QTest::newRow("one byte lost") << QStringList{"--fault-drop-byte", "1.5"} << true
                                   << "fault drop-byte" << 1 << (TalksOn | PlaysMessage);
    QTest::newRow("one byte added") << QStringList{"--fault-insert-byte", "1.5"} << true
                                    << "fault insert-byte" << 1 << (TalksOn | PlaysMessage);
    // Remote sends the stored message back, enough to fill the line's buffer.
    QTest::newRow("device stops reading")
        << QStringList{"--fault-deaf", "1.5"} << true << "fault deaf" << 1 << int(Hangs);
    QTest::newRow("audio stops while the sound card runs")
        << QStringList{"--fault-stop-audio", "1"} << false << "fault audio resumed" << 2
        << (TalksOn | SoundCardRuns);
    QTest::newRow("info requests unanswered")
        << QStringList{"--fault-no-info"} << true << "fault no reply to" << 3
        << (TalksOn | PlaysMessage | NoInfo);
}

void TestFaults::faults()
{
    QFETCH(QStringList, faultArguments);
    QFETCH(bool, remote);
    QFETCH(QString, finding);
    QFETCH(int, occurrences);
    QFETCH(int, expect);

    if ((expect & SoundCardRuns) && qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        QSKIP("no sound server: PULSE_SERVER is not set (scripts/test starts one)");
    const QString record = Sim->Path(QStringLiteral("record.raw"));
    QVERIFY(Sim->Start(faultArguments + QStringList{"--rx", Reception, "--record", record}));
    Window->findChild<QCheckBox*>("checkBox_Remote")->setChecked(remote);
    const QString infoBefore = Info();

    DebugCapture debug;
    GuiProbe throughout(Window.get());
    GuiProbe duringFault(Window.get());
    throughout.Start();
    QElapsedTimer running;
    running.start();
    Click("pushButtonStart");
    duringFault.Start();
    const bool struck = RunUntil(
        [&] {
            return running.elapsed() >= FaultMs && Sim->Findings(finding).size() >= occurrences;
        },
        LongWaitMs);
    QVERIFY2(struck, qPrintable(QStringLiteral("%1 of %2 \"%3\"")
                                    .arg(Sim->Findings(finding).size())
                                    .arg(occurrences)
                                    .arg(finding)));
    if (expect & TalksOn)
        QVERIFY(RunUntil([&] { return AcksAfter(finding) >= 2; }, LongWaitMs));
    if (expect & PlaysMessage)
        QVERIFY(RunUntil(
            [&] { return ReadAll(record).contains(StoredMessage().left(PacketSampleBytes)); },
            LongWaitMs));
    if (expect & Hangs)
        QVERIFY(RunUntil(
            [&] { return debug.Lines().contains(QStringLiteral("Waiting for the dongle ")); },
            LongWaitMs));
    if (expect & NoInfo) {
        QVERIFY(Background() != Grey);
        QCOMPARE(Info(), infoBefore);
    }
    if (expect & SoundCardRuns)
        CheckSoundCard();
    duringFault.Stop();
    if (expect & Replugs)
        CheckReplug(debug);
    Click("pushButtonStop");
    throughout.Stop();

    qInfo().noquote() << "GUI thread during the fault:" << duringFault.Summary();
    qInfo().noquote() << "GUI thread with Start and Stop:" << throughout.Summary();
    // Starting the sound card blocks the GUI thread in Qt's audio code, for
    // seconds under a sanitizer on a loaded machine; the fault's time is
    // what must never stall.
    QVERIFY(duringFault.Calls() > 0);
    QCOMPARE(duringFault.Hangs(), 0);
    // A hung device may have failed the link again just before Stop, which
    // then finds the port closed already.
    if (!(expect & Hangs))
        QVERIFY(debug.Lines().contains(QStringLiteral(" Closed port ")));
    QCOMPARE(ReadAll(MessagePath()), StoredMessage());
    CheckFreshDongle();
}

// Across the gaps in the stream the sound output stays started, and after
// the audio has resumed it plays again.
void TestFaults::CheckSoundCard()
{
    const CAudioStream* output = Window->findChild<CSoundCard*>()->OutputAudio();
    QVERIFY(output);
    const int resumed = Sim->Findings(QStringLiteral("fault audio resumed")).size();
    QVERIFY(RunUntil(
        [&] { return Sim->Findings(QStringLiteral("fault audio stopped")).size() > resumed; },
        LongWaitMs));
    QCOMPARE(output->Status(), CAudioStream::State::Active);
    QVERIFY(RunUntil(
        [&] { return Sim->Findings(QStringLiteral("fault audio resumed")).size() > resumed; },
        LongWaitMs));
    const qint64 atResume = output->ProcessedSamples();
    QVERIFY(RunUntil([&] { return output->ProcessedSamples() >= atResume + 4000; }, LongWaitMs));
    qInfo() << "played" << (output->ProcessedSamples() - atResume) / 8 << "ms after resume";
}

// The link fails once with the unplug: one debug line, the window says it
// waits, and the dongle that comes back gets the whole start sequence with
// no click.
void TestFaults::CheckReplug(const DebugCapture& debug)
{
    auto* running = Window->findChild<QLabel*>("label_RunState");
    QVERIFY(RunUntil([&] { return !Sim->Findings("fault plugged in").isEmpty(); }, LongWaitMs));
    QElapsedTimer recovery;
    recovery.start();
    QVERIFY(RunUntil([&] { return running->text().startsWith("Running "); }, LongWaitMs));
    const qint64 recoveredMs = recovery.elapsed();
    QVERIFY(RunUntil([&] { return Background() != Grey; }, LongWaitMs));
    qInfo().noquote() << QString("replug: running again %1 ms after the dongle came back, "
                                 "%2 rxerror line(s)")
                             .arg(recoveredMs)
                             .arg(debug.Lines().count(QStringLiteral("rxerror ")));
    QCOMPARE(debug.Lines().count(QStringLiteral("rxerror ")), 1);
    QVERIFY(debug.Lines().contains(QStringLiteral("Waiting for the dongle ")));
    // Green answers the run state; the squelch after it may not be read yet.
    const auto sentAfterReplug = [&] {
        const QStringList entries = Sim->LogEntries();
        QStringList after = entries.mid(entries.indexOf(QStringLiteral("fault plugged in")) + 1);
        after.erase(std::remove_if(after.begin(), after.end(), &SimProcess::IsFinding),
                    after.end());
        return after.mid(0, StartSequence.size());
    };
    QTRY_COMPARE_WITH_TIMEOUT(sentAfterReplug(), StartSequence, LongWaitMs);
}

// The program is back to normal: a new dongle gets the start sequence and
// shows its name and the running state.
void TestFaults::CheckFreshDongle()
{
    QVERIFY(Fixture.StartSim({"--name", FreshName}));
    Click("pushButtonStart");
    QTRY_COMPARE_WITH_TIMEOUT(Info(), QStringLiteral("App 1.02 Boot 1.00 ") + FreshName,
                              LongWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(IsGreen(), LongWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(Sim->HostMessages().mid(0, StartSequence.size()), StartSequence,
                              LongWaitMs);
    Click("pushButtonStop");
}

KORVEL_AUDIO_TEST_MAIN(TestFaults)
#include "tst_faults.moc"

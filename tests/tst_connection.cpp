#include "AudioTestMain.h"
#include "DebugCapture.h"
#include "WindowFixture.h"
#include "app/MainWindow.h"
#include "audio/CAudioStream.h"
#include "audio/CSoundCard.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QTest>
#include <memory>

namespace {
const QStringList StartSequence{"04200200",   "0520040000", "0520040001", "080020024026b408",
                                "05002a0000", "0500280000", "050080008d", "0500180001"};
const QColor Grey(192, 192, 192);
const QColor Green(0, 128, 0);
const QColor Yellow(255, 255, 64);
} // namespace

// Start and Stop of the real window against the simulated dongle.
class TestConnection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void startTalksToTheDongle();
    void stopSendsRunStateZeroFirst();
    void failures_data();
    void failures();
    void unreadableUsbTree();
    void startTwice();
    void stopWithoutStart();
    void remoteKeepsSoundCardOff();
    void unpluggedDongleThenNewOne();
    void destroyedWhileRunning();
    void closeWhileRunning();

private:
    void Click(const char* button) { Fixture.Click(button); }
    QColor Background() const { return Fixture.Background(); }
    QString Status() const { return Fixture.Status(); }
    QString RunState() const { return Fixture.RunState(); }
    int RunningAudioStreams() const;

    WindowFixture Fixture;
    std::unique_ptr<SimProcess>& Sim = Fixture.Sim;
    std::unique_ptr<MainWindow>& Window = Fixture.Window;
};

void TestConnection::initTestCase()
{
    QVERIFY(Fixture.IsValid());
    Fixture.Store("MainWindow/freq", 146024000);
}

void TestConnection::init()
{
    Fixture.NewSim();
    Fixture.OpenWindow();
}

void TestConnection::cleanup()
{
    Fixture.Close();
}

int TestConnection::RunningAudioStreams() const
{
    int running = 0;
    for (const CAudioStream* stream : Window->findChildren<CAudioStream*>())
        running += stream->Status() != CAudioStream::State::Stopped;
    return running;
}

void TestConnection::startTalksToTheDongle()
{
    QVERIFY(Sim->Start({"--rx", "at=2,len=3,rssi=-60"}));
    Click("pushButtonStart");
    QCOMPARE(RunState(), QString("Running ttyUSB0"));
    QVERIFY(!Window->findChild<QCheckBox*>("checkBox_Remote")->isEnabled());
    QTRY_COMPARE(Window->findChild<QLabel*>("KorvelInfoTxt")->text(),
                 QString("App 1.02 Boot 1.00 Korvel Dongle"));
    QTRY_COMPARE(Background(), Green);
    auto* bar = Window->findChild<QProgressBar*>("progressBarRSSI");
    QTRY_COMPARE(bar->value(), -120);
    QTRY_COMPARE_WITH_TIMEOUT(Background(), Yellow, 10000);
    QCOMPARE(bar->value(), -60);
    QTRY_COMPARE_WITH_TIMEOUT(Background(), Green, 10000);
    QCOMPARE(Sim->HostMessages().mid(0, StartSequence.size()), StartSequence);
}

void TestConnection::stopSendsRunStateZeroFirst()
{
    QVERIFY(Sim->Start());
    Click("pushButtonStart");
    QTRY_COMPARE(Background(), Green);
    DebugCapture debug;
    Click("pushButtonStop");
    QCOMPARE(RunState(), QString("Stopped"));
    QCOMPARE(Background(), Grey);
    QVERIFY(Window->findChild<QCheckBox*>("checkBox_Remote")->isEnabled());
    QTRY_COMPARE(Sim->HostMessages().value(Sim->HostMessages().size() - 1), QString("0500180000"));
    QVERIFY(debug.Lines().contains(" Closed port "));
    QCOMPARE(RunningAudioStreams(), 0);
}

void TestConnection::failures_data()
{
    QTest::addColumn<QStringList>("simArguments");
    QTest::addColumn<QString>("text");

    QTest::newRow("no device") << QStringList() << "No FTDI Device Found";
    QTest::newRow("no port assigned") << QStringList{"--no-tty"} << "No FTDI Com port Assigned";
}

void TestConnection::failures()
{
    QFETCH(QStringList, simArguments);
    QFETCH(QString, text);

    if (!simArguments.isEmpty())
        QVERIFY(Sim->Start(simArguments));
    DebugCapture debug;
    Click("pushButtonStart");
    QCOMPARE(Status(), text);
    QCOMPARE(debug.Lines().value(0), text + ' ');
    // The station did not start: Remote may still be changed.
    QVERIFY(Window->findChild<QCheckBox*>("checkBox_Remote")->isEnabled());
    QCOMPARE(RunState(), QString("Stopped"));
    QTRY_COMPARE_WITH_TIMEOUT(Status(), QString(), 7000);
}

// Not "No FTDI Device Found": the dongle may be there, unseen.
void TestConnection::unreadableUsbTree()
{
    QFile tree(Sim->Path("sys/bus/usb/devices"));
    QVERIFY(QDir().mkpath(Sim->Path("sys/bus/usb")));
    QVERIFY(tree.open(QIODevice::WriteOnly));
    DebugCapture debug;
    Click("pushButtonStart");
    const QString text = "Cannot read the USB devices: " + tree.fileName() + ": Not a directory";
    QCOMPARE(Status(), text);
    QCOMPARE(debug.Lines().value(0), '"' + text + "\" ");
    QCOMPARE(Background(), Grey);
}

void TestConnection::startTwice()
{
    QVERIFY(Sim->Start());
    Click("pushButtonStart");
    QTRY_COMPARE(Background(), Green);
    Click("pushButtonStart");
    QTRY_COMPARE(Sim->HostMessages().filter("0500180001").size(), 2);
    QCOMPARE(RunState(), QString("Running ttyUSB0"));
    QCOMPARE(Sim->HostMessages().filter("04200200").size(), 2);
}

void TestConnection::stopWithoutStart()
{
    DebugCapture debug;
    Click("pushButtonStop");
    QCOMPARE(RunState(), QString("Stopped"));
    QCOMPARE(Background(), Grey);
    QVERIFY(Window->findChild<QCheckBox*>("checkBox_Remote")->isEnabled());
    QVERIFY(debug.Lines().isEmpty());
}

void TestConnection::remoteKeepsSoundCardOff()
{
    QVERIFY(Sim->Start());
    Window->findChild<QCheckBox*>("checkBox_Remote")->setChecked(true);
    Click("pushButtonStart");
    QTRY_COMPARE(Background(), Green);
    QVERIFY(Window->findChildren<CAudioStream*>().isEmpty());
    DebugCapture debug;
    Click("pushButtonStop");
    QVERIFY(!debug.Lines().contains("soundout stop "));
}

// An unplugged dongle: the link fails, the program stays up; after Stop a
// new dongle is found and talks again.
void TestConnection::unpluggedDongleThenNewOne()
{
    QVERIFY(Sim->Start());
    Click("pushButtonStart");
    QTRY_COMPARE(Background(), Green);
    DebugCapture debug;
    Sim->Stop();
    QTRY_VERIFY(debug.Lines().contains("rxerror "));
    Click("pushButtonStop");
    QCOMPARE(RunState(), QString("Stopped"));

    QVERIFY(Fixture.StartSim({"--name", "Second Dongle"}));
    Click("pushButtonStart");
    QTRY_COMPARE(Window->findChild<QLabel*>("KorvelInfoTxt")->text(),
                 QString("App 1.02 Boot 1.00 Second Dongle"));
    QTRY_COMPARE(Background(), Green);
    // Green answers the run state; the squelch after it may not be read yet.
    QTRY_COMPARE(Sim->HostMessages().mid(0, StartSequence.size()), StartSequence);
}

// The window may go while the link runs, when the program ends without a
// close event. Packets back to back keep the dispatch thread busy with the
// sound card's rings until the link is closed; under AddressSanitizer a ring
// freed before that is reported. The moment is a matter of luck, so the
// window goes a few times.
void TestConnection::destroyedWhileRunning()
{
    QVERIFY(Sim->Start({"--fault-burst", "200", "--fault-every", "0.02"}));
    for (int round = 1; round <= 3; ++round) {
        if (!Window)
            Fixture.OpenWindow();
        const int bursts = Sim->Findings("fault burst").size();
        Click("pushButtonStart");
        QTRY_VERIFY(Sim->Findings("fault burst").size() >= bursts + 10);
        DebugCapture debug;
        Window.reset();
        QVERIFY(debug.Lines().contains(" Closed port "));
    }
}

// Closing a running window hides it before anything else and stops the
// dongle; how long the close and the teardown after it take is logged (the
// goal: the process gone within a second).
void TestConnection::closeWhileRunning()
{
    QVERIFY(Sim->Start());
    Click("pushButtonStart");
    QTRY_COMPARE(Background(), Green);
    QElapsedTimer clock;
    clock.start();
    Window->close();
    const qint64 closedMs = clock.elapsed();
    QVERIFY(!Window->isVisible());
    QCOMPARE(RunState(), QString("Stopped"));
    Window.reset();
    const qint64 goneMs = clock.elapsed();
    qInfo().noquote() << QString("close: returned after %1 ms, window destroyed after %2 ms")
                             .arg(closedMs)
                             .arg(goneMs);
    QTRY_COMPARE(Sim->HostMessages().value(Sim->HostMessages().size() - 1), QString("0500180000"));
}

KORVEL_AUDIO_TEST_MAIN(TestConnection)
#include "tst_connection.moc"

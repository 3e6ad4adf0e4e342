#include "AudioTestMain.h"
#include "DebugCapture.h"
#include "RigctlClient.h"
#include "WindowFixture.h"
#include "app/MainWindow.h"
#include "device/CKorvelDevice.h"
#include "station/CRigctlServer.h"
#include "station/CStation.h"

#include <QDoubleSpinBox>
#include <QLabel>
#include <QProcess>
#include <QSlider>
#include <QStatusBar>
#include <QTcpServer>
#include <QTest>
#include <memory>

// Hamlib's rigctl against the real window, its station and the simulated
// dongle: what a client sets reaches the device and shows in the window,
// what the window sets is what the client reads.
class TestRigctlStation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void settingsStartTheServer();
    void tuneReachesDeviceAndWindow();
    void windowChangeIsWhatClientReads();
    void keyAndUnkeyStartAndStopAudio();
    void oneCallKeysUntilUnkeyed();
    void keysAgainAfterTimeOut();
    void strengthDuringReception();
    void infoAndVfosAsRigctldAnswers();
    void squelchRoundTrip();

private:
    void Start(const QStringList& simArguments);
    quint16 Port() const { return Window->Station()->ControlServer()->Port(); }
    int AudioPackets() const { return Sim->HostMessages().filter("audio").size(); }
    bool NetworkShown() const;
    static bool Capturing();

    WindowFixture Fixture;
    quint16 SettingsPort = 0;
    std::unique_ptr<SimProcess>& Sim = Fixture.Sim;
    std::unique_ptr<MainWindow>& Window = Fixture.Window;
};

void TestRigctlStation::initTestCase()
{
    // A port the system has just given out is free to bind by number.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    SettingsPort = probe.serverPort();
    probe.close();
    QVERIFY(Fixture.IsValid());
    Fixture.Store("MainWindow/freq", 146000000);
    Fixture.Store("MainWindow/sqlevel", -110);
    Fixture.Store("Network/rigctlPort", SettingsPort);
}

void TestRigctlStation::init()
{
    Fixture.NewSim();
    Fixture.OpenWindow();
}

void TestRigctlStation::cleanup()
{
    Fixture.Close();
}

void TestRigctlStation::Start(const QStringList& simArguments)
{
    QVERIFY(Sim->Start(simArguments));
    Fixture.Click("pushButtonStart");
    QTRY_COMPARE_WITH_TIMEOUT(Window->Station()->State(), char(1), 20000);
}

bool TestRigctlStation::NetworkShown() const
{
    return !Window->findChild<QLabel*>("label_NetworkPtt")->isHidden();
}

// The window's capture stream on the test sound server, running (not
// corked).
bool TestRigctlStation::Capturing()
{
    QProcess pactl;
    pactl.start("pactl", {"list", "source-outputs"});
    return pactl.waitForFinished(10000) && pactl.readAllStandardOutput().contains("Corked: no");
}

void TestRigctlStation::settingsStartTheServer()
{
    const CRigctlServer* server = Window->Station()->ControlServer();
    QVERIFY(server->IsListening());
    QCOMPARE(server->Port(), SettingsPort);
    QCOMPARE(server->Address(), QHostAddress(QHostAddress::LocalHost));
}

void TestRigctlStation::tuneReachesDeviceAndWindow()
{
    Start({});
    RigctlClient client(Port());
    QVERIFY2(client.Run({"F", "145512500", "f"}), qPrintable(client.Errors()));
    QCOMPARE(client.Output(), QStringList{"145512500"});
    // Set item 0x0220 with the frequency in four bytes, low byte first.
    QTRY_VERIFY(Sim->HostMessages().contains("080020023458ac08"));
    QCOMPARE(Window->findChild<QDoubleSpinBox*>("doubleSpinBoxFreq")->value(), 145.5125);
    // rigctl tells Hamlib's error on its output and still exits 0.
    client.Run({"F", "143000000"});
    QVERIFY(client.Output().join(' ').contains("Invalid parameter"));
    QVERIFY(!Sim->HostMessages().contains("08002002c0018608"));
}

void TestRigctlStation::windowChangeIsWhatClientReads()
{
    Window->findChild<QDoubleSpinBox*>("doubleSpinBoxFreq")->setValue(433.5);
    Window->findChild<QSlider*>("horizontalSlider_Squelch")->setValue(-50);
    RigctlClient client(Port());
    QVERIFY2(client.Run({"f", "l", "SQL"}), qPrintable(client.Errors()));
    QCOMPARE(client.Output(), (QStringList{"433500000", "1.000000"}));
}

void TestRigctlStation::keyAndUnkeyStartAndStopAudio()
{
    Start({});
    RigctlClient client(Port());
    QVERIFY(client.Open());
    QCOMPARE(AudioPackets(), 0);
    client.Send("T 1");
    client.Send("t");
    QVERIFY(client.WaitAnswers(1));
    QCOMPARE(client.Answers().last(), QString("PTT: 1"));
    // Audio packets go back to the device while the key is held.
    QTRY_VERIFY_WITH_TIMEOUT(AudioPackets() > 25, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(
        Sim->HostMessages().contains("0520180101") || Window->Station()->State() == 3, 20000);
    client.Send("T 0");
    client.Send("t");
    QVERIFY(client.WaitAnswers(1));
    QCOMPARE(client.Answers().last(), QString("PTT: 0"));
    QVERIFY(!Window->Station()->PttGranted());
    // None after the release has been handled: the count stays.
    const int held = AudioPackets();
    QTRY_COMPARE_WITH_TIMEOUT(Window->Station()->State(), char(1), 20000);
    QTest::qWait(500);
    QVERIFY(AudioPackets() - held <= 1);
    QVERIFY(client.Close());
}

// A script's "rigctl T 1" keys until its "rigctl T 0", as with rigctld.
void TestRigctlStation::oneCallKeysUntilUnkeyed()
{
    Start({});
    RigctlClient client(Port());
    QVERIFY2(client.Run({"T", "1"}), qPrintable(client.Errors()));
    QTRY_COMPARE(Window->Station()->ControlServer()->ClientCount(), 0);
    QVERIFY(Window->Station()->PttGranted());
    QVERIFY(NetworkShown());
    QTRY_VERIFY_WITH_TIMEOUT(Capturing(), 10000);
    const int sent = AudioPackets();
    QTRY_VERIFY_WITH_TIMEOUT(AudioPackets() > sent + 25, 20000);
    QVERIFY2(client.Run({"T", "0"}), qPrintable(client.Errors()));
    QVERIFY(!Window->Station()->PttGranted());
    QVERIFY(!NetworkShown());
    QTRY_VERIFY_WITH_TIMEOUT(!Capturing(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(Window->Station()->State(), char(1), 20000);
}

// The time-out ends the network's key and its capture; the next "T 1" keys.
void TestRigctlStation::keysAgainAfterTimeOut()
{
    Start({});
    Window->Station()->Device()->SetTxTimeout(1);
    RigctlClient client(Port());
    QVERIFY2(client.Run({"T", "1"}), qPrintable(client.Errors()));
    QVERIFY(NetworkShown());
    QTRY_VERIFY_WITH_TIMEOUT(!Window->Station()->PttGranted(), 20000);
    QTRY_COMPARE(Window->statusBar()->currentMessage(), QString("Transmit time-out"));
    QVERIFY(!NetworkShown());
    QTRY_VERIFY_WITH_TIMEOUT(!Capturing(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(Window->Station()->State(), char(1), 20000);
    QVERIFY2(client.Run({"T", "0", "T", "1", "t"}), qPrintable(client.Errors()));
    QCOMPARE(client.Output(), QStringList{"1"});
    QVERIFY(NetworkShown());
    QVERIFY2(client.Run({"T", "0"}), qPrintable(client.Errors()));
    QVERIFY(!Window->Station()->PttGranted());
}

void TestRigctlStation::strengthDuringReception()
{
    Start({"--rx", "at=1,len=30,rssi=-73"});
    QTRY_COMPARE_WITH_TIMEOUT(Window->Station()->State(), char(2), 20000);
    RigctlClient client(Port());
    DebugCapture log(QtInfoMsg);
    QVERIFY2(client.Run({"l", "STRENGTH", "T", "1"}), qPrintable(client.Errors()));
    // -73 dBm is 20 dB over S9 (-93 dBm); keying over a reception is
    // refused, and the log says why.
    QCOMPARE(client.Output().value(0), QString("20"));
    QVERIFY(client.Output().join(' ').contains("rejected", Qt::CaseInsensitive));
    QCOMPARE(log.Count("rigctl push-to-talk refused: the radio is receiving"), 1);
    QCOMPARE(AudioPackets(), 0);
}

// The device's description, and a second VFO refused as Hamlib refuses it
// for its own one-VFO radios.
void TestRigctlStation::infoAndVfosAsRigctldAnswers()
{
    Start({});
    QTRY_VERIFY_WITH_TIMEOUT(!Window->Station()->Info().DeviceName.isEmpty(), 20000);
    RigctlClient client(Port());
    QVERIFY2(client.Run({"_"}), qPrintable(client.Errors()));
    QCOMPARE(client.Output(), QStringList{"KorvelFM, Korvel Dongle App 1.02 Boot 1.00"});
    client.Run({"V", "VFOB"});
    QVERIFY2(client.Output().join(' ').contains("Feature not available"),
             qPrintable(client.Output().join('|')));
    QVERIFY2(client.Run({"V", "VFOA", "v"}), qPrintable(client.Errors()));
    QCOMPARE(client.Output(), QStringList{"VFOA"});
}

void TestRigctlStation::squelchRoundTrip()
{
    Start({});
    RigctlClient client(Port());
    QVERIFY2(client.Run({"L", "SQL", "0.5", "l", "SQL"}), qPrintable(client.Errors()));
    QCOMPARE(client.Output(), QStringList{"0.500000"});
    // -89 dBm, the level halfway, set at the device and on the slider.
    QTRY_VERIFY(Sim->HostMessages().contains("05008000a7"));
    QCOMPARE(Window->findChild<QSlider*>("horizontalSlider_Squelch")->value(), -89);
}

KORVEL_AUDIO_TEST_MAIN(TestRigctlStation)
#include "tst_rigctlstation.moc"

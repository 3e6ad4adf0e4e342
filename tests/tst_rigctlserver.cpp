/*
 * Starts a control server on a loopback port and drives it with RigctlClient, which runs Hamlib's
 * rigctl, and with plain QTcpSockets that send lines, junk or nothing at all. Qt Test calls init()
 * before and cleanup() after each test, so a test begins with a default TestRig and a newly
 * listening Server. Commands go through the server to Rig, where the test sets the conditions
 * beforehand and reads the effect afterwards. Connections open and close with a delay, so checks
 * on them poll with the QTRY macros, which keep the event loop running while they wait.
 */
#include "DebugCapture.h"
#include "RigctlClient.h"
#include "TestRig.h"
#include "station/CRigctlServer.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>
#include <chrono>
#include <memory>
#include <vector>

using namespace std::chrono_literals;

// The control server on loopback with Hamlib's own rigctl as the client,
// and hostile clients that must not stop it.
class TestRigctlServer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void hamlibClientTunesAndReads();
    void hamlibKeyOutlivesTheClient();
    void hamlibClientTunesStoppedStation();
    void hamlibClientIsRefusedTransmitWhileReceiving();
    void lostClientLeavesPushToTalk();
    void hostileClientsLeaveItWorking();
    void ninthClientIsServedWhileEightIdle();
    void talkerKeepsItsPlace();
    void silentClientIsClosed();
    void takenPortIsTriedAgain();
    void closeEndsPushToTalk();
    void configure_data();
    void configure();
    void defaultAddressIsLoopback();

private:
    bool StillServes();
    std::unique_ptr<QTcpSocket> Connect(quint16 port = 0);

    // Declared before Server and so destroyed after it. The server works on this very object:
    // tests change Rig after init() and expect the server to see it.
    TestRig Rig;
    std::unique_ptr<CRigctlServer> Server;
};

// Port 0 lets the system pick a free port, so a rigctld already running on the machine does not
// get in the way. Rig can be replaced here because cleanup() has removed the server that used it.
void TestRigctlServer::init()
{
    Rig = TestRig();
    Server = std::make_unique<CRigctlServer>(Rig);
    QVERIFY(Server->Listen(QHostAddress::LocalHost, 0));
    QVERIFY(Server->Port() != 0);
}

void TestRigctlServer::cleanup()
{
    Server.reset();
}

// Only starts connecting: a caller that needs the socket open waits with waitForConnected(). Tests
// with a server of their own pass its port, and 0 stands for the one from init().
std::unique_ptr<QTcpSocket> TestRigctlServer::Connect(quint16 port)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QHostAddress::LocalHost, port != 0 ? port : Server->Port());
    return socket;
}

// A fresh client gets a frequency read back.
bool TestRigctlServer::StillServes()
{
    RigctlClient client(Server->Port());
    return client.Run({"f"}) && client.Output() == QStringList{QString::number(Rig.Hz)};
}

void TestRigctlServer::hamlibClientTunesAndReads()
{
    Rig.RssiDbm = -73;
    RigctlClient client(Server->Port());
    QVERIFY2(client.Run({"F", "145512500", "f", "l", "STRENGTH", "L", "SQL", "0.25", "l", "SQL",
                         "m", "M", "FM", "0", "v", "V", "VFOA", "get_powerstat"}),
             qPrintable(client.Errors()));
    // Only the six reading commands print, and m prints two lines. -73 dBm is 20 dB over an S9 of
    // -93 dBm. SQL does not come back as 0.25: its range is 78 dB from -128 to -50 dBm in whole
    // dB, so 0.25 * 78 = 19.5 becomes 20, which is -108 dBm, and 20 / 78 = 0.256410.
    const QStringList expected{"145512500", "20", "0.256410", "FM", "15000", "VFOA", "1"};
    QVERIFY2(client.Output() == expected, qPrintable(client.Output().join('|')));
    QCOMPARE(Rig.Hz, 145512500);
    QCOMPARE(Rig.SquelchDbm, -108);
}

// As with rigctld: one rigctl keys, and the key stays after it has gone,
// until another one unkeys.
void TestRigctlServer::hamlibKeyOutlivesTheClient()
{
    RigctlClient client(Server->Port());
    QVERIFY2(client.Run({"T", "1"}), qPrintable(client.Errors()));
    // The server learns of the lost connection a little after rigctl has ended. Looking at Ptt
    // before that would not show that the key survives it.
    QTRY_COMPARE(Server->ClientCount(), 0);
    QVERIFY(Rig.Ptt);
    QVERIFY2(client.Run({"t"}), qPrintable(client.Errors()));
    QCOMPARE(client.Output(), QStringList{"1"});
    QVERIFY2(client.Run({"T", "0", "t"}), qPrintable(client.Errors()));
    QCOMPARE(client.Output(), QStringList{"0"});
    QVERIFY(!Rig.Ptt);
}

// A stopped station keeps the frequency for the next start, as the window
// keeps it.
void TestRigctlServer::hamlibClientTunesStoppedStation()
{
    Rig.Running = false;
    RigctlClient client(Server->Port());
    QVERIFY2(client.Run({"F", "433500000", "f"}), qPrintable(client.Errors()));
    QCOMPARE(client.Output(), QStringList{"433500000"});
    QCOMPARE(Rig.Hz, 433500000);
}

void TestRigctlServer::hamlibClientIsRefusedTransmitWhileReceiving()
{
    Rig.Grant = false;
    RigctlClient client(Server->Port());
    client.Run({"T", "1", "t"});
    QVERIFY(!Rig.Ptt);
    // rigctl writes Hamlib's error text to its standard output.
    const QString said = client.Output().join('|');
    QVERIFY2(client.Output().endsWith("0"), qPrintable(said));
    QVERIFY2(said.contains("rejected", Qt::CaseInsensitive), qPrintable(said));
}

void TestRigctlServer::lostClientLeavesPushToTalk()
{
    auto socket = Connect();
    QVERIFY(socket->waitForConnected(10000));
    socket->write("T 1\n");
    QTRY_VERIFY_WITH_TIMEOUT(Rig.Ptt, 10000);
    socket->abort();
    QTRY_COMPARE_WITH_TIMEOUT(Server->ClientCount(), 0, 10000);
    QVERIFY(Rig.Ptt);
}

void TestRigctlServer::hostileClientsLeaveItWorking()
{
    std::vector<std::unique_ptr<QTcpSocket>> crowd;
    for (int i = 0; i < 100; ++i)
        crowd.push_back(Connect());
    QTRY_COMPARE_WITH_TIMEOUT(Server->ClientCount(), CRigctlServer::MaxClients, 20000);
    // Each newcomer beyond the limit makes one that only waits go.
    QTRY_VERIFY_WITH_TIMEOUT(std::count_if(crowd.begin(), crowd.end(),
                                           [](const auto& s) {
                                               return s->state() ==
                                                      QAbstractSocket::UnconnectedState;
                                           }) == 100 - CRigctlServer::MaxClients,
                             20000);
    // Empties the server first, so that longLine below is closed because of what it sends and not
    // to make room for another client.
    crowd.clear();
    QTRY_COMPARE_WITH_TIMEOUT(Server->ClientCount(), 0, 20000);

    auto longLine = Connect();
    auto junk = Connect();
    QVERIFY(longLine->waitForConnected(10000));
    QVERIFY(junk->waitForConnected(10000));
    longLine->write(QByteArray(1024 * 1024, 'F'));
    QByteArray noise;
    // 7919 is odd, so 256 successive values of i give every byte value once. The 4096 bytes hold
    // each value 16 times, line ends and zero bytes included, so the noise reaches the server as
    // several lines.
    for (int i = 0; i < 4096; ++i)
        noise += char((i * 7919) & 0xff);
    junk->write(noise + "\nf\n");
    QTRY_VERIFY_WITH_TIMEOUT(longLine->state() == QAbstractSocket::UnconnectedState, 20000);
    QByteArray answers;
    // Answers may come in pieces and readAll() empties the socket, so each poll adds to what came
    // before. The line end ahead of the number demands that an answer to the noise precedes the
    // frequency.
    QTRY_VERIFY_WITH_TIMEOUT((answers += junk->readAll()).contains("\n145000000\n"), 20000);
    QVERIFY(answers.contains("RPRT -4\n"));
    QCOMPARE(Rig.Hz, 145000000);
    QVERIFY(StillServes());
}

// Eight connections that never say anything keep no Hamlib client out:
// each newcomer takes the place of one of them.
void TestRigctlServer::ninthClientIsServedWhileEightIdle()
{
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    const int rounds = 5;
    int served = 0;
    for (int round = 0; round < rounds; ++round) {
        while (Server->ClientCount() < CRigctlServer::MaxClients) {
            idle.push_back(Connect());
            QVERIFY(idle.back()->waitForConnected(10000));
            // Each finished round has cost one idle socket, which stays in the vector although
            // closed. With a limit of 8, round 0 fills up to 8 - 0, and round 1 adds a ninth
            // socket, for which 9 - 1 is 8 again.
            QTRY_COMPARE_WITH_TIMEOUT(Server->ClientCount(), int(idle.size()) - round, 10000);
        }
        RigctlClient client(Server->Port());
        const QString hz = QString::number(145000000 + 12500 * round);
        if (client.Run({"F", hz, "f"}) && client.Output() == QStringList{hz})
            ++served;
        QTRY_COMPARE_WITH_TIMEOUT(Server->ClientCount(), CRigctlServer::MaxClients - 1, 10000);
    }
    qInfo("%d of %d Hamlib clients served while %d connections idled", served, rounds,
          CRigctlServer::MaxClients);
    QCOMPARE(served, rounds);
    const auto closed = std::count_if(idle.begin(), idle.end(), [](const auto& s) {
        return s->state() == QAbstractSocket::UnconnectedState;
    });
    QCOMPARE(int(closed), rounds);
}

void TestRigctlServer::talkerKeepsItsPlace()
{
    auto talker = Connect();
    QVERIFY(talker->waitForConnected(10000));
    QByteArray heard;
    // The talker has to be heard before the crowd arrives: having sent a command is what sets it
    // apart from the connections that only wait and lose their place to newcomers.
    talker->write("f\n");
    QTRY_COMPARE_WITH_TIMEOUT(heard += talker->readAll(), QByteArray("145000000\n"), 10000);
    std::vector<std::unique_ptr<QTcpSocket>> crowd;
    for (int i = 0; i < 3 * CRigctlServer::MaxClients; ++i)
        crowd.push_back(Connect());
    for (const auto& socket : crowd)
        QVERIFY(socket->waitForConnected(10000));
    QTRY_COMPARE_WITH_TIMEOUT(Server->ClientCount(), CRigctlServer::MaxClients, 10000);
    talker->write("f\n");
    QTRY_COMPARE_WITH_TIMEOUT(heard += talker->readAll(), QByteArray("145000000\n145000000\n"),
                              10000);
    QCOMPARE(talker->state(), QAbstractSocket::ConnectedState);
}

// The idle limit, a second here, closes only the client that stays silent.
void TestRigctlServer::silentClientIsClosed()
{
    CRigctlServer server(Rig, nullptr, 1s);
    QVERIFY(server.Listen(QHostAddress::LocalHost, 0));
    auto silent = Connect(server.Port());
    auto talker = Connect(server.Port());
    QVERIFY(silent->waitForConnected(10000));
    QVERIFY(talker->waitForConnected(10000));
    QTimer chatter;
    // The lambda holds talker by reference. The timer is declared later and so destroyed first,
    // and cannot fire on a dead socket. At 200 ms a command falls well within the limit of 1 s.
    connect(&chatter, &QTimer::timeout, [&talker] { talker->write("t\n"); });
    chatter.start(200);
    QTRY_COMPARE_WITH_TIMEOUT(silent->state(), QAbstractSocket::UnconnectedState, 10000);
    // Longer than the idle limit, so a limit counted from the moment of connecting, and not from
    // the last command, would have closed the talker by now.
    QTest::qWait(1500);
    QCOMPARE(talker->state(), QAbstractSocket::ConnectedState);
    QCOMPARE(server.ClientCount(), 1);
    chatter.stop();
    QTRY_COMPARE_WITH_TIMEOUT(talker->state(), QAbstractSocket::UnconnectedState, 10000);
    QCOMPARE(server.ClientCount(), 0);
}

// A port another program holds is tried again until it is free, with one
// log line when it fails and one when it is served.
void TestRigctlServer::takenPortIsTriedAgain()
{
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
    CRigctlServer server(Rig, nullptr, CRigctlServer::IdleLimit, 100ms);
    {
        DebugCapture warnings(QtWarningMsg);
        QVERIFY(!server.Listen(QHostAddress::LocalHost, holder.serverPort()));
        // Enough for about ten attempts at 100 ms each, all of which fail but may add no second
        // warning.
        QTest::qWait(1000);
        QCOMPARE(warnings.Lines().size(), 1);
        QVERIFY2(warnings.Lines().constFirst().contains("trying again every 0.1 s"),
                 qPrintable(warnings.Lines().constFirst()));
    }
    QVERIFY(!server.IsListening());
    DebugCapture news(QtInfoMsg);
    // Noted before close(), after which serverPort() returns 0. The capture above is in place by
    // then too, as the next attempt may already succeed.
    const quint16 port = holder.serverPort();
    holder.close();
    QTRY_VERIFY_WITH_TIMEOUT(server.IsListening(), 10000);
    // Leaves time for further attempts, which would log again if they went on after the success.
    QTest::qWait(500);
    QCOMPARE(news.Lines().filter("listening").size(), 1);
    QCOMPARE(server.Port(), port);
    RigctlClient client(port);
    QVERIFY2(client.Run({"f"}), qPrintable(client.Errors()));
    QCOMPARE(client.Output(), QStringList{QString::number(Rig.Hz)});
}

// Once the server is gone no client could unkey.
void TestRigctlServer::closeEndsPushToTalk()
{
    auto socket = Connect();
    QVERIFY(socket->waitForConnected(10000));
    socket->write("T 1\n");
    QTRY_VERIFY_WITH_TIMEOUT(Rig.Ptt, 10000);
    Server->Close();
    // Not polled: the key has to be released by the time Close() returns. The client is still
    // connected here, and losing it alone would have left the station keyed, as
    // lostClientLeavesPushToTalk() shows.
    QVERIFY(!Rig.Ptt);
    QVERIFY(!Server->IsListening());
}

// init() has already opened the server, so false in the last column also means that Configure()
// ended that listening, even where it refuses the new settings. Port 0 turns the server off here,
// while Listen() takes it as a port of the system's choice.
void TestRigctlServer::configure_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<bool>("listening");

    QTest::newRow("off") << 0 << QString() << true << false;
    QTest::newRow("not an address") << 4532 << QString("localhost; rm") << false << false;
    QTest::newRow("port too big") << 70000 << QString("127.0.0.1") << false << false;
    QTest::newRow("negative port") << -1 << QString() << false << false;
}

void TestRigctlServer::configure()
{
    QFETCH(int, port);
    QFETCH(QString, address);
    QFETCH(bool, accepted);
    QFETCH(bool, listening);
    QCOMPARE(Server->Configure(port, address), accepted);
    QCOMPARE(Server->IsListening(), listening);
}

void TestRigctlServer::defaultAddressIsLoopback()
{
    // A port of its own the system gave a moment ago, to bind by number.
    const quint16 port = Server->Port();
    Server->Close();
    QVERIFY(Server->Configure(port, QString()));
    QVERIFY(Server->IsListening());
    QCOMPARE(Server->Port(), port);
    QVERIFY(StillServes());
}

QTEST_GUILESS_MAIN(TestRigctlServer)
#include "tst_rigctlserver.moc"

#include "SoundServer.h"
#include "audio/CAudioBridge.h"
#include "audio/CSoundCard.h"
#include "device/CPacketRouter.h"
#include "remote/CRemoteHandler.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <memory>

namespace {
constexpr int Rate = 8000;
constexpr int P = CAudioPacket::Samples;
constexpr int Amplitude = 8000;
// Far more packets than any step below needs.
constexpr int Limit = 1000;

QByteArray Tone(double seconds)
{
    QByteArray bytes;
    for (int k = 0; k < int(seconds * Rate); ++k) {
        const auto sample = qint16(Amplitude * std::sin(2 * M_PI * 1000 * k / Rate));
        bytes.append(char(sample & 0xFF)).append(char((sample >> 8) & 0xFF));
    }
    return bytes;
}

bool Loud(const CAudioPacket& packet)
{
    return std::any_of(packet.Pcm, packet.Pcm + P, [](qint16 s) { return std::abs(s) > 1000; });
}
} // namespace

// The router's VOX with a real bridge: a tone played into korvelfm_tx on
// the test sound server, packets routed as the dispatch thread routes them,
// one every 20 ms.
class TestBridgeVox : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void keysSendsAndLetsGo();
    void refused_data();
    void refused();
    void timeOutWaitsForQuiet();
    void operatorSendsTheMicrophone();
    void releaseSendsWhatWasPlayed();

private:
    void Play(double seconds);
    PacketAction Step(char state);
    // Steps until the VOX holds (or no longer holds) push-to-talk; the
    // packets it took.
    int StepUntilVox(bool held, char state);

    std::unique_ptr<CAudioBridge> Bridge;
    std::unique_ptr<CSoundCard> Card;
    std::unique_ptr<CPacketRouter> Router;
    std::unique_ptr<CRemoteHandler> Remote;
    QProcess Player;
    CAudioPacket Last;
};

void TestBridgeVox::initTestCase()
{
    if (!SoundServer::Running())
        QSKIP(SoundServer::NotRunning);
    Bridge = std::make_unique<CAudioBridge>(Rate, nullptr);
    QCOMPARE(Bridge->Start(), QString());
    Card = std::make_unique<CSoundCard>(nullptr);
}

void TestBridgeVox::cleanupTestCase()
{
    Bridge.reset();
    Card.reset();
}

void TestBridgeVox::init()
{
    Bridge->SetVox(true, 250);
    Router = std::make_unique<CPacketRouter>();
    Router->SetBridge(Bridge.get());
    Remote = std::make_unique<CRemoteHandler>();
}

void TestBridgeVox::cleanup()
{
    Player.kill();
    Player.waitForFinished();
    // Quiet for longer than the tail, so that the next test starts unkeyed.
    for (int p = 0; p < 30; ++p)
        Step(KorvelProtocol::Idle);
}

void TestBridgeVox::Play(double seconds)
{
    QVERIFY(SoundServer::Play(Player, "korvelfm_tx", Tone(seconds)));
}

PacketAction TestBridgeVox::Step(char state)
{
    QTest::qWait(1000 / CPacketRouter::PacketsPerSecond);
    Last = CAudioPacket();
    return Router->Route(&Last, state, Remote.get(), Card.get());
}

int TestBridgeVox::StepUntilVox(bool held, char state)
{
    int packets = 0;
    while (Router->PttHeldBy(CPacketRouter::PttVox) != held && packets < Limit) {
        Step(state);
        ++packets;
    }
    return packets;
}

// From idle the tone keys and goes on the air; once it ends the transmitter
// stays keyed for the tail, sending silence, then lets go.
void TestBridgeVox::keysSendsAndLetsGo()
{
    Play(1);
    QVERIFY(StepUntilVox(true, KorvelProtocol::Idle) < Limit);
    int loud = 0;
    int quietAfter = 0;
    while (Step(KorvelProtocol::Transmitting) == PacketAction::Send) {
        quietAfter = Loud(Last) ? 0 : quietAfter + 1;
        loud += Loud(Last) ? 1 : 0;
    }
    QVERIFY(!Router->PttGranted());
    QVERIFY2(loud >= 48, qPrintable(QString::number(loud)));
    // 250 ms are 12.5 packets: the last loud packet's end and the tail.
    QVERIFY2(quietAfter >= 12 && quietAfter <= 14, qPrintable(QString::number(quietAfter)));
}

void TestBridgeVox::refused_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("remote");
    QTest::addColumn<bool>("vox");
    QTest::newRow("receiving") << int(KorvelProtocol::Receiving) << false << true;
    QTest::newRow("Remote") << int(KorvelProtocol::Idle) << true << true;
    QTest::newRow("VOX off") << int(KorvelProtocol::Idle) << false << false;
}

// The tone plays for a second and nothing keys or goes on the air.
void TestBridgeVox::refused()
{
    QFETCH(int, state);
    QFETCH(bool, remote);
    QFETCH(bool, vox);
    Bridge->SetVox(vox, 250);
    Remote->SetRemote(remote);
    Play(1);
    QVERIFY(Player.waitForFinished());
    for (int p = 0; p < 20; ++p) {
        QVERIFY(Step(char(state)) != PacketAction::Send);
        QVERIFY(!Router->PttGranted());
    }
}

// A tone longer than the time-out is cut there, and VOX keys again only
// after a tail of quiet.
void TestBridgeVox::timeOutWaitsForQuiet()
{
    Router->SetTxTimeout(1);
    QSignalSpy timedOut(Router.get(), &CPacketRouter::TransmitTimedOut);
    Play(3);
    QVERIFY(StepUntilVox(true, KorvelProtocol::Idle) < Limit);
    int sent = 0;
    while (Step(KorvelProtocol::Transmitting) == PacketAction::Send)
        ++sent;
    QCOMPARE(sent, CPacketRouter::PacketsPerSecond - 1);
    QCOMPARE(timedOut.count(), 1);
    int packets = 0;
    while ((Player.state() == QProcess::Running || Bridge->VoxWants()) && ++packets < Limit) {
        QVERIFY(Step(KorvelProtocol::Idle) != PacketAction::Send);
        QVERIFY(!Router->PttGranted());
    }
    // The router sees the quiet at its next packet.
    Step(KorvelProtocol::Idle);
    Play(1);
    QVERIFY(StepUntilVox(true, KorvelProtocol::Idle) < Limit);
}

// Ctrl joins a VOX transmission and sends the microphone (silent here, the
// card not running), not the bridge's tone.
void TestBridgeVox::operatorSendsTheMicrophone()
{
    Play(2);
    QVERIFY(StepUntilVox(true, KorvelProtocol::Idle) < Limit);
    while (!Loud(Last))
        QCOMPARE(Step(KorvelProtocol::Transmitting), PacketAction::Send);
    Router->SetPtt(true, CPacketRouter::PttOperator, KorvelProtocol::Transmitting, false);
    for (int p = 0; p < 10; ++p) {
        QCOMPARE(Step(KorvelProtocol::Transmitting), PacketAction::Send);
        QVERIFY(!Loud(Last));
    }
    // The bridge fills its start level again first.
    Router->SetPtt(false, CPacketRouter::PttOperator, KorvelProtocol::Transmitting, false);
    for (int p = 0; p < 10 && !Loud(Last); ++p)
        QCOMPARE(Step(KorvelProtocol::Transmitting), PacketAction::Send);
    QVERIFY(Loud(Last));
}

// A Hamlib client's release, VOX off: the sound played before it still goes
// out, what follows it does not.
void TestBridgeVox::releaseSendsWhatWasPlayed()
{
    Bridge->SetVox(false, 250);
    QVERIFY(Router->SetPtt(true, CPacketRouter::PttNetwork, KorvelProtocol::Idle, false).AsAsked);
    Play(2);
    for (int p = 0; p < Limit && !Loud(Last); ++p)
        QCOMPARE(Step(KorvelProtocol::Transmitting), PacketAction::Send);
    Router->SetPtt(false, CPacketRouter::PttNetwork, KorvelProtocol::Transmitting, false);
    int after = 0;
    while (Step(KorvelProtocol::Transmitting) == PacketAction::Send) {
        QVERIFY(Loud(Last));
        ++after;
    }
    QVERIFY2(after >= 1 && after <= CAudioBridge::FinishPackets,
             qPrintable(QString::number(after)));
    QVERIFY(!Router->PttGranted());
}

QTEST_GUILESS_MAIN(TestBridgeVox)
#include "tst_bridgevox.moc"

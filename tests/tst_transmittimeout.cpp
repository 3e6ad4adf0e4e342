#include "CapturePort.h"
#include "DebugCapture.h"
#include "audio/CSoundCard.h"
#include "device/CKorvelDevice.h"
#include "protocol/KorvelProtocol.h"
#include "remote/CMorseIdent.h"

#include <QSignalSpy>
#include <QTest>

namespace {
constexpr int PacketBytes = CKorvelDevice::AudioPacketSize;
constexpr int Second = KorvelProtocol::PacketsPerSecond;

CFrame AudioPacket()
{
    CFrame msg;
    msg.Begin(CFrame::MsgAudioData);
    for (int k = 0; k < KorvelProtocol::PacketSamples; ++k)
        msg.AddWord(quint16(k));
    return msg;
}

void Feed(CKorvelDevice& korvel, const char* hex)
{
    CFrame msg;
    const QByteArray bytes = QByteArray::fromHex(hex);
    std::copy(bytes.begin(), bytes.end(), msg.Buf);
    korvel.ProcessFrame(&msg);
}
} // namespace

// Every transmission ends at the time-out, counted in packets sent back
// from the first one: push-to-talk, the parrot, messages and the
// identification.
class TestTransmitTimeout : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void pushToTalk_data();
    void pushToTalk();
    void pressAgainTransmits();
    void pressRefusedUntilReleased();
    void networkKeysAgainAfterTimeOut_data();
    void networkKeysAgainAfterTimeOut();
    void sourcesShareOneTransmission();
    void parrot_data();
    void parrot();
    void identification();
    void settingRange_data();
    void settingRange();

private:
    // Packets from the device; returns how many went back.
    int Packets(int count);
    int SentPackets() const;

    CSoundCard* Card = nullptr;
    CKorvelDevice* Korvel = nullptr;
    CapturePort* Port = nullptr;
};

void TestTransmitTimeout::init()
{
    Card = new CSoundCard(nullptr);
    Korvel = new CKorvelDevice(nullptr, Card);
    Port = new CapturePort;
    Korvel->StartLink(Port);
    Feed(*Korvel, "0500180001");
    Feed(*Korvel, "06209000b500");
}

void TestTransmitTimeout::cleanup()
{
    delete Korvel;
    delete Port;
    delete Card;
}

int TestTransmitTimeout::SentPackets() const
{
    // Acknowledgements are 3 bytes; audio packets 322.
    return Port->Written().size() / PacketBytes;
}

int TestTransmitTimeout::Packets(int count)
{
    const int before = SentPackets();
    for (int p = 0; p < count; ++p) {
        CFrame packet = AudioPacket();
        Korvel->ProcessFrame(&packet);
    }
    return SentPackets() - before;
}

void TestTransmitTimeout::pushToTalk_data()
{
    QTest::addColumn<int>("timeout");
    QTest::addColumn<int>("held");
    QTest::addColumn<int>("sent");
    QTest::addColumn<int>("timeouts");

    QTest::newRow("3 s held 5 s") << 3 << 5 * Second << 3 * Second << 1;
    QTest::newRow("3 s held 3 s") << 3 << 3 * Second << 3 * Second << 0;
    QTest::newRow("3 s held one packet more") << 3 << 3 * Second + 1 << 3 * Second << 1;
    QTest::newRow("no limit held 20 s") << 0 << 20 * Second << 20 * Second << 0;
}

void TestTransmitTimeout::pushToTalk()
{
    QFETCH(int, timeout);
    QFETCH(int, held);
    QFETCH(int, sent);
    QFETCH(int, timeouts);
    Korvel->SetTxTimeout(timeout);
    QSignalSpy spy(Korvel, &CKorvelDevice::TransmitTimedOut);
    DebugCapture debug;
    Korvel->SetPtt(1);
    QCOMPARE(Packets(held), sent);
    QCOMPARE(spy.count(), timeouts);
    QCOMPARE(debug.Count("Transmit time-out "), timeouts);
    QCOMPARE(Korvel->PttGranted(), timeouts == 0 ? 1 : 0);
}

// Released and pressed again, push-to-talk transmits for a whole time-out
// again, even before the device has gone back to receive.
void TestTransmitTimeout::pressAgainTransmits()
{
    Korvel->SetTxTimeout(1);
    Korvel->SetPtt(1);
    QCOMPARE(Packets(2 * Second), Second);
    Korvel->SetPtt(0);
    QCOMPARE(Packets(3), 0);
    Feed(*Korvel, "0520180101");
    Feed(*Korvel, "0520180100");
    Korvel->SetPtt(1);
    QCOMPARE(Korvel->PttGranted(), 1);
    QCOMPARE(Packets(2 * Second), Second);
}

// Ctrl still held after the time-out: a further press (a key repeat) is
// refused until Ctrl has been released.
void TestTransmitTimeout::pressRefusedUntilReleased()
{
    Korvel->SetTxTimeout(1);
    Korvel->SetPtt(1);
    QCOMPARE(Packets(Second + 5), Second);
    Feed(*Korvel, "0520180100");
    QSignalSpy states(Korvel, &CKorvelDevice::StateChanged);
    QCOMPARE(Korvel->SetPtt(1).Why, CPacketRouter::Refusal::TimedOut);
    QCOMPARE(Korvel->PttGranted(), 0);
    QCOMPARE(states.count(), 0);
    QCOMPARE(Packets(Second), 0);
    Korvel->SetPtt(0);
    Korvel->SetPtt(1);
    QCOMPARE(Korvel->PttGranted(), 1);
    QCOMPARE(Packets(Second), Second);
}

void TestTransmitTimeout::networkKeysAgainAfterTimeOut_data()
{
    QTest::addColumn<bool>("unkeyFirst");
    QTest::addColumn<int>("nextSource");

    QTest::newRow("T 1 again") << false << int(CPacketRouter::PttNetwork);
    QTest::newRow("T 0, then T 1") << true << int(CPacketRouter::PttNetwork);
    QTest::newRow("then Ctrl") << false << int(CPacketRouter::PttOperator);
}

// The network's latch ends with the transmission that timed out; it locks
// neither itself nor Ctrl, and the next key has a whole time-out again.
void TestTransmitTimeout::networkKeysAgainAfterTimeOut()
{
    QFETCH(bool, unkeyFirst);
    QFETCH(int, nextSource);
    Korvel->SetTxTimeout(1);
    QSignalSpy spy(Korvel, &CKorvelDevice::TransmitTimedOut);
    Korvel->SetPtt(1, CPacketRouter::PttNetwork);
    Feed(*Korvel, "0520180101");
    QCOMPARE(Packets(2 * Second), Second);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(Korvel->PttGranted(), 0);
    QVERIFY(!Korvel->PttHeldBy(CPacketRouter::PttNetwork));
    Feed(*Korvel, "0520180100");
    if (unkeyFirst)
        Korvel->SetPtt(0, CPacketRouter::PttNetwork);
    Korvel->SetPtt(1, CPacketRouter::PttSource(nextSource));
    QCOMPARE(Korvel->PttGranted(), 1);
    QCOMPARE(Packets(2 * Second), Second);
}

// Ctrl joins a transmission the network keyed, and leaves it keyed when
// released; the time-out counts the one transmission and ends both.
void TestTransmitTimeout::sourcesShareOneTransmission()
{
    Korvel->SetTxTimeout(2);
    Korvel->SetPtt(1, CPacketRouter::PttNetwork);
    QCOMPARE(Packets(Second / 2), Second / 2);
    Feed(*Korvel, "0520180101");
    QSignalSpy states(Korvel, &CKorvelDevice::StateChanged);
    Korvel->SetPtt(1);
    QCOMPARE(Korvel->PttGranted(), 1);
    QCOMPARE(Packets(Second / 2), Second / 2);
    Korvel->SetPtt(0);
    QCOMPARE(Korvel->PttGranted(), 1);
    QCOMPARE(states.takeLast().at(0).value<char>(), char(CKorvelDevice::Transmitting));
    Korvel->SetPtt(1);
    QCOMPARE(Packets(2 * Second), Second);
    QVERIFY(!Korvel->PttHeldBy(CPacketRouter::PttNetwork));
    // Ctrl was down at the time-out: it must come up first.
    Feed(*Korvel, "0520180100");
    Korvel->SetPtt(1);
    QCOMPARE(Korvel->PttGranted(), 0);
}

void TestTransmitTimeout::parrot_data()
{
    QTest::addColumn<int>("timeout");
    QTest::addColumn<int>("received");
    QTest::addColumn<int>("sent");

    QTest::newRow("10 s answered, 3 s allowed") << 3 << 10 * Second << 3 * Second;
    QTest::newRow("2 s answered, 3 s allowed") << 3 << 2 * Second << 2 * Second;
}

// The parrot's answer is cut at the time-out and its playback ended; the
// device then goes back to receive and the next answer has its own limit.
void TestTransmitTimeout::parrot()
{
    QFETCH(int, timeout);
    QFETCH(int, received);
    QFETCH(int, sent);
    Korvel->SetTxTimeout(timeout);
    Korvel->SetRemote(true);
    QSignalSpy spy(Korvel, &CKorvelDevice::TransmitTimedOut);
    for (int round = 1; round <= 2; ++round) {
        Feed(*Korvel, "06209000b501");
        QCOMPARE(Packets(received), 0);
        Feed(*Korvel, "06209000b500");
        QCOMPARE(Packets(1), 1);
        Feed(*Korvel, "0520180101");
        QCOMPARE(Packets(received + 10), sent - 1);
        // The playback has ended: nothing more goes back.
        QCOMPARE(Packets(CPacketRouter::TxEndPackets + 1), 0);
        QCOMPARE(spy.count(), sent < received ? round : 0);
        Feed(*Korvel, "0520180100");
    }
}

// An identification longer than the time-out is cut like any other
// transmission.
void TestTransmitTimeout::identification()
{
    Korvel->SetTxTimeout(1);
    Korvel->SetRemote(true);
    RemoteSettings settings;
    settings.IdentIntervalPackets = 1;
    settings.Ident = CMorseIdent::Render("DL1ABC", 5, 800);
    QVERIFY(settings.Ident.size() > 8000u * 2);
    Korvel->ConfigureRemote(settings);
    Feed(*Korvel, "06209000b501");
    Packets(5);
    Feed(*Korvel, "06209000b500");
    QCOMPARE(Packets(1), 1);
    Feed(*Korvel, "0520180101");
    QCOMPARE(Packets(4 + 10), 4);
    Feed(*Korvel, "0520180100");
    QSignalSpy spy(Korvel, &CKorvelDevice::TransmitTimedOut);
    QCOMPARE(Packets(CRemoteHandler::IdentQuietPackets - 1), 0);
    // The identification starts.
    QCOMPARE(Packets(1), 1);
    Feed(*Korvel, "0520180101");
    QCOMPARE(Packets(3 * Second), Second - 1);
    QCOMPARE(spy.count(), 1);
    // and has ended: nothing more goes back.
    QCOMPARE(Packets(CPacketRouter::TxEndPackets + 1), 0);
}

void TestTransmitTimeout::settingRange_data()
{
    QTest::addColumn<int>("seconds");
    QTest::addColumn<int>("kept");
    QTest::newRow("default") << -2 << 0;
    QTest::newRow("none") << 0 << 0;
    QTest::newRow("one second") << 1 << 1;
    QTest::newRow("an hour") << 3600 << 3600;
}

void TestTransmitTimeout::settingRange()
{
    QFETCH(int, seconds);
    QFETCH(int, kept);
    QCOMPARE(CKorvelDevice(nullptr, Card).TxTimeout(), CPacketRouter::DefaultTxTimeout);
    Korvel->SetTxTimeout(seconds);
    QCOMPARE(Korvel->TxTimeout(), kept);
}

QTEST_GUILESS_MAIN(TestTransmitTimeout)
#include "tst_transmittimeout.moc"

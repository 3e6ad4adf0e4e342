/*
 * Drives a CKorvelDevice with hand-built frames and checks both ends: the samples that leave the
 * sound card and the bytes written to the port. The tests share a card, a device and a capturing
 * port that init() wires together and brings to the Idle state; a squelch report or a push-to-talk
 * call then picks the branch that the next audio packet takes. Packets go straight into
 * ProcessFrame on the test's own thread, so results can be read as soon as it returns. The last
 * test builds its own set on a pseudo-terminal, where answers arrive later and are read with a
 * time limit.
 */
#include "CapturePort.h"
#include "DeviceFixture.h"
#include "audio/CSoundCard.h"
#include "device/CKorvelDevice.h"
#include "link/CSerialPort.h"

#include <QTest>

namespace {
// At two bytes a sample plus the two header bytes, a packet of 160 samples is 322 bytes long.
const int Samples = 160;
const QByteArray Ack = QByteArray::fromHex("036000");

// A device audio packet whose sample k is first + k.
CFrame AudioPacket(int first)
{
    CFrame msg;
    msg.Begin(CFrame::MsgAudioData);
    for (int k = 0; k < Samples; ++k)
        msg.AddWord(quint16(first + k));
    return msg;
}

// The first two bytes of the text become the header, from which the frame's length is read, so the
// text must spell out a complete message.
void Feed(CKorvelDevice& korvel, const char* hex)
{
    CFrame msg;
    const QByteArray bytes = QByteArray::fromHex(hex);
    std::copy(bytes.begin(), bytes.end(), msg.Buf);
    korvel.ProcessFrame(&msg);
}

// The empty flag is dropped: silence in the result does not tell queued zeros from a buffer that
// had run dry.
QList<qint16> TakeOutput(CSoundCard& card, int count)
{
    QList<qint16> taken;
    bool empty = false;
    for (int i = 0; i < count; ++i)
        taken << card.GetOutputSample(&empty);
    return taken;
}

QByteArray Bytes(const CFrame& msg)
{
    return QByteArray(reinterpret_cast<const char*>(msg.Buf), msg.Size());
}

// The same values as AudioPacket(first), as signed numbers: Ramp(-80) runs from -80 to 79 and
// matches a packet whose first word is 0xFFB0.
QList<qint16> Ramp(int first)
{
    QList<qint16> ramp;
    for (int k = 0; k < Samples; ++k)
        ramp << qint16(first + k);
    return ramp;
}
} // namespace

// Audio packets from the device: what is played, what goes back, and the
// acknowledgement cadence.
class TestKorvelAudio : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void listeningPlaysReceivedAudio();
    void signKept();
    void idleAndOffPlaySilence();
    void pushToTalkSendsInput();
    void pushToTalkWithEmptyInput();
    void remoteParrotSendsRecording();
    void acknowledgementCadence();
    void shortPacketIgnored();
    void pushToTalkOverPty();

private:
    CSoundCard* Card = nullptr;
    CKorvelDevice* Korvel = nullptr;
    CapturePort* Port = nullptr;
};

void TestKorvelAudio::init()
{
    Card = new CSoundCard(nullptr);
    Korvel = new CKorvelDevice(nullptr, Card);
    Port = new CapturePort;
    Korvel->StartLink(Port);
    // A run state report of 1 takes the device from Off to Idle. Without it a push-to-talk press
    // would not be granted and received audio would not be played.
    Feed(*Korvel, "0500180001");
}

// The device was given pointers to the port and the card, so it goes first.
void TestKorvelAudio::cleanup()
{
    delete Korvel;
    delete Port;
    delete Card;
}

void TestKorvelAudio::listeningPlaysReceivedAudio()
{
    // The last byte is the squelch status: 1 means a signal is being received, which turns Idle
    // into Receiving.
    Feed(*Korvel, "06209000b501");
    CFrame packet = AudioPacket(1000);
    Korvel->ProcessFrame(&packet);
    QCOMPARE(TakeOutput(*Card, Samples), Ramp(1000));
    QVERIFY(Port->Written().isEmpty());
}

void TestKorvelAudio::signKept()
{
    Feed(*Korvel, "06209000b501");
    CFrame packet = AudioPacket(0);
    // Overwrites the first two samples behind the header, low byte first: 00 80 is 0x8000, or
    // -32768, and FE FF is 0xFFFE, or -2. A conversion that lost the sign would give 32768 and
    // 65534.
    packet.Buf[2] = 0x00;
    packet.Buf[3] = 0x80;
    packet.Buf[4] = 0xFE;
    packet.Buf[5] = 0xFF;
    Korvel->ProcessFrame(&packet);
    const QList<qint16> played = TakeOutput(*Card, 2);
    QCOMPARE(played.at(0), qint16(-32768));
    QCOMPARE(played.at(1), qint16(-2));
}

void TestKorvelAudio::idleAndOffPlaySilence()
{
    CFrame packet = AudioPacket(1);
    Korvel->ProcessFrame(&packet);
    Korvel->StopDevice();
    // ProcessFrame takes a pointer it may write through, so the packet is filled anew before it is
    // used again.
    packet = AudioPacket(1);
    Korvel->ProcessFrame(&packet);
    QCOMPARE(TakeOutput(*Card, 2 * Samples), QVector<qint16>(2 * Samples, 0).toList());
    // The stop command is the one thing sent; neither packet was answered.
    QCOMPARE(Port->Written().toHex(), QByteArray("0500180000"));
}

void TestKorvelAudio::pushToTalkSendsInput()
{
    for (qint16 sample : Ramp(-80))
        Card->PutInputSample(sample);
    // Granted because init() left the device Idle. From here a received packet serves as the clock
    // for sending one packet of input.
    Korvel->SetPtt(1);
    CFrame packet = AudioPacket(5000);
    Korvel->ProcessFrame(&packet);

    CFrame expected = AudioPacket(-80);
    const QByteArray sent(reinterpret_cast<const char*>(expected.Buf), expected.Size());
    QCOMPARE(Port->Written().toHex(), sent.toHex());
    // The received samples, 5000 and up, must not reach the speaker while transmitting.
    QCOMPARE(TakeOutput(*Card, Samples), QVector<qint16>(Samples, 0).toList());
}

void TestKorvelAudio::pushToTalkWithEmptyInput()
{
    Korvel->SetPtt(1);
    CFrame packet = AudioPacket(5000);
    Korvel->ProcessFrame(&packet);
    const QByteArray sent = Port->Written();
    QCOMPARE(sent.size(), 322);
    QCOMPARE(sent.left(2).toHex(), QByteArray("4281"));
    QCOMPARE(sent.mid(2), QByteArray(320, '\0'));
}

// In remote mode a reception is recorded and sent back after it ends, one recorded packet for each
// packet that then arrives.
void TestKorvelAudio::remoteParrotSendsRecording()
{
    Korvel->SetRemote(true);
    Feed(*Korvel, "06209000b501");
    for (int p = 0; p < 3; ++p) {
        CFrame packet = AudioPacket(p * Samples);
        Korvel->ProcessFrame(&packet);
    }
    // Squelch status 0 ends the reception. The next three packets fetch the recording in order:
    // samples 0 to 159, then 160 to 319, then 320 to 479; their own samples from 9000 up must not
    // show.
    Feed(*Korvel, "06209000b500");
    QByteArray expected;
    for (int p = 0; p < 3; ++p) {
        CFrame reply = AudioPacket(p * Samples);
        expected.append(reinterpret_cast<const char*>(reply.Buf), reply.Size());
        CFrame packet = AudioPacket(9000);
        Korvel->ProcessFrame(&packet);
    }
    QCOMPARE(Port->Written().toHex(), expected.toHex());
    // Six packets went in, three while recording and three while sending, and none of them may be
    // heard.
    QCOMPARE(TakeOutput(*Card, 6 * Samples), QVector<qint16>(6 * Samples, 0).toList());
}

void TestKorvelAudio::acknowledgementCadence()
{
    Korvel->StartDevice();
    // Drops the start messages. The acknowledgement count is then taken over replies that hold
    // zeros, since no input was put, so its three bytes cannot turn up inside a reply.
    Port->Clear();
    for (int packet = 1; packet <= 102; ++packet) {
        // Alternate between listening and push-to-talk: every branch counts.
        Korvel->SetPtt(packet % 2);
        CFrame msg = AudioPacket(0);
        Korvel->ProcessFrame(&msg);
        const int acks = Port->Written().count(Ack);
        // Integer division gives the expected total: 0 up to packet 50, 1 from 51 to 101, and 2 at
        // 102.
        QCOMPARE(acks, packet / 51);
    }
}

void TestKorvelAudio::shortPacketIgnored()
{
    Feed(*Korvel, "06209000b501");
    CFrame packet = AudioPacket(7);
    // Only the low length byte changes: header 42 81 becomes 10 81, a length of 0x110 or 272 bytes
    // instead of 322.
    packet.Buf[0] = 0x10;
    std::fill(packet.Buf + 16, packet.Buf + CFrame::BufSize, quint8(0x7F));
    // More than the 51 packets of one interval, so an acknowledgement would show if short packets
    // were counted.
    for (int i = 0; i < 60; ++i)
        Korvel->ProcessFrame(&packet);
    QVERIFY(Port->Written().isEmpty());
    // Nothing was played either: the next sample put is the next one out.
    Card->PutOutputSample(42);
    bool empty = false;
    QCOMPARE(Card->GetOutputSample(&empty), qint16(42));
    // The flag is set by the read that takes the last sample, so 42 was alone in the buffer.
    QVERIFY(empty);
}

// The push-to-talk branch and the acknowledgement over a real line: the
// device's end of a pseudo-terminal gets exactly the packets and acks back.
void TestKorvelAudio::pushToTalkOverPty()
{
    DeviceFixture line;
    PtyDevice& pty = line.Pty();
    CSoundCard card(nullptr);
    CKorvelDevice korvel(nullptr, &card);
    QVERIFY(line.StartDevice(korvel));

    korvel.SetPtt(1);
    QCOMPARE(korvel.PttGranted(), 1);
    const CFrame heard = AudioPacket(30000);
    for (int p = 0; p < CKorvelDevice::AckInterval; ++p) {
        // The ramps of successive packets follow on without overlap, -4000 to -3841 and then -3840
        // to -3681, so a lost, repeated or late reply gives a mismatch.
        const int first = p * Samples - 4000;
        // The input must be complete before the packet is written, because the reply is built as
        // soon as the packet arrives.
        for (qint16 sample : Ramp(first))
            card.PutInputSample(sample);
        QVERIFY(pty.Write(Bytes(heard)));
        QByteArray expected = Bytes(AudioPacket(first));
        // The interval's last packet is answered first and acknowledged after that, so the order
        // of the two is checked as well.
        if (p == CKorvelDevice::AckInterval - 1)
            expected += Ack;
        QCOMPARE(pty.Read(expected.size(), 5000).toHex(), expected.toHex());
    }

    // Released: nothing goes back but the next acknowledgement, which comes
    // after the packets before it have been handled.
    korvel.SetPtt(0);
    for (int p = 0; p < CKorvelDevice::AckInterval; ++p)
        QVERIFY(pty.Write(Bytes(heard)));
    QCOMPARE(pty.Read(Ack.size(), 5000).toHex(), Ack.toHex());
}

QTEST_GUILESS_MAIN(TestKorvelAudio)
#include "tst_korvelaudio.moc"

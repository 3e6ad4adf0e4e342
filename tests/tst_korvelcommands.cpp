/*
 * Checks the messages a CKorvelDevice writes to its port, and the state changes that go with
 * starting, stopping and push-to-talk. Most tests link a device to a capturing port, issue
 * commands and compare the recorded bytes; messages carry their length in a little-endian header,
 * so a recorded stream can be cut up again to count what was sent. Two tests write from a second
 * thread, which has to be joined before the record is read. The push-to-talk tests feed in device
 * reports first, because the state they produce decides whether a press is granted.
 */
#include "CapturePort.h"
#include "DebugCapture.h"
#include "audio/CSoundCard.h"
#include "device/CKorvelDevice.h"
#include "protocol/KorvelProtocol.h"

#include <QSignalSpy>
#include <QTest>
#include <functional>
#include <thread>

using Command = std::function<void(CKorvelDevice&)>;
// Lets a Command be stored in a QVariant, which the test data table needs for its column and for
// QFETCH.
Q_DECLARE_METATYPE(Command)

namespace {
QByteArray Hex(const char* text)
{
    return QByteArray::fromHex(text);
}
} // namespace

// The commands the program sends, byte for byte, through a real port.
class TestKorvelCommands : public QObject
{
    Q_OBJECT

private slots:
    void byteImages_data();
    void byteImages();
    void droppedWithoutPort();
    void droppedOnClosedPort();
    void failedWriteReported();
    void concurrentSendersNeverInterleave();
    void startDeviceLeavesState();
    void startDeviceWhilePacketsCount();
    void stopDeviceSetsOffSilently();
    void ptt_data();
    void ptt();
};

// Rows hold a command and the exact bytes it must produce. A message starts with its length in the
// low 13 bits of a little-endian word, the top three bits being the type; multi-byte values also
// go low byte first.
void TestKorvelCommands::byteImages_data()
{
    QTest::addColumn<Command>("command");
    QTest::addColumn<QByteArray>("bytes");

    // 146512500 is 0x08BB9A74, sent as 74 9a bb 08 after the four bytes of header and item code.
    QTest::newRow("frequency 146.5125 MHz")
        << Command([](CKorvelDevice& k) { k.SetFrequency(146512500); }) << Hex("08002002749abb08");
    // The leading zero byte must still be sent: the value has four bytes whatever its size, and
    // the message stays 8 bytes long.
    QTest::newRow("frequency high byte zero")
        << Command([](CKorvelDevice& k) { k.SetFrequency(0x00ABCDEF); }) << Hex("08002002efcdab00");
    // The level is one signed byte in two's complement: -110 is 256 - 110 = 146, or 0x92. The rows
    // below add the lowest possible value, -128 as 0x80, and -50 as 0xce.
    QTest::newRow("squelch -110") << Command([](CKorvelDevice& k) { k.SetSquelch(-110); })
                                  << Hex("0500800092");
    QTest::newRow("squelch -128") << Command([](CKorvelDevice& k) { k.SetSquelch(-128); })
                                  << Hex("0500800080");
    QTest::newRow("squelch -50") << Command([](CKorvelDevice& k) { k.SetSquelch(-50); })
                                 << Hex("05008000ce");
    // One call sends three requests, and their order is part of what is checked.
    QTest::newRow("request info") << Command([](CKorvelDevice& k) { k.RequestInfo(); })
                                  << Hex("04200200"
                                         "0520040000"
                                         "0520040001");
    // Four settings go out in this order, with the run state last so that the others are in place
    // when streaming begins. The third is the squelch level a new device object holds, 0x8d or
    // -115.
    QTest::newRow("start device") << Command([](CKorvelDevice& k) { k.StartDevice(); })
                                  << Hex("05002a0000"
                                         "0500280000"
                                         "050080008d"
                                         "0500180001");
    QTest::newRow("stop device") << Command([](CKorvelDevice& k) { k.StopDevice(); })
                                 << Hex("0500180000");
    QTest::newRow("request status")
        << Command([](CKorvelDevice& k) { k.RequestStatus(); }) << Hex("04200500");
    // The shortest message here: header 03 60 gives length 3 and type 3, and the argument 0
    // follows as the only payload byte.
    QTest::newRow("data ack") << Command([](CKorvelDevice& k) { k.SendDataAck(0); })
                              << Hex("036000");
    // Push-to-talk has no command of its own on the wire; audio sent in answer to received packets
    // is what makes the radio transmit.
    QTest::newRow("push-to-talk sends nothing")
        << Command([](CKorvelDevice& k) { k.SetPtt(1); }) << QByteArray();
}

void TestKorvelCommands::byteImages()
{
    QFETCH(Command, command);
    QFETCH(QByteArray, bytes);

    CapturePort port;
    CSoundCard card(nullptr);
    CKorvelDevice korvel(nullptr, &card);
    korvel.StartLink(&port);
    // Set up after StartLink, so the check for no output covers the command alone.
    DebugCapture debug;
    command(korvel);
    QCOMPARE(port.Written().toHex(), bytes.toHex());
    QVERIFY(debug.Lines().isEmpty());
}

// Before StartLink there is no port to write to. Commands are then dropped without a crash or a
// debug line.
void TestKorvelCommands::droppedWithoutPort()
{
    CSoundCard card(nullptr);
    CKorvelDevice korvel(nullptr, &card);
    DebugCapture debug;
    korvel.RequestInfo();
    korvel.SetFrequency(146000000);
    korvel.StartDevice();
    QVERIFY(debug.Lines().isEmpty());
}

// The device still holds its port here, but the port is closed. This case must be as quiet as
// having no port, unlike a write that fails on an open one.
void TestKorvelCommands::droppedOnClosedPort()
{
    CapturePort port;
    CSoundCard card(nullptr);
    CKorvelDevice korvel(nullptr, &card);
    korvel.StartLink(&port);
    port.close();
    DebugCapture debug;
    korvel.StartDevice();
    QVERIFY(port.Written().isEmpty());
    QVERIFY(debug.Lines().isEmpty());
}

void TestKorvelCommands::failedWriteReported()
{
    CapturePort port;
    CSoundCard card(nullptr);
    CKorvelDevice korvel(nullptr, &card);
    port.FailWrites();
    korvel.StartLink(&port);
    DebugCapture debug;
    korvel.SetSquelch(-110);
    // The whole list is compared, so a single failed write must give exactly one line, with these
    // very spaces.
    QCOMPARE(debug.Lines(), QStringList{"uart write error  -1 "});
}

// A frequency from the GUI thread and acknowledgements from another thread:
// every message on the wire must be one of the two, whole.
void TestKorvelCommands::concurrentSendersNeverInterleave()
{
    CapturePort port;
    CSoundCard card(nullptr);
    CKorvelDevice korvel(nullptr, &card);
    korvel.StartLink(&port);
    const int rounds = 2000;
    // Both threads write through the same device and port, so a message that was put out in
    // several unguarded writes could be split by the other thread's.
    std::thread acks([&] {
        for (int i = 0; i < rounds; ++i)
            korvel.SendDataAck(0);
    });
    for (int i = 0; i < rounds; ++i)
        korvel.SetFrequency(146512500);
    // The record is complete, and may be read without a race, only after the other thread has
    // ended.
    acks.join();

    const QByteArray wire = port.Written();
    const QByteArray frequency = Hex("08002002749abb08");
    const QByteArray ack = Hex("036000");
    int frequencies = 0;
    int acknowledgements = 0;
    // Walks the record message by message. The 8-byte frequency command is tried first, and what
    // is not one must be an acknowledgement; a torn message fails the comparison, which leaves the
    // test, so the walk cannot get stuck.
    for (int at = 0; at < wire.size();) {
        if (wire.mid(at, frequency.size()) == frequency) {
            ++frequencies;
            at += frequency.size();
        } else {
            QCOMPARE(wire.mid(at, ack.size()).toHex(), ack.toHex());
            ++acknowledgements;
            at += ack.size();
        }
    }
    // The totals show that nothing was lost either: 2000 of each kind, 22000 bytes together.
    QCOMPARE(frequencies, rounds);
    QCOMPARE(acknowledgements, rounds);
}

// Starting merely asks. The state stays Off until the device's own run state report arrives, so
// nothing is signalled here.
void TestKorvelCommands::startDeviceLeavesState()
{
    CSoundCard card(nullptr);
    CKorvelDevice korvel(nullptr, &card);
    QSignalSpy states(&korvel, &CKorvelDevice::StateChanged);
    korvel.StartDevice();
    QCOMPARE(korvel.CurrentState(), char(CKorvelDevice::Off));
    QCOMPARE(states.count(), 0);
}

// Start pressed again while the device streams: StartDevice resets the
// packet count on the GUI thread while the dispatch thread counts packets.
void TestKorvelCommands::startDeviceWhilePacketsCount()
{
    CapturePort port;
    CSoundCard card(nullptr);
    CKorvelDevice korvel(nullptr, &card);
    korvel.StartLink(&port);
    // No run state report was fed in, so the device stays Off and audio packets are counted but
    // not answered with audio. The record then holds nothing but start messages and
    // acknowledgements.
    CFrame packet;
    packet.Begin(CFrame::MsgAudioData);
    for (int k = 0; k < KorvelProtocol::PacketSamples; ++k)
        packet.AddWord(0);
    const int packets = 3000;
    std::thread dispatch([&] {
        for (int i = 0; i < packets; ++i)
            korvel.ProcessFrame(&packet);
    });
    for (int i = 0; i < 300; ++i)
        korvel.StartDevice();
    dispatch.join();

    const QByteArray wire = port.Written();
    const QByteArray ack = Hex("036000");
    int sets = 0;
    int acknowledgements = 0;
    for (int at = 0; at < wire.size();) {
        // The first byte tells the kinds apart: an acknowledgement starts with 03, and the
        // messages of StartDevice with 05 00, each 5 bytes long.
        if (wire.mid(at, ack.size()) == ack) {
            ++acknowledgements;
            at += ack.size();
        } else {
            QCOMPARE(wire.mid(at, 2).toHex(), Hex("0500").toHex());
            ++sets;
            at += 5;
        }
    }
    QCOMPARE(sets, 4 * 300);
    // An upper bound only, since a reset can postpone an acknowledgement but not add one: 3000
    // packets at one per 51 give at most 58.
    QVERIFY(acknowledgements <= packets / CKorvelDevice::AckInterval);
}

// Stopping differs from starting: the state turns Off at once, without waiting for a reply and
// without StateChanged. The device is first brought to Idle, so that there is a change to see.
void TestKorvelCommands::stopDeviceSetsOffSilently()
{
    CSoundCard card(nullptr);
    CKorvelDevice korvel(nullptr, &card);
    CFrame running;
    running.Begin(CFrame::MsgSetItem);
    running.AddWord(CKorvelDevice::ItemRunState);
    running.AddByte(1);
    korvel.ProcessFrame(&running);
    QCOMPARE(korvel.CurrentState(), char(CKorvelDevice::Idle));

    // Created after the report above, whose own change to Idle must not be counted.
    QSignalSpy states(&korvel, &CKorvelDevice::StateChanged);
    korvel.StopDevice();
    QCOMPARE(korvel.CurrentState(), char(CKorvelDevice::Off));
    QCOMPARE(states.count(), 0);
}

// Rows give the state to set up, the button action, and what must come of it. The numbers under
// "emitted" are states passed to StateChanged: 0 Off, 1 Idle, 2 Receiving, 3 for a granted press.
void TestKorvelCommands::ptt_data()
{
    QTest::addColumn<int>("source");
    QTest::addColumn<int>("runState");
    QTest::addColumn<int>("squelch");
    QTest::addColumn<int>("remote");
    QTest::addColumn<int>("on");
    QTest::addColumn<int>("granted");
    QTest::addColumn<QList<int>>("emitted");

    // runState -1 leaves the interface Off; squelch 1 makes it Receiving. A
    // press not granted shows the state the radio is in. The network's
    // push-to-talk keeps the operator's rules.
    const int op = CPacketRouter::PttOperator;
    const int net = CPacketRouter::PttNetwork;
    QTest::newRow("idle press") << op << 1 << 0 << 0 << 1 << 1 << QList<int>{3};
    QTest::newRow("idle release") << op << 1 << 0 << 0 << 0 << 0 << QList<int>{1};
    QTest::newRow("off press") << op << -1 << 0 << 0 << 1 << 0 << QList<int>{0};
    QTest::newRow("receiving press") << op << 1 << 1 << 0 << 1 << 0 << QList<int>{2};
    // In remote mode the button is ignored altogether, so not even the present state is signalled.
    QTest::newRow("remote press") << op << 1 << 0 << 2 << 1 << 0 << QList<int>{};
    QTest::newRow("remote release") << op << 1 << 0 << 2 << 0 << 0 << QList<int>{};
    QTest::newRow("network idle") << net << 1 << 0 << 0 << 1 << 1 << QList<int>{3};
    QTest::newRow("network off") << net << -1 << 0 << 0 << 1 << 0 << QList<int>{0};
    QTest::newRow("network receiving") << net << 1 << 1 << 0 << 1 << 0 << QList<int>{2};
    QTest::newRow("network remote") << net << 1 << 0 << 2 << 1 << 0 << QList<int>{};
}

// Builds the wanted state from device reports, presses or releases, and checks three results:
// whether it was granted, what was signalled, and that CurrentState() did not move.
void TestKorvelCommands::ptt()
{
    QFETCH(int, source);
    QFETCH(int, runState);
    QFETCH(int, squelch);
    QFETCH(int, remote);
    QFETCH(int, on);
    QFETCH(int, granted);
    QFETCH(QList<int>, emitted);

    CSoundCard card(nullptr);
    CKorvelDevice korvel(nullptr, &card);
    // The run state comes first, since a squelch report needs a running device to make it
    // Receiving. With -1 both reports are left out and the device stays Off.
    if (runState >= 0) {
        CFrame reply;
        reply.Begin(CFrame::MsgSetItem);
        reply.AddWord(CKorvelDevice::ItemRunState);
        reply.AddByte(quint8(runState));
        korvel.ProcessFrame(&reply);
        CFrame rssi;
        rssi.Begin(CFrame::MsgRequestItem);
        rssi.AddWord(CKorvelDevice::ItemRssi);
        rssi.AddByte(quint8(-75));
        rssi.AddByte(quint8(squelch));
        korvel.ProcessFrame(&rssi);
    }
    const char before = korvel.CurrentState();
    // Done before the spy exists, so signals from switching the mode would not be mixed with those
    // of the button.
    korvel.SetRemote(remote != 0);
    QSignalSpy states(&korvel, &CKorvelDevice::StateChanged);
    korvel.SetPtt(on, CPacketRouter::PttSource(source));
    QCOMPARE(korvel.PttGranted(), granted);
    // The signal carries the state as a char; it is widened to int so that it compares with the
    // table as a number.
    QList<int> seen;
    for (const QList<QVariant>& signal : qAsConst(states))
        seen << signal.at(0).value<char>();
    QCOMPARE(seen, emitted);
    // A granted press is signalled as 3, yet the stored state stays what it was, Idle in those
    // rows.
    QCOMPARE(korvel.CurrentState(), before);
}

QTEST_GUILESS_MAIN(TestKorvelCommands)
#include "tst_korvelcommands.moc"

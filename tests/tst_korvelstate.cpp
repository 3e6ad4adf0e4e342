/*
 * Checks how CKorvelDevice turns raw device messages into its run state, its device info and its
 * signals. The table tests take hex rows, build a new sound card and interface for each row, bring
 * the interface into a starting state where one is needed, then hand it one CFrame directly
 * through ProcessFrame. Signals are noted as short strings, so a row can compare what was emitted
 * and in which order. The last test sends similar bytes through a pseudo-terminal instead, where
 * they must first be cut into messages and the signals cross from another thread.
 */
#include "DebugCapture.h"
#include "DeviceFixture.h"
#include "audio/CSoundCard.h"
#include "device/CKorvelDevice.h"

#include "link/CSerialPort.h"

#include <QSignalSpy>
#include <QTest>

namespace {
// Copies the bytes to the start of a record, header included, without a bounds check: the caller
// must pass no more than CFrame::BufSize bytes. Whatever follows them in Buf is not set here, so a
// test that depends on it must fill it.
CFrame Message(const QByteArray& bytes)
{
    CFrame msg;
    std::copy(bytes.begin(), bytes.end(), msg.Buf);
    return msg;
}
} // namespace

// Replies and reports from the device, fed straight to the interface.
class TestKorvelState : public QObject
{
    Q_OBJECT

private slots:
    void construction();
    void stateTable_data();
    void stateTable();
    void deviceInfo_data();
    void deviceInfo();
    void malformedMessagesStayInside_data();
    void malformedMessagesStayInside();
    void throughTheLink();

private:
    QStringList Feed(CKorvelDevice& korvel, const QByteArray& bytes);
};

// What the interface emitted while handling the message, in order.
QStringList TestKorvelState::Feed(CKorvelDevice& korvel, const QByteArray& bytes)
{
    // The lambdas below hold this local by reference. With sender and receiver on one thread the
    // connections are direct, so the list is complete when ProcessFrame returns.
    QStringList seen;
    connect(&korvel, &CKorvelDevice::NewStatus, this,
            [&](quint8 s) { seen << QStringLiteral("status %1").arg(s); });
    connect(&korvel, &CKorvelDevice::NewInfoData, this, [&] { seen << "info"; });
    connect(&korvel, &CKorvelDevice::NewRssi, this,
            [&](int r) { seen << QStringLiteral("rssi %1").arg(r); });
    // The character is noted as a number, so that a zero character still shows in the list.
    connect(&korvel, &CKorvelDevice::NewDTMF, this,
            [&](char c) { seen << QStringLiteral("dtmf %1").arg(int(c)); });
    connect(&korvel, &CKorvelDevice::StateChanged, this,
            [&](char s) { seen << QStringLiteral("state %1").arg(int(s)); });
    CFrame msg = Message(bytes);
    korvel.ProcessFrame(&msg);
    // Must come before the return: a later signal would otherwise write to a list that is gone,
    // and a second Feed would leave two sets of connections. It drops every connection from korvel
    // to this object, including any the caller made beforehand.
    disconnect(&korvel, nullptr, this, nullptr);
    return seen;
}

void TestKorvelState::construction()
{
    // Declared before the interface that gets its address, so it is destroyed after it.
    CSoundCard card(nullptr);
    CKorvelDevice korvel(nullptr, &card);
    QCOMPARE(int(korvel.CurrentState()), 0);
}

// `before`: the messages that bring the interface into the state the row
// starts from (the receiving radio, a start reply, a transmission), and
// with `stop` a Stop after them. How the squelch is followed is
// CRadioState's own test; this is what the interface makes of each message.
void TestKorvelState::stateTable_data()
{
    QTest::addColumn<QByteArrayList>("before");
    QTest::addColumn<bool>("stop");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("stateAfter");
    QTest::addColumn<QStringList>("emitted");
    QTest::addColumn<QString>("debugLine");

    const auto hex = [](const char* text) { return QByteArray::fromHex(text); };
    const QByteArrayList fresh;
    // These lists keep hex text, which stateTable decodes; the `bytes` column is decoded here. A
    // message starts with a little-endian header, length in the low 13 bits and type in the top
    // three: 0500 is type 0 (a reply), length 5, and 0520 is 0x2005, type 1 (a report), length 5.
    // The item code follows, low byte first, then the value.
    const QByteArrayList started{"0500180001"};
    const QByteArrayList receiving{"0500180001", "06209000b501"};
    const QByteArrayList heardAgain{"0500180001", "06209000b501", "0520180100"};
    const QByteArrayList closed{"0500180001", "06209000b500"};
    const QByteArrayList transmitting{"0520180101"};
    QTest::newRow("reply stopped")
        << receiving << false << hex("0500180000") << 0 << QStringList{"state 0"} << QString();
    QTest::newRow("reply running, squelch 0")
        << fresh << false << hex("0500180001") << 1 << QStringList{"state 1"} << QString();
    // The squelch was open before the Stop, yet the start reply gives 1 and not 2: the old squelch
    // does not carry over into the new run.
    QTest::newRow("reply running, squelch 1")
        << receiving << true << hex("0500180001") << 1 << QStringList{"state 1"} << QString();
    QTest::newRow("report stopped")
        << heardAgain << false << hex("0520180000") << 0 << QStringList{"state 0"} << "Runstate ";
    // The same item as in the reply rows, but as a report: it keeps a receiving radio at 2,
    // signals the state again although it is unchanged, and writes a debug line.
    QTest::newRow("report running while receiving")
        << receiving << false << hex("0520180001") << 2 << QStringList{"state 2"} << "Runstate ";
    QTest::newRow("report transmitting")
        << heardAgain << false << hex("0520180101") << 3 << QStringList{"state 3"} << "Tx ";
    QTest::newRow("report receiving")
        << transmitting << false << hex("0520180100") << 1 << QStringList{"state 1"} << "Rx ";
    // An open squelch does not start a stopped radio; the strength is still signalled. Byte b5 is
    // 181, which as a signed byte is 181 - 256 = -75.
    QTest::newRow("rssi while off")
        << fresh << false << hex("06209000b501") << 0 << QStringList{"rssi -75"} << QString();
    QTest::newRow("rssi while transmitting") << transmitting << false << hex("06209000b501") << 3
                                             << QStringList{"rssi -75"} << QString();
    QTest::newRow("rssi same squelch")
        << receiving << false << hex("06209000b501") << 2 << QStringList{"rssi -75"} << QString();
    QTest::newRow("rssi opens squelch") << started << false << hex("06209000b501") << 2
                                        << QStringList{"rssi -75", "state 2"} << QString();
    QTest::newRow("rssi closes squelch") << receiving << false << hex("06209000b500") << 1
                                         << QStringList{"rssi -75", "state 1"} << QString();
    // The state is already 1, but the first squelch value after a start is signalled even when it
    // is closed.
    QTest::newRow("rssi first after running") << started << false << hex("06209000b500") << 1
                                              << QStringList{"rssi -75", "state 1"} << QString();
    // Going from squelch 0 to 2 signals state 1 again, whereas a repeated 1 in "rssi same squelch"
    // signals no state.
    QTest::newRow("squelch 2 counts as closed") << closed << false << hex("06209000b502") << 1
                                                << QStringList{"rssi -75", "state 1"} << QString();
    QTest::newRow("rssi bounds") << fresh << false << hex("062090008000") << 0
                                 << QStringList{"rssi -128"} << QString();
    QTest::newRow("status reply") << started << false << hex("050005002a") << 1
                                  << QStringList{"status 42"} << QString();
    QTest::newRow("dtmf report") << started << false << hex("0520060435") << 1
                                 << QStringList{"dtmf 53"} << "DTMF =  5 ";
    // A zero character is signalled like any other but writes no debug line.
    QTest::newRow("dtmf zero") << started << false << hex("0520060400") << 1
                               << QStringList{"dtmf 0"} << QString();
    // Item 0x0005 is the one "status reply" accepts as type 0; here it comes as type 1. The next
    // row does the reverse with the RSSI item.
    QTest::newRow("set item in report type ignored")
        << started << false << hex("0520050001") << 1 << QStringList{} << QString();
    QTest::newRow("rssi as reply ignored")
        << started << false << hex("06009000b501") << 1 << QStringList{} << QString();
    QTest::newRow("unknown item ignored")
        << started << false << hex("0520343401") << 1 << QStringList{} << QString();
    // The top three bits of these bytes give types 2, 3, 5, 6 and 7. The value is 0, so a message
    // wrongly taken for a run state would move the radio from 1 to 0 and show. The low five bits
    // belong to the length: 0x4505 has length 0x505, or 1285.
    for (const char* type : {"45", "65", "a5", "c5", "e5"})
        QTest::addRow("type bits %s ignored", type)
            << started << false << hex(QByteArray("05").append(type).append("180000")) << 1
            << QStringList{} << QString();
}

void TestKorvelState::stateTable()
{
    QFETCH(QByteArrayList, before);
    QFETCH(bool, stop);
    QFETCH(QByteArray, bytes);
    QFETCH(int, stateAfter);
    QFETCH(QStringList, emitted);
    QFETCH(QString, debugLine);

    CSoundCard card(nullptr);
    CKorvelDevice korvel(nullptr, &card);
    for (const QByteArray& message : before)
        Feed(korvel, QByteArray::fromHex(message));
    if (stop)
        korvel.StopDevice();
    // Created after the setup messages, so that the debug lines they cause are not counted.
    DebugCapture debug;
    QCOMPARE(Feed(korvel, bytes), emitted);
    QCOMPARE(int(korvel.CurrentState()), stateAfter);
    // An empty debugLine means that no line at all may be written, not that an empty one is
    // expected.
    QCOMPARE(debug.Lines(), debugLine.isEmpty() ? QStringList() : QStringList{debugLine});
}

void TestKorvelState::deviceInfo_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("name");
    QTest::addColumn<float>("boot");
    QTest::addColumn<float>("app");
    QTest::addColumn<QStringList>("emitted");

    const auto hex = [](const char* text) { return QByteArray::fromHex(text); };
    QTest::newRow("name") << hex("0800020041424300") << "ABC" << 0.0f << 0.0f << QStringList{};
    QTest::newRow("latin-1 name") << hex("06000200e900") << QString::fromLatin1("\xe9") << 0.0f
                                  << 0.0f << QStringList{};
    // After item 0x0004 comes a selector byte, then the version times 100, low byte first: 6600 is
    // 0x0066 = 102, giving 1.02. Selector 0 sets the boot version and emits nothing; 1, and also 7
    // below, set the app version and emit "info".
    QTest::newRow("boot version") << hex("07000400006600") << QString() << 1.02f << 0.0f
                                  << QStringList{};
    QTest::newRow("app version") << hex("07000400016600") << QString() << 0.0f << 1.02f
                                 << QStringList{"info"};
    QTest::newRow("selector 7") << hex("07000400076600") << QString() << 0.0f << 1.02f
                                << QStringList{"info"};
}

void TestKorvelState::deviceInfo()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, name);
    QFETCH(float, boot);
    QFETCH(float, app);
    QFETCH(QStringList, emitted);

    CSoundCard card(nullptr);
    CKorvelDevice korvel(nullptr, &card);
    QCOMPARE(Feed(korvel, bytes), emitted);
    const KorvelInfo info = korvel.Info();
    QCOMPARE(info.DeviceName, name);
    QCOMPARE(info.BootVersion, boot);
    QCOMPARE(info.AppVersion, app);
    QCOMPARE(int(korvel.CurrentState()), 0);
}

// Messages shorter than their item needs are ignored; the bytes beyond the
// message's end are poisoned so that a read past it would show.
void TestKorvelState::malformedMessagesStayInside_data()
{
    QTest::addColumn<QByteArray>("bytes");

    const auto hex = [](const char* text) { return QByteArray::fromHex(text); };
    QTest::newRow("header only") << hex("0200");
    QTest::newRow("length 1") << hex("0100ff");
    QTest::newRow("item code cut") << hex("030018");
    QTest::newRow("run state without value") << hex("04001800");
    QTest::newRow("rssi without squelch") << hex("05209000b5");
    QTest::newRow("rssi without strength") << hex("04209000");
    // The header says six bytes but five are given, so the sixth is the filler; even so the
    // version lacks its second byte.
    QTest::newRow("version cut") << hex("0600040001");
    // The length ends right after "ABC". The filler holds no zero either, so a search for the end
    // of the name must stop at the message's length.
    QTest::newRow("name without zero") << hex("07000200414243");
    QTest::newRow("dtmf without character") << hex("04200604");
    QTest::newRow("status without byte") << hex("04000500");
}

void TestKorvelState::malformedMessagesStayInside()
{
    QFETCH(QByteArray, bytes);

    CSoundCard card(nullptr);
    CKorvelDevice korvel(nullptr, &card);
    // Leaves the radio running with the squelch closed, state 1, so that a wrongly read open
    // squelch would show as state 2. Feed must run before the connects below, because it
    // disconnects everything from this object.
    for (const char* message : {"0500180001", "06209000b500"})
        Feed(korvel, QByteArray::fromHex(message));
    CFrame msg = Message(bytes);
    // The filler is 0x01 because it is a meaningful value: read as a missing run state it means
    // running, and as a missing squelch byte it means open. Zeros could pass for a closed squelch
    // or the end of a name.
    std::fill(msg.Buf + bytes.size(), msg.Buf + CFrame::BufSize, quint8(0x01));
    QStringList seen;
    connect(&korvel, &CKorvelDevice::StateChanged, this,
            [&](char s) { seen << QString::number(s); });
    connect(&korvel, &CKorvelDevice::NewInfoData, this, [&] { seen << "info"; });
    connect(&korvel, &CKorvelDevice::NewStatus, this, [&] { seen << "status"; });
    connect(&korvel, &CKorvelDevice::NewDTMF, this, [&] { seen << "dtmf"; });
    korvel.ProcessFrame(&msg);
    QCOMPARE(seen, QStringList());
    QCOMPARE(int(korvel.CurrentState()), 1);
    QCOMPARE(korvel.Info().DeviceName, QString());
}

// The device's replies and reports as they come over a real serial line:
// opened through the interface, handled on the dispatch thread and signalled
// to this one in order.
void TestKorvelState::throughTheLink()
{
    DeviceFixture line;
    CSoundCard card(nullptr);
    CKorvelDevice korvel(nullptr, &card);
    QStringList seen;
    // With `this` as context the lambdas run on the test's thread, so `seen` needs no lock;
    // signals from the dispatch thread wait until the event loop runs.
    connect(&korvel, &CKorvelDevice::NewInfoData, this, [&] { seen << "info"; });
    connect(&korvel, &CKorvelDevice::NewRssi, this,
            [&](int r) { seen << QStringLiteral("rssi %1").arg(r); });
    // Here the char goes to arg as a character, so 0x37 reads "dtmf 7", unlike the numbers Feed
    // notes.
    connect(&korvel, &CKorvelDevice::NewDTMF, this,
            [&](char c) { seen << QStringLiteral("dtmf %1").arg(c); });
    connect(&korvel, &CKorvelDevice::StateChanged, this,
            [&](char s) { seen << QStringLiteral("state %1").arg(int(s)); });
    DebugCapture debug;
    QVERIFY(line.Open(korvel));

    // Written seven bytes at a time with a short pause, so messages and reads do not line up: the
    // 14-byte name spans two chunks, and from the run state on, chunks hold the end of one message
    // and the start of the next.
    QVERIFY(line.Pty().Write(QByteArray::fromHex("0e000200446f6e676c6520310000"
                                                 "07000400006400"
                                                 "07000400016600"
                                                 "0500180001"
                                                 "06209000b501"
                                                 "06209000b401"
                                                 "06209000b500"
                                                 "0520180101"
                                                 "06209000b501"
                                                 "0520180100"
                                                 "06209000b500"
                                                 "0520060437"
                                                 "0520180000"),
                             7, 1));
    // The boot version adds no "info", so the single one comes from the app version. The -76
    // report brings no state because the squelch stays open, and the one during transmission
    // brings only its strength. After the return to receiving, the state is 1 and is signalled
    // again by the closed squelch.
    const QStringList expected{"info",     "state 1", "rssi -75", "state 2",  "rssi -76",
                               "rssi -75", "state 1", "state 3",  "rssi -75", "state 1",
                               "rssi -75", "state 1", "dtmf 7",   "state 0"};
    // Runs the event loop while it waits, which is what delivers the queued signals; a plain
    // compare would find the list still empty.
    QTRY_COMPARE(seen, expected);
    const KorvelInfo info = korvel.Info();
    QCOMPARE(info.DeviceName, QString("Dongle 1"));
    QCOMPARE(info.BootVersion, 1.0f);
    QCOMPARE(info.AppVersion, 1.02f);
    QCOMPARE(debug.Lines(), (QStringList{" Port Open ", "Tx ", "Rx ", "DTMF =  7 ", "Runstate "}));
}

// Gives the tests a QCoreApplication, and so an event loop, without needing a display.
QTEST_GUILESS_MAIN(TestKorvelState)
#include "tst_korvelstate.moc"

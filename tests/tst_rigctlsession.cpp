/*
 * Hands single command lines to a CRigctlSession and compares the bytes that come back, with no
 * socket in between. Each test builds its own TestRig, sets what the station reports or grants,
 * and gives it to the session. Execute() returns the whole answer, and the tests then look at the
 * rig as well wherever a command should have changed it or left it alone, since a right answer
 * would not prove that. DebugCapture collects the log lines for the test of refused push-to-talk.
 */
#include "DebugCapture.h"
#include "TestRig.h"
#include "protocol/KorvelProtocol.h"
#include "station/CRigctlSession.h"

#include <QtTest>

// The line protocol of Hamlib's rigctld, one command at a time, against a
// stand-in station: what each command answers in the default and the
// extended form, and what it changes.
class TestRigctlSession : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds a function ending in _data by its name, calls it first and then runs the test
    // of the same name once for each row it added.
    void replies_data();
    void replies();
    void setFrequencyChangesTheStation_data();
    void setFrequencyChangesTheStation();
    void squelchRoundTrip_data();
    void squelchRoundTrip();
    void pushToTalkAsksTheStation_data();
    void pushToTalkAsksTheStation();
    void oneLatchForEveryClient();
    void refusedPushToTalkIsExplained_data();
    void refusedPushToTalkIsExplained();
    void infoNamesTheDevice_data();
    void infoNamesTheDevice();
    void quitEndsTheSession();
    void dumpStateEndsWithDone();
    void dumpCapsAsRigctldPrintsIt();
};

// Lines are given without their line end. By default a reading command answers with bare values
// and a setting one with RPRT and a code; a leading + adds the command's name, labels and a
// closing RPRT. The rows expect -1 for a bad or missing argument, -4 for an unknown command and
// -11 for something known but not available. No row may change the station, because replies()
// checks that afterwards; commands that do have tests of their own.
void TestRigctlSession::replies_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("reply");

    QTest::newRow("get_freq") << QByteArray("f") << QByteArray("145000000\n");
    QTest::newRow("long get_freq") << QByteArray("\\get_freq") << QByteArray("145000000\n");
    QTest::newRow("extended get_freq")
        << QByteArray("+f") << QByteArray("get_freq:\nFrequency: 145000000\nRPRT 0\n");
    // With ; in place of + the extended answer comes on one line: ; stands between the parts and
    // only the last one ends with a line end.
    QTest::newRow("extended with ;")
        << QByteArray(";\\get_freq") << QByteArray("get_freq:;Frequency: 145000000;RPRT 0\n");
    QTest::newRow("get_mode") << QByteArray("m") << QByteArray("FM\n15000\n");
    QTest::newRow("extended get_mode")
        << QByteArray("+m") << QByteArray("get_mode:\nMode: FM\nPassband: 15000\nRPRT 0\n");
    // In Hamlib a passband of 0 asks for the normal width of the mode, so it is accepted like the
    // 15000 in the next row.
    QTest::newRow("set_mode FM") << QByteArray("M FM 0") << QByteArray("RPRT 0\n");
    QTest::newRow("extended set_mode")
        << QByteArray("+M FM 15000") << QByteArray("set_mode: FM 15000\nRPRT 0\n");
    QTest::newRow("set_mode USB refused") << QByteArray("M USB 2400") << QByteArray("RPRT -1\n");
    QTest::newRow("set_mode without mode") << QByteArray("M") << QByteArray("RPRT -1\n");
    QTest::newRow("get_vfo") << QByteArray("v") << QByteArray("VFOA\n");
    QTest::newRow("set_vfo VFOA") << QByteArray("V VFOA") << QByteArray("RPRT 0\n");
    QTest::newRow("set_vfo Main") << QByteArray("V Main") << QByteArray("RPRT 0\n");
    // As Hamlib answers for its backends that have one VFO.
    QTest::newRow("set_vfo VFOB not available") << QByteArray("V VFOB") << QByteArray("RPRT -11\n");
    QTest::newRow("set_vfo Sub not available") << QByteArray("V Sub") << QByteArray("RPRT -11\n");
    QTest::newRow("extended set_vfo VFOB")
        << QByteArray("+V VFOB") << QByteArray("set_vfo: VFOB\nRPRT -11\n");
    QTest::newRow("set_vfo not a VFO") << QByteArray("V VFOZ") << QByteArray("RPRT -1\n");
    QTest::newRow("vfo_info") << QByteArray("\\get_vfo_info VFOA")
                              << QByteArray("145000000\nFM\n15000\n0\n0\n");
    QTest::newRow("vfo_info currVFO")
        << QByteArray("\\get_vfo_info currVFO") << QByteArray("145000000\nFM\n15000\n0\n0\n");
    QTest::newRow("extended vfo_info")
        << QByteArray("+\\get_vfo_info VFOA")
        << QByteArray("get_vfo_info: VFOA\nFreq: 145000000\nMode: FM\nWidth: 15000\nSplit: "
                      "0\nSatMode: 0\nRPRT 0\n");
    QTest::newRow("vfo_info VFOB") << QByteArray("\\get_vfo_info VFOB") << QByteArray("RPRT -11\n");
    QTest::newRow("vfo_info without VFO")
        << QByteArray("\\get_vfo_info") << QByteArray("RPRT -1\n");
    QTest::newRow("get_info") << QByteArray("_") << QByteArray("KorvelFM, no device\n");
    QTest::newRow("long get_info")
        << QByteArray("\\get_info") << QByteArray("KorvelFM, no device\n");
    QTest::newRow("extended get_info")
        << QByteArray("+_") << QByteArray("get_info:\nInfo: KorvelFM, no device\nRPRT 0\n");
    QTest::newRow("split") << QByteArray("s") << QByteArray("0\nVFOA\n");
    QTest::newRow("chk_vfo") << QByteArray("\\chk_vfo") << QByteArray("0\n");
    // Unlike the extended get_powerstat below, this answer has neither the command's name ahead
    // nor RPRT at the end.
    QTest::newRow("extended chk_vfo") << QByteArray("+\\chk_vfo") << QByteArray("ChkVFO: 0\n");
    QTest::newRow("powerstat") << QByteArray("\\get_powerstat") << QByteArray("1\n");
    QTest::newRow("extended powerstat") << QByteArray("+\\get_powerstat")
                                        << QByteArray("get_powerstat:\nPower Status: 1\nRPRT 0\n");
    QTest::newRow("get_ptt") << QByteArray("t") << QByteArray("0\n");
    QTest::newRow("set_ptt without value") << QByteArray("T") << QByteArray("RPRT -1\n");
    // Hamlib's push-to-talk values run from 0 to 3, so 4 is a bad argument. It is turned down
    // without asking the station, as PttCalls has to stay 0.
    QTest::newRow("set_ptt 4") << QByteArray("T 4") << QByteArray("RPRT -1\n");
    QTest::newRow("set_ptt not a number") << QByteArray("T on") << QByteArray("RPRT -1\n");
    // replies() sets -120 dBm, and S9 lies at -93 dBm: -120 + 93 = -27.
    QTest::newRow("strength is dB over S9") << QByteArray("l STRENGTH") << QByteArray("-27\n");
    QTest::newRow("extended strength")
        << QByteArray("+l STRENGTH") << QByteArray("get_level: STRENGTH\n-27\nRPRT 0\n");
    // The squelch of -100 dBm as a share of the range from -128 to -50 dBm: 28 / 78 = 0.358974.
    QTest::newRow("squelch level") << QByteArray("l SQL") << QByteArray("0.358974\n");
    QTest::newRow("other level") << QByteArray("l AF") << QByteArray("RPRT -11\n");
    QTest::newRow("level without name") << QByteArray("l") << QByteArray("RPRT -1\n");
    QTest::newRow("strength is read-only")
        << QByteArray("L STRENGTH 1") << QByteArray("RPRT -11\n");
    QTest::newRow("squelch above 1") << QByteArray("L SQL 1.5") << QByteArray("RPRT -1\n");
    QTest::newRow("squelch not a number") << QByteArray("L SQL x") << QByteArray("RPRT -1\n");
    QTest::newRow("unknown short") << QByteArray("K") << QByteArray("RPRT -4\n");
    QTest::newRow("unknown long") << QByteArray("\\set_ant 1") << QByteArray("RPRT -4\n");
    QTest::newRow("extended unknown")
        << QByteArray("+\\set_ant 1") << QByteArray("\\set_ant 1:\nRPRT -4\n");
    // The length is passed because QByteArray would otherwise end the text at the zero byte. In
    // the echo that byte and the \x01 each turn into a question mark.
    QTest::newRow("extended echo without control bytes")
        << QByteArray("+\\set_a\0nt \x01", 12) << QByteArray("\\set_a?nt ?:\nRPRT -4\n");
    QTest::newRow("two letters") << QByteArray("ff") << QByteArray("RPRT -4\n");
    QTest::newRow("binary junk") << QByteArray("\x01\xff\x7f junk", 9) << QByteArray("RPRT -4\n");
    QTest::newRow("blank line") << QByteArray("  \r") << QByteArray();
    QTest::newRow("carriage return") << QByteArray("f\r") << QByteArray("145000000\n");
    QTest::newRow("frequency not a number") << QByteArray("F abc") << QByteArray("RPRT -1\n");
    QTest::newRow("frequency missing") << QByteArray("F") << QByteArray("RPRT -1\n");
    // One hertz outside each end of the range. The ends themselves are valid and appear in
    // setFrequencyChangesTheStation_data().
    QTest::newRow("frequency below") << QByteArray("F 143999999") << QByteArray("RPRT -1\n");
    QTest::newRow("frequency above") << QByteArray("F 450000001") << QByteArray("RPRT -1\n");
    // This is 145000000 + 4294967296, so cut down to 32 bits it would turn into a valid frequency.
    // The range has to be checked before the value becomes an int.
    QTest::newRow("frequency wraps int") << QByteArray("F 4439967296") << QByteArray("RPRT -1\n");
    // Qt converts both inf and nan to a double without an error, so the range check has to stop
    // them. Comparisons such as less or greater are false for nan, and a check that only asks
    // whether the value is too low or too high would let it pass.
    QTest::newRow("frequency inf") << QByteArray("F inf") << QByteArray("RPRT -1\n");
    QTest::newRow("frequency nan") << QByteArray("F nan") << QByteArray("RPRT -1\n");
}

void TestRigctlSession::replies()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, reply);
    TestRig rig;
    rig.RssiDbm = -120;
    rig.SquelchDbm = -100;
    CRigctlSession session(rig);
    QCOMPARE(session.Execute(line), reply);
    // Checked for each row alike: reading, a refusal or setting what is already set must leave
    // frequency, squelch and key untouched.
    QCOMPARE(rig.Hz, 145000000);
    QCOMPARE(rig.SquelchDbm, -100);
    QCOMPARE(rig.PttCalls, 0);
}

void TestRigctlSession::setFrequencyChangesTheStation_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("hz");

    QTest::newRow("integer") << QByteArray("F 145500000") << 145500000;
    // Hamlib's model 2, its network client, sends decimals, so the argument cannot be parsed as an
    // integer.
    QTest::newRow("as model 2 sends it") << QByteArray("F 433125000.000000") << 433125000;
    QTest::newRow("long name") << QByteArray("\\set_freq 144000000") << 144000000;
    QTest::newRow("top of the range") << QByteArray("F 450000000") << 450000000;
    QTest::newRow("extended") << QByteArray("+F 146512500") << 146512500;
}

void TestRigctlSession::setFrequencyChangesTheStation()
{
    QFETCH(QByteArray, line);
    QFETCH(int, hz);
    TestRig rig;
    CRigctlSession session(rig);
    const QByteArray reply = session.Execute(line);
    // Only the end is compared, because the extended row puts the command's name ahead of the
    // code.
    QVERIFY(reply.endsWith("RPRT 0\n"));
    QCOMPARE(rig.Hz, hz);
    QCOMPARE(session.Execute("f"), QByteArray::number(hz) + '\n');
}

void TestRigctlSession::squelchRoundTrip_data()
{
    QTest::addColumn<QByteArray>("level");
    QTest::addColumn<int>("dbm");

    // The level spreads over 78 dB in whole dB, upward from -128 dBm. 0.5 * 78 = 39 gives -89,
    // while 0.25 * 78 = 19.5 lies between two steps and lands on the upper one, -108.
    QTest::newRow("closed most") << QByteArray("0") << -128;
    QTest::newRow("open most") << QByteArray("1") << -50;
    QTest::newRow("middle") << QByteArray("0.5") << -89;
    QTest::newRow("as model 2 sends it") << QByteArray("0.250000") << -108;
}

void TestRigctlSession::squelchRoundTrip()
{
    QFETCH(QByteArray, level);
    QFETCH(int, dbm);
    TestRig rig;
    CRigctlSession session(rig);
    QCOMPARE(session.Execute("L SQL " + level), QByteArray("RPRT 0\n"));
    QCOMPARE(rig.SquelchDbm, dbm);
    const QByteArray back = session.Execute("l SQL");
    // Compared in dBm, since the level read back can differ from the one sent: 0.25 sets -108,
    // which reads as 0.256410. Converted back, 0.256410 * 78 = 19.99998 rounds to 20, and -128 +
    // 20 is -108 again, so the six decimals lose nothing.
    QCOMPARE(KorvelProtocol::MinSquelch +
                 qRound(back.trimmed().toDouble() *
                        (KorvelProtocol::MaxSquelch - KorvelProtocol::MinSquelch)),
             dbm);
}

void TestRigctlSession::pushToTalkAsksTheStation_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("grant");
    QTest::addColumn<QByteArray>("reply");

    QTest::newRow("granted") << QByteArray("T 1") << true << QByteArray("RPRT 0\n");
    // Keys just as 1 does, and t then answers 1, not the 2 that was sent.
    QTest::newRow("microphone push-to-talk") << QByteArray("T 2") << true << QByteArray("RPRT 0\n");
    QTest::newRow("refused") << QByteArray("T 1") << false << QByteArray("RPRT -9\n");
    QTest::newRow("extended refused")
        << QByteArray("+\\set_ptt 1") << false << QByteArray("set_ptt: 1\nRPRT -9\n");
}

void TestRigctlSession::pushToTalkAsksTheStation()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, grant);
    QFETCH(QByteArray, reply);
    TestRig rig;
    rig.Grant = grant;
    CRigctlSession session(rig);
    QCOMPARE(session.Execute(line), reply);
    QCOMPARE(rig.Ptt, grant);
    QCOMPARE(session.Execute("t"), QByteArray(grant ? "1\n" : "0\n"));
    // Also runs in the refused rows, where nothing is keyed: unkeying succeeds without Grant and
    // without a key to end.
    QCOMPARE(session.Execute("T 0"), QByteArray("RPRT 0\n"));
    QVERIFY(!rig.Ptt);
}

// The key is the station's, not the client's: it outlives the client that
// keyed, and any client's "T 0" ends it.
void TestRigctlSession::oneLatchForEveryClient()
{
    TestRig rig;
    {
        // The inner block destroys this session before the key is looked at, so a session that
        // unkeyed in its destructor would fail the test.
        CRigctlSession keyer(rig);
        QCOMPARE(keyer.Execute("T 1"), QByteArray("RPRT 0\n"));
    }
    QVERIFY(rig.Ptt);
    CRigctlSession other(rig);
    QCOMPARE(other.Execute("t"), QByteArray("1\n"));
    QCOMPARE(other.Execute("T 0"), QByteArray("RPRT 0\n"));
    QVERIFY(!rig.Ptt);
}

void TestRigctlSession::refusedPushToTalkIsExplained_data()
{
    QTest::addColumn<bool>("remote");
    QTest::addColumn<bool>("running");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("why");

    // State 0 appears with two reasons: "stopped" when the station is not running and "off" when
    // it is. Running therefore has to be looked at before the radio's state.
    QTest::newRow("remote") << true << true << 1 << "Remote serves the channel";
    QTest::newRow("stopped") << false << false << 0 << "the station is stopped";
    QTest::newRow("receiving") << false << true << 2 << "the radio is receiving";
    QTest::newRow("transmitting") << false << true << 3 << "the radio is transmitting";
    QTest::newRow("not yet on") << false << true << 0 << "the radio is off";
}

void TestRigctlSession::refusedPushToTalkIsExplained()
{
    QFETCH(bool, remote);
    QFETCH(bool, running);
    QFETCH(int, state);
    QFETCH(QString, why);
    TestRig rig;
    rig.Grant = false;
    rig.RemoteOn = remote;
    rig.Running = running;
    rig.RadioState = char(state);
    CRigctlSession session(rig);
    DebugCapture log(QtInfoMsg);
    QCOMPARE(session.Execute("T 1"), QByteArray("RPRT -9\n"));
    // The whole list is compared, so the refusal has to log this line and no other message. The "T
    // 0" that follows is no refusal and must not add one.
    QCOMPARE(log.Lines(), QStringList{"rigctl push-to-talk refused: " + why});
    QCOMPARE(session.Execute("T 0"), QByteArray("RPRT 0\n"));
    QCOMPARE(log.Lines().size(), 1);
}

void TestRigctlSession::infoNamesTheDevice_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("reply");

    QTest::newRow("as the device tells it")
        << "Korvel Dongle" << QByteArray("KorvelFM, Korvel Dongle App 1.25 Boot 1.00\n");
    // A line end kept inside the name would put "RPRT 0" on a line of its own, where a client
    // takes it for the end of the answer. It becomes a space here, and the other control bytes and
    // the space at the end are dropped.
    QTest::newRow("line ends and controls dropped")
        << "Korvel\nRPRT 0\r\x01 " << QByteArray("KorvelFM, Korvel RPRT 0 App 1.25 Boot 1.00\n");
    // A name with nothing left to print counts as no device, and the versions are then left out
    // too.
    QTest::newRow("nothing printable") << "\n\x02" << QByteArray("KorvelFM, no device\n");
}

void TestRigctlSession::infoNamesTheDevice()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, reply);
    TestRig rig;
    // The boot version comes before the app version here, while the answer prints them the other
    // way round, each with two decimals.
    rig.DeviceInfo = KorvelInfo{name, 1.0f, 1.25f};
    CRigctlSession session(rig);
    QCOMPARE(session.Execute("_"), reply);
}

void TestRigctlSession::quitEndsTheSession()
{
    TestRig rig;
    CRigctlSession session(rig);
    QVERIFY(!session.QuitRequested());
    // The command still gets its answer. The session only raises a flag, which its owner has to
    // look at after Execute().
    QCOMPARE(session.Execute("q"), QByteArray("RPRT 0\n"));
    QVERIFY(session.QuitRequested());
}

void TestRigctlSession::dumpStateEndsWithDone()
{
    TestRig rig;
    CRigctlSession session(rig);
    const QByteArray state = session.Execute("\\dump_state");
    QVERIFY(state.startsWith("1\n2\n0\n144000000.000000 450000000.000000 0x20 "));
    QVERIFY(state.endsWith("\ndone\n"));
    const QByteArray extended = session.Execute("+\\dump_state");
    // By default the text ends with "done" and has no RPRT line; the extended form sets the same
    // text between the command's name and "RPRT 0".
    QCOMPARE(extended, "dump_state:\n" + state + "RPRT 0\n");
}

// Printed text ending with "RPRT 0" in both forms, as rigctld ends it.
void TestRigctlSession::dumpCapsAsRigctldPrintsIt()
{
    TestRig rig;
    CRigctlSession session(rig);
    const QByteArray caps = session.Execute("\\dump_caps");
    QVERIFY(caps.startsWith("Caps dump for model: 2\nModel name:\tKorvelFM\n"));
    QVERIFY(caps.contains("\n\t144000000 Hz - 450000000 Hz\n"));
    QVERIFY(caps.contains("\nMode list: FM \n"));
    QVERIFY(caps.endsWith("\nOverall backend warnings: 0\nRPRT 0\n"));
    QCOMPARE(session.Execute("1"), caps);
    // The default text already ends with "RPRT 0", so the extended form only puts the name ahead;
    // a second RPRT line would break this comparison.
    QCOMPARE(session.Execute("+\\dump_caps"), "dump_caps:\n" + caps);
}

QTEST_GUILESS_MAIN(TestRigctlSession)
#include "tst_rigctlsession.moc"

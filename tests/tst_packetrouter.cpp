/*
 * Feeds CPacketRouter packets and device states by hand, so the tests need no radio and no clock:
 * one call of Route stands for one packet's time. The answers test asks SetPtt alone, from a table
 * of presses and releases. The link tests share LinkRig, which puts voice into a CLinkAudio and
 * then steps the router, watching whether a packet is sent, what its first sample is and whether
 * the link holds the key. In these tests durations are numbers of steps, so an extra step changes
 * what a later count returns.
 */
#include "device/CPacketRouter.h"

#include "audio/CSoundCard.h"
#include "mumble/CLinkAudio.h"
#include "remote/CRemoteHandler.h"

#include <QTest>

namespace {
constexpr char Idle = KorvelProtocol::Idle;
constexpr char Receiving = KorvelProtocol::Receiving;
constexpr int PacketSamples = CAudioPacket::Samples;
constexpr int PacketsPerSecond = KorvelProtocol::PacketsPerSecond;
// Packets that find the voice waiting and leave it so.
constexpr int WaitPackets = CLinkAudio::WaitSamples / PacketSamples - 1;

// One packet through the router with a link: whether it is sent, and with
// what first sample.
struct LinkRig
{
    // The router is given the link's address once, in the constructor, and not with each packet,
    // so Link has to stay in place while packets are routed.
    CPacketRouter Router;
    CRemoteHandler Remote;
    CSoundCard Card{nullptr};
    CLinkAudio Link;

    LinkRig()
    {
        Router.SetVoiceLink(&Link);
        Link.SetActive(true);
    }
    // The channel's voice: a constant level, easy to tell from silence.
    void Voice(int packets, qint16 level = 1000)
    {
        const QVector<qint16> samples(packets * PacketSamples, level);
        Link.PutVoice(samples.constData(), samples.size());
    }
    bool Step(char state, qint16* first = nullptr)
    {
        CAudioPacket packet;
        // The packet starts as silence, standing for the microphone. A first sample of 1000 after
        // Route can therefore come from Voice() alone, as the router writes the voice into the
        // packet in place.
        std::fill(std::begin(packet.Pcm), std::end(packet.Pcm), qint16(0));
        const bool sent = Router.Route(&packet, state, &Remote, &Card) == PacketAction::Send;
        if (first)
            *first = packet.Pcm[0];
        return sent;
    }
    // The first voice's wait passes without a packet sent.
    bool Wait(char state)
    {
        // Stops one packet short of the full wait, so the caller's next Step is the one expected
        // to key the transmitter and carry voice. A packet sent early, or a key taken early, fails
        // the wait.
        for (int k = 0; k < WaitPackets; ++k)
            if (Step(state) || Router.PttHeldBy(CPacketRouter::PttLink))
                return false;
        return true;
    }
    // Packets sent in a row from now, up to `most`.
    int SentRun(char state, int most)
    {
        int sent = 0;
        // The limit is tested first, so reaching `most` uses no further packet. A run that ends by
        // refusal has used one packet more than it returns.
        while (sent < most && Step(state))
            ++sent;
        return sent;
    }
};
} // namespace

// The push-to-talk rule, asked directly: what a press or release of each
// source is answered with, from a given start.
class TestPacketRouter : public QObject
{
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
    void linkKeysOnlyAnIdleRadio_data();
    void linkKeysOnlyAnIdleRadio();
    void linkHoldsItsTail();
    void linkBridgesBurstyArrivals_data();
    void linkBridgesBurstyArrivals();
    void linkWaitsForRemotesAnswer();
    void linkTimedOutWaitsForTheTalkerToFinish();
};

void TestPacketRouter::answers_data()
{
    // The held columns are bit masks of PttSource, so op + net means both. The enums and states
    // travel as int and are cast back in answers().
    QTest::addColumn<int>("heldBefore");
    QTest::addColumn<int>("source");
    QTest::addColumn<bool>("on");
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("remote");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<bool>("asAsked");
    QTest::addColumn<int>("heldAfter");
    QTest::addColumn<int>("why");

    const int op = CPacketRouter::PttOperator;
    const int net = CPacketRouter::PttNetwork;
    const int idle = KorvelProtocol::Idle;
    const int transmitting = KorvelProtocol::Transmitting;
    const int receiving = KorvelProtocol::Receiving;
    const int granted = int(CPacketRouter::Refusal::None);
    const int notIdle = int(CPacketRouter::Refusal::NotIdle);
    const int remote = int(CPacketRouter::Refusal::Remote);
    QTest::newRow("press from idle")
        << 0 << op << true << idle << false << true << true << op << granted;
    QTest::newRow("press while receiving")
        << 0 << op << true << receiving << false << true << false << 0 << notIdle;
    // The device transmits but no source holds the key, so the press is refused. The next row has
    // the same state with the operator holding, and there the network may join.
    QTest::newRow("network press while transmitting")
        << 0 << net << true << transmitting << false << true << false << 0 << notIdle;
    QTest::newRow("network joins the operator")
        << op << net << true << transmitting << false << true << true << op + net << granted;
    QTest::newRow("operator release leaves the network")
        << op + net << op << false << idle << false << true << true << net << granted;
    // Releasing what isn't held still counts as done as asked. This row and the next differ in the
    // source, and with it in Shown: false for the network, true for the operator.
    QTest::newRow("network release with nothing latched")
        << 0 << net << false << idle << false << false << true << 0 << granted;
    QTest::newRow("operator release with nothing held")
        << 0 << op << false << idle << false << true << true << 0 << granted;
    QTest::newRow("remote refuses a press")
        << 0 << net << true << idle << true << false << false << 0 << remote;
    // The operator lets go, yet the network's key must go too: under Remote nothing stays held.
    QTest::newRow("remote ends every key")
        << op + net << op << false << idle << true << false << true << 0 << granted;
}

void TestPacketRouter::answers()
{
    QFETCH(int, heldBefore);
    QFETCH(int, source);
    QFETCH(bool, on);
    QFETCH(int, state);
    QFETCH(bool, remote);
    QFETCH(bool, shown);
    QFETCH(bool, asAsked);
    QFETCH(int, heldAfter);
    QFETCH(int, why);

    CPacketRouter router;
    // The starting position is built with real presses from idle. Each must be granted, or the
    // case would not start from the keys it names.
    for (const CPacketRouter::PttSource held :
         {CPacketRouter::PttOperator, CPacketRouter::PttNetwork})
        if ((heldBefore & held) != 0)
            QVERIFY(router.SetPtt(true, held, KorvelProtocol::Idle, false).AsAsked);
    const CPacketRouter::PttAnswer answer =
        router.SetPtt(on, CPacketRouter::PttSource(source), char(state), remote);
    QCOMPARE(answer.Shown, shown);
    QCOMPARE(answer.AsAsked, asAsked);
    QCOMPARE(int(answer.Why), why);
    QCOMPARE(router.PttHeldBy(CPacketRouter::PttOperator),
             (heldAfter & CPacketRouter::PttOperator) != 0);
    QCOMPARE(router.PttHeldBy(CPacketRouter::PttNetwork),
             (heldAfter & CPacketRouter::PttNetwork) != 0);
    // The device still reports idle here, but a held key must already be shown as transmitting.
    QCOMPARE(router.ShownState(KorvelProtocol::Idle),
             heldAfter != 0 ? char(KorvelProtocol::Transmitting) : char(KorvelProtocol::Idle));
}

void TestPacketRouter::linkKeysOnlyAnIdleRadio_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("otherSource");
    QTest::addColumn<bool>("sendsVoice");

    QTest::newRow("idle") << int(Idle) << 0 << true;
    QTest::newRow("receiving: the voice waits") << int(Receiving) << 0 << false;
    QTest::newRow("the operator keys: the microphone goes")
        << int(Idle) << int(CPacketRouter::PttOperator) << false;
}

// Voice keys the transmitter only from idle, after its jitter buffer, and
// gives way to the operator's microphone.
void TestPacketRouter::linkKeysOnlyAnIdleRadio()
{
    QFETCH(int, state);
    QFETCH(int, otherSource);
    QFETCH(bool, sendsVoice);

    LinkRig rig;
    if (otherSource != 0)
        QVERIFY(
            rig.Router.SetPtt(true, CPacketRouter::PttSource(otherSource), Idle, false).AsAsked);
    rig.Voice(10);
    for (int k = 0; k < WaitPackets; ++k) {
        // With the operator keying, microphone packets do go out during the wait, so silence on
        // the air is demanded just of the rows without another source.
        QVERIFY(!rig.Step(char(state)) || otherSource != 0);
        QVERIFY(!rig.Router.PttHeldBy(CPacketRouter::PttLink));
    }
    qint16 first = 0;
    const bool sent = rig.Step(char(state), &first);
    // In the operator's row the link holds its key as well by now, but the packet carries the
    // microphone's zeros. That is why the voice is recognised by its level and not by the packet
    // being sent.
    QCOMPARE(rig.Router.PttHeldBy(CPacketRouter::PttLink), state == Idle);
    QCOMPARE(sent && first == 1000, sendsVoice);
}

// A talk spurt's pause shorter than the tail keeps the key down; the key
// goes once the tail has passed in silence.
void TestPacketRouter::linkHoldsItsTail()
{
    LinkRig rig;
    rig.Voice(5);
    const int tailPackets = CLinkAudio::TailSamples / PacketSamples;
    QVERIFY(rig.Wait(Idle));
    QCOMPARE(rig.SentRun(Idle, 5), 5);
    // The voice is used up, and half the tail passes in silence with the key still down.
    QCOMPARE(rig.SentRun(Idle, tailPackets / 2), tailPackets / 2);
    rig.Voice(3);
    qint16 first = 0;
    // Voice that returns within the tail goes out at once, without a new wait.
    QVERIFY(rig.Step(Idle, &first));
    QCOMPARE(first, qint16(1000));
    rig.Link.EndVoice();
    // Two of the three packets are left, then a full tail follows: the half already spent before
    // the pause ended is not deducted. The limit of 100 has to be above this sum for the run to
    // end by itself.
    QCOMPARE(rig.SentRun(Idle, 100), 2 + tailPackets);
    QVERIFY(!rig.Router.PttGranted());
    rig.Voice(5);
    QVERIFY2(rig.Wait(Idle), "the next talk spurt waits again");
}

void TestPacketRouter::linkBridgesBurstyArrivals_data()
{
    // Both columns count packets of 20 ms, so 2 is 40 ms late and a burst of 3 is 60 ms.
    QTest::addColumn<int>("burst");
    QTest::addColumn<int>("late");

    QTest::newRow("a packet at a time") << 1 << 0;
    QTest::newRow("a packet at a time, every other 40 ms late") << 1 << 2;
    QTest::newRow("a station's writes") << CLinkAudio::SendSamples / PacketSamples << 0;
    QTest::newRow("a station's writes, every other 40 ms late")
        << CLinkAudio::SendSamples / PacketSamples << 2;
    QTest::newRow("a phone's 60 ms, every other 40 ms late") << 3 << 2;
}

// Voice that comes in bursts, some of them late, goes on the air without a
// gap, however large the burst.
void TestPacketRouter::linkBridgesBurstyArrivals()
{
    QFETCH(int, burst);
    QFETCH(int, late);

    LinkRig rig;
    // About two seconds of voice, rounded down to whole bursts: 100 packets in bursts of 3 make 33
    // bursts, or 99 packets.
    const int bursts = 2 * PacketsPerSecond / burst;
    QVector<int> arrivals;
    // Odd bursts are delayed. A burst of 3 that is 2 late arrives at ticks 0, 5, 6, 11; a burst of
    // 1 at 0, 3, 2, 5, which is out of order, so the loop below searches the whole list at each
    // tick.
    for (int k = 0; k < bursts; ++k)
        arrivals << k * burst + (k % 2 == 1 ? late : 0);
    QVector<bool> aired;
    // The extra second lets the buffered voice play out after the last arrival.
    for (int tick = 0; tick < arrivals.last() + PacketsPerSecond; ++tick) {
        for (int k = 0; k < bursts; ++k)
            if (arrivals.at(k) == tick)
                rig.Voice(burst);
        if (tick == arrivals.last())
            rig.Link.EndVoice();
        qint16 first = 0;
        if (rig.Step(Idle, &first))
            aired << (first == 1000);
    }
    // The span from the first voiced packet to the last must equal the number of voiced ones,
    // since a silent packet sent between them would lengthen it. With no voice at all the span
    // comes to 1 and fails as well.
    const int voiced = int(aired.lastIndexOf(true) - aired.indexOf(true)) + 1;
    QCOMPARE(voiced, bursts * burst);
    QCOMPARE(int(aired.count(true)), bursts * burst);
}

// In Remote the channel's voice waits until the parrot has answered.
void TestPacketRouter::linkWaitsForRemotesAnswer()
{
    LinkRig rig;
    rig.Remote.SetRemote(true);
    // Two seconds of reception give the parrot something to send back.
    for (int k = 0; k < 2 * PacketsPerSecond; ++k)
        rig.Step(Receiving);
    rig.Voice(10);
    rig.Link.EndVoice();
    qint16 first = 0;
    // This packet is the parrot's first, although voice is already queued; the count below
    // therefore starts at 1.
    QVERIFY(rig.Step(Idle, &first));
    QVERIFY(!rig.Router.PttHeldBy(CPacketRouter::PttLink));
    int parrot = 1;
    // The bound of ten seconds keeps a parrot that never finishes from hanging the test.
    while (rig.Remote.IsBusy() && parrot < 10 * PacketsPerSecond) {
        rig.Step(KorvelProtocol::Transmitting);
        QVERIFY(!rig.Router.PttHeldBy(CPacketRouter::PttLink));
        ++parrot;
    }
    QVERIFY(parrot >= 2 * PacketsPerSecond);
    QVERIFY(rig.Step(Idle, &first));
    QVERIFY(rig.Router.PttHeldBy(CPacketRouter::PttLink));
    QCOMPARE(first, qint16(1000));
}

// The time-out cuts the voice; a talker who goes on is not sent again until
// they have finished, and the next talk spurt is a new transmission.
void TestPacketRouter::linkTimedOutWaitsForTheTalkerToFinish()
{
    LinkRig rig;
    rig.Router.SetTxTimeout(1);
    rig.Voice(3 * PacketsPerSecond);
    QVERIFY(rig.Wait(Idle));
    // The time-out is in seconds: of three seconds of voice one is sent, and the run ends by
    // refusal.
    QCOMPARE(rig.SentRun(Idle, 3 * PacketsPerSecond), PacketsPerSecond);
    for (int k = 0; k < PacketsPerSecond; ++k) {
        rig.Voice(1);
        QVERIFY(!rig.Step(Idle));
    }
    rig.Link.EndVoice();
    // The end of the voice is no reason to send either; it just lets the next talk spurt count as
    // new.
    QVERIFY(!rig.Step(Idle));
    rig.Voice(5);
    rig.Link.EndVoice();
    // This spurt has already ended when the first packet is asked for, and it goes out without the
    // usual wait. The exact count also shows that nothing left over from the cut voice is sent.
    QCOMPARE(rig.SentRun(Idle, 100), 5 + CLinkAudio::TailSamples / PacketSamples);
}

QTEST_GUILESS_MAIN(TestPacketRouter)
#include "tst_packetrouter.moc"

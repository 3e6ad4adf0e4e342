#include "device/CPacketRouter.h"

#include <QTest>

// The push-to-talk rule, asked directly: what a press or release of each
// source is answered with, from a given start.
class TestPacketRouter : public QObject
{
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
};

void TestPacketRouter::answers_data()
{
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
    QTest::newRow("network press while transmitting")
        << 0 << net << true << transmitting << false << true << false << 0 << notIdle;
    QTest::newRow("network joins the operator")
        << op << net << true << transmitting << false << true << true << op + net << granted;
    QTest::newRow("operator release leaves the network")
        << op + net << op << false << idle << false << true << true << net << granted;
    QTest::newRow("network release with nothing latched")
        << 0 << net << false << idle << false << false << true << 0 << granted;
    QTest::newRow("operator release with nothing held")
        << 0 << op << false << idle << false << true << true << 0 << granted;
    QTest::newRow("remote refuses a press")
        << 0 << net << true << idle << true << false << false << 0 << remote;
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
    QCOMPARE(router.ShownState(KorvelProtocol::Idle),
             heldAfter != 0 ? char(KorvelProtocol::Transmitting) : char(KorvelProtocol::Idle));
}

QTEST_GUILESS_MAIN(TestPacketRouter)
#include "tst_packetrouter.moc"

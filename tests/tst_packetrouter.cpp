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

    const int op = CPacketRouter::PttOperator;
    const int net = CPacketRouter::PttNetwork;
    const int idle = KorvelProtocol::Idle;
    const int transmitting = KorvelProtocol::Transmitting;
    const int receiving = KorvelProtocol::Receiving;
    QTest::newRow("press from idle") << 0 << op << true << idle << false << true << true << op;
    QTest::newRow("press while receiving")
        << 0 << op << true << receiving << false << true << false << 0;
    QTest::newRow("network joins the operator")
        << op << net << true << transmitting << false << true << true << op + net;
    QTest::newRow("operator release leaves the network")
        << op + net << op << false << idle << false << true << true << net;
    QTest::newRow("network release with nothing latched")
        << 0 << net << false << idle << false << false << true << 0;
    QTest::newRow("operator release with nothing held")
        << 0 << op << false << idle << false << true << true << 0;
    QTest::newRow("remote refuses a press")
        << 0 << net << true << idle << true << false << false << 0;
    QTest::newRow("remote ends every key")
        << op + net << op << false << idle << true << false << true << 0;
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

    CPacketRouter router;
    for (const CPacketRouter::PttSource held :
         {CPacketRouter::PttOperator, CPacketRouter::PttNetwork})
        if ((heldBefore & held) != 0)
            QVERIFY(router.SetPtt(true, held, KorvelProtocol::Idle, false).AsAsked);
    const CPacketRouter::PttAnswer answer =
        router.SetPtt(on, CPacketRouter::PttSource(source), char(state), remote);
    QCOMPARE(answer.Shown, shown);
    QCOMPARE(answer.AsAsked, asAsked);
    QCOMPARE(router.PttHeldBy(CPacketRouter::PttOperator),
             (heldAfter & CPacketRouter::PttOperator) != 0);
    QCOMPARE(router.PttHeldBy(CPacketRouter::PttNetwork),
             (heldAfter & CPacketRouter::PttNetwork) != 0);
    QCOMPARE(router.ShownState(KorvelProtocol::Idle),
             heldAfter != 0 ? char(KorvelProtocol::Transmitting) : char(KorvelProtocol::Idle));
}

QTEST_GUILESS_MAIN(TestPacketRouter)
#include "tst_packetrouter.moc"

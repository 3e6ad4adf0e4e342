/*
 * Runs short scripts of text steps against a fresh CRadioState and compares what it holds
 * afterwards with a table row. steps() splits each step into a word and a number, calls RunState,
 * TxState, SquelchReport or Set by the word, and counts the squelch reports that returned true.
 * The comparison comes after the last step, so a row checks the end of its sequence and the number
 * of changes, not the values in between.
 */
#include "device/CRadioState.h"

#include <QTest>

// The radio state that the device's reports lead to, and the squelch it
// follows: each row's steps run on a fresh state.
class TestRadioState : public QObject
{
    Q_OBJECT

private slots:
    void steps_data();
    void steps();
};

void TestRadioState::steps_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("squelchStatus");
    QTest::addColumn<int>("lastSquelch");
    QTest::addColumn<int>("changes");

    QTest::newRow("constructed") << QStringList{} << 0 << 0 << 1 << 0;
    QTest::newRow("off ignores squelch") << QStringList{"squelch 1"} << 0 << 0 << 1 << 0;
    QTest::newRow("start reply") << QStringList{"reply 1"} << 1 << 0 << 255 << 0;
    // The first over leaves squelch status 1, and going off keeps it. The second start then sets
    // the last squelch to 254, where it is 255 after status 0. Either way it differs from the kept
    // status, which is why a first report that repeats the status still tells, as a row below
    // shows for 0.
    QTest::newRow("start reply after an open squelch")
        << QStringList{"reply 1", "squelch 1", "off", "reply 1"} << 1 << 1 << 254 << 1;
    QTest::newRow("squelch opens") << QStringList{"reply 1", "squelch 1"} << 2 << 1 << 1 << 1;
    QTest::newRow("same squelch again")
        << QStringList{"reply 1", "squelch 1", "squelch 1"} << 2 << 1 << 1 << 1;
    QTest::newRow("squelch closes")
        << QStringList{"reply 1", "squelch 1", "squelch 0"} << 1 << 0 << 0 << 2;
    QTest::newRow("first report after a start tells")
        << QStringList{"reply 1", "squelch 0"} << 1 << 0 << 0 << 1;
    QTest::newRow("squelch 2 counts as closed")
        << QStringList{"reply 1", "squelch 0", "squelch 2"} << 1 << 2 << 2 << 2;
    QTest::newRow("run report keeps the state")
        << QStringList{"reply 1", "squelch 1", "report 1"} << 2 << 1 << 1 << 1;
    QTest::newRow("stopped") << QStringList{"reply 1", "squelch 1", "report 0"} << 0 << 0 << 255
                             << 1;
    QTest::newRow("transmitting ignores squelch")
        << QStringList{"tx 1", "squelch 1"} << 3 << 0 << 255 << 0;
    QTest::newRow("first report after a transmission tells")
        << QStringList{"reply 1", "tx 1", "tx 0", "squelch 0"} << 1 << 0 << 0 << 1;
}

void TestRadioState::steps()
{
    QFETCH(QStringList, steps);
    QFETCH(int, state);
    QFETCH(int, squelchStatus);
    QFETCH(int, lastSquelch);
    QFETCH(int, changes);

    CRadioState radio;
    int changed = 0;
    for (const QString& step : qAsConst(steps)) {
        const QString what = step.section(' ', 0, 0);
        // A step without a number, such as off, has an empty second section, which toUInt() turns
        // into 0.
        const quint8 value = quint8(step.section(' ', 1, 1).toUInt());
        if (what == "reply" || what == "report")
            radio.RunState(value, what == "reply");
        else if (what == "tx")
            radio.TxState(value);
        else if (what == "squelch")
            changed += radio.SquelchReport(value) ? 1 : 0;
        else
            radio.Set(KorvelProtocol::Off);
    }
    QCOMPARE(int(radio.State()), state);
    QCOMPARE(int(radio.SquelchStatus()), squelchStatus);
    QCOMPARE(int(radio.LastSquelch()), lastSquelch);
    QCOMPARE(changed, changes);
}

QTEST_GUILESS_MAIN(TestRadioState)
#include "tst_radiostate.moc"

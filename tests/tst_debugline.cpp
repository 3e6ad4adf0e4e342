/*
 * Checks the escaping of text bound for debug output at two levels: a table runs single strings
 * through CDebugLine::Printable, and one line streamed item by item is read back through
 * DebugCapture.
 */
#include "DebugCapture.h"
#include "platform/CDebugLine.h"

#include <QLoggingCategory>
#include <QTest>

Q_LOGGING_CATEGORY(lcTest, "korvel.test")

// Debug lines carry what the device and the air send; no control byte may
// reach the terminal that shows them.
class TestDebugLine : public QObject
{
    Q_OBJECT

private slots:
    void printable_data();
    void printable();
    void itemsEscaped();
};

void TestDebugLine::printable_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    QTest::newRow("plain") << "Korvel Dongle"
                           << "Korvel Dongle";
    QTest::newRow("bell") << QString("a\ab") << "a\\x07b";
    QTest::newRow("terminal escape") << QString("\x1b[2J") << "\\x1b[2J";
    QTest::newRow("zero byte") << QString(QChar(0)) << "\\x00";
    QTest::newRow("delete") << QString("\x7f") << "\\x7f";
    QTest::newRow("C1 control") << QString(QChar(0x9b)) << "\\x9b";
    QTest::newRow("newline") << QString("a\nb") << "a\\x0ab";
    // A backslash is doubled, so that typed text such as \x07 cannot be mistaken for an escaped
    // bell.
    QTest::newRow("backslash") << QString("a\\x07") << "a\\\\x07";
    QTest::newRow("right-to-left override") << QString(QChar(0x202e)) << "\\u202e";
    QTest::newRow("Latin-1 letter") << QString(QChar(0xe9)) << QString(QChar(0xe9));
}

void TestDebugLine::printable()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);

    QCOMPARE(CDebugLine::Printable(text), shown);
}

void TestDebugLine::itemsEscaped()
{
    DebugCapture debug;
    // The char comes out escaped but unquoted, the QString escaped inside quotes. A space follows
    // each item, so "DTMF " ends in two.
    CDebugLine(lcTest) << "DTMF " << '\x07' << "name " << QString("a\rb") << 5;
    QCOMPARE(debug.Lines(), QStringList{"DTMF  \\x07 name  \"a\\x0db\" 5 "});
}

QTEST_GUILESS_MAIN(TestDebugLine)
#include "tst_debugline.moc"

#include "app/CLogRepeatFilter.h"
#include "app/CLogger.h"

#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QtTest>
#include <thread>
#include <vector>

Q_LOGGING_CATEGORY(lcTest, "korvel.test")

// The log: time-stamped lines in the file, and repeats summarised. The
// filter is driven with given times; the handler with real ones, so its
// tests check what holds whatever the timing: no line is lost, every repeat
// is either written or counted in a summary.
class TestLogger : public QObject
{
    Q_OBJECT

private slots:
    void filter_data();
    void filter();
    void fileLinesCarryTimeAndCategory();
    void floodIsSummarisedAndCounted();
    void floodFromThreadsIsCounted();
    void unwritableFileIsRefused();

private:
    static QStringList ReadLog(const QString& path);
    static int Represented(const QStringList& lines, const QString& text);
};

void TestLogger::filter_data()
{
    QTest::addColumn<QString>("input"); // line@ms, ...
    QTest::addColumn<QStringList>("written");

    QTest::newRow("different lines") << "a@0,b@1,c@2" << QStringList{"a", "b", "c"};
    QTest::newRow("a repeat then another line")
        << "a@0,a@1,a@2,b@3" << QStringList{"a", "a ... repeated 2 times", "b"};
    QTest::newRow("flood summarised each second")
        << "a@0,a@10,a@999,a@1000,a@1500,a@2000,b@2001"
        << QStringList{"a", "a ... repeated 3 times", "a ... repeated 2 times", "b"};
    QTest::newRow("slow repeats are summarised one by one")
        << "a@0,a@5000,a@10000"
        << QStringList{"a", "a ... repeated 1 times", "a ... repeated 1 times"};
    QTest::newRow("pending summary at the end")
        << "a@0,a@1" << QStringList{"a", "a ... repeated 1 times"};
}

void TestLogger::filter()
{
    QFETCH(QString, input);
    QFETCH(QStringList, written);
    CLogRepeatFilter filter;
    QStringList out;
    QString last;
    for (const QString& item : input.split(',')) {
        const QString line = item.section('@', 0, 0);
        const CLogRepeatFilter::Verdict verdict =
            filter.Pass(line, item.section('@', 1).toLongLong());
        if (verdict.Repeats > 0)
            out << CLogRepeatFilter::Summary(last, verdict.Repeats);
        if (verdict.Write)
            out << (last = line);
    }
    if (const int repeats = filter.Flush())
        out << CLogRepeatFilter::Summary(last, repeats);
    QCOMPARE(out, written);
}

QStringList TestLogger::ReadLog(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

// How many messages these lines stand for: each copy of the text counts
// one, each summary of it its count.
int TestLogger::Represented(const QStringList& lines, const QString& text)
{
    const QRegularExpression summary(QRegularExpression::escape(text) +
                                     QStringLiteral(" \\.\\.\\. repeated (\\d+) times$"));
    int count = 0;
    for (const QString& line : lines) {
        const QRegularExpressionMatch match = summary.match(line);
        if (match.hasMatch())
            count += match.captured(1).toInt();
        else if (line.endsWith(text))
            ++count;
    }
    return count;
}

void TestLogger::fileLinesCarryTimeAndCategory()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("korvelfm.log");
    QString error;
    QVERIFY(CLogger::Install(path, &error));
    qDebug().noquote() << "uart write error  -1 ";
    qCWarning(lcTest) << "rigctl client refused";
    CLogger::Uninstall();
    const QStringList lines = ReadLog(path);
    QCOMPARE(lines.size(), 2);
    const QRegularExpression stamp(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} (debug|warning) "));
    for (const QString& line : lines)
        QVERIFY2(stamp.match(line).hasMatch(), qPrintable(line));
    // The debug line keeps its text to the last space.
    QVERIFY(lines.at(0).endsWith(" debug uart write error  -1 "));
    QVERIFY(lines.at(1).endsWith(" warning korvel.test: rigctl client refused"));
}

void TestLogger::floodIsSummarisedAndCounted()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("flood.log");
    QVERIFY(CLogger::Install(path, nullptr));
    const int flood = 20000;
    for (int i = 0; i < flood; ++i)
        qDebug().noquote() << "rxerror ";
    qDebug().noquote() << "done ";
    CLogger::Uninstall();
    const QStringList lines = ReadLog(path);
    qInfo() << flood << "lines logged as" << lines.size();
    QCOMPARE(Represented(lines, "rxerror "), flood);
    QVERIFY(lines.last().endsWith("done "));
    // At most one summary a second: far fewer lines than messages.
    QVERIFY(lines.size() < flood / 10);
}

void TestLogger::floodFromThreadsIsCounted()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("threads.log");
    QVERIFY(CLogger::Install(path, nullptr));
    const int threads = 4;
    const int each = 2000;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < each; ++i)
                qCDebug(lcTest).noquote() << QStringLiteral("writer %1").arg(t % 2);
        });
    for (std::thread& writer : writers)
        writer.join();
    CLogger::Uninstall();
    const QStringList lines = ReadLog(path);
    QCOMPARE(Represented(lines, "writer 0"), threads / 2 * each);
    QCOMPARE(Represented(lines, "writer 1"), threads / 2 * each);
}

void TestLogger::unwritableFileIsRefused()
{
    QTemporaryDir dir;
    QString error;
    QVERIFY(!CLogger::Install(dir.path(), &error));
    QVERIFY(!error.isEmpty());
}

QTEST_GUILESS_MAIN(TestLogger)
#include "tst_logger.moc"

#include "ScratchNodes.h"
#include "app/CLogRepeatFilter.h"
#include "app/CLogSink.h"
#include "app/CLogger.h"
#include "platform/CDebugLine.h"

#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

Q_LOGGING_CATEGORY(lcTest, "korvel.test")

namespace {

// Standard error as a pipe of the test's own while it exists, so that the
// test reads what the program would show, or stops reading.
class ErrorPipe
{
public:
    ErrorPipe()
    {
        int ends[2] = {-1, -1};
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return;
        Reader = ends[0];
        ::fcntl(Reader, F_SETFL, O_NONBLOCK);
        Saved = ::dup(STDERR_FILENO);
        ::dup2(ends[1], STDERR_FILENO);
        ::close(ends[1]);
    }
    ~ErrorPipe()
    {
        ::dup2(Saved, STDERR_FILENO);
        ::close(Saved);
        ::close(Reader);
    }
    bool IsValid() const { return Reader >= 0; }
    // Fills the pipe until it takes no more, as a reader that stopped.
    void Fill()
    {
        ::fcntl(STDERR_FILENO, F_SETFL, ::fcntl(STDERR_FILENO, F_GETFL) | O_NONBLOCK);
        const QByteArray junk(4096, 'x');
        while (::write(STDERR_FILENO, junk.constData(), size_t(junk.size())) > 0) {
        }
        ::fcntl(STDERR_FILENO, F_SETFL, ::fcntl(STDERR_FILENO, F_GETFL) & ~O_NONBLOCK);
        Read();
        Text.clear();
    }
    // Everything read so far, junk left out.
    QString Read()
    {
        char bytes[65536];
        ssize_t got = 0;
        while ((got = ::read(Reader, bytes, sizeof bytes)) > 0)
            Text += QString::fromLocal8Bit(bytes, int(got));
        Text.remove(QRegularExpression(QStringLiteral("x{64,}")));
        return Text;
    }

private:
    int Reader = -1;
    int Saved = -1;
    QString Text;
};

} // namespace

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
    void stalledReaderCostsLinesNotTime();
    void fullDiskIsReportedOnceAndAgainWhenLinesFlow();
    void lostCountSurvivesAFailedNotice();
    void reopenFollowsARename();
    void onlyARegularFileIsALog_data();
    void onlyARegularFileIsALog();

private:
    static QStringList ReadLog(const QString& path);
    static int Represented(const QStringList& lines, const QString& text);
    static int Lost(const QStringList& lines);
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

// The file and standard error have every line in one form: its UTC time,
// level and category.
void TestLogger::fileLinesCarryTimeAndCategory()
{
    ErrorPipe error;
    QVERIFY(error.IsValid());
    QTemporaryDir dir;
    const QString path = dir.filePath("korvelfm.log");
    QString why;
    QVERIFY(CLogger::Install(path, &why));
    qDebug().noquote() << "uart write error  -1 ";
    CDebugLine(lcTest) << "uart write error " << -1;
    qCWarning(lcTest) << "rigctl client refused";
    qCInfo(lcTest).noquote() << "state Idle";
    CLogger::Uninstall();
    const QStringList lines = ReadLog(path);
    QCOMPARE(lines.size(), 4);
    const QRegularExpression stamp(QStringLiteral(
        "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z (debug|warning|info) "));
    for (const QString& line : lines)
        QVERIFY2(stamp.match(line).hasMatch(), qPrintable(line));
    // The debug lines keep their text to the last space.
    QVERIFY(lines.at(0).endsWith(" debug uart write error  -1 "));
    QVERIFY(lines.at(1).endsWith(" debug korvel.test: uart write error  -1 "));
    QVERIFY(lines.at(2).endsWith(" warning korvel.test: rigctl client refused"));
    QVERIFY(lines.at(3).endsWith(" info korvel.test: state Idle"));
    const QStringList shown = error.Read().split('\n', Qt::SkipEmptyParts);
    QCOMPARE(shown.mid(0, 4), lines);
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
    // A flood beyond the queue is lost, but never silently.
    QCOMPARE(Represented(lines, "writer 0") + Represented(lines, "writer 1") + Lost(lines),
             threads * each);
}

// Standard error that nobody reads: saying something costs no wait, the
// file gets every line, and the terminal, once read again, is told how many
// it missed.
void TestLogger::stalledReaderCostsLinesNotTime()
{
    ErrorPipe error;
    QVERIFY(error.IsValid());
    error.Fill();
    QTemporaryDir dir;
    const QString path = dir.filePath("stalled.log");
    QVERIFY(CLogger::Install(path, nullptr));
    const int total = 20000;
    for (int i = 0; i < total; ++i)
        qCDebug(lcTest).noquote() << QStringLiteral("line %1 of a reader that stopped").arg(i);
    // Read again; once the reader has caught up, what is said reaches it (a
    // line said while the outbox is still full is lost and counted too).
    QTRY_VERIFY_WITH_TIMEOUT(error.Read().contains(QStringLiteral("log: ")), 10000);
    int said = 0;
    const auto sayAndRead = [&error, &said] {
        qCWarning(lcTest) << "reading again";
        ++said;
        return error.Read().contains(QStringLiteral("reading again"));
    };
    QTRY_VERIFY_WITH_TIMEOUT(sayAndRead(), 10000);
    CLogger::Uninstall();
    const QStringList file = ReadLog(path);
    const QStringList shown = error.Read().split('\n', Qt::SkipEmptyParts);
    const int shownLines = shown.filter(QStringLiteral("of a reader that stopped")).size();
    qInfo() << total << "lines said; standard error showed" << shownLines << "and counted"
            << Lost(shown) << "lost; the file counted" << Lost(file) << "lost";
    QVERIFY(Lost(shown) > 0);
    const auto heard = [](const QStringList& lines) {
        return lines.filter(QStringLiteral("of a reader that stopped")).size() +
               Represented(lines, QStringLiteral("reading again")) + Lost(lines);
    };
    QCOMPARE(heard(shown), total + said);
    QCOMPARE(heard(file), total + said);
}

// A disk that takes no more (here a file size limit) is said once on
// standard error; when lines flow again that is said too, and the file
// counts what it missed.
void TestLogger::fullDiskIsReportedOnceAndAgainWhenLinesFlow()
{
    ErrorPipe error;
    QVERIFY(error.IsValid());
    QTemporaryDir dir;
    const QString path = dir.filePath("full.log");
    QVERIFY(CLogger::Install(path, nullptr));
    qCWarning(lcTest) << "before";
    QTRY_COMPARE(ReadLog(path).size(), 1);
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit original{};
    ::getrlimit(RLIMIT_FSIZE, &original);
    rlimit full = original;
    full.rlim_cur = rlim_t(QFileInfo(path).size());
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &full), 0);
    for (int i = 0; i < 5; ++i)
        qCWarning(lcTest) << "while full" << i;
    QTRY_COMPARE(error.Read().count("while full"), 5);
    ::setrlimit(RLIMIT_FSIZE, &original);
    qCWarning(lcTest) << "after";
    QTRY_VERIFY(error.Read().contains("writing"));
    CLogger::Uninstall();
    const QString shown = error.Read();
    QCOMPARE(shown.count(QStringLiteral("log: cannot write ") + path + ": File too large"), 1);
    QCOMPARE(shown.count(QStringLiteral("log: writing ") + path + " again"), 1);
    const QStringList lines = ReadLog(path);
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines.at(1).endsWith(" warning log: 5 lines lost"));
    QVERIFY(lines.at(2).endsWith(" korvel.test: after"));
}

// Each line written alone into a full disk: the notice of the lines lost
// before it fails too, and the lines it counted stay counted.
void TestLogger::lostCountSurvivesAFailedNotice()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("full.log");
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    QVERIFY(fd >= 0);
    CLogSink sink(CLogSink::Form::File, fd, path);
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit original{};
    ::getrlimit(RLIMIT_FSIZE, &original);
    rlimit full = original;
    full.rlim_cur = 0;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &full), 0);
    for (int i = 0; i < 5; ++i) {
        sink.Add({QtWarningMsg, "korvel.test", QStringLiteral("while full %1").arg(i), 0});
        sink.Flush();
    }
    ::setrlimit(RLIMIT_FSIZE, &original);
    sink.Add({QtWarningMsg, "korvel.test", QStringLiteral("after"), 0});
    sink.Flush();
    const QStringList lines = ReadLog(path);
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.at(0).endsWith(" warning log: 5 lines lost"), qPrintable(lines.at(0)));
    QVERIFY(lines.at(1).endsWith(" korvel.test: after"));
}

// logrotate moves the file and asks for a new one.
void TestLogger::reopenFollowsARename()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("korvelfm.log");
    QVERIFY(CLogger::Install(path, nullptr));
    qCWarning(lcTest) << "first";
    QTRY_COMPARE(ReadLog(path).size(), 1);
    QVERIFY(QFile::rename(path, path + ".1"));
    CLogger::Reopen();
    qCWarning(lcTest) << "second";
    CLogger::Uninstall();
    QCOMPARE(ReadLog(path + ".1").size(), 1);
    QVERIFY(ReadLog(path + ".1").at(0).endsWith("first"));
    QCOMPARE(ReadLog(path).size(), 1);
    QVERIFY(ReadLog(path).at(0).endsWith("second"));
}

void TestLogger::onlyARegularFileIsALog_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("why");
    QTest::newRow("folder") << "folder"
                            << "korvelfm.log is a folder, not a regular file";
    QTest::newRow("FIFO without a reader") << "fifo"
                                           << "korvelfm.log is a FIFO, not a regular file";
    QTest::newRow("link to a device") << "link to device"
                                      << "korvelfm.log is a device, not a regular file";
}

// The test finishing is the proof that the FIFO's open did not hang.
void TestLogger::onlyARegularFileIsALog()
{
    QFETCH(QString, kind);
    QFETCH(QString, why);
    QTemporaryDir dir;
    const QString path = dir.filePath("korvelfm.log");
    if (!MakeNode(kind, path, dir.path()))
        QSKIP("this machine does not let the test make the node");
    QString error;
    QVERIFY(!CLogger::Install(path, &error));
    QCOMPARE(error, why);
}

// The lines the log's own notices say were lost.
int TestLogger::Lost(const QStringList& lines)
{
    const QRegularExpression notice(QStringLiteral("log: (\\d+) lines lost$"));
    int lost = 0;
    for (const QString& line : lines) {
        const QRegularExpressionMatch match = notice.match(line);
        if (match.hasMatch())
            lost += match.captured(1).toInt();
    }
    return lost;
}

QTEST_GUILESS_MAIN(TestLogger)
#include "tst_logger.moc"

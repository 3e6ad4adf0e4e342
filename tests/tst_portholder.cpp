/*
 * Checks how CPortHolder finds the process that holds a port and the profile it was started with.
 * LockOwner and ProfileIn get made-up text in the format of Linux's /proc files, which covers
 * cases that are hard to produce for real. The last test takes an actual lock and asks
 * CPortHolder::Of about it.
 */
#include "platform/CPortHolder.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// Who holds a port, read from the kernel's list of locks and the holder's
// command line.
class TestPortHolder : public QObject
{
    Q_OBJECT

private slots:
    void lockOwner_data();
    void lockOwner();
    void profileIn_data();
    void profileIn();
    void lockOfThisProcess();
};

void TestPortHolder::lockOwner_data()
{
    QTest::addColumn<QByteArray>("locks");
    QTest::addColumn<qint64>("owner");

    // The file asked about is on device 0:25 (hex 00:19), inode 3.
    QTest::newRow("none") << QByteArray() << qint64(0);
    QTest::newRow("flock") << QByteArray("1: FLOCK  ADVISORY  WRITE 4242 00:19:3 0 EOF\n")
                           << qint64(4242);
    // The first two entries each miss on one part of the file's identity, the device for 17 and
    // the inode for 18.
    QTest::newRow("among others") << QByteArray("1: POSIX  ADVISORY  WRITE 17 08:01:3 0 EOF\n"
                                                "2: FLOCK  ADVISORY  WRITE 18 00:19:4 0 EOF\n"
                                                "3: FLOCK  ADVISORY  WRITE 19 00:19:3 0 EOF\n")
                                  << qint64(19);
    // The arrow marks a process still blocked on the lock, so its pid must not be reported.
    QTest::newRow("a waiter holds nothing")
        << QByteArray("1: FLOCK  ADVISORY  WRITE 4242 00:19:3 0 EOF\n"
                      "1: -> FLOCK  ADVISORY  WRITE 77 00:19:3 0 EOF\n")
        << qint64(4242);
    QTest::newRow("only a waiter")
        << QByteArray("1: -> FLOCK  ADVISORY  WRITE 77 00:19:3 0 EOF\n") << qint64(0);
    // Read as hex, 25 is minor number 37, not the 25 asked about.
    QTest::newRow("device in decimal is another")
        << QByteArray("1: FLOCK  ADVISORY  WRITE 4242 00:25:3 0 EOF\n") << qint64(0);
    QTest::newRow("no line end") << QByteArray("1: FLOCK ADVISORY WRITE 5 00:19:3 0 EOF")
                                 << qint64(5);
    QTest::newRow("damaged") << QByteArray("1: FLOCK ADVISORY WRITE x 00:19:3\n: : :\n\n")
                             << qint64(0);
}

void TestPortHolder::lockOwner()
{
    QFETCH(QByteArray, locks);
    QFETCH(qint64, owner);
    // makedev takes the number in decimal: 25 is the hex 19 of the rows, 1 * 16 + 9.
    QCOMPARE(CPortHolder::LockOwner(locks, makedev(0, 25), 3), owner);
}

void TestPortHolder::profileIn_data()
{
    QTest::addColumn<QByteArray>("commandLine");
    QTest::addColumn<QString>("profile");

    const auto line = [](std::initializer_list<const char*> arguments) {
        QByteArray text;
        // Each argument ends in a zero byte, the last one too. It has to be added as a char, since
        // the string "\0" would count as empty.
        for (const char* argument : arguments)
            text += QByteArray(argument) + '\0';
        return text;
    };
    QTest::newRow("none") << line({"korvelfm", "--headless"}) << "";
    QTest::newRow("separate") << line({"korvelfm", "--profile", "2m", "--headless"}) << "2m";
    QTest::newRow("with =") << line({"korvelfm", "--headless", "--profile=70cm"}) << "70cm";
    QTest::newRow("last argument missing") << line({"korvelfm", "--profile"}) << "";
    // A longer option that merely begins with the same letters must not match.
    QTest::newRow("another option") << line({"korvelfm", "--profiles", "x"}) << "";
    QTest::newRow("empty") << QByteArray() << "";
}

void TestPortHolder::profileIn()
{
    QFETCH(QByteArray, commandLine);
    QFETCH(QString, profile);
    QCOMPARE(CPortHolder::ProfileIn(commandLine), profile);
}

// A real lock, as the serial device takes it, found in /proc/locks.
void TestPortHolder::lockOfThisProcess()
{
    QTemporaryDir scratch;
    const QString path = scratch.filePath("port");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // An open file without a lock has no holder.
    QCOMPARE(CPortHolder::Of(path).Pid, qint64(0));
    // LOCK_NB makes a lock that can't be had fail the test at once instead of blocking it.
    QCOMPARE(::flock(file.handle(), LOCK_EX | LOCK_NB), 0);
    const CPortHolder holder = CPortHolder::Of(path);
    QCOMPARE(holder.Pid, qint64(::getpid()));
    QCOMPARE(holder.Profile, QString());
    // flock belongs to the open file, so closing its one descriptor releases the lock.
    file.close();
    QCOMPARE(CPortHolder::Of(path).Pid, qint64(0));
    QCOMPARE(CPortHolder::Of(scratch.filePath("missing")).Pid, qint64(0));
}

QTEST_GUILESS_MAIN(TestPortHolder)
#include "tst_portholder.moc"

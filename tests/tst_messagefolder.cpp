#include "station/CStation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

// Where the voice messages live when no folder is set: beside the program
// as built, in the user's data folder once the program is installed where
// its user may not write.
class TestMessageFolder : public QObject
{
    Q_OBJECT

private slots:
    void besideAWritableProgram();
    void userDataBesideASystemProgram();
};

void TestMessageFolder::besideAWritableProgram()
{
    if (!QFileInfo(QCoreApplication::applicationDirPath()).isWritable())
        QSKIP("the test's own folder is not writable");
    QCOMPARE(CStation::DefaultMessageFolder(), QCoreApplication::applicationDirPath());
}

// Root writes every folder, so a child process asks as an unprivileged user
// (nobody), for whom the program's folder is closed.
void TestMessageFolder::userDataBesideASystemProgram()
{
    if (::geteuid() != 0)
        QSKIP("needs root to look as another user");
    if (QFileInfo(QCoreApplication::applicationDirPath()).permission(QFile::WriteOther))
        QSKIP("the test's folder is open to everyone");
    QTemporaryDir home;
    QVERIFY(QFile::setPermissions(home.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                   QFile::ExeOwner | QFile::ReadOther |
                                                   QFile::WriteOther | QFile::ExeOther));
    const QString data = home.filePath("data");
    int pipeFds[2];
    QVERIFY(::pipe(pipeFds) == 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        qputenv("XDG_DATA_HOME", data.toLocal8Bit());
        if (::setresgid(65534, 65534, 65534) != 0 || ::setgroups(0, nullptr) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(100);
        const QByteArray folder = CStation::DefaultMessageFolder().toLocal8Bit();
        const bool told =
            ::write(pipeFds[1], folder.constData(), size_t(folder.size())) == folder.size();
        ::_exit(told && QFileInfo(QString::fromLocal8Bit(folder)).isWritable() ? 0 : 101);
    }
    ::close(pipeFds[1]);
    QByteArray folder;
    char chunk[256];
    for (ssize_t got; (got = ::read(pipeFds[0], chunk, sizeof chunk)) > 0;)
        folder.append(chunk, int(got));
    ::close(pipeFds[0]);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    QCOMPARE(QString::fromLocal8Bit(folder), data + "/korvelfm");
}

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // As the program names itself, which names its data folder.
    QCoreApplication::setApplicationName(QStringLiteral("korvelfm"));
    TestMessageFolder test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_messagefolder.moc"

#include "RunAsNobody.h"
#include "station/CStation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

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
    QCOMPARE(CStation::OtherMessageFolder(QString()), QString());
}

// For nobody the program's folder is closed: its files are still read.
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
    QByteArray folder;
    const int status = RunAsNobody(
        [&](QByteArray* output) {
            qputenv("XDG_DATA_HOME", data.toLocal8Bit());
            const QString found = CStation::DefaultMessageFolder();
            *output = found.toLocal8Bit();
            const bool otherIsProgram = CStation::OtherMessageFolder(QString()) ==
                                        QCoreApplication::applicationDirPath() + '/';
            const bool chosenHasNoOther = CStation::OtherMessageFolder(home.path()).isEmpty();
            return QFileInfo(found).isWritable() && otherIsProgram && chosenHasNoOther ? 0 : 1;
        },
        &folder);
    QCOMPARE(status, 0);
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

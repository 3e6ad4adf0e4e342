/*
 * Checks CRegularFile against ordinary files, links, FIFOs, device nodes, folders and missing
 * names, placed in turn at one path, voice/3.bin. A data row names the kind of node, MakeNode()
 * puts it there with the help of a scratch folder, and the test compares the outcome and the
 * reason text. A refusal has to leave the node as it was. Inodes tell whether a save replaced the
 * file or wrote into it. The last two tests take write permission away and give it back before
 * they check the result, so that the temporary folder can be removed.
 */
#include "RunAsNobody.h"
#include "ScratchNodes.h"
#include "platform/CRegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray NewContent("new content of the file");

// A file that cannot be opened reads as empty, like one without content.
QByteArray Content(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Follows links, so for a link it gives the target's inode, which changes when the target is
// replaced. A missing file gives 0, which differs from the inode of the file that a save then
// creates.
quint64 Inode(const QString& path)
{
    struct stat st
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? quint64(st.st_ino) : 0;
}

} // namespace

class TestRegularFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void openForReading_data();
    void openForReading();
    void openForAppending_data();
    void openForAppending();
    void save_data();
    void save();
    void readOnlyFolderWritesInPlace();
    void unwritableEverywhere();

private:
    QString Scratch() const { return Dir->path() + "/scratch"; }
    QString Path() const { return Dir->path() + "/voice/3.bin"; }
    QStringList Leftovers() const;

    std::unique_ptr<QTemporaryDir> Dir;
};

void TestRegularFile::init()
{
    Dir = std::make_unique<QTemporaryDir>();
    QVERIFY(Dir->isValid());
    QVERIFY(QDir().mkpath(Scratch()));
    QVERIFY(QDir().mkpath(Dir->path() + "/voice"));
}

void TestRegularFile::cleanup()
{
    Dir.reset();
}

// Every name in both folders, temporary files included.
QStringList TestRegularFile::Leftovers() const
{
    // System is needed for FIFOs, device nodes and links to nothing, which QDir otherwise leaves
    // out.
    const auto all = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    return QDir(Scratch()).entryList(all, QDir::Name) +
           QDir(Dir->path() + "/voice").entryList(all, QDir::Name);
}

void TestRegularFile::openForReading_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QString>("why");
    QTest::newRow("regular file") << "file" << true << "";
    QTest::newRow("link to a regular file") << "link to file" << true << "";
    // Reading accepts a hard-linked file, while save_data() has it refused.
    QTest::newRow("hard-linked file") << "hard link" << true << "";
    QTest::newRow("missing") << "missing" << false << "3.bin: No such file or directory";
    QTest::newRow("FIFO without a writer")
        << "fifo" << false << "3.bin is a FIFO, not a regular file";
    // The reason names the path that was asked for, not the target of the link.
    QTest::newRow("link to a FIFO")
        << "link to fifo" << false << "3.bin is a FIFO, not a regular file";
    QTest::newRow("device node") << "device" << false << "3.bin is a device, not a regular file";
    QTest::newRow("link to a device node")
        << "link to device" << false << "3.bin is a device, not a regular file";
    QTest::newRow("folder") << "folder" << false << "3.bin is a folder, not a regular file";
    QTest::newRow("link to nothing")
        << "dangling link" << false << "3.bin: No such file or directory";
}

// A FIFO with nobody at the other end would hang a blocking open: the test
// finishing is the proof that nothing blocks.
void TestRegularFile::openForReading()
{
    QFETCH(QString, kind);
    QFETCH(bool, opens);
    QFETCH(QString, why);
    // Making some nodes, device nodes above all, takes rights that the user running the test may
    // lack; such a row is skipped rather than failed.
    if (kind != "missing" && !MakeNode(kind, Path(), Scratch()))
        QSKIP("this machine does not let the test make the node");
    QString reason;
    const int fd = CRegularFile::OpenForReading(Path(), &reason);
    QCOMPARE(fd >= 0, opens);
    QCOMPARE(reason, why);
    if (fd < 0)
        return;
    // The zeros after the eight bytes of content end the string that the comparison builds. Asking
    // for 16 bytes would also show a file longer than expected.
    char bytes[16] = {};
    QCOMPARE(::read(fd, bytes, sizeof bytes), ssize_t(8));
    QCOMPARE(QByteArray(bytes), QByteArray("original"));
    ::close(fd);
}

void TestRegularFile::openForAppending_data()
{
    QTest::addColumn<QString>("kind");
    // An empty why stands for a file that opens, so the rows need no column for success.
    QTest::addColumn<QString>("why");
    QTest::addColumn<QByteArray>("content");
    // Appending creates a file that is not there, whereas opening for reading reports it.
    QTest::newRow("missing") << "missing"
                             << "" << QByteArray("+line");
    QTest::newRow("regular file") << "file"
                                  << "" << QByteArray("original+line");
    QTest::newRow("link to a regular file") << "link to file"
                                            << "" << QByteArray("original+line");
    QTest::newRow("FIFO without a reader") << "fifo"
                                           << "3.bin is a FIFO, not a regular file" << QByteArray();
    QTest::newRow("link to a FIFO") << "link to fifo"
                                    << "3.bin is a FIFO, not a regular file" << QByteArray();
    QTest::newRow("device node") << "device"
                                 << "3.bin is a device, not a regular file" << QByteArray();
    QTest::newRow("folder") << "folder"
                            << "3.bin is a folder, not a regular file" << QByteArray();
}

// A log goes only to a regular file: the test finishing is the proof that
// a FIFO with nobody reading did not hang the open.
void TestRegularFile::openForAppending()
{
    QFETCH(QString, kind);
    QFETCH(QString, why);
    QFETCH(QByteArray, content);
    if (kind != "missing" && !MakeNode(kind, Path(), Scratch()))
        QSKIP("this machine does not let the test make the node");
    const QString before = NodeKind(Path());
    QString reason;
    const int fd = CRegularFile::OpenForAppending(Path(), &reason);
    QCOMPARE(reason, why);
    // A refused open must not have created, replaced or removed anything at the path.
    if (fd < 0) {
        QCOMPARE(NodeKind(Path()), before);
        return;
    }
    QCOMPARE(::write(fd, "+line", 5), ssize_t(5));
    ::close(fd);
    QCOMPARE(Content(Path()), content);
}

void TestRegularFile::save_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("new file") << "missing"
                              << "";
    QTest::newRow("regular file") << "file"
                                  << "";
    QTest::newRow("link to a regular file") << "link to file"
                                            << "";
    QTest::newRow("FIFO") << "fifo"
                          << "3.bin is a FIFO, not a regular file";
    // A save goes to the target of a link, so the reason names fifo, the target, where the opening
    // tests name 3.bin.
    QTest::newRow("link to a FIFO") << "link to fifo"
                                    << "fifo is a FIFO, not a regular file";
    QTest::newRow("device node") << "device"
                                 << "3.bin is a device, not a regular file";
    QTest::newRow("link to a device node") << "link to device"
                                           << "device is a device, not a regular file";
    QTest::newRow("folder") << "folder"
                            << "3.bin is a folder, not a regular file";
    QTest::newRow("link to nothing") << "dangling link"
                                     << "3.bin is a link to nothing";
    // A save gives the file a new inode, so the other names would go on showing the old content;
    // hence the refusal.
    QTest::newRow("hard-linked file") << "hard link"
                                      << "3.bin has other hard links";
}

// A regular file is replaced whole (a new inode: the old content was never
// half-overwritten); a link keeps being a link to its replaced target;
// anything else stays exactly as it was and nothing is left behind.
void TestRegularFile::save()
{
    QFETCH(QString, kind);
    QFETCH(QString, refusal);
    if (kind != "missing" && !MakeNode(kind, Path(), Scratch()))
        QSKIP("this machine does not let the test make the node");
    const QString before = NodeKind(Path());
    const QStringList names = Leftovers();
    // The plan is asked for before anything is written, and its refusal has to be the same text
    // that Save() reports below.
    const CRegularFile::SavePlan plan = CRegularFile::PlanSave(Path());
    QCOMPARE(plan.Refusal, refusal);
    const quint64 inode = Inode(Path());

    QString why;
    QCOMPARE(CRegularFile::Save(Path(), NewContent.constData(), NewContent.size(), &why),
             refusal.isEmpty());
    QCOMPARE(why, refusal);
    if (!refusal.isEmpty()) {
        QCOMPARE(NodeKind(Path()), before);
        QCOMPARE(Leftovers(), names);
        return;
    }
    QCOMPARE(Content(Path()), NewContent);
    QVERIFY(Inode(Path()) != inode);
    if (kind == "link to file") {
        QCOMPARE(QFileInfo(Path()).symLinkTarget(), Scratch() + "/file");
        QCOMPARE(plan.Target, Scratch() + "/file");
    }
    // A new file adds one name and a replaced one adds none, so a temporary file left behind would
    // make the count one too high.
    QCOMPARE(Leftovers().size(), names.size() + (kind == "missing" ? 1 : 0));
}

// A folder that may not be written around a file that may: the file is
// written in place (same inode). Root may write any folder, so as root the
// save runs as the unprivileged user "nobody".
void TestRegularFile::readOnlyFolderWritesInPlace()
{
    QVERIFY(MakeNode("file", Path(), Scratch()));
    const QString folder = Dir->path() + "/voice";
    const quint64 inode = Inode(Path());
    const auto permissions = QFile::permissions(folder);
    // Neither the owner nor others may write here, but both may list and enter the folder: the
    // owner in an ordinary run, others when the child runs as nobody.
    QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther |
                                              QFile::ExeOther));
    // Returns 0 for success, as a process does, so that the direct call and the one through
    // RunAsNobody() can be judged alike.
    const auto save = [this](QByteArray*) {
        QString why;
        return CRegularFile::Save(Path(), NewContent.constData(), NewContent.size(), &why) ? 0 : 1;
    };
    QByteArray unused;
    if (geteuid() == 0) {
        // The file is handed to the unprivileged user, so that the owner's write permission
        // applies to the child. The child must also be able to pass through the temporary folder,
        // which QTemporaryDir opens to its owner alone.
        QCOMPARE(::chown(QFile::encodeName(Path()).constData(), 65534, 65534), 0);
        QVERIFY(
            QFile::setPermissions(Dir->path(), QFile::permissions(Dir->path()) | QFile::ExeOther));
    }
    const bool saved = (geteuid() == 0 ? RunAsNobody(save, &unused) : save(&unused)) == 0;
    // Restored ahead of the checks, since a failed one leaves the function at once and the folder
    // could then not be emptied.
    QFile::setPermissions(folder, permissions);
    QVERIFY(saved);
    QCOMPARE(Content(Path()), NewContent);
    QCOMPARE(Inode(Path()), inode);
    QCOMPARE(Leftovers(), QStringList{"3.bin"});
}

// Neither the folder nor the file may be written: reported, nothing changes.
void TestRegularFile::unwritableEverywhere()
{
    if (geteuid() == 0)
        QSKIP("root may write any file; the in-place test covers the child as nobody");
    QVERIFY(MakeNode("file", Path(), Scratch()));
    const QString folder = Dir->path() + "/voice";
    QVERIFY(QFile::setPermissions(Path(), QFile::ReadOwner));
    QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    QString why;
    const bool saved = CRegularFile::Save(Path(), NewContent.constData(), NewContent.size(), &why);
    // Given back before the first check for the same reason as in the test above; the file itself
    // can stay read-only, as removing it takes write permission on the folder.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY(!saved);
    QVERIFY(!why.isEmpty());
    QCOMPARE(Content(Path()), QByteArray("original"));
}

QTEST_GUILESS_MAIN(TestRegularFile)
#include "tst_regularfile.moc"

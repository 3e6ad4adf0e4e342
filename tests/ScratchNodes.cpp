/*
 * Makes the file system nodes a test asks for by kind, and describes a node so that two
 * descriptions can be compared. MakeNode handles the links itself, building their target in the
 * scratch folder with Make, which creates the plain kinds.
 */
#include "ScratchNodes.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

QByteArray Native(const QString& path)
{
    return QFile::encodeName(path);
}

bool Make(const QString& kind, const QString& path)
{
    if (kind == "fifo")
        return ::mkfifo(Native(path).constData(), 0600) == 0;
    if (kind == "device")
        return ::mknod(Native(path).constData(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    if (kind == "folder")
        return QDir().mkdir(path);
    // Any kind not matched above ends here as a regular file.
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("original") == 8;
}

const char* Type(mode_t mode)
{
    if (S_ISLNK(mode))
        return "link";
    if (S_ISREG(mode))
        return "file";
    if (S_ISFIFO(mode))
        return "fifo";
    if (S_ISCHR(mode))
        return "device";
    if (S_ISDIR(mode))
        return "folder";
    return "other";
}

} // namespace

bool MakeNode(const QString& kind, const QString& path, const QString& scratch)
{
    if (kind == "dangling link")
        return ::symlink(Native(scratch + "/nothing").constData(), Native(path).constData()) == 0;
    if (kind == "hard link") {
        return Make("file", scratch + "/original") &&
               ::link(Native(scratch + "/original").constData(), Native(path).constData()) == 0;
    }
    if (kind.startsWith("link to ")) {
        // Skips the 8 characters of "link to ": "link to fifo" makes scratch/fifo and points the
        // link at it.
        const QString what = kind.mid(8);
        const QString target = scratch + "/" + what;
        return Make(what, target) &&
               ::symlink(Native(target).constData(), Native(path).constData()) == 0;
    }
    return Make(kind, path);
}

QString NodeKind(const QString& path)
{
    struct stat name
    {
    };
    // lstat looks at the name itself, the stat below at what it leads to; they differ for a
    // symbolic link.
    if (::lstat(Native(path).constData(), &name) != 0)
        return "missing";
    struct stat target
    {
    };
    const bool leads = ::stat(Native(path).constData(), &target) == 0;
    // A dangling link gives "link nothing 0 0"; a regular file with a second name gives "file
    // file", its inode and 2.
    return QString("%1 %2 %3 %4")
        .arg(Type(name.st_mode), leads ? Type(target.st_mode) : "nothing")
        .arg(leads ? quint64(target.st_ino) : 0)
        .arg(leads ? quint64(target.st_nlink) : 0);
}

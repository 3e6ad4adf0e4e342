/*
 * Turns a device node into the process that has it locked. Of takes the node's device and inode
 * numbers from stat, looks for them in the kernel's lock list, and reads a command line only once
 * a pid is found. The answer is a snapshot, since the holder may let go or exit between the steps.
 */
#include "platform/CPortHolder.h"

#include <QFile>
#include <QList>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// A file that cannot be opened reads as empty, so the searches then find nothing.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// "MAJOR:MINOR:INODE", the numbers of the device in hex.
bool SameFile(const QByteArray& field, quint64 device, quint64 inode)
{
    const QList<QByteArray> parts = field.split(':');
    if (parts.size() != 3)
        return false;
    bool majorOk = false, minorOk = false, inodeOk = false;
    const quint64 major = parts[0].toULongLong(&majorOk, 16);
    const quint64 minor = parts[1].toULongLong(&minorOk, 16);
    const quint64 number = parts[2].toULongLong(&inodeOk, 10);
    // Only the inode is decimal: 00:19:30 is major 0, minor 25, inode 30.
    return majorOk && minorOk && inodeOk && number == inode &&
           makedev(quint32(major), quint32(minor)) == device;
}

} // namespace

CPortHolder CPortHolder::Of(const QString& nodePath)
{
    CPortHolder holder;
    struct stat node = {};
    if (::stat(QFile::encodeName(nodePath).constData(), &node) != 0)
        return holder;
    holder.Pid = LockOwner(ReadAll(QStringLiteral("/proc/locks")), node.st_dev, node.st_ino);
    if (holder.Pid > 0)
        holder.Profile = ProfileIn(ReadAll(QStringLiteral("/proc/%1/cmdline").arg(holder.Pid)));
    return holder;
}

// A line reads "1: FLOCK  ADVISORY  WRITE 4242 00:19:3 0 EOF"; one of a
// process waiting for the lock has "->" after the number and holds nothing.
qint64 CPortHolder::LockOwner(const QByteArray& locks, quint64 device, quint64 inode)
{
    for (const QByteArray& line : locks.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 6 || fields[1] == "->")
            continue;
        bool pidOk = false;
        const qint64 pid = fields[4].toLongLong(&pidOk);
        // The kernel lists an open file description lock with pid -1, which names no process.
        if (pidOk && pid > 0 && SameFile(fields[5], device, inode))
            return pid;
    }
    return 0;
}

QString CPortHolder::ProfileIn(const QByteArray& commandLine)
{
    const QList<QByteArray> arguments = commandLine.split('\0');
    const QByteArray option("--profile");
    // Takes both --profile NAME and --profile=NAME, and the first one found wins. The zero byte
    // after the last argument leaves an empty piece, so a final --profile without a value gives an
    // empty name.
    for (int i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == option && i + 1 < arguments.size())
            return QString::fromLocal8Bit(arguments[i + 1]);
        if (arguments[i].startsWith(option + '='))
            return QString::fromLocal8Bit(arguments[i].mid(option.size() + 1));
    }
    return QString();
}

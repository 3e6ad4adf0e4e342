#ifndef CPORTHOLDER_H
#define CPORTHOLDER_H

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// Who holds a serial port: the process whose lock is on it (the lock that
// CSerialDevice::Open takes), found in the kernel's list of locks, and the
// station profile that process runs, read from its command line.
class CPortHolder
{
public:
    // No process holds the port: Pid 0.
    qint64 Pid = 0;
    // The holder's --profile; empty for none, or for another program.
    QString Profile;

    static CPortHolder Of(const QString& nodePath);

    // The process that holds a lock on the file (device, inode) in the
    // text of /proc/locks; 0 for none.
    static qint64 LockOwner(const QByteArray& locks, quint64 device, quint64 inode);
    // The profile named in a command line as /proc/<pid>/cmdline gives it
    // (arguments ended by zero bytes).
    static QString ProfileIn(const QByteArray& commandLine);
};

#endif

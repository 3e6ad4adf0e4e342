#include "platform/CFtdiLibrary.h"

#include "platform/CDeviceRoot.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace {

// The last reason the tree could not be read.
std::mutex ErrorLock;
QString TreeError;

// A tree that is missing holds no dongle; one that is there but cannot be
// listed (a sandbox, changed permissions) might, and must not be taken for
// an empty one.
QString OpenFailure(const QString& folder)
{
    const int fd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return QString();
    }
    if (errno == ENOENT)
        return QString();
    return QDir::cleanPath(folder) + QStringLiteral(": ") +
           QString::fromLocal8Bit(std::strerror(errno));
}

// A device's one-line text file: its product string, its serial number.
// *unreadable is set when the file is there but cannot be read.
QString AttributeOf(const QString& devicePath, const char* name, QString* unreadable)
{
    QFile file(devicePath + QLatin1Char('/') + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly)) {
        if (file.exists())
            *unreadable = file.fileName() + QStringLiteral(": ") + file.errorString();
        return QString();
    }
    QByteArray text = file.readAll();
    if (text.endsWith('\n'))
        text.chop(1);
    return QString::fromUtf8(text);
}

// The folders of the devices named `description`, by name; empty with
// *unreadable saying why when the tree could not be read and that may have
// hidden one.
QStringList FindDevices(const QString& description, QString* unreadable)
{
    const QString folder = CDeviceRoot::UsbDevices();
    *unreadable = OpenFailure(folder);
    if (!unreadable->isEmpty())
        return {};
    const QDir devices(folder);
    const QStringList names = devices.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    QStringList found;
    for (const QString& name : names) {
        const QString path = devices.filePath(name);
        if (AttributeOf(path, "product", unreadable) == description)
            found << path;
    }
    if (!found.isEmpty())
        unreadable->clear();
    return found;
}

// Interfaces are named "<device>:<configuration>.<interface>".
int TtyNumberIn(const QDir& device)
{
    static const QRegularExpression ttyName(QStringLiteral("^ttyUSB(\\d+)$"));
    const QString prefix = device.dirName() + QLatin1Char(':');
    const QStringList interfaces = device.entryList({prefix + QLatin1Char('*')},
                                                    QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : interfaces) {
        const QDir interface(device.filePath(name));
        for (const QString& entry : interface.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QRegularExpressionMatch match = ttyName.match(entry);
            if (match.hasMatch())
                return match.captured(1).toInt();
        }
    }
    return -1;
}

// IoError, with the reason kept for LastErrorText.
int Unreadable(const QString& why)
{
    std::lock_guard<std::mutex> lock(ErrorLock);
    TreeError = why;
    return CFtdiLibrary::IoError;
}

} // namespace

int CFtdiLibrary::ListDevices(const char* description, QList<DeviceInfo>* devices)
{
    if (!description || !devices)
        return InvalidParameter;
    devices->clear();
    QString unreadable;
    const QStringList paths = FindDevices(QString::fromUtf8(description), &unreadable);
    if (paths.isEmpty() && !unreadable.isEmpty())
        return Unreadable(unreadable);
    for (const QString& path : paths) {
        const QDir device(path);
        QString ignored;
        devices->append(
            {AttributeOf(path, "serial", &ignored), device.dirName(), TtyNumberIn(device)});
    }
    return Ok;
}

QString CFtdiLibrary::LastErrorText()
{
    std::lock_guard<std::mutex> lock(ErrorLock);
    return TreeError;
}

QString CFtdiLibrary::PortName(int number)
{
    return QStringLiteral("ttyUSB%1").arg(number);
}

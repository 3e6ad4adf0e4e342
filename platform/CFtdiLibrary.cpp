#include "platform/CFtdiLibrary.h"

#include "platform/CDeviceRoot.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <unistd.h>

struct CFtdiLibrary::Device
{
    QString Path;
};

namespace {

// Handles that Open gave out and Close has not yet taken back, so that a
// stale or made-up handle is refused without being touched; and the last
// reason the tree could not be read. Both under HandlesLock.
std::mutex HandlesLock;
std::set<const void*> OpenHandles;
QString TreeError;

bool IsOpen(const void* handle)
{
    std::lock_guard<std::mutex> lock(HandlesLock);
    return OpenHandles.count(handle) != 0;
}

// A device's product string; *unreadable is set when the file is there but
// cannot be read.
QString ProductOf(const QString& devicePath, QString* unreadable)
{
    QFile file(devicePath + QStringLiteral("/product"));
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

// The device's folder, or empty with *unreadable saying why the tree could
// not be read when that may have hidden it.
QString FindDevice(const QString& description, QString* unreadable)
{
    const QString folder = CDeviceRoot::UsbDevices();
    *unreadable = OpenFailure(folder);
    if (!unreadable->isEmpty())
        return QString();
    const QDir devices(folder);
    const QStringList names = devices.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        const QString path = devices.filePath(name);
        if (ProductOf(path, unreadable) == description) {
            unreadable->clear();
            return path;
        }
    }
    return QString();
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

} // namespace

int CFtdiLibrary::Open(const char* description, int flags, Handle* handle)
{
    if (!description || !handle || flags != OpenByDescription)
        return InvalidParameter;
    QString unreadable;
    const QString path = FindDevice(QString::fromUtf8(description), &unreadable);
    if (path.isEmpty()) {
        if (unreadable.isEmpty())
            return DeviceNotFound;
        std::lock_guard<std::mutex> lock(HandlesLock);
        TreeError = unreadable;
        return IoError;
    }
    *handle = new Device{path};
    std::lock_guard<std::mutex> lock(HandlesLock);
    OpenHandles.insert(*handle);
    return Ok;
}

int CFtdiLibrary::ComPortNumber(Handle handle, qint32* number)
{
    if (!number)
        return InvalidParameter;
    if (!IsOpen(handle))
        return InvalidHandle;
    const QDir device(handle->Path);
    // Unplugged since it was opened.
    if (!device.exists())
        return DeviceNotFound;
    *number = TtyNumberIn(device);
    return Ok;
}

int CFtdiLibrary::Close(Handle handle)
{
    {
        std::lock_guard<std::mutex> lock(HandlesLock);
        if (OpenHandles.erase(handle) == 0)
            return InvalidHandle;
    }
    delete handle;
    return Ok;
}

QString CFtdiLibrary::LastErrorText()
{
    std::lock_guard<std::mutex> lock(HandlesLock);
    return TreeError;
}

QString CFtdiLibrary::PortName(int number)
{
    return QStringLiteral("ttyUSB%1").arg(number);
}

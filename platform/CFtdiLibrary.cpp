#include "platform/CFtdiLibrary.h"

#include "platform/CDeviceRoot.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <mutex>
#include <set>

struct CFtdiLibrary::Device
{
    QString Path;
};

namespace {

// Handles that Open gave out and Close has not yet taken back, so that a
// stale or made-up handle is refused without being touched.
std::mutex HandlesLock;
std::set<const void*> OpenHandles;

bool IsOpen(const void* handle)
{
    std::lock_guard<std::mutex> lock(HandlesLock);
    return OpenHandles.count(handle) != 0;
}

QString ProductOf(const QString& devicePath)
{
    QFile file(devicePath + QStringLiteral("/product"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QByteArray text = file.readAll();
    if (text.endsWith('\n'))
        text.chop(1);
    return QString::fromUtf8(text);
}

QString FindDevice(const QString& description)
{
    const QDir devices(CDeviceRoot::UsbDevices());
    const QStringList names = devices.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        const QString path = devices.filePath(name);
        if (ProductOf(path) == description)
            return path;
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
    const QString path = FindDevice(QString::fromUtf8(description));
    if (path.isEmpty())
        return DeviceNotFound;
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

QString CFtdiLibrary::PortName(int number)
{
    return QStringLiteral("ttyUSB%1").arg(number);
}

#include "sim/CSysfsDongle.h"

#include "protocol/KorvelProtocol.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

const char* const CSysfsDongle::Product = KorvelProtocol::UsbProduct;

namespace {
QString UsbName(int ttyNumber)
{
    return QStringLiteral("1-%1").arg(ttyNumber + 1);
}

QString DevicePathIn(const QDir& root, int ttyNumber)
{
    return root.filePath(QStringLiteral("sys/bus/usb/devices/") + UsbName(ttyNumber));
}

QString NodePathIn(const QDir& root, int ttyNumber)
{
    return root.filePath(QStringLiteral("dev/ttyUSB%1").arg(ttyNumber));
}

bool Present(const QString& path)
{
    return QFileInfo(path).isSymLink() || QFileInfo::exists(path);
}
} // namespace

CSysfsDongle::CSysfsDongle(const QString& root, int ttyNumber, bool driverBound,
                           const QString& serial)
    : Serial(serial), Bound(driverBound)
{
    const QDir rootDir(QDir(root).absolutePath());
    const QString usbName = UsbName(ttyNumber);
    DeviceDir = DevicePathIn(rootDir, ttyNumber);
    InterfaceDir = DeviceDir + QLatin1Char('/') + usbName + QStringLiteral(":1.0");
    TtyDir = InterfaceDir + QStringLiteral("/ttyUSB%1").arg(ttyNumber);
    Node = NodePathIn(rootDir, ttyNumber);
}

// A number taken meanwhile makes Create find it Taken.
int CSysfsDongle::FirstFree(const QString& root)
{
    const QDir rootDir(QDir(root).absolutePath());
    int number = 0;
    while (Present(DevicePathIn(rootDir, number)) || Present(NodePathIn(rootDir, number)))
        ++number;
    return number;
}

CSysfsDongle::~CSysfsDongle()
{
    Remove();
}

// The device folder is made by one mkdir, which only one of several
// simulators racing for a number wins; the others find it Taken.
bool CSysfsDongle::Create(const QString& ptyPath, QString* error)
{
    Collided = Present(DeviceDir) || Present(Node);
    if (!Collided) {
        Created = true;
        if (!MakePath(QFileInfo(DeviceDir).path(), error))
            return false;
        Collided = !QDir().mkdir(DeviceDir) && Present(DeviceDir);
    }
    if (Collided) {
        RemoveMadeDirs();
        Created = false;
        *error = QStringLiteral("%1 or %2 exists already").arg(DeviceDir, Node);
        return false;
    }
    if (!QFileInfo(DeviceDir).isDir()) {
        *error = QStringLiteral("cannot make the folder %1").arg(DeviceDir);
        return false;
    }
    MadeDirs.append(DeviceDir);
    const bool made = MakePath(Bound ? TtyDir : InterfaceDir, error) &&
                      WriteFile(QStringLiteral("product"), QByteArray(Product) + '\n', error) &&
                      WriteFile(QStringLiteral("manufacturer"), "FTDI\n", error) &&
                      WriteFile(QStringLiteral("serial"), Serial.toLatin1() + '\n', error) &&
                      WriteFile(QStringLiteral("idVendor"), "0403\n", error) &&
                      WriteFile(QStringLiteral("idProduct"), "6001\n", error);
    if (!made)
        return false;
    if (Bound && !(MakePath(QFileInfo(Node).path(), error) && QFile::link(ptyPath, Node))) {
        if (error->isEmpty())
            *error = QStringLiteral("cannot make the link %1").arg(Node);
        return false;
    }
    return true;
}

void CSysfsDongle::Remove()
{
    if (!Created)
        return;
    Created = false;
    QFile::remove(Node);
    QDir(DeviceDir).removeRecursively();
    RemoveMadeDirs();
}

// Deepest first; folders that others have filled meanwhile stay.
void CSysfsDongle::RemoveMadeDirs()
{
    for (auto dir = MadeDirs.crbegin(); dir != MadeDirs.crend(); ++dir)
        QDir().rmdir(*dir);
    MadeDirs.clear();
}

bool CSysfsDongle::MakePath(const QString& path, QString* error)
{
    const QStringList parts = QDir::cleanPath(path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString sofar;
    for (const QString& part : parts) {
        sofar += QLatin1Char('/') + part;
        if (QFileInfo(sofar).isDir())
            continue;
        if (!QDir().mkdir(sofar)) {
            *error = QStringLiteral("cannot make the folder %1").arg(sofar);
            return false;
        }
        MadeDirs.append(sofar);
    }
    return true;
}

bool CSysfsDongle::WriteFile(const QString& name, const QByteArray& text, QString* error)
{
    QFile file(DeviceDir + QLatin1Char('/') + name);
    if (file.open(QIODevice::WriteOnly) && file.write(text) == text.size())
        return true;
    *error = QStringLiteral("cannot write %1").arg(file.fileName());
    return false;
}

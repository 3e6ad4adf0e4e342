#ifndef CSYSFSDONGLE_H
#define CSYSFSDONGLE_H

#include <QString>
#include <QStringList>

// The entries by which the host finds a plugged-in dongle, made under a root
// folder as the kernel makes them under "/":
//   sys/bus/usb/devices/1-<n+1>/product                "Korvel Dongle"
//   sys/bus/usb/devices/1-<n+1>/serial                 its serial number
//   sys/bus/usb/devices/1-<n+1>/1-<n+1>:1.0/ttyUSB<n>/ the FTDI driver's port
//   dev/ttyUSB<n>                                      link to the pty
// Without the driver bound there is no ttyUSB<n> folder and no node.
// Several dongles share a root, each under its own number.
class CSysfsDongle
{
public:
    static const char* const Product;

    CSysfsDongle(const QString& root, int ttyNumber, bool driverBound, const QString& serial);
    ~CSysfsDongle();
    CSysfsDongle(const CSysfsDongle&) = delete;
    CSysfsDongle& operator=(const CSysfsDongle&) = delete;

    // The lowest number whose entries are not under root yet.
    static int FirstFree(const QString& root);

    bool Create(const QString& ptyPath, QString* error);
    // Whether the last Create failed because another dongle has the number.
    bool Taken() const { return Collided; }
    // Takes away what Create made, folders it had to make included.
    void Remove();

    const QString& DevicePath() const { return DeviceDir; }
    const QString& NodePath() const { return Node; }
    bool DriverBound() const { return Bound; }
    const QString& SerialNumber() const { return Serial; }

private:
    bool MakePath(const QString& path, QString* error);
    void RemoveMadeDirs();
    bool WriteFile(const QString& name, const QByteArray& text, QString* error);

    QString DeviceDir;
    QString InterfaceDir;
    QString TtyDir;
    QString Node;
    QString Serial;
    bool Bound;
    bool Created = false;
    bool Collided = false;
    QStringList MadeDirs;
};

#endif

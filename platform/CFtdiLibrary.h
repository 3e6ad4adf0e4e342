#ifndef CFTDILIBRARY_H
#define CFTDILIBRARY_H

#include <QList>
#include <QString>

// The three calls of the FTDI driver library that the program needs, done on
// Linux from sysfs: a dongle is a USB device folder whose product string is
// its description, and the kernel's FTDI serial driver shows the port it
// assigned as a ttyUSB<n> folder inside one of the device's interfaces.
class CFtdiLibrary
{
    struct Device;

public:
    using Handle = Device*;

    enum Status
    {
        Ok = 0,
        InvalidHandle = 1,
        DeviceNotFound = 2,
        InvalidParameter = 3,
        // The USB device tree could not be read: LastErrorText says why.
        IoError = 4
    };
    static constexpr int OpenByDescription = 2;

    // One entry of the driver's device list.
    struct DeviceInfo
    {
        // Empty for a device that reports none.
        QString SerialNumber;
        // The kernel's name for the device's place on the bus, e.g. "1-2.4".
        QString UsbPath;
        // -1 when no driver is bound to it.
        int PortNumber = -1;
    };

    static int Open(const char* description, int flags, Handle* handle);
    // Every device whose product string is `description`, by USB path.
    static int ListDevices(const char* description, QList<DeviceInfo>* devices);
    // The port number of an open device, -1 when no driver is bound to it.
    static int ComPortNumber(Handle handle, qint32* number);
    static int Close(Handle handle);
    static QString PortName(int number);
    // Why the last Open that returned IoError could not read the tree: the
    // path and the operating system's cause.
    static QString LastErrorText();
};

#endif

#ifndef CFTDILIBRARY_H
#define CFTDILIBRARY_H

#include <QList>
#include <QString>

// The calls of the FTDI driver library that the program needs, done on
// Linux from sysfs: a dongle is a USB device folder whose product string is
// its description, with its serial number beside it, and the kernel's FTDI
// serial driver shows the port it assigned as a ttyUSB<n> folder inside one
// of the device's interfaces.
class CFtdiLibrary
{
public:
    enum Status
    {
        Ok = 0,
        InvalidParameter = 3,
        // The USB device tree could not be read: LastErrorText says why.
        IoError = 4
    };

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

    // Every device whose product string is `description`, by USB path; a
    // tree that is missing holds none.
    static int ListDevices(const char* description, QList<DeviceInfo>* devices);
    static QString PortName(int number);
    // Why the last ListDevices that returned IoError could not read the
    // tree: the path and the operating system's cause.
    static QString LastErrorText();
};

#endif

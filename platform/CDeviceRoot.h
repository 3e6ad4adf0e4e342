#ifndef CDEVICEROOT_H
#define CDEVICEROOT_H

#include <QString>

// Where the platform layer looks for devices: "/" normally. The environment
// variable KORVELFM_DEVICE_ROOT moves it, which is how the device simulator
// and the tests present a dongle. Nothing outside platform/ reads it.
class CDeviceRoot
{
public:
    // The root with a trailing "/".
    static QString Path();
    // The prefix of serial device paths: "<root>dev/".
    static QString SerialPrefix();
    // The folder of USB devices in sysfs: "<root>sys/bus/usb/devices/".
    static QString UsbDevices();
};

#endif

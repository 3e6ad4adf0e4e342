#ifndef CDONGLEID_H
#define CDONGLEID_H

#include "platform/CFtdiLibrary.h"

#include <QList>
#include <QString>

// A dongle as the operator names it (--device, Device/id): by its USB serial
// number ("KRV00B2"), its serial port ("ttyUSB1", "/dev/ttyUSB1") or its
// place on the USB bus ("1-2.4", "/sys/bus/usb/devices/1-2.4"). Nothing
// named means any dongle.
class CDongleId
{
public:
    enum Kind
    {
        Any,
        SerialNumber,
        Port,
        UsbPath,
        // Text that names no dongle: Problem() says what it should be.
        Refused
    };

    static CDongleId Parse(const QString& text);
    // Empty for text that is taken; else what the option takes.
    static QString Problem(const QString& text);

    Kind Type() const { return IdKind; }
    // The serial number, port name or USB path, without the folder a
    // path may have come with.
    QString Value() const { return IdValue; }
    // As given, trimmed: what the station says it waits for.
    QString Text() const { return Given; }
    bool Matches(const CFtdiLibrary::DeviceInfo& dongle) const;
    // Those of `dongles` that are meant, in their order.
    QList<CFtdiLibrary::DeviceInfo> Select(const QList<CFtdiLibrary::DeviceInfo>& dongles) const;

private:
    Kind IdKind = Any;
    QString IdValue;
    QString Given;
};

#endif

#include "station/CDongleId.h"

#include <QRegularExpression>

namespace {
// As the kernel numbers them: no leading zero, far below an int's range.
const QRegularExpression PortPattern(QStringLiteral("^(?:/dev/)?(ttyUSB(?:0|[1-9]\\d{0,5}))$"));
const QRegularExpression
    UsbPathPattern(QStringLiteral("^(?:/sys/bus/usb/devices/)?(\\d+-\\d+(?:\\.\\d+)*)$"));
// USB serial numbers are short printable strings; FTDI's are 8 letters and
// digits. Spaces and '/' would make a path or a typing error.
const QRegularExpression SerialPattern(QStringLiteral("^[!-.0-~]{1,64}$"));
} // namespace

CDongleId CDongleId::Parse(const QString& text)
{
    CDongleId id;
    id.Given = text.trimmed();
    if (id.Given.isEmpty())
        return id;
    const QRegularExpressionMatch port = PortPattern.match(id.Given);
    const QRegularExpressionMatch usbPath = UsbPathPattern.match(id.Given);
    if (port.hasMatch()) {
        id.IdKind = Port;
        id.IdValue = port.captured(1);
    } else if (usbPath.hasMatch()) {
        id.IdKind = UsbPath;
        id.IdValue = usbPath.captured(1);
    } else if (SerialPattern.match(id.Given).hasMatch()) {
        id.IdKind = SerialNumber;
        id.IdValue = id.Given;
    } else {
        id.IdKind = Refused;
    }
    return id;
}

QString CDongleId::Problem(const QString& text)
{
    if (Parse(text).Type() != Refused)
        return QString();
    return QStringLiteral("a serial number (KRV00B2), a port (ttyUSB1) or a USB path (1-2)");
}

// Serial numbers are matched without regard to case, as they are read off a
// label.
bool CDongleId::Matches(const CFtdiLibrary::DeviceInfo& dongle) const
{
    switch (IdKind) {
    case Any:
        return true;
    case SerialNumber:
        return dongle.SerialNumber.compare(IdValue, Qt::CaseInsensitive) == 0;
    case Port:
        return dongle.PortNumber >= 0 && CFtdiLibrary::PortName(dongle.PortNumber) == IdValue;
    case UsbPath:
        return dongle.UsbPath == IdValue;
    case Refused:
        break;
    }
    return false;
}

QList<CFtdiLibrary::DeviceInfo>
CDongleId::Select(const QList<CFtdiLibrary::DeviceInfo>& dongles) const
{
    QList<CFtdiLibrary::DeviceInfo> meant;
    for (const CFtdiLibrary::DeviceInfo& dongle : dongles)
        if (Matches(dongle))
            meant << dongle;
    return meant;
}

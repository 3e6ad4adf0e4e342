/*
 * Builds the device paths from one root, read from the environment again at each call and ended
 * with a slash: /tmp/sim gives /tmp/sim/dev/.
 */
#include "platform/CDeviceRoot.h"

#include <QByteArray>

QString CDeviceRoot::Path()
{
    QString root = QString::fromLocal8Bit(qgetenv("KORVELFM_DEVICE_ROOT"));
    if (root.isEmpty())
        return QStringLiteral("/");
    if (!root.endsWith(QLatin1Char('/')))
        root += QLatin1Char('/');
    return root;
}

QString CDeviceRoot::SerialPrefix()
{
    return Path() + QStringLiteral("dev/");
}

QString CDeviceRoot::UsbDevices()
{
    return Path() + QStringLiteral("sys/bus/usb/devices/");
}

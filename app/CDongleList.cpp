/*
 * Builds the dongle listing as text in Lines, and Print sends it out. Dongle lines go to standard
 * output and messages to standard error, so a script reading the output gets dongle lines alone.
 */
#include "app/CDongleList.h"

#include "platform/CDeviceRoot.h"
#include "platform/CFtdiLibrary.h"
#include "platform/CPortHolder.h"
#include "platform/CSerialDevice.h"
#include "protocol/KorvelProtocol.h"

#include <cstdio>

namespace {
QString Holder(int portNumber)
{
    // A negative number marks a dongle without a serial port, so it is caught before a device path
    // is built from it.
    if (portNumber < 0)
        return QStringLiteral("no port");
    const CPortHolder holder =
        CPortHolder::Of(CSerialDevice::Prefix() + CFtdiLibrary::PortName(portNumber));
    if (holder.Pid <= 0)
        return QStringLiteral("free");
    if (holder.Profile.isEmpty())
        return QStringLiteral("held by process %1").arg(holder.Pid);
    return QStringLiteral("held by process %1, profile %2").arg(holder.Pid).arg(holder.Profile);
}

QString OrDash(const QString& text)
{
    return text.isEmpty() ? QStringLiteral("-") : text;
}
} // namespace

bool CDongleList::Lines(QStringList* lines, QString* error)
{
    QList<CFtdiLibrary::DeviceInfo> dongles;
    if (CFtdiLibrary::ListDevices(KorvelProtocol::UsbProduct, &dongles) != CFtdiLibrary::Ok) {
        *error = CFtdiLibrary::LastErrorText();
        return false;
    }
    // Cleared only once the devices were read, so a failure leaves the caller's list as it was.
    lines->clear();
    for (const CFtdiLibrary::DeviceInfo& dongle : dongles) {
        // Negative widths below pad on the right: a serial number of 8 characters gets 8 spaces,
        // and one over 16 is not cut.
        const QString port =
            dongle.PortNumber < 0 ? QString() : CFtdiLibrary::PortName(dongle.PortNumber);
        *lines << QStringLiteral("%1  %2  %3  %4")
                      .arg(OrDash(dongle.SerialNumber), -16)
                      .arg(OrDash(port), -10)
                      .arg(dongle.UsbPath, -10)
                      .arg(Holder(dongle.PortNumber));
    }
    return true;
}

int CDongleList::Print()
{
    QStringList lines;
    QString error;
    if (!Lines(&lines, &error)) {
        std::fprintf(stderr, "korvelfm: cannot read the USB devices: %s\n", qPrintable(error));
        return 1;
    }
    for (const QString& line : lines)
        std::printf("%s\n", qPrintable(line));
    // Finding no dongle is not a failure: the status stays 0.
    if (lines.isEmpty())
        std::fprintf(stderr,
                     "korvelfm: no Korvel dongle found in %s; plug one in, and see that the "
                     "FTDI driver is loaded (lsmod | grep ftdi_sio)\n",
                     qPrintable(CDeviceRoot::UsbDevices()));
    return 0;
}

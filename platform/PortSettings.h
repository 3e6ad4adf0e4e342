#ifndef PORTSETTINGS_H
#define PORTSETTINGS_H

#include <QtGlobal>

// Line settings of a serial port, six signed 32-bit values in this order.
struct PortSettings
{
    qint32 Baud;
    qint32 DataBits;
    qint32 ParityCheck;  // only the lowest bit counts
    qint32 StopBitsCode; // 0 one, 1 one and a half, 2 two stop bits
    qint32 FlowControl;  // 0 none, 1 hardware, 2 XON/XOFF
    qint32 ReadTimeout;  // milliseconds
};

#endif

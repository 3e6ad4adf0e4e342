#ifndef KORVEL_QSERIALPORT_H
#define KORVEL_QSERIALPORT_H

#include "platform/CSerialDevice.h"

#include <QIODevice>
#include <QString>
#include <mutex>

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

// The program's own serial port: blocking, unbuffered I/O over the
// operating system's serial device.
class QSerialPort : public QIODevice
{
    Q_OBJECT

public:
    QSerialPort();
    ~QSerialPort() override;

    void SetPort(const QString& name, const PortSettings* settings);
    const QString& Name() const { return PortName; }
    int ReadTimeout() const { return Settings.ReadTimeout; }

    bool open(OpenMode mode) override;
    void close() override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    bool Fail(const char* text);
    void DropHandle();

    PortSettings Settings{};
    QString PortName;
    std::mutex PortLock;
    CSerialDevice Handle;
};

#endif

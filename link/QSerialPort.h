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
// operating system's serial device. Any thread may use it; one operation at
// a time reaches the device. A failed read or write closes the port.
class QSerialPort : public QIODevice
{
    Q_OBJECT

public:
    QSerialPort();
    ~QSerialPort() override;

    // Takes effect at the next open.
    void SetPort(const QString& name, const PortSettings* settings);
    QString Name() const;
    int ReadTimeout() const;

    bool open(OpenMode mode) override;
    void close() override;
    // A byte stream without positions: reader and writer threads then share
    // none of QIODevice's position bookkeeping.
    bool isSequential() const override { return true; }
    // Returns as soon as bytes wait to be read, or after msecs. Unlike a
    // read it holds no lock while it waits, so writers and close go on.
    bool waitForReadyRead(int msecs) override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    bool OpenDevice(OpenMode mode);
    bool Fail(const char* text);
    qint64 Failed();

    // Until SetPort: the device link's own line settings.
    PortSettings Settings{230400, 8, 0, 0, 0, 1};
    QString PortName;
    mutable std::mutex PortLock;
    CSerialDevice Handle;
};

#endif

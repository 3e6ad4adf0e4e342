#ifndef CLINKPORT_H
#define CLINKPORT_H

#include <QtGlobal>

class QIODevice;
class CSerialPort;

// The link's threads' view of its port. With the program's serial port they
// go through the calls that touch only the device, under its lock, and leave
// QIODevice's own state to the port's thread; any other QIODevice (a test's
// or a benchmark's) is used through QIODevice's calls.
class CLinkPort
{
public:
    CLinkPort() = default;
    explicit CLinkPort(QIODevice* port);

    QIODevice* Device() const { return Port; }
    bool IsOpen() const;
    qint64 Read(char* data, qint64 maxSize) const;
    qint64 Write(const char* data, qint64 size) const;
    // Waits up to ms for bytes, without the port's lock.
    void WaitForBytes(int ms) const;
    // Closes the device from a thread other than the port's own.
    void Drop() const;

private:
    QIODevice* Port = nullptr;
    CSerialPort* Serial = nullptr;
};

#endif

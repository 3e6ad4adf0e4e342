/*
 * One cast at construction decides whether reads, writes and the open test use the serial port's
 * handle or QIODevice.
 */
#include "link/CLinkPort.h"

#include "link/CSerialPort.h"

// A null port casts to null too, so IsOpen is then false.
CLinkPort::CLinkPort(QIODevice* port) : Port(port), Serial(qobject_cast<CSerialPort*>(port)) {}

bool CLinkPort::IsOpen() const
{
    // After Drop the handle is invalid though isOpen() may still be true.
    if (Serial)
        return Serial->IsUsable();
    return Port && Port->isOpen();
}

// A closed device fails at once, without QIODevice's warning.
qint64 CLinkPort::Read(char* data, qint64 maxSize) const
{
    if (Serial)
        return Serial->Receive(data, maxSize);
    return Port->isOpen() ? Port->read(data, maxSize) : -1;
}

qint64 CLinkPort::Write(const char* data, qint64 size) const
{
    if (Serial)
        return Serial->Send(data, size);
    return Port->write(data, size);
}

void CLinkPort::WaitForBytes(int ms) const
{
    // Virtual: the serial port's override waits on its descriptor, unlocked.
    Port->waitForReadyRead(ms);
}

void CLinkPort::Drop() const
{
    if (Serial)
        Serial->Drop();
    else
        Port->close();
}

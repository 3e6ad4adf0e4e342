#ifndef PTYDEVICE_H
#define PTYDEVICE_H

#include <QByteArray>
#include <QString>

// A pseudo-terminal standing in for the dongle. The test holds the master
// side as the device; the slave is reachable as the serial device named
// Name() under the device root, which the first PtyDevice moves to a
// temporary folder of its own (KORVELFM_DEVICE_ROOT).
class PtyDevice
{
public:
    PtyDevice();
    PtyDevice(const PtyDevice&) = delete;
    PtyDevice& operator=(const PtyDevice&) = delete;
    ~PtyDevice();

    bool IsValid() const { return Master >= 0; }
    // The node name to give CSerialPort::SetPort, and the path it opens.
    QString Name() const { return NodeName; }
    QString Path() const;
    // The test's own descriptor of the slave side, for looking at the line.
    int SlaveFd() const { return Slave; }

    // Writes the bytes as the device would, chunk bytes at a time with a
    // pause of pauseMs after each chunk (chunk 0: all at once).
    bool Write(const QByteArray& bytes, int chunk = 0, int pauseMs = 0);
    // Reads until count bytes have come or timeoutMs has passed.
    QByteArray Read(int count, int timeoutMs);
    // Bytes in the slave's input queue that nobody has read yet.
    int Unread() const;
    // Unplugs the device: the slave side hangs up.
    void CloseMaster();

private:
    static QString Root();

    int Master = -1;
    int Slave = -1;
    QString NodeName;
};

#endif

#ifndef CSERIALPORT_H
#define CSERIALPORT_H

#include "platform/CSerialDevice.h"
#include "platform/PortSettings.h"

#include <QIODevice>
#include <QString>
#include <mutex>

// The program's own serial port: blocking, unbuffered I/O over the
// operating system's serial device. One operation at a time reaches the
// device. A failed read or write closes the device at once.
//
// Who touches what: the device handle, the settings and the last error are
// guarded by PortLock. QIODevice's own state (open mode, error string,
// buffers) belongs to the thread the port lives in, the one that calls open
// and close; Qt does not guard it. Other threads (the link's one thread,
// which reads and dispatches, and the senders of commands and audio) use
// Receive, Send, IsUsable, Drop and waitForReadyRead only, which touch the
// handle alone. When such a thread meets a failure, the
// open mode follows on the port's own thread, by a queued call.
class CSerialPort : public QIODevice
{
    Q_OBJECT

public:
    CSerialPort();
    ~CSerialPort() override;

    // Takes effect at the next open.
    void SetPort(const QString& name, const PortSettings* settings);
    QString Name() const;
    int ReadTimeout() const;
    // Why the last open, read or write failed: the operating system's error
    // number (0 if none) and a short text such as "permission denied" or
    // "in use by another program". Also in errorString after a failed open.
    int LastError() const;
    QString LastErrorText() const;

    // For threads other than the port's own (see above).
    qint64 Receive(char* data, qint64 maxSize);
    qint64 Send(const char* data, qint64 size);
    bool IsUsable() const;
    // Closes the device but leaves QIODevice's state to the port's thread.
    void Drop();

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
    void FollowFailure();

    // Until SetPort: the device link's own line settings.
    PortSettings Settings{230400, 8, 0, 0, 0, 1};
    QString PortName;
    mutable std::mutex PortLock;
    CSerialDevice Handle;
    int Error = 0;
    QString ErrorText;
};

#endif

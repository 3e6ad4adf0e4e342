#ifndef CSERIALDEVICE_H
#define CSERIALDEVICE_H

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <termios.h>

// The operating system's side of a serial port, one call per step of
// opening, reading, writing and closing, so that the port's own logic does
// not depend on the platform. This is the POSIX (termios) version; it is not
// thread-safe, the port serialises its calls.
class CSerialDevice
{
public:
    // What goes before a device's node name to make its path.
    static QString Prefix();

    CSerialDevice() = default;
    CSerialDevice(const CSerialDevice&) = delete;
    CSerialDevice& operator=(const CSerialDevice&) = delete;
    ~CSerialDevice();

    bool IsValid() const { return Fd >= 0; }
    // The operating system's error number of the last step that failed, 0
    // when none has; ETIMEDOUT for a write that could not finish in time.
    int LastError() const { return Error; }
    // The same as a short text for people, e.g. "permission denied".
    QString LastErrorText() const;

    // Opens an existing device for reading and writing, for this one opener.
    bool Open(const QByteArray& path);
    bool SetQueueSizes(int input, int output);
    bool SetTimeouts(int readTimeoutMs);
    bool GetSettings();
    // Puts the line settings into those fetched by GetSettings. Fails only
    // for an unknown flow control code.
    bool PutSettings(int baud, int dataBits, bool parityCheck, int stopBitsCode, int flowControl);
    bool SetSettings();

    // Returns as soon as bytes have arrived, with up to size of them, or
    // after the read time-out with nothing; -1 when the device has failed.
    qint64 Read(char* data, qint64 size);
    // Waits up to ms milliseconds for bytes to read, or for the device to
    // fail. Needs no lock: it works on a copy of the descriptor, and a device
    // closed meanwhile only lets the wait run out.
    static bool WaitReadable(int descriptor, int ms);
    int Descriptor() const { return Fd; }
    // A device that takes no bytes for this long has hung: the write fails.
    static constexpr int WriteTimeoutMs = 500;
    // Returns once the driver has taken every byte; -1 on failure, or when
    // the bytes could not all be handed over within WriteTimeoutMs.
    qint64 Write(const char* data, qint64 size);
    void Close();

private:
    bool WaitWritable(int ms);
    bool SetModemLines();
    bool Failed();
    qint64 FailedIo();

    int Fd = -1;
    int ReadTimeoutMs = 1;
    int Error = 0;
    termios Line{};
    // Settings that termios cannot express make SetSettings fail, as the
    // driver would refuse them.
    bool LineSupported = true;
    bool RaiseModemLines = false;
};

#endif

#include "link/CSerialPort.h"

#include "link/LinkLogging.h"
#include "platform/CDebugLine.h"

namespace {
// Driver queue sizes asked for, each way.
constexpr int QueueSize = 32768;
} // namespace

CSerialPort::CSerialPort() = default;

CSerialPort::~CSerialPort()
{
    close();
}

void CSerialPort::SetPort(const QString& name, const PortSettings* settings)
{
    std::lock_guard<std::mutex> lock(PortLock);
    PortName = CSerialDevice::Prefix() + name;
    Settings = *settings;
    if (Settings.ReadTimeout < 1)
        Settings.ReadTimeout = 1;
}

QString CSerialPort::Name() const
{
    std::lock_guard<std::mutex> lock(PortLock);
    return PortName;
}

int CSerialPort::ReadTimeout() const
{
    std::lock_guard<std::mutex> lock(PortLock);
    return Settings.ReadTimeout;
}

int CSerialPort::LastError() const
{
    std::lock_guard<std::mutex> lock(PortLock);
    return Error;
}

QString CSerialPort::LastErrorText() const
{
    std::lock_guard<std::mutex> lock(PortLock);
    return ErrorText;
}

bool CSerialPort::open(OpenMode mode)
{
    std::lock_guard<std::mutex> lock(PortLock);
    if (mode == NotOpen)
        return isOpen();
    // Reopening a port in use would drop its handle under its readers.
    if (Handle.IsValid())
        return false;
    const bool opened = OpenDevice(mode);
    Error = Handle.LastError();
    ErrorText = Handle.LastErrorText();
    if (!opened && ErrorText.isEmpty())
        ErrorText = QStringLiteral("line settings not supported");
    if (!opened)
        setErrorString(ErrorText);
    return opened;
}

bool CSerialPort::OpenDevice(OpenMode mode)
{
    if (!Handle.Open(PortName.toLocal8Bit())) {
        setOpenMode(NotOpen);
        CDebugLine(lcLink) << "Cannot open com port " << PortName;
        return false;
    }
    if (!Handle.SetQueueSizes(QueueSize, QueueSize))
        return Fail("Cannot Set Queue sizes com port ");
    if (!Handle.SetTimeouts(Settings.ReadTimeout))
        return Fail("Cannot Set Timeouts com port ");
    if (!Handle.GetSettings())
        return Fail("Cannot Get dcb settings com port ");
    if (!Handle.PutSettings(Settings.Baud, Settings.DataBits, Settings.ParityCheck & 1,
                            Settings.StopBitsCode, Settings.FlowControl)) {
        Handle.Close();
        setOpenMode(NotOpen);
        return false;
    }
    if (!Handle.SetSettings())
        return Fail("Cannot Set dcb settings com port ");
    return QIODevice::open(mode | Unbuffered);
}

bool CSerialPort::Fail(const char* text)
{
    Handle.Close();
    setOpenMode(NotOpen);
    CDebugLine(lcLink) << text << PortName;
    return false;
}

// The device closes for every user, quietly: the reader or writer reports
// the failure. Called with PortLock held, on any thread.
qint64 CSerialPort::Failed()
{
    Error = Handle.LastError();
    ErrorText = Handle.LastErrorText();
    Handle.Close();
    QMetaObject::invokeMethod(this, &CSerialPort::FollowFailure, Qt::QueuedConnection);
    return -1;
}

// On the port's own thread: a device that failed leaves the port closed, as
// a user of QIODevice expects, unless it has been reopened meanwhile.
void CSerialPort::FollowFailure()
{
    bool failed;
    {
        std::lock_guard<std::mutex> lock(PortLock);
        failed = !Handle.IsValid();
    }
    if (failed && isOpen())
        setOpenMode(NotOpen);
}

// The lock also makes close, and a write, wait for a read in progress.
qint64 CSerialPort::Receive(char* data, qint64 maxSize)
{
    std::lock_guard<std::mutex> lock(PortLock);
    if (!Handle.IsValid())
        return -1;
    const qint64 count = Handle.Read(data, maxSize);
    return count < 0 ? Failed() : count;
}

qint64 CSerialPort::Send(const char* data, qint64 size)
{
    std::lock_guard<std::mutex> lock(PortLock);
    if (!Handle.IsValid())
        return -1;
    const qint64 count = Handle.Write(data, size);
    return count < 0 ? Failed() : count;
}

bool CSerialPort::IsUsable() const
{
    std::lock_guard<std::mutex> lock(PortLock);
    return Handle.IsValid();
}

void CSerialPort::Drop()
{
    std::lock_guard<std::mutex> lock(PortLock);
    Handle.Close();
}

qint64 CSerialPort::readData(char* data, qint64 maxSize)
{
    return Receive(data, maxSize);
}

qint64 CSerialPort::writeData(const char* data, qint64 size)
{
    return Send(data, size);
}

bool CSerialPort::waitForReadyRead(int msecs)
{
    int descriptor;
    {
        std::lock_guard<std::mutex> lock(PortLock);
        if (!Handle.IsValid())
            return false;
        descriptor = Handle.Descriptor();
    }
    return CSerialDevice::WaitReadable(descriptor, msecs);
}

// aboutToClose is emitted with the lock held: a slot on it must not use the
// port.
void CSerialPort::close()
{
    std::lock_guard<std::mutex> lock(PortLock);
    Handle.Close();
    if (isOpen())
        QIODevice::close();
}

#include "moc_CSerialPort.cpp"

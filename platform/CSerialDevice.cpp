#include "platform/CSerialDevice.h"

#include "platform/CDeviceRoot.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

struct SpeedCode
{
    int Baud;
    speed_t Code;
};

const SpeedCode Speeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},
#ifdef B460800
    {460800, B460800},   {500000, B500000},   {576000, B576000},   {921600, B921600},
    {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000},
    {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
#endif
};

bool SpeedFor(int baud, speed_t* code)
{
    for (const SpeedCode& speed : Speeds) {
        if (speed.Baud == baud) {
            *code = speed.Code;
            return true;
        }
    }
    return false;
}

bool SizeFor(int dataBits, tcflag_t* size)
{
    switch (dataBits) {
    case 5:
        *size = CS5;
        return true;
    case 6:
        *size = CS6;
        return true;
    case 7:
        *size = CS7;
        return true;
    case 8:
        *size = CS8;
        return true;
    default:
        return false;
    }
}

// A device that has hung up or failed reports it through poll.
bool Broken(short revents)
{
    return revents & (POLLERR | POLLHUP | POLLNVAL);
}

int MillisecondsUntil(std::chrono::steady_clock::time_point deadline)
{
    using namespace std::chrono;
    const auto left = duration_cast<microseconds>(deadline - steady_clock::now()).count();
    return left <= 0 ? 0 : int((left + 999) / 1000);
}

} // namespace

QString CSerialDevice::Prefix()
{
    return CDeviceRoot::SerialPrefix();
}

CSerialDevice::~CSerialDevice()
{
    Close();
}

// The C library's text with a small first letter, to follow "Cannot open
// ttyUSB0: "; a device held by another opener is named as a person sees it.
QString CSerialDevice::LastErrorText() const
{
    if (Error == 0)
        return QString();
    if (Error == EBUSY)
        return QStringLiteral("in use by another program");
    QString text = QString::fromLocal8Bit(std::strerror(Error));
    if (!text.isEmpty())
        text[0] = text[0].toLower();
    return text;
}

// Keeps errno of the step that just failed.
bool CSerialDevice::Failed()
{
    Error = errno;
    return false;
}

qint64 CSerialDevice::FailedIo()
{
    Failed();
    return -1;
}

// TIOCEXCL keeps out other openers but not privileged ones, so the lock on
// the open file decides among those. The descriptor stays non-blocking:
// reads and writes wait in poll, and opening does not wait for a carrier.
bool CSerialDevice::Open(const QByteArray& path)
{
    Close();
    Error = 0;
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return Failed();
    // A lock held by another opener reads as EWOULDBLOCK: the device is busy.
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (!locked && errno == EWOULDBLOCK)
        errno = EBUSY;
    if (!locked || ::ioctl(fd, TIOCEXCL) != 0) {
        Failed();
        ::close(fd);
        return false;
    }
    Fd = fd;
    return true;
}

// POSIX has no equivalent of asking the driver for queue sizes; the tty
// layer keeps its own buffers, so this step always succeeds.
bool CSerialDevice::SetQueueSizes(int, int)
{
    return IsValid();
}

// Kept for Read: termios counts time-outs in tenths of a second, too coarse.
bool CSerialDevice::SetTimeouts(int readTimeoutMs)
{
    ReadTimeoutMs = readTimeoutMs;
    return IsValid();
}

bool CSerialDevice::GetSettings()
{
    Line = termios{};
    return ::tcgetattr(Fd, &Line) == 0 || Failed();
}

// Raw mode, keeping the parity scheme that was read: only its checking
// follows the settings. One and a half stop bits become two, the nearest
// termios has.
bool CSerialDevice::PutSettings(int baud, int dataBits, bool parityCheck, int stopBitsCode,
                                int flowControl)
{
    tcflag_t flow;
    tcflag_t softFlow;
    switch (flowControl) {
    case 0:
        flow = 0;
        softFlow = 0;
        break;
    case 1:
        flow = CRTSCTS;
        softFlow = 0;
        break;
    case 2:
        flow = 0;
        softFlow = IXON | IXOFF;
        break;
    default:
        return false;
    }
    const tcflag_t parity = Line.c_cflag & (PARENB | PARODD | CMSPAR);
    ::cfmakeraw(&Line);
    Line.c_cflag &= ~(PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CSIZE);
    Line.c_cflag |= parity | flow | CLOCAL | CREAD;
    Line.c_iflag &= ~(INPCK | IXON | IXOFF | IXANY);
    Line.c_iflag |= softFlow | (parityCheck ? INPCK : 0);
    Line.c_cc[VMIN] = 0;
    Line.c_cc[VTIME] = 0;
    RaiseModemLines = flowControl == 1;

    speed_t speed = B0;
    tcflag_t size = CS8;
    LineSupported = SpeedFor(baud, &speed) && SizeFor(dataBits, &size) && stopBitsCode >= 0 &&
                    stopBitsCode <= 2;
    if (LineSupported) {
        ::cfsetspeed(&Line, speed);
        Line.c_cflag |= size | (stopBitsCode != 0 ? CSTOPB : 0);
    }
    return true;
}

bool CSerialDevice::SetSettings()
{
    if (!LineSupported) {
        Error = EINVAL;
        return false;
    }
    return (::tcsetattr(Fd, TCSANOW, &Line) == 0 && SetModemLines()) || Failed();
}

// DTR and RTS are raised for hardware flow control and dropped otherwise. A
// device without modem lines (a pseudo-terminal) has nothing to set.
bool CSerialDevice::SetModemLines()
{
    int lines = TIOCM_DTR | TIOCM_RTS;
    if (::ioctl(Fd, RaiseModemLines ? TIOCMBIS : TIOCMBIC, &lines) == 0)
        return true;
    return errno == ENOTTY || errno == EINVAL;
}

// Waits for the first bytes only: what has arrived by then is handed over at
// once, so a message's bytes are not held back for the rest of the time-out.
// In raw mode a read with nothing there returns 0, as a hung-up line does;
// poll tells the two apart.
qint64 CSerialDevice::Read(char* data, qint64 size)
{
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(ReadTimeoutMs);
    bool lastTry = false;
    for (;;) {
        const ssize_t count = ::read(Fd, data, size_t(size));
        if (count > 0)
            return count;
        if (count < 0 && errno == EINTR)
            continue;
        if ((count < 0 && errno != EAGAIN) || lastTry)
            return FailedIo();
        pollfd wait{Fd, POLLIN, 0};
        const int ready = ::poll(&wait, 1, MillisecondsUntil(deadline));
        if (ready == 0)
            return 0;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return FailedIo();
        // A line that hung up may still hold bytes: one more read takes them.
        if (Broken(wait.revents)) {
            errno = EIO;
            lastTry = true;
        }
    }
}

bool CSerialDevice::WaitReadable(int descriptor, int ms)
{
    pollfd wait{descriptor, POLLIN, 0};
    return ::poll(&wait, 1, ms) > 0;
}

qint64 CSerialDevice::Write(const char* data, qint64 size)
{
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(WriteTimeoutMs);
    qint64 done = 0;
    while (done < size) {
        const ssize_t count = ::write(Fd, data + done, size_t(size - done));
        if (count > 0) {
            done += count;
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count == 0 || errno != EAGAIN)
            return FailedIo();
        if (!WaitWritable(MillisecondsUntil(deadline)))
            return FailedIo();
    }
    return done;
}

// False with errno set when the device failed or took nothing in time.
bool CSerialDevice::WaitWritable(int ms)
{
    pollfd wait{Fd, POLLOUT, 0};
    for (;;) {
        const int ready = ::poll(&wait, 1, ms);
        if (ready > 0 && !Broken(wait.revents))
            return true;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            errno = ETIMEDOUT;
        else if (ready > 0)
            errno = EIO;
        return false;
    }
}

// There is no CancelIo on POSIX: the port's lock already keeps close from
// running while a read or write is in progress.
void CSerialDevice::Close()
{
    if (!IsValid())
        return;
    ::ioctl(Fd, TIOCNXCL);
    ::close(Fd);
    Fd = -1;
}

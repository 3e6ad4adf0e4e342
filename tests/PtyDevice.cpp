/*
 * Opens a pseudo-terminal pair and links its slave into a temporary device root, where a program
 * finds it like a serial port. Write and Read work on the master, as the device; Unread looks at
 * the slave. The object keeps its own slave descriptor open until it is destroyed, so the line
 * does not hang up on the master when the program closes the port.
 */
#include "PtyDevice.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtGlobal>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {
std::atomic<int> Made{0};
}

QString PtyDevice::Root()
{
    static QTemporaryDir root;
    // Initialised once, after root, whose path it needs.
    static const bool made = [] {
        QDir(root.path()).mkpath(QStringLiteral("dev"));
        qputenv("KORVELFM_DEVICE_ROOT", QFile::encodeName(root.path()));
        return true;
    }();
    Q_UNUSED(made);
    return root.path() + QStringLiteral("/");
}

PtyDevice::PtyDevice()
{
    char slaveName[256];
    if (::openpty(&Master, &Slave, slaveName, nullptr, nullptr) != 0) {
        // With both at -1, IsValid() is false and the destructor closes nothing.
        Master = Slave = -1;
        return;
    }
    // The counter never goes back, so a later device does not reuse the name of a destroyed one.
    NodeName = QStringLiteral("ttyPTY%1").arg(Made++);
    QFile::link(QString::fromLocal8Bit(slaveName), Path());
}

PtyDevice::~PtyDevice()
{
    QFile::remove(Path());
    CloseMaster();
    if (Slave >= 0)
        ::close(Slave);
}

QString PtyDevice::Path() const
{
    return Root() + QStringLiteral("dev/") + NodeName;
}

bool PtyDevice::Write(const QByteArray& bytes, int chunk, int pauseMs)
{
    // Ten bytes with chunk 4 go out as 4, 4 and 2.
    const int step = chunk > 0 ? chunk : qMax(1, bytes.size());
    for (int at = 0; at < bytes.size(); at += step) {
        const QByteArray part = bytes.mid(at, step);
        int done = 0;
        while (done < part.size()) {
            const ssize_t count =
                ::write(Master, part.constData() + done, size_t(part.size() - done));
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                return false;
            done += int(count);
        }
        if (pauseMs > 0)
            QThread::msleep(pauseMs);
    }
    return true;
}

QByteArray PtyDevice::Read(int count, int timeoutMs)
{
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + milliseconds(timeoutMs);
    QByteArray got;
    char buffer[4096];
    while (got.size() < count) {
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        if (left <= 0)
            break;
        pollfd wait{Master, POLLIN, 0};
        const int ready = ::poll(&wait, 1, int(left));
        if (ready > 0 && !(wait.revents & POLLIN))
            break; // no slave side open any more
        // A timeout or an interrupted poll goes back to the deadline check.
        if (ready <= 0)
            continue;
        // Asks for no more than is missing; further bytes stay queued for the next Read.
        const ssize_t n =
            ::read(Master, buffer, size_t(qMin<int>(sizeof buffer, count - got.size())));
        if (n > 0)
            got.append(buffer, int(n));
    }
    return got;
}

int PtyDevice::Unread() const
{
    int count = 0;
    return ::ioctl(Slave, FIONREAD, &count) == 0 ? count : -1;
}

void PtyDevice::CloseMaster()
{
    if (Master >= 0)
        ::close(Master);
    // The destructor calls this again and must not close a number the system has since reused.
    Master = -1;
}

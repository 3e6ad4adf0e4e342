#include "app/CLogSink.h"

#include <QDateTime>
#include <cerrno>
#include <climits>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace {

const char* TypeName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "debug";
    case QtInfoMsg:
        return "info";
    case QtWarningMsg:
        return "warning";
    case QtCriticalMsg:
        return "critical";
    case QtFatalMsg:
        break;
    }
    return "fatal";
}

// The category as Qt names it, the default one left out.
QString Plain(const CLogSink::Line& line)
{
    if (line.Category.isEmpty() || line.Category == "default")
        return line.Text;
    return QString::fromLatin1(line.Category) + QStringLiteral(": ") + line.Text;
}

bool Writable(int fd)
{
    pollfd ready{fd, POLLOUT, 0};
    return ::poll(&ready, 1, 0) == 1;
}

} // namespace

CLogSink::CLogSink(Form form, int fd, const QString& name)
    : Kind(form), Descriptor(fd), Owned(form == Form::File), Name(name)
{
}

CLogSink::~CLogSink()
{
    if (Owned && Descriptor >= 0)
        ::close(Descriptor);
}

void CLogSink::Replace(int fd)
{
    if (Owned && Descriptor >= 0)
        ::close(Descriptor);
    Descriptor = fd;
}

void CLogSink::Add(const Line& line)
{
    QByteArray bytes = Format(Kind, line) + '\n';
    if (PendingBytes + bytes.size() > MaxPending) {
        ++Lost;
        return;
    }
    TellLost();
    Push({std::move(bytes), 1});
}

void CLogSink::Push(Chunk chunk)
{
    PendingBytes += chunk.Bytes.size();
    Pending.push_back(std::move(chunk));
}

// The count goes ahead of a line that fits, or on its own once the outbox
// is empty: a flood may end with nothing more said.
void CLogSink::TellLost()
{
    if (Lost == 0)
        return;
    Push({Format(Kind, Notice(QStringLiteral("%1 lines lost").arg(Lost))) + '\n', Lost});
    Lost = 0;
}

// Pieces of at most PIPE_BUF bytes: a pipe that polls writable takes such a
// piece whole without blocking.
void CLogSink::Flush()
{
    while (!Pending.empty() && Writable(Descriptor)) {
        QByteArray piece = Pending.front().Bytes.mid(int(Offset), PIPE_BUF);
        for (auto next = Pending.begin() + 1;
             next != Pending.end() && piece.size() + next->Bytes.size() <= PIPE_BUF; ++next)
            piece += next->Bytes;
        const ssize_t written = ::write(Descriptor, piece.constData(), size_t(piece.size()));
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0) {
            if (errno != EAGAIN)
                Fail(errno);
            return;
        }
        Written(written);
    }
    if (!Failing && Pending.empty())
        TellLost();
}

QString CLogSink::TakeNews()
{
    QString news;
    news.swap(News);
    return news;
}

void CLogSink::Fail(int error)
{
    if (!Failing)
        News = QStringLiteral("cannot write %1: %2")
                   .arg(Name, QString::fromLocal8Bit(std::strerror(error)));
    Failing = true;
    for (const Chunk& chunk : Pending)
        Lost += chunk.Lines;
    Pending.clear();
    PendingBytes = 0;
    Offset = 0;
}

void CLogSink::Written(qint64 bytes)
{
    if (Failing && bytes > 0)
        News = QStringLiteral("writing %1 again").arg(Name);
    Failing = false;
    bytes += Offset;
    while (!Pending.empty() && bytes >= Pending.front().Bytes.size()) {
        bytes -= Pending.front().Bytes.size();
        PendingBytes -= Pending.front().Bytes.size();
        Pending.pop_front();
    }
    Offset = bytes;
}

// One form of line everywhere, so that the terminal, the window's debug
// output and the file read alike: UTC time to the millisecond, level,
// category, text. The terminal keeps the locale's encoding.
QByteArray CLogSink::Format(Form form, const Line& line)
{
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(line.Ms, Qt::UTC);
    const QString text = time.toString(Qt::ISODateWithMs) + QLatin1Char(' ') +
                         QLatin1String(TypeName(line.Type)) + QLatin1Char(' ') + Plain(line);
    return form == Form::Terminal ? text.toLocal8Bit() : text.toUtf8();
}

CLogSink::Line CLogSink::Notice(const QString& text)
{
    return Line{QtWarningMsg, QByteArrayLiteral("log"), text, QDateTime::currentMSecsSinceEpoch()};
}

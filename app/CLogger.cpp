#include "app/CLogger.h"

#include "app/CLogRepeatFilter.h"
#include "app/CLogSink.h"
#include "platform/CRegularFile.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Line = CLogSink::Line;

// Guarded by Lock; the handler runs on any thread.
std::mutex Lock;
CLogRepeatFilter Filter;
QElapsedTimer Clock;
std::vector<Line> Queue;
int QueueLost = 0;
bool Stopping = false;
bool ReopenAsked = false;
// The last line queued, for its summary.
Line Last;

// Set once by Install, before the handler can run: the writer's wake-up.
std::atomic<int> WakeFd{-1};
// Owned by the GUI thread (Install, Uninstall).
std::thread Writer;
QtMessageHandler Previous = nullptr;
bool Installed = false;

void Wake()
{
    ::eventfd_write(WakeFd.load(), 1);
}

// Under Lock.
void Push(Line line)
{
    if (int(Queue.size()) >= CLogger::MaxQueued) {
        ++QueueLost;
        return;
    }
    Queue.push_back(std::move(line));
}

// Under Lock.
void PushSummary(int repeats, qint64 ms)
{
    if (repeats > 0)
        Push(Line{Last.Type, Last.Category, CLogRepeatFilter::Summary(Last.Text, repeats), ms});
}

void Handler(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    const qint64 ms = QDateTime::currentMSecsSinceEpoch();
    bool wake = false;
    {
        std::lock_guard<std::mutex> guard(Lock);
        wake = Queue.empty();
        // Lines of different kinds or categories are different lines.
        const QString key = QString::number(type) + QLatin1Char(' ') +
                            QString::fromLatin1(context.category) + QLatin1Char(' ') + text;
        const CLogRepeatFilter::Verdict verdict = Filter.Pass(key, Clock.elapsed());
        PushSummary(verdict.Repeats, ms);
        if (verdict.Write) {
            // A copy of its own: the caller's text stays shared with the
            // caller's QDebug, which lets it go on its thread, unlocked.
            Last = Line{type, context.category, QString(text.constData(), text.size()), ms};
            Push(Last);
        }
        wake = wake && !Queue.empty();
    }
    if (wake)
        Wake();
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", qPrintable(text));
        std::abort();
    }
}

// The writer's side: the sinks and the file's path belong to its thread.
class LogWriter
{
public:
    LogWriter(const QString& path, int fileFd) : Path(path)
    {
        Sinks.push_back(std::make_unique<CLogSink>(CLogSink::Form::Terminal, STDERR_FILENO,
                                                   QStringLiteral("standard error")));
        if (fileFd >= 0)
            Sinks.push_back(std::make_unique<CLogSink>(CLogSink::Form::File, fileFd, path));
    }

    void Run()
    {
        for (;;) {
            std::vector<Line> lines;
            int lost = 0;
            bool reopen = false;
            bool stop = false;
            {
                std::lock_guard<std::mutex> guard(Lock);
                lines.swap(Queue);
                std::swap(lost, QueueLost);
                std::swap(reopen, ReopenAsked);
                stop = Stopping;
            }
            if (reopen)
                ReopenFile();
            // Counted by each sink, which says so once it has room: a notice
            // added to a full outbox would itself be lost, with its count.
            for (const auto& sink : Sinks)
                sink->CountLost(lost);
            for (const Line& line : lines)
                AddEverywhere(line);
            FlushAll();
            if (stop)
                return Drain();
            Wait(-1);
        }
    }

private:
    void AddEverywhere(const Line& line, const CLogSink* except = nullptr)
    {
        for (const auto& sink : Sinks)
            if (sink.get() != except)
                sink->Add(line);
    }

    // A sink's news (a failure, or writing again) goes to the others.
    void FlushAll()
    {
        for (int round = 0; round < 2; ++round) {
            for (const auto& sink : Sinks)
                sink->Flush();
            bool news = false;
            for (const auto& sink : Sinks) {
                const QString text = sink->TakeNews();
                if (!text.isEmpty())
                    AddEverywhere(CLogSink::Notice(text), sink.get());
                news = news || !text.isEmpty();
            }
            if (!news)
                return;
        }
    }

    void ReopenFile()
    {
        if (Sinks.size() < 2)
            return;
        QString why;
        const int fd = CRegularFile::OpenForAppending(Path, &why);
        if (fd < 0)
            AddEverywhere(CLogSink::Notice(QStringLiteral("cannot reopen %1: %2").arg(Path, why)));
        else
            Sinks.back()->Replace(fd);
    }

    // Sleeps until a line is queued or a sink that waits can write.
    void Wait(int timeoutMs)
    {
        std::vector<pollfd> fds{{WakeFd.load(), POLLIN, 0}};
        for (const auto& sink : Sinks)
            if (sink->HasPending())
                fds.push_back({sink->Fd(), POLLOUT, 0});
        if (::poll(fds.data(), nfds_t(fds.size()), timeoutMs) > 0 && fds[0].revents) {
            eventfd_t count = 0;
            ::eventfd_read(WakeFd.load(), &count);
        }
    }

    bool HasPending() const
    {
        for (const auto& sink : Sinks)
            if (sink->HasPending())
                return true;
        return false;
    }

    void Drain()
    {
        QElapsedTimer spent;
        spent.start();
        while (HasPending() && spent.elapsed() < CLogger::EndBudgetMs) {
            Wait(int(CLogger::EndBudgetMs - spent.elapsed()));
            FlushAll();
        }
    }

    const QString Path;
    std::vector<std::unique_ptr<CLogSink>> Sinks;
};

} // namespace

bool CLogger::Install(const QString& logPath, QString* error)
{
    QString why;
    const int fileFd = logPath.isEmpty() ? -1 : CRegularFile::OpenForAppending(logPath, &why);
    if (!logPath.isEmpty() && fileFd < 0) {
        if (error)
            *error = why;
        return false;
    }
    if (WakeFd.load() < 0)
        WakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    {
        std::lock_guard<std::mutex> guard(Lock);
        Stopping = false;
        Clock.start();
    }
    Writer = std::thread([logPath, fileFd] { LogWriter(logPath, fileFd).Run(); });
    Previous = qInstallMessageHandler(Handler);
    Installed = true;
    return true;
}

void CLogger::Reopen()
{
    {
        std::lock_guard<std::mutex> guard(Lock);
        ReopenAsked = true;
    }
    Wake();
}

void CLogger::Uninstall()
{
    if (!Installed)
        return;
    qInstallMessageHandler(Previous);
    Installed = false;
    {
        std::lock_guard<std::mutex> guard(Lock);
        PushSummary(Filter.Flush(), QDateTime::currentMSecsSinceEpoch());
        Filter = CLogRepeatFilter();
        Stopping = true;
    }
    Wake();
    Writer.join();
    std::lock_guard<std::mutex> guard(Lock);
    Queue.clear();
    QueueLost = 0;
    ReopenAsked = false;
}

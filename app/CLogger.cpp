#include "app/CLogger.h"

#include "app/CLogRepeatFilter.h"

#include <QElapsedTimer>
#include <QFile>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

// Guarded by Lock; the handler may run on any thread.
std::mutex Lock;
CLogRepeatFilter Filter;
QFile LogFile;
QElapsedTimer Clock;
QtMessageHandler Previous = nullptr;
bool Installed = false;
// The last line written, for its summary.
QtMsgType LastType = QtDebugMsg;
QByteArray LastCategory;
QString LastText;

// What Qt writes by default, so that standard error reads as before.
QString PlainLine(const char* category, const QString& text)
{
    if (category == nullptr || *category == 0 || qstrcmp(category, "default") == 0)
        return text;
    return QString::fromLatin1(category) + QStringLiteral(": ") + text;
}

void WriteLine(QtMsgType type, const char* category, const QString& text)
{
    const QByteArray plain = PlainLine(category, text).toLocal8Bit() + '\n';
    std::fwrite(plain.constData(), 1, size_t(plain.size()), stderr);
    std::fflush(stderr);
    if (LogFile.isOpen()) {
        const QMessageLogContext context(nullptr, 0, nullptr, category);
        LogFile.write(qFormatLogMessage(type, context, text).toUtf8() + '\n');
        LogFile.flush();
    }
}

void WriteSummary(int repeats)
{
    if (repeats > 0)
        WriteLine(LastType, LastCategory.constData(), CLogRepeatFilter::Summary(LastText, repeats));
}

void Handler(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    {
        std::lock_guard<std::mutex> guard(Lock);
        // Lines of different kinds or categories are different lines.
        const QString key = QString::number(type) + QLatin1Char(' ') +
                            QString::fromLatin1(context.category) + QLatin1Char(' ') + text;
        const CLogRepeatFilter::Verdict verdict = Filter.Pass(key, Clock.elapsed());
        WriteSummary(verdict.Repeats);
        if (verdict.Write) {
            LastType = type;
            LastCategory = context.category;
            // A copy of its own: the caller's text stays shared with the
            // caller's QDebug, which lets it go on its thread, unlocked.
            LastText = QString(text.constData(), text.size());
            WriteLine(type, LastCategory.constData(), text);
        }
    }
    if (type == QtFatalMsg)
        std::abort();
}

} // namespace

bool CLogger::Install(const QString& logPath, QString* error)
{
    std::lock_guard<std::mutex> guard(Lock);
    if (!logPath.isEmpty()) {
        LogFile.setFileName(logPath);
        if (!LogFile.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
            if (error)
                *error = LogFile.errorString();
            return false;
        }
    }
    if (!Installed) {
        qSetMessagePattern(QString::fromLatin1(FilePattern));
        Clock.start();
        Previous = qInstallMessageHandler(Handler);
        Installed = true;
    }
    return true;
}

void CLogger::Uninstall()
{
    std::lock_guard<std::mutex> guard(Lock);
    if (!Installed)
        return;
    qInstallMessageHandler(Previous);
    qSetMessagePattern(QStringLiteral("%{if-category}%{category}: %{endif}%{message}"));
    Installed = false;
    WriteSummary(Filter.Flush());
    Filter = CLogRepeatFilter();
    LogFile.close();
}

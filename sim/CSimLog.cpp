/*
 * Writes two streams of text: notes to standard output and timestamped lines to an optional file.
 * Host writes to the file, Note to the output, and Event to both; Error goes to standard error.
 */
#include "sim/CSimLog.h"

#include "protocol/CFrame.h"

#include <cstdio>

CSimLog::CSimLog()
{
    // Time zero of the log lines is the construction of this object, not the opening of the file.
    Clock.start();
}

bool CSimLog::Open(const QString& path, QString* error)
{
    if (path.isEmpty())
        return true;
    File.setFileName(path);
    if (File.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return true;
    *error = QStringLiteral("cannot write the log %1: %2").arg(path, File.errorString());
    return false;
}

void CSimLog::Host(const CFrame& msg)
{
    // Type and size come from the header, so the samples need not be looked at.
    if (msg.Type() == CFrame::MsgAudioData) {
        Write(QStringLiteral("audio %1").arg(msg.Size()));
        return;
    }
    const QByteArray bytes(reinterpret_cast<const char*>(msg.Buf), msg.Size());
    Write(QString::fromLatin1(bytes.toHex(' ')));
}

void CSimLog::Event(const QString& text)
{
    Write(text);
    Note(text);
}

void CSimLog::Note(const QString& text)
{
    std::fprintf(stdout, "korvel-sim: %s\n", qPrintable(text));
    // Standard output is buffered in blocks when it is a pipe, so without this a reader would see
    // notes late.
    std::fflush(stdout);
}

void CSimLog::Error(const QString& text)
{
    std::fprintf(stderr, "korvel-sim: %s\n", qPrintable(text));
}

// Flushed line by line so that a test can read the log while the simulator runs.
void CSimLog::Write(const QString& text)
{
    // With no file open the line is dropped, which is all it takes to run without a log.
    if (!File.isOpen())
        return;
    File.write(QStringLiteral("%1 %2\n").arg(Clock.elapsed()).arg(text).toUtf8());
    File.flush();
}

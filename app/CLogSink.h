#ifndef CLOGSINK_H
#define CLOGSINK_H

#include <QByteArray>
#include <QString>
#include <deque>

// One destination of the log: standard error or the log file. Lines wait in
// a bounded outbox and go out only as the descriptor takes them without
// waiting (a pipe or terminal with room; a regular file), so a reader that
// stops costs lines, never the writer's time. Lines that find the outbox
// full, or that a failed write took, are counted, and the count is written
// where they are missing. Used by the log's writer thread alone.
class CLogSink
{
public:
    // Bytes waiting at most; past that, lines are lost.
    static constexpr qint64 MaxPending = 256 * 1024;

    struct Line
    {
        QtMsgType Type = QtDebugMsg;
        QByteArray Category;
        QString Text;
        qint64 Ms = 0; // when it was said, since the epoch
    };

    // Both have every line as "UTC time level category: text"; standard
    // error in the locale's encoding, the file in UTF-8.
    enum class Form
    {
        Terminal,
        File
    };

    CLogSink(Form form, int fd, const QString& name);
    ~CLogSink();
    CLogSink(const CLogSink&) = delete;
    CLogSink& operator=(const CLogSink&) = delete;

    // Takes `fd` (the sink closes it) in place of the one it had.
    void Replace(int fd);
    void Add(const Line& line);
    // Lines lost before they reached the sink, told with the next line.
    void CountLost(int lines) { Lost += lines; }
    // Writes what the descriptor takes now.
    void Flush();
    bool HasPending() const { return !Pending.empty(); }
    int Fd() const { return Descriptor; }
    // What went wrong or right since the last call, for the other sinks:
    // the first failed write, and the first write after failures.
    QString TakeNews();

    static QByteArray Format(Form form, const Line& line);
    // A line of the log's own.
    static Line Notice(const QString& text);

private:
    // Bytes to write, and the lines they stand for: one, or for a notice of
    // lost lines the lines it counts, which are lost again if it is.
    struct Chunk
    {
        QByteArray Bytes;
        int Lines = 1;
    };

    void Push(Chunk chunk);
    void TellLost();
    void Fail(int error);
    void Written(qint64 bytes);

    const Form Kind;
    int Descriptor;
    const bool Owned;
    const QString Name;
    std::deque<Chunk> Pending;
    qint64 PendingBytes = 0;
    // Bytes of the first pending line already written.
    qint64 Offset = 0;
    int Lost = 0;
    bool Failing = false;
    QString News;
};

#endif

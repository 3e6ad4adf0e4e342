#ifndef DEBUGCAPTURE_H
#define DEBUGCAPTURE_H

#include <QStringList>
#include <mutex>

// Collects the debug lines (or the lines of another type) written while it
// exists, from any thread.
class DebugCapture
{
public:
    explicit DebugCapture(QtMsgType type = QtDebugMsg);
    ~DebugCapture();

    QStringList Lines() const;
    int Count(const QString& line) const;
    void Clear();

private:
    static void Handler(QtMsgType type, const QMessageLogContext& context, const QString& text);

    const QtMsgType Type;
    mutable std::mutex Lock;
    QStringList Captured;
    QtMessageHandler Previous;
};

#endif

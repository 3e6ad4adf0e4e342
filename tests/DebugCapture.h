#ifndef DEBUGCAPTURE_H
#define DEBUGCAPTURE_H

#include <QStringList>
#include <mutex>

// Collects the debug lines written while it exists, from any thread.
class DebugCapture
{
public:
    DebugCapture();
    ~DebugCapture();

    QStringList Lines() const;
    int Count(const QString& line) const;
    void Clear();

private:
    static void Handler(QtMsgType type, const QMessageLogContext& context, const QString& text);

    mutable std::mutex Lock;
    QStringList Captured;
    QtMessageHandler Previous;
};

#endif

/*
 * Puts a handler in front of Qt's message handler for as long as the object lives, keeps the lines
 * of one type and passes the others to the previous handler. The static handler finds its object
 * through one global pointer, so two captures must not exist at once.
 */
#include "DebugCapture.h"

namespace {
DebugCapture* Active = nullptr;
}

DebugCapture::DebugCapture(QtMsgType type)
    : Type(type), Previous(qInstallMessageHandler(&DebugCapture::Handler))
{
    Active = this;
}

DebugCapture::~DebugCapture()
{
    // Restored before Active is cleared, so that new messages have stopped going to Handler by the
    // time it has no object to store them in.
    qInstallMessageHandler(Previous);
    Active = nullptr;
}

QStringList DebugCapture::Lines() const
{
    std::lock_guard<std::mutex> lock(Lock);
    return Captured;
}

int DebugCapture::Count(const QString& line) const
{
    return Lines().count(line);
}

void DebugCapture::Clear()
{
    std::lock_guard<std::mutex> lock(Lock);
    Captured.clear();
}

void DebugCapture::Handler(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    // The constructor installs the handler before it sets Active; a message that comes between the
    // two is dropped here.
    if (!Active)
        return;
    if (type != Active->Type) {
        if (Active->Previous)
            Active->Previous(type, context, text);
        return;
    }
    std::lock_guard<std::mutex> lock(Active->Lock);
    Active->Captured << text;
}

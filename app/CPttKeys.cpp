/*
 * Turns the window's key events into push-to-talk through one state, Phase, and one timer. The
 * filter hands presses and releases to their handlers, the timer alone moves Holding to Keyed, and
 * a key or Cancel ends either state through End, which reports off only when on was reported
 * before.
 */
#include "app/CPttKeys.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

CPttKeys::CPttKeys(QWidget* window) : QObject(window), Window(window)
{
    Hold.setSingleShot(true);
    Hold.setInterval(HoldMs);
    connect(&Hold, &QTimer::timeout, this, &CPttKeys::HoldDone);
    qApp->installEventFilter(this);
}

CPttKeys::~CPttKeys()
{
    qApp->removeEventFilter(this);
}

void CPttKeys::Cancel()
{
    End(Up);
}

// A key event travels from the focused widget up to the window; the filter
// sees it at each step, so every transition below is safe to repeat.
bool CPttKeys::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != Window)
        return false;
    const auto* key = static_cast<const QKeyEvent*>(event);
    if (type == QEvent::KeyRelease)
        KeyReleased(key);
    else
        KeyPressed(key);
    return false;
}

void CPttKeys::KeyPressed(const QKeyEvent* event)
{
    if (event->key() != Qt::Key_Control) {
        // Ctrl+C within 300 ms goes from Holding to Spent, where Ctrl's own repeats cannot start a
        // new hold; its release gives Up again.
        End(Phase == Up ? Up : Spent);
        return;
    }
    if (Phase == Up) {
        Phase = Holding;
        Hold.start();
    }
}

void CPttKeys::KeyReleased(const QKeyEvent* event)
{
    if (event->key() == Qt::Key_Control && !event->isAutoRepeat())
        End(Up);
}

void CPttKeys::HoldDone()
{
    if (Phase != Holding)
        return;
    Phase = Keyed;
    emit Ptt(true);
}

void CPttKeys::End(State next)
{
    Hold.stop();
    const bool wasKeyed = Phase == Keyed;
    // Set before the signal, so a slot finds IsKeyed false and a nested Cancel emits nothing more.
    Phase = next;
    if (wasKeyed)
        emit Ptt(false);
}

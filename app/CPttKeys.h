#ifndef CPTTKEYS_H
#define CPTTKEYS_H

#include <QObject>
#include <QTimer>

class QKeyEvent;
class QWidget;

// The Ctrl key as push-to-talk for one window, made so that a shortcut can
// never key the transmitter. Ctrl keys only after it has been held alone for
// HoldMs; any other key pressed in the meantime (Ctrl+A, Ctrl+C, Ctrl+V ...)
// cancels it, and one pressed while keyed releases at once. Every key event
// of the window is watched through an application event filter, so a focused
// child that takes the shortcut for itself cannot hide it. GUI thread only.
class CPttKeys : public QObject
{
    Q_OBJECT

public:
    static constexpr int HoldMs = 300;

    explicit CPttKeys(QWidget* window);
    ~CPttKeys() override;

    bool IsKeyed() const { return Phase == Keyed; }
    // Drops a pending or granted push-to-talk (the window lost the keyboard).
    void Cancel();

signals:
    void Ptt(bool on);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum State
    {
        Up,
        Holding,
        Keyed,
        Spent
    };

    void KeyPressed(const QKeyEvent* event);
    void KeyReleased(const QKeyEvent* event);
    void HoldDone();
    void End(State next);

    QWidget* Window;
    QTimer Hold;
    State Phase = Up;
};

#endif

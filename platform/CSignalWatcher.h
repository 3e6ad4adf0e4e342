#ifndef CSIGNALWATCHER_H
#define CSIGNALWATCHER_H

#include <QObject>

class QSocketNotifier;

// Turns SIGINT, SIGTERM and SIGHUP into Qt signals on the event loop, so
// that a program ends through its normal clean-up (Ended) or, where SIGHUP
// is logrotate's "reopen your log", goes on after doing so (HangUp). The
// signals are blocked and read from a signalfd; BlockSignals must run
// before any thread starts, so that every thread inherits the mask.
class CSignalWatcher : public QObject
{
    Q_OBJECT

public:
    enum class Watched
    {
        Ending,          // all three end the program
        EndingAndHangUp, // SIGINT and SIGTERM end it, SIGHUP is HangUp
        HangUp           // SIGHUP alone; the others keep their usual effect
    };

    static void BlockSignals(Watched watched = Watched::Ending);

    explicit CSignalWatcher(Watched watched = Watched::Ending, QObject* parent = nullptr);
    ~CSignalWatcher() override;

    bool IsValid() const { return Fd >= 0; }

signals:
    void Ended(int signalNumber);
    void HangUp();

private slots:
    void ReadSignal();

private:
    const Watched Kind;
    int Fd = -1;
    QSocketNotifier* Notifier = nullptr;
};

#endif

#ifndef CSIGNALWATCHER_H
#define CSIGNALWATCHER_H

#include <QObject>

class QSocketNotifier;

// Turns SIGINT, SIGTERM and SIGHUP into a Qt signal on the event loop, so
// that a program ends through its normal clean-up. The signals are
// blocked and read from a signalfd; BlockSignals must run before any thread
// starts, so that every thread inherits the mask.
class CSignalWatcher : public QObject
{
    Q_OBJECT

public:
    static void BlockSignals();

    explicit CSignalWatcher(QObject* parent = nullptr);
    ~CSignalWatcher() override;

    bool IsValid() const { return Fd >= 0; }

signals:
    void Ended(int signalNumber);

private slots:
    void ReadSignal();

private:
    int Fd = -1;
    QSocketNotifier* Notifier = nullptr;
};

#endif

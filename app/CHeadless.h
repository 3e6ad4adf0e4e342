#ifndef CHEADLESS_H
#define CHEADLESS_H

#include "station/StationOptions.h"

#include <QObject>

class CStation;
class CSignalWatcher;

// The station without a window: starts at once, keeps looking for a dongle
// that is not there, logs what the station reports (on standard error), and
// stops as Stop does on SIGINT or SIGTERM; SIGHUP reopens the log file.
class CHeadless : public QObject
{
    Q_OBJECT

public:
    CHeadless(const StationOptions& options, CSignalWatcher* watcher);

    int Run();

private:
    void Log(const QString& text) const;
    void End(int signalNumber);
    void ReopenLog();

    CStation* Core;
};

#endif

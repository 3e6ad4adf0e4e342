#ifndef SIMPROCESS_H
#define SIMPROCESS_H

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

// korvel-sim presenting a dongle under a temporary device root, with its log
// of what the host sent. The root goes to KORVELFM_DEVICE_ROOT while it runs.
class SimProcess
{
public:
    SimProcess();
    ~SimProcess();

    // Starts the simulator and waits for its device line.
    bool Start(const QStringList& arguments = {});
    // Ends it as an unplugged dongle ends: its entries and its pty go.
    void Stop();
    QString Path(const QString& name) const { return Root.filePath(name); }
    QString RootPath() const { return Root.path(); }
    // The log without its times, in order: the host's messages as hex byte
    // strings ("audio <length>" for audio packets) and the simulator's
    // findings ("ack-error ...", "fault ...").
    QStringList LogEntries() const;
    // The host's messages alone.
    QStringList HostMessages() const;
    // The findings that start with prefix.
    QStringList Findings(const QString& prefix) const;
    static bool IsFinding(const QString& entry);

private:
    QTemporaryDir Root;
    QProcess Sim;
};

#endif

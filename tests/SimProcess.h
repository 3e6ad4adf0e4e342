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
    // The host's messages from the log, as hex byte strings; audio packets
    // are given as "audio <length>".
    QStringList HostMessages() const;

private:
    QTemporaryDir Root;
    QProcess Sim;
};

#endif

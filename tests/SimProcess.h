#ifndef SIMPROCESS_H
#define SIMPROCESS_H

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

// korvel-sim presenting a dongle under a temporary device root, with its log
// of what the host sent. The root goes to KORVELFM_DEVICE_ROOT while it runs.
class SimProcess
{
public:
    SimProcess();
    // Another dongle under the root of `first`, its log and files named
    // after `name`; `first` must outlive it.
    SimProcess(const SimProcess& first, const QString& name);
    ~SimProcess();

    // Starts the simulator and waits for its device line.
    bool Start(const QStringList& arguments = {});
    // Ends it as an unplugged dongle ends: its entries and its pty go.
    void Stop();
    QString Path(const QString& name) const { return RootDir + QLatin1Char('/') + name; }
    QString RootPath() const { return RootDir; }
    // The log without its times, in order: the host's messages as hex byte
    // strings ("audio <length>" for audio packets) and the simulator's
    // findings ("ack-error ...", "fault ...").
    QStringList LogEntries() const;
    // The host's messages alone.
    QStringList HostMessages() const;
    // The findings that start with prefix.
    QStringList Findings(const QString& prefix) const;
    static bool IsFinding(const QString& entry);
    // The dongles the platform layer finds under the device root in use,
    // each as "<serial> <usb path> <port number>"; "unreadable" when the
    // list cannot be read.
    static QStringList ListedDongles();

private:
    // The root, made by the first simulator under it.
    std::unique_ptr<QTemporaryDir> Root;
    QString RootDir;
    QString LogName = QStringLiteral("host.log");
    QProcess Sim;
};

#endif

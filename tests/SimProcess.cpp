/*
 * Runs the simulator as a child process and reads back the log it writes. Start returns once the
 * dongle is announced on standard output. LogEntries reads the log afresh at each call and brings
 * its lines into one form, which HostMessages and Findings then filter. Simulators made from a
 * first one share its folder but have their own log.
 */
#include "SimProcess.h"

#include "platform/CFtdiLibrary.h"
#include "protocol/KorvelProtocol.h"

#include <QDeadlineTimer>
#include <QFile>
#include <algorithm>

SimProcess::SimProcess() : Root(std::make_unique<QTemporaryDir>()), RootDir(Root->path())
{
    qputenv("KORVELFM_DEVICE_ROOT", RootDir.toLocal8Bit());
}

// Root stays null here, which marks this object as not owning the folder: its destructor leaves
// the environment variable set.
SimProcess::SimProcess(const SimProcess& first, const QString& name)
    : RootDir(first.RootDir), LogName(name + QStringLiteral(".log"))
{
}

SimProcess::~SimProcess()
{
    // The simulator ends before the members go, and with them the folder it uses.
    Stop();
    if (Root)
        qunsetenv("KORVELFM_DEVICE_ROOT");
}

bool SimProcess::Start(const QStringList& arguments)
{
    Sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    Sim.start(QStringLiteral(KORVEL_SIM_PATH),
              QStringList{"--root", RootDir, "--log", Path(LogName)} + arguments);
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        // Other lines are read and dropped. The 10 seconds cover the whole wait, not each line.
        while (Sim.canReadLine())
            if (Sim.readLine().startsWith("korvel-sim: device "))
                return true;
        // Also false when the simulator exits early, so a failed start need not use up the time.
        if (!Sim.waitForReadyRead(int(deadline.remainingTime())))
            return false;
    }
    return false;
}

void SimProcess::Stop()
{
    if (Sim.state() == QProcess::NotRunning)
        return;
    Sim.terminate();
    if (!Sim.waitForFinished(5000)) {
        Sim.kill();
        Sim.waitForFinished(5000);
    }
}

QStringList SimProcess::LogEntries() const
{
    QFile log(Path(LogName));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    QStringList entries;
    while (!log.atEnd()) {
        const QString line = QString::fromLatin1(log.readLine()).trimmed();
        // A line without a space stays whole, as indexOf gives -1 and the cut starts at 0.
        const QString entry = line.mid(line.indexOf(QLatin1Char(' ')) + 1);
        // Hex messages lose their spaces, "ab 01 ff" becoming "ab01ff"; findings and audio lines
        // keep theirs, since their words would run together.
        const bool spaced = IsFinding(entry) || entry.startsWith(QLatin1String("audio"));
        entries << (spaced ? entry : QString(entry).remove(QLatin1Char(' ')));
    }
    return entries;
}

QStringList SimProcess::HostMessages() const
{
    QStringList messages = LogEntries();
    messages.erase(std::remove_if(messages.begin(), messages.end(), &SimProcess::IsFinding),
                   messages.end());
    return messages;
}

QStringList SimProcess::Findings(const QString& prefix) const
{
    QStringList found;
    for (const QString& entry : LogEntries()) {
        if (entry.startsWith(prefix))
            found << entry;
    }
    return found;
}

bool SimProcess::IsFinding(const QString& entry)
{
    return entry.startsWith(QLatin1String("ack-error")) ||
           entry.startsWith(QLatin1String("fault "));
}

QStringList SimProcess::ListedDongles()
{
    QList<CFtdiLibrary::DeviceInfo> dongles;
    // A failed listing stays distinct from an empty one, which returns no lines.
    if (CFtdiLibrary::ListDevices(KorvelProtocol::UsbProduct, &dongles) != CFtdiLibrary::Ok)
        return {QStringLiteral("unreadable")};
    QStringList lines;
    for (const CFtdiLibrary::DeviceInfo& dongle : dongles)
        lines << QStringLiteral("%1 %2 %3")
                     .arg(dongle.SerialNumber, dongle.UsbPath)
                     .arg(dongle.PortNumber);
    return lines;
}

#include "SimProcess.h"

#include <QDeadlineTimer>
#include <QFile>

SimProcess::SimProcess()
{
    qputenv("KORVELFM_DEVICE_ROOT", Root.path().toLocal8Bit());
}

SimProcess::~SimProcess()
{
    Stop();
    qunsetenv("KORVELFM_DEVICE_ROOT");
}

bool SimProcess::Start(const QStringList& arguments)
{
    Sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    Sim.start(QStringLiteral(KORVEL_SIM_PATH),
              QStringList{"--root", Root.path(), "--log", Path("host.log")} + arguments);
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        while (Sim.canReadLine())
            if (Sim.readLine().startsWith("korvel-sim: device "))
                return true;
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

QStringList SimProcess::HostMessages() const
{
    QFile log(Path("host.log"));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    QStringList messages;
    while (!log.atEnd()) {
        const QString line = QString::fromLatin1(log.readLine()).trimmed();
        const int space = line.indexOf(QLatin1Char(' '));
        const QString message = line.mid(space + 1);
        if (message.startsWith(QLatin1String("ack-error")))
            continue;
        messages << (message.startsWith(QLatin1String("audio"))
                         ? message
                         : QString(message).remove(QLatin1Char(' ')));
    }
    return messages;
}

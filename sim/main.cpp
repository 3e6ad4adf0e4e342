#include "sim/CKorvelSim.h"
#include "sim/CPtyDevice.h"
#include "sim/CSignalWatcher.h"
#include "sim/CSimLog.h"
#include "sim/CSimOptions.h"
#include "sim/CSysfsDongle.h"

#include <QCoreApplication>

namespace {

int Fail(const QString& error)
{
    CSimLog::Error(error);
    return 1;
}

void Announce(const CSysfsDongle& dongle, const CPtyDevice& pty)
{
    CSimLog::Note(QStringLiteral("usb %1 \"%2\"")
                      .arg(dongle.DevicePath(), QLatin1String(CSysfsDongle::Product)));
    // The last line: tests wait for it before they open the node.
    if (dongle.DriverBound())
        CSimLog::Note(QStringLiteral("device %1 -> %2").arg(dongle.NodePath(), pty.SlavePath()));
    else
        CSimLog::Note(QStringLiteral("device %1 without tty").arg(dongle.DevicePath()));
}

} // namespace

int main(int argc, char** argv)
{
    CSignalWatcher::BlockSignals();
    QCoreApplication app(argc, argv);
    CSimLog log;
    CSimOptions options;
    if (!options.Parse(app.arguments()))
        return options.ExitCode();

    QString error;
    CPtyDevice pty;
    CKorvelSim sim(options, &pty, &log);
    CSignalWatcher watcher;
    if (!watcher.IsValid())
        return Fail(QStringLiteral("cannot watch for signals"));
    if (!log.Open(options.LogPath, &error) || !sim.OpenRecord(options.RecordPath, &error) ||
        !pty.Open(&error))
        return Fail(error);
    CSysfsDongle dongle(options.Root, options.TtyNumber, options.DriverBound);
    if (!dongle.Create(pty.SlavePath(), &error))
        return Fail(error);
    QObject::connect(&watcher, &CSignalWatcher::Ended, &app, [](int signalNumber) {
        CSimLog::Note(QStringLiteral("signal %1, ending").arg(signalNumber));
        QCoreApplication::quit();
    });
    Announce(dongle, pty);
    const int result = app.exec();
    dongle.Remove();
    CSimLog::Note(QStringLiteral("removed the entries"));
    return result;
}

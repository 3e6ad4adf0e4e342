#include "platform/CSignalWatcher.h"
#include "sim/CKorvelSim.h"
#include "sim/CPtyDevice.h"
#include "sim/CSimLog.h"
#include "sim/CSimOptions.h"
#include "sim/CSysfsDongle.h"

#include <QCoreApplication>
#include <QTimer>
#include <csignal>
#include <memory>
#include <sys/prctl.h>

namespace {

int Fail(const QString& error)
{
    CSimLog::Error(error);
    return 1;
}

void Announce(const CSysfsDongle& dongle, const CPtyDevice& pty)
{
    CSimLog::Note(
        QStringLiteral("usb %1 \"%2\" serial %3")
            .arg(dongle.DevicePath(), QLatin1String(CSysfsDongle::Product), dongle.SerialNumber()));
    // The last line: tests wait for it before they open the node.
    if (dongle.DriverBound())
        CSimLog::Note(QStringLiteral("device %1 -> %2").arg(dongle.NodePath(), pty.SlavePath()));
    else
        CSimLog::Note(QStringLiteral("device %1 without tty").arg(dongle.DevicePath()));
}

bool PlugIn(CSysfsDongle* dongle, CPtyDevice* pty, QString* error)
{
    if (!pty->Open(error) || !dongle->Create(pty->SlavePath(), error))
        return false;
    Announce(*dongle, *pty);
    return true;
}

QString SerialFor(const CSimOptions& options, int ttyNumber)
{
    if (!options.Serial.isEmpty())
        return options.Serial;
    return QStringLiteral("KRV%1").arg(ttyNumber, 5, 10, QLatin1Char('0'));
}

// The number given, or else the first free one; a number that another
// simulator takes meanwhile is passed over.
std::unique_ptr<CSysfsDongle> PlugInFirst(const CSimOptions& options, CPtyDevice* pty,
                                          QString* error)
{
    const bool given = options.TtyNumber >= 0;
    int number = given ? options.TtyNumber : CSysfsDongle::FirstFree(options.Root);
    for (;;) {
        auto dongle = std::make_unique<CSysfsDongle>(options.Root, number, options.DriverBound,
                                                     SerialFor(options, number));
        error->clear();
        if (dongle->Create(pty->SlavePath(), error)) {
            Announce(*dongle, *pty);
            return dongle;
        }
        if (given || !dongle->Taken())
            return nullptr;
        ++number;
    }
}

// The host sees its line hang up and the dongle vanish; after the pause a
// dongle appears again on a new line.
void Unplug(CSysfsDongle* dongle, CPtyDevice* pty, CSimLog* log, int pauseMs)
{
    pty->Close();
    dongle->Remove();
    QTimer::singleShot(pauseMs, QCoreApplication::instance(), [dongle, pty, log] {
        QString error;
        if (!PlugIn(dongle, pty, &error)) {
            QCoreApplication::exit(Fail(error));
            return;
        }
        log->Event(QStringLiteral("fault plugged in"));
    });
}

} // namespace

int main(int argc, char** argv)
{
    CSignalWatcher::BlockSignals();
    // Started by a test or a script, the simulator ends with it, even when
    // that program is killed: its entries and its pty go with it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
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
    if (!log.Open(options.LogPath, &error) || !sim.OpenRecord(options.RecordPath, &error))
        return Fail(error);
    if (!pty.Open(&error))
        return Fail(error);
    const std::unique_ptr<CSysfsDongle> dongle = PlugInFirst(options, &pty, &error);
    if (!dongle)
        return Fail(error);
    QObject::connect(&watcher, &CSignalWatcher::Ended, &app, [](int signalNumber) {
        CSimLog::Note(QStringLiteral("signal %1, ending").arg(signalNumber));
        QCoreApplication::quit();
    });
    const int pauseMs = int(options.Faults.UnplugTicks * CPacketClock::PeriodNs / 1000000);
    QObject::connect(&sim, &CKorvelSim::Unplugged, &app,
                     [&] { Unplug(dongle.get(), &pty, &log, pauseMs); });
    const int result = app.exec();
    dongle->Remove();
    CSimLog::Note(QStringLiteral("removed the entries"));
    return result;
}

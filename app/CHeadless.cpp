#include "app/CHeadless.h"

#include "app/CLogger.h"
#include "device/CKorvelDevice.h"
#include "platform/CProfile.h"
#include "platform/CSignalWatcher.h"
#include "station/CStation.h"
#include "station/StationLogging.h"

#include <QCoreApplication>
#include <csignal>

namespace {
const char* const StateNames[] = {"Off", "Idle", "Receiving", "Transmitting"};
}

CHeadless::CHeadless(const StationOptions& options, CSignalWatcher* watcher)
    : Core(new CStation(this))
{
    ConnectReports();
    Core->ReadSettings();
    Core->ApplyOptions(options);
    connect(watcher, &CSignalWatcher::Ended, this, &CHeadless::End);
    connect(watcher, &CSignalWatcher::HangUp, this, &CHeadless::ReopenLog);
}

int CHeadless::Run()
{
    const QString profile = CProfile::Name();
    Log(QStringLiteral("KorvelFM %1 headless, %2 Hz, squelch %3 dBm, Remote %4")
            .arg(QCoreApplication::applicationVersion())
            .arg(Core->Frequency())
            .arg(Core->Squelch())
            .arg(Core->Remote() ? QStringLiteral("on") : QStringLiteral("off")) +
        (profile.isEmpty() ? QString() : QStringLiteral(", profile %1").arg(profile)));
    Core->Start(true);
    return QCoreApplication::exec();
}

void CHeadless::ConnectReports()
{
    connect(Core, &CStation::StatusMessage, this, [this](const QString& text) { Log(text); });
    connect(Core, &CStation::StateChanged, this, [this](char state) {
        if (state == ShownState || state < KorvelProtocol::Off ||
            state > KorvelProtocol::Transmitting)
            return;
        ShownState = state;
        Log(QStringLiteral("state %1").arg(QLatin1String(StateNames[int(state)])));
    });
    connect(Core, &CStation::InfoChanged, this, [this] {
        const KorvelInfo info = Core->Info();
        Log(QString::asprintf("device App %4.2f Boot %4.2f ", double(info.AppVersion),
                              double(info.BootVersion)) +
            info.DeviceName);
    });
    connect(Core, &CStation::DtmfReceived, this,
            [this](char ch) { Log(QStringLiteral("DTMF %1").arg(QLatin1Char(ch))); });
}

// Stop sends run state 0 and waits for the link's thread, so a voice file
// being written is finished before the program ends.
void CHeadless::End(int signalNumber)
{
    Log(QStringLiteral("signal %1, stopping").arg(signalNumber));
    Core->Stop();
    QCoreApplication::exit(0);
}

// SIGHUP is logrotate's way of saying the log file was moved: the station
// goes on, writing a new one.
void CHeadless::ReopenLog()
{
    CLogger::Reopen();
    Log(QStringLiteral("signal %1, log reopened").arg(SIGHUP));
}

// The log shows it on standard error time-stamped, as the window would show
// it, and in --log's file.
void CHeadless::Log(const QString& text) const
{
    qCInfo(lcStation).noquote() << text;
}

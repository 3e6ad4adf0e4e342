#include "app/CHeadless.h"

#include "device/CKorvelDevice.h"
#include "platform/CSignalWatcher.h"
#include "station/CStation.h"

#include <QCoreApplication>
#include <QDateTime>
#include <cstdio>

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
}

int CHeadless::Run()
{
    Log(QStringLiteral("KorvelFM %1 headless, %2 Hz, squelch %3 dBm, Remote %4")
            .arg(QCoreApplication::applicationVersion())
            .arg(Core->Frequency())
            .arg(Core->Squelch())
            .arg(Core->Remote() ? QStringLiteral("on") : QStringLiteral("off")));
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

void CHeadless::Log(const QString& text) const
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    std::fprintf(stderr, "%s %s\n", qPrintable(stamp), qPrintable(text));
    std::fflush(stderr);
}

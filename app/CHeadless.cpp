#include "app/CHeadless.h"

#include "app/CLogger.h"
#include "device/CKorvelDevice.h"
#include "platform/CProfile.h"
#include "platform/CSignalWatcher.h"
#include "station/CStation.h"
#include "station/StationLogging.h"

#include <QCoreApplication>
#include <csignal>

CHeadless::CHeadless(const StationOptions& options, CSignalWatcher* watcher)
    : Core(new CStation(this))
{
    Core->ReadSettings();
    Core->ApplyOptions(options);
    connect(watcher, &CSignalWatcher::Ended, this, &CHeadless::End);
    connect(watcher, &CSignalWatcher::HangUp, this, &CHeadless::ReopenLog);
}

int CHeadless::Run()
{
    Log(QStringLiteral("KorvelFM %1 headless, %2")
            .arg(QCoreApplication::applicationVersion(), Core->Summary()));
    Core->Start(true);
    return QCoreApplication::exec();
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

// The log shows it on standard error and in --log's file, among the
// station's own reports.
void CHeadless::Log(const QString& text) const
{
    qCInfo(lcStation).noquote() << text;
}

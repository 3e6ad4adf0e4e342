#include "app/CCommandLine.h"
#include "app/CDongleList.h"
#include "app/CHeadless.h"
#include "app/CLogger.h"
#include "app/MainWindow.h"
#include "platform/CProfile.h"
#include "platform/CSignalWatcher.h"
#include "station/CStation.h"
#include "station/StationLogging.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {
// Qt's PulseAudio plugin stops its thread from a static destructor, and
// libpulse aborts when a reply (to the server's news of the bridge's devices
// going) is being handled at that moment: about one exit in ten with the
// audio bridge on. Everything of the station's is closed and flushed before
// this, so the process leaves without running static destructors.
[[noreturn]] void Leave(int code)
{
    std::fflush(stdout);
    std::fflush(stderr);
#if defined(__SANITIZE_ADDRESS__)
    __lsan_do_leak_check();
#endif
    std::_Exit(code);
}

int RunWindow(const StationOptions& options)
{
    CSignalWatcher watcher(CSignalWatcher::Watched::HangUp);
    QObject::connect(&watcher, &CSignalWatcher::HangUp, &CLogger::Reopen);
    MainWindow window;
    window.Station()->ApplyOptions(options);
    qCInfo(lcStation).noquote() << QStringLiteral("KorvelFM %1 window, %2")
                                       .arg(QCoreApplication::applicationVersion(),
                                            window.Station()->Summary());
    window.show();
    return QApplication::exec();
}

int RunHeadless(const StationOptions& options)
{
    CSignalWatcher watcher(CSignalWatcher::Watched::EndingAndHangUp);
    CHeadless headless(options, &watcher);
    return headless.Run();
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication::setApplicationName(QStringLiteral("korvelfm"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KORVELFM_VERSION));
    const bool noDisplay = CCommandLine::NeedsNoDisplay(argc, argv);
    if (!noDisplay && !CCommandLine::DisplayAvailable()) {
        std::fprintf(stderr, "korvelfm: no display to open the window on; --headless runs the "
                             "station without one\n");
        return 2;
    }
    // Every thread must inherit the mask that lets the program read its
    // signals as events: SIGHUP in both faces, SIGINT and SIGTERM headless.
    CSignalWatcher::BlockSignals(noDisplay ? CSignalWatcher::Watched::EndingAndHangUp
                                           : CSignalWatcher::Watched::HangUp);
    // Sizes follow the screen's density; must be set before the application.
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    std::unique_ptr<QCoreApplication> application(noDisplay ? new QCoreApplication(argc, argv)
                                                            : new QApplication(argc, argv));
    CCommandLine commandLine;
    if (!commandLine.Parse(QCoreApplication::arguments())) {
        std::fprintf(stderr, "%s\n", qPrintable(commandLine.ErrorText()));
        return 2;
    }
    if (commandLine.HelpAsked()) {
        std::printf("%s", qPrintable(commandLine.HelpText()));
        return 0;
    }
    if (commandLine.VersionAsked()) {
        std::printf("korvelfm %s\n", qPrintable(QCoreApplication::applicationVersion()));
        return 0;
    }
    if (commandLine.ListDevices())
        return CDongleList::Print();
    // Before anything reads the settings or names the station.
    CProfile::Set(commandLine.Profile());
    QString logError;
    if (!CLogger::Install(commandLine.LogFile(), &logError)) {
        std::fprintf(stderr, "korvelfm: cannot write the log %s: %s\n",
                     qPrintable(commandLine.LogFile()), qPrintable(logError));
        return 2;
    }
    const int code = commandLine.Headless() ? RunHeadless(commandLine.Options())
                                            : RunWindow(commandLine.Options());
    CLogger::Uninstall();
    application.reset();
    Leave(code);
}

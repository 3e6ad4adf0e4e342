// The running program's cost: its main window started against korvel-sim,
// as the operator's Start does, while the device streams 50 packets per
// second, while the link stays started on a quiet line, and once stopped.
//   bench_cost [seconds per phase]
// Runs on the offscreen platform; the sound card uses whatever sound server
// the environment names.
#include "CCostMeter.h"
#include "app/MainWindow.h"
#include "device/CKorvelInterface.h"
#include "tests/SimProcess.h"

#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

namespace {

// The two threads of the link: the receive thread and the device
// interface's own (thread names are cut to 15 characters).
const QStringList LinkThreads{QStringLiteral("CRxProducer"), QStringLiteral("CKorvelInterfac")};

void Run(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

CCostMeter Measure(int seconds)
{
    CCostMeter meter;
    meter.Begin();
    Run(seconds * 1000);
    meter.End();
    return meter;
}

// figure, value, unit, limit, comparison, target ratio
void PrintRow(const QString& figure, double value, const char* unit, double limit,
              const char* comparison = "-", const char* target = "-")
{
    std::printf("ROW\t%s\t%.3f\t%s\t%.3f\t%s\t%s\n", qPrintable(figure), value, unit, limit,
                comparison, target);
}

void PrintPhase(const char* phase, const CCostMeter& meter)
{
    PrintRow(QStringLiteral("CPU time per second, %1").arg(phase), meter.CpuMsPerSecond(), "ms/s",
             1000);
    PrintRow(QStringLiteral("Peak resident memory, %1").arg(phase), meter.PeakRssMiB(), "MiB",
             CCostMeter::MemTotalMiB());
    std::printf("# %s: threads, CPU ms/s (wake-ups/s): %s%s\n", phase,
                qPrintable(meter.Breakdown()),
                meter.PeakIsOwn() ? "" : " (peak memory since the start of the process)");
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? qMax(1, atoi(argv[1])) : 30;
    // The settings of the program stay the defaults and the operator's own
    // are not touched.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    SimProcess sim;
    if (!sim.Start()) {
        std::fprintf(stderr, "bench_cost: korvel-sim did not start\n");
        return 1;
    }
    auto* window = new MainWindow;
    window->show();
    auto* device = window->findChild<CKorvelInterface*>();
    int reports = 0;
    QObject::connect(device, &CKorvelInterface::NewRssi, &application, [&reports] { ++reports; });

    QMetaObject::invokeMethod(window, "Start");
    Run(2000);
    const int before = reports;
    const CCostMeter streaming = Measure(seconds);
    const int streamed = reports - before;

    // Run state 0: the device stops streaming, the link stays started.
    device->StopDevice();
    Run(1000);
    const int quietBefore = reports;
    const CCostMeter quiet = Measure(seconds);
    const int quietReports = reports - quietBefore;

    QMetaObject::invokeMethod(window, "Stop");
    Run(1000);
    const CCostMeter stopped = Measure(seconds);
    delete window;

    // Ten reports a second come with 50 packets a second.
    if (streamed < seconds * 9 || quietReports != 0) {
        std::fprintf(stderr, "bench_cost: %d reports while streaming, %d while quiet\n", streamed,
                     quietReports);
        return 1;
    }
    PrintPhase("streaming 50 packets/s", streaming);
    PrintPhase("link started, line quiet", quiet);
    PrintPhase("link stopped", stopped);
    // On a quiet line the link threads do nothing but wait out read
    // time-outs; streaming adds the work of carrying the packets.
    const double timeouts = quiet.ThreadCpuMsPerSecond(LinkThreads);
    const double work = streaming.ThreadCpuMsPerSecond(LinkThreads) - timeouts;
    std::printf("# link threads: %.2f ms/s streaming, %.2f ms/s on a quiet line\n",
                streaming.ThreadCpuMsPerSecond(LinkThreads), timeouts);
    PrintRow(QStringLiteral("Read time-outs on a quiet line (link threads) against the "
                            "streaming work they pace"),
             timeouts, "ms/s", work, "<=", "1");
    return 0;
}

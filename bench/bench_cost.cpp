// The running program as an operator has it: its main window (on the
// offscreen platform, or on a real X server such as Xvfb) against korvel-sim,
// driven through its buttons, with the sound card on the PulseAudio server
// of scripts/sound-server (korvel_out the default sink, its monitor
// recorded).
//   bench_cost [SECONDS per phase] [ROUNDS of Start]
// Measures the Start button -> the first sound at the sink, then the CPU
// time and wake-ups of the whole program and of each thread, stopped,
// listening, during push-to-talk and in Remote mode (parrot), and the peak
// resident memory. Rows for scripts/bench start with ROW, notes with #.
#include "CBenchClock.h"
#include "CCostMeter.h"
#include "CSinkRecorder.h"
#include "app/MainWindow.h"
#include "tests/SimProcess.h"

#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

namespace {

// Two seconds of tone every four from each start: the Start rounds hear a
// tone at once, and Remote mode has receptions to record and play back.
const QStringList Scenario{QStringLiteral("--rx"), QStringLiteral("at=0,len=2,every=4")};
constexpr int ToneSamples = 16000;
// The onset of a Start's sound is looked for this long after the press.
constexpr qint64 MatchWindowNs = 1000000000;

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
void Row(const QString& figure, double value, const char* unit, double limit,
         const char* comparison = "-", const char* target = "-")
{
    std::printf("ROW\t%s\t%.3f\t%s\t%.3f\t%s\t%s\n", qPrintable(figure), value, unit, limit,
                comparison, target);
}

struct Phase
{
    const char* Name;
    CCostMeter Meter;
    // The goal for the whole program, if the phase has one.
    double CpuLimit;
    double WakeLimit;
};

void PrintPhase(const Phase& phase, const QString& platform)
{
    const bool goal = phase.CpuLimit > 0;
    Row(QStringLiteral("CPU time of the whole program, %1 (%2)").arg(phase.Name, platform),
        phase.Meter.CpuMsPerSecond(), "ms/s", goal ? phase.CpuLimit : 1000, goal ? "<=" : "-",
        goal ? "1" : "-");
    Row(QStringLiteral("Wake-ups of the whole program, %1 (%2)").arg(phase.Name, platform),
        phase.Meter.WakesPerSecond(), "/s", goal ? phase.WakeLimit : 1000, goal ? "<=" : "-",
        goal ? "1" : "-");
    std::printf("# %s, %s: threads, CPU ms/s (wake-ups/s): %s; peak resident %.1f MiB\n",
                qPrintable(platform), phase.Name, qPrintable(phase.Meter.Breakdown()),
                phase.Meter.PeakRssMiB());
}

QVector<qint64> Delays(const QVector<qint64>& causes, const QVector<qint64>& effects)
{
    QVector<qint64> delays;
    for (const qint64 cause : causes) {
        for (const qint64 effect : effects) {
            if (effect >= cause && effect - cause < MatchWindowNs) {
                delays << effect - cause;
                break;
            }
        }
    }
    return delays;
}

qint64 PeakKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

int AudioSentBack(const SimProcess& sim)
{
    int packets = 0;
    for (const QString& message : sim.HostMessages())
        packets += message.startsWith(QLatin1String("audio")) ? 1 : 0;
    return packets;
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? qMax(1, atoi(argv[1])) : 30;
    const int rounds = argc > 2 ? qMax(1, atoi(argv[2])) : 10;
    // The settings of the program stay the defaults and the operator's own
    // are not touched.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const QString platform = QGuiApplication::platformName() == QLatin1String("xcb")
                                 ? QStringLiteral("X server")
                                 : QGuiApplication::platformName();
    SimProcess sim;
    CSinkRecorder recorder(QStringLiteral("korvel_out.monitor"), ToneSamples);
    if (!sim.Start(Scenario) || !recorder.Start()) {
        std::fprintf(stderr, "bench_cost: korvel-sim or the sink's monitor did not start\n");
        return 1;
    }
    auto* window = new MainWindow;
    window->show();
    auto* start = window->findChild<QPushButton*>(QStringLiteral("pushButtonStart"));
    auto* stop = window->findChild<QPushButton*>(QStringLiteral("pushButtonStop"));
    auto* ptt = window->findChild<QPushButton*>(QStringLiteral("pushButtonPtt"));
    auto* remote = window->findChild<QCheckBox*>(QStringLiteral("checkBox_Remote"));
    if (!start || !stop || !ptt || !remote) {
        std::fprintf(stderr, "bench_cost: the window's controls were not found\n");
        return 1;
    }
    Run(1000);

    // Start pressed -> the first sound at the sink, from a stopped station
    // and a silent sink; the first round lists the sound devices.
    QVector<qint64> presses;
    for (int round = 0; round < rounds; ++round) {
        presses << CBenchClock::Now();
        start->click();
        Run(1500);
        stop->click();
        Run(1000);
    }
    // The recorder's own threads are not the program's.
    recorder.Stop();
    const QVector<qint64> delays = Delays(presses, recorder.Onsets());
    std::printf("# %s, Start -> first audio: %d of %d heard, first round %.1f ms, min %.1f ms, "
                "median %.1f ms, max %.1f ms\n",
                qPrintable(platform), delays.size(), presses.size(),
                delays.isEmpty() ? 0.0 : delays.first() / 1e6,
                CBenchClock::Quantile(delays, 0) / 1e6, CBenchClock::Quantile(delays, 0.5) / 1e6,
                CBenchClock::Quantile(delays, 1) / 1e6);
    Row(QStringLiteral("Start button -> first audio at the sink, median (%1)").arg(platform),
        CBenchClock::Quantile(delays, 0.5) / 1e6, "ms", 45, "<=", "2");

    Phase stopped{"stopped", Measure(seconds), 0, 0};
    start->click();
    Run(2000);
    Phase listening{"listening", Measure(seconds), 10, 150};
    emit ptt->pressed();
    Run(1000);
    Phase talking{"push-to-talk", Measure(seconds), 0, 0};
    emit ptt->released();
    Run(1000);
    remote->setChecked(true);
    Run(1000);
    const int sentBefore = AudioSentBack(sim);
    Phase parrot{"Remote (parrot)", Measure(seconds), 0, 0};
    const int parrotPackets = AudioSentBack(sim) - sentBefore;
    remote->setChecked(false);
    stop->click();
    Run(1000);
    delete window;

    for (const Phase* phase : {&stopped, &listening, &talking, &parrot})
        PrintPhase(*phase, platform);
    std::printf("# %s, Remote (parrot): %d packets played back in %d s\n", qPrintable(platform),
                parrotPackets, seconds);
    std::printf("ROW\tPeak resident memory, whole run (VmHWM) (%s)\t%.1f\tMiB\t-\t-\t-\n",
                qPrintable(platform), double(PeakKiB()) / 1024.0);
    if (delays.size() != presses.size() || parrotPackets == 0) {
        std::fprintf(stderr, "bench_cost: %d of %d Starts heard, %d packets played back\n",
                     delays.size(), presses.size(), parrotPackets);
        return 1;
    }
    return 0;
}

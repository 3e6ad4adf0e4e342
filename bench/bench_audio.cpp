// What a user hears, end to end: the device on a pseudo-terminal, the
// program's port, link, device interface and sound card, and the private
// PulseAudio server of scripts/sound-server (korvel_out plays, korvel_in's
// monitor captures).
//   bench_audio listen SECONDS [PPM]   device burst -> its onset at korvel_out
//   bench_audio ptt SECONDS            burst into korvel_in -> its onset on the line
//   bench_audio start ROUNDS           sound card Start -> first audio at korvel_out
//   bench_audio bridge SECONDS         device burst -> korvelfm_rx against korvel_out,
//                                      and the CPU the audio bridge adds while listening
//   bench_audio bridge-tx SECONDS      burst into korvelfm_tx -> its onset on the line (VOX)
// Rows for scripts/bench start with ROW, notes with #.
#include "CBenchClock.h"
#include "CBurstDevice.h"
#include "CCostMeter.h"
#include "CDeviceStream.h"
#include "CSinkRecorder.h"
#include "CSourcePlayer.h"
#include "audio/CAudioBridge.h"
#include "audio/CSoundCard.h"
#include "audio/CSoundOutput.h"
#include "device/CKorvelDevice.h"
#include "link/CSerialPort.h"
#include "tests/PtyDevice.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <ctime>
#include <memory>

using CBenchClock::Now;
using CBenchClock::Quantile;

namespace {

const PortSettings DeviceLine{230400, 8, 0, 0, 0, 1};
const QString OutSink = QStringLiteral("korvel_out");
const QString InSink = QStringLiteral("korvel_in");
// A burst's onset is looked for this long after it was sent.
constexpr qint64 MatchWindowNs = 500000000;

QAudioFormat DeviceFormat()
{
    QAudioFormat format;
    format.setSampleRate(8000);
    format.setChannelCount(1);
    format.setSampleSize(16);
    format.setCodec(QStringLiteral("audio/pcm"));
    format.setByteOrder(QAudioFormat::LittleEndian);
    format.setSampleType(QAudioFormat::SignedInt);
    return format;
}

int IndexOf(const QList<QAudioDeviceInfo>& devices, const QString& name)
{
    for (int k = 0; k < devices.size(); ++k) {
        if (devices[k].deviceName() == name)
            return k;
    }
    return -1;
}

void Wait(int ms)
{
    QTimer::singleShot(ms, qApp, &QCoreApplication::quit);
    qApp->exec();
}

// For each cause, the first effect within the window after it.
QVector<qint64> Delays(const QVector<qint64>& causes, const QVector<qint64>& effects)
{
    QVector<qint64> delays;
    int e = 0;
    for (const qint64 cause : causes) {
        while (e < effects.size() && effects[e] < cause)
            ++e;
        if (e < effects.size() && effects[e] - cause < MatchWindowNs)
            delays << effects[e] - cause;
    }
    return delays;
}

// figure, value, unit, limit (the floor), comparison, target ratio
void Row(const char* figure, double ms, double floorMs, const char* cmp, double target)
{
    std::printf("ROW\t%s\t%.1f\tms\t%g\t%s\t%g\n", figure, ms, floorMs, cmp, target);
}

struct Station
{
    PtyDevice Pty;
    CSerialPort Port;
    CSoundCard Card{nullptr};
    CKorvelDevice Device{nullptr, &Card};
    int Input = -1;
    int Output = -1;

    bool Open()
    {
        Port.SetPort(Pty.Name(), &DeviceLine);
        Device.Open(&Port);
        Card.RefreshDevices();
        Input = IndexOf(Card.InputDevices, InSink + ".monitor");
        Output = IndexOf(Card.OutputDevices, OutSink);
        Pty.Write(CDeviceStream::RunStateReply(1));
        return Port.isOpen() && Input >= 0 && Output >= 0;
    }
    void StartSound() { Card.Start(Input, DeviceFormat(), Output, DeviceFormat()); }
    ~Station()
    {
        Card.Stop();
        Device.Close();
    }
};

void Summary(const char* what, const QVector<qint64>& delays, int sent)
{
    std::printf("# %s: %d of %d matched, min %.1f ms, median %.1f ms, p99 %.1f ms, max %.1f ms\n",
                what, delays.size(), sent, Quantile(delays, 0) / 1e6, Quantile(delays, 0.5) / 1e6,
                Quantile(delays, 0.99) / 1e6, Quantile(delays, 1) / 1e6);
}

// Gaps and phase jumps against the bursts that carried them: none is the
// goal.
void GlitchRow(const char* figure, int glitches, int bursts)
{
    std::printf("ROW\t%s\t%d\tglitches\t%d\t<=\t0\n", figure, glitches, qMax(1, bursts));
}

// The median of each run of ten bursts, as the latency moves.
QVector<qint64> RunningMedians(const QVector<qint64>& delays)
{
    QVector<qint64> medians;
    for (int k = 0; k + 10 <= delays.size(); ++k)
        medians << qint64(Quantile(delays.mid(k, 10), 0.5));
    return medians;
}

// Drift: the latency at the start (median of the first ten bursts) is the
// target; single late bursts are the p99's business, the row takes the
// running median's largest departure from it.
void DriftRows(int seconds, double ppm, const QVector<qint64>& delays)
{
    const QVector<qint64> medians = RunningMedians(delays);
    char figure[160];
    std::snprintf(figure, sizeof figure,
                  "Listening latency at %+g ppm over %d s, largest departure from its start "
                  "(median of ten bursts)",
                  ppm, seconds);
    // A run too short for ten bursts still says so in the table.
    if (medians.isEmpty()) {
        std::printf("ROW\t%s\terror: fewer than ten bursts heard\t-\t-\t-\t-\n", figure);
        return;
    }
    const qint64 start = medians.first();
    qint64 worst = 0;
    for (const qint64 median : medians)
        worst = qMax(worst, qAbs(median - start));
    std::printf("# drift at %+g ppm over %d s: start %.1f ms, min %.1f ms, max %.1f ms, end %.1f "
                "ms (medians of ten bursts); single bursts min %.1f ms, max %.1f ms\n",
                ppm, seconds, start / 1e6, Quantile(medians, 0) / 1e6, Quantile(medians, 1) / 1e6,
                medians.last() / 1e6, Quantile(delays, 0) / 1e6, Quantile(delays, 1) / 1e6);
    // A burst a second: where the latency stood each minute.
    std::printf("# drift at %+g ppm, median of ten bursts at each minute:", ppm);
    for (int k = 0; k < medians.size(); k += 60)
        std::printf(" %.1f", medians[k] / 1e6);
    std::printf(" ms\n");
    Row(figure, worst / 1e6, 20, "<=", 1);
}

int Listen(int seconds, double ppm)
{
    Station station;
    CSinkRecorder recorder(OutSink + ".monitor", CBurstDevice::BurstSamples);
    if (!station.Open() || !recorder.Start())
        return 1;
    CBurstDevice device(station.Pty, ppm, CBurstDevice::Bursts, true);
    device.Start();
    station.StartSound();
    Wait(seconds * 1000);
    device.Stop();
    recorder.Stop();
    const QVector<qint64> written = device.BurstsWritten();
    const QVector<qint64> delays = Delays(written, recorder.Onsets());
    char what[64];
    std::snprintf(what, sizeof what, "listening at %+g ppm", ppm);
    Summary(what, delays, written.size());
    const auto* output = station.Card.findChild<CSoundOutput*>();
    std::printf("# %s: %d glitches in %d bursts heard, %d single-sample corrections\n", what,
                recorder.Glitches(), recorder.Bursts(),
                output ? output->Control().Corrections() : -1);
    if (ppm == 0) {
        Row("Listening: device writes a burst -> its onset at the sink, median",
            Quantile(delays, 0.5) / 1e6, 25, "<=", 1.6);
        Row("Listening: device writes a burst -> its onset at the sink, p99",
            Quantile(delays, 0.99) / 1e6, 25, "<=", 2);
        GlitchRow("Listening: gaps and phase jumps inside bursts, against bursts heard",
                  recorder.Glitches(), recorder.Bursts());
    } else {
        DriftRows(seconds, ppm, delays);
    }
    return delays.size() * 10 >= written.size() * 9 ? 0 : 1;
}

int PushToTalk(int seconds)
{
    Station station;
    CSourcePlayer player(InSink, 1000);
    // What the capture source itself carries: a player that is late leaves
    // a gap there, which is not the program's.
    CSinkRecorder source(InSink + ".monitor", CBurstDevice::BurstSamples);
    if (!station.Open() || !source.Start())
        return 1;
    CBurstDevice device(station.Pty, 0, CBurstDevice::Silence, false);
    device.Start();
    station.StartSound();
    Wait(500);
    station.Device.SetPtt(1);
    if (!station.Device.PttGranted() || !player.Start())
        return 1;
    QVector<qint64> fills;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { fills << station.Card.InputFill(); });
    sampler.start(50);
    Wait(seconds * 1000);
    sampler.stop();
    std::printf("# input ring fill while transmitting: min %.0f, median %.0f, max %.0f samples\n",
                Quantile(fills, 0), Quantile(fills, 0.5), Quantile(fills, 1));
    player.Stop();
    device.Stop();
    source.Stop();
    const QVector<qint64> played = player.Onsets();
    const QVector<qint64> delays = Delays(played, device.OnsetsSentBack());
    Summary("push-to-talk", delays, played.size());
    Row("Push-to-talk: burst enters the capture source -> its packet on the line, median",
        Quantile(delays, 0.5) / 1e6, 20, "<=", 2);
    Row("Push-to-talk: burst enters the capture source -> its packet on the line, p99",
        Quantile(delays, 0.99) / 1e6, 20, "-", 0);
    std::printf("# push-to-talk: %d glitches in %d bursts on the line, %d in %d at the source\n",
                device.GlitchesSentBack(), delays.size(), source.Glitches(), source.Bursts());
    GlitchRow("Push-to-talk: gaps and phase jumps added on the line (on the line less at the "
              "source), against bursts",
              qMax(0, device.GlitchesSentBack() - source.Glitches()), delays.size());
    return delays.size() * 10 >= played.size() * 9 ? 0 : 1;
}

int StartToSound(int rounds)
{
    Station station;
    CSinkRecorder recorder(OutSink + ".monitor", CBurstDevice::BurstSamples);
    if (!station.Open() || !recorder.Start())
        return 1;
    CBurstDevice device(station.Pty, 0, CBurstDevice::SteadyTone, true);
    device.Start();
    QVector<qint64> starts;
    for (int round = 0; round < rounds; ++round) {
        Wait(700);
        starts << Now();
        station.StartSound();
        Wait(500);
        station.Card.Stop();
    }
    device.Stop();
    recorder.Stop();
    const QVector<qint64> delays = Delays(starts, recorder.Onsets());
    Summary("Start -> first audio", delays, starts.size());
    Row("Sound card Start with packets flowing -> first audio at the sink, median",
        Quantile(delays, 0.5) / 1e6, 45, "<=", 2);
    return delays.size() == starts.size() ? 0 : 1;
}

// For each burst the speaker played, how much later (or sooner) the bridge
// had it.
QVector<qint64> Added(const QVector<qint64>& written, const QVector<qint64>& speaker,
                      const QVector<qint64>& bridge)
{
    QVector<qint64> added;
    for (const qint64 burst : written) {
        const QVector<qint64> one{burst};
        const QVector<qint64> heard = Delays(one, speaker);
        const QVector<qint64> bridged = Delays(one, bridge);
        if (!heard.isEmpty() && !bridged.isEmpty())
            added << bridged.first() - heard.first();
    }
    return added;
}

// The threads that began between two looks.
QList<int> NewThreads(const QList<int>& before)
{
    QList<int> added;
    for (const int thread : CCostMeter::ThreadIds())
        if (!before.contains(thread))
            added << thread;
    return added;
}

// What the program's threads (the link's, the sound card's and, when on,
// the bridge's; not the recorders' nor the simulated device's) cost while
// listening.
double ListeningCost(int seconds, const QList<int>& program, const QList<int>& bridge = {})
{
    CCostMeter meter;
    meter.Begin();
    Wait(seconds * 1000);
    meter.End();
    std::printf("# bridge: all threads, CPU ms/s (wake-ups/s): %s\n",
                qPrintable(meter.Breakdown()));
    std::printf("# bridge: the program's threads, CPU ms/s:");
    for (const int thread : program)
        std::printf(" %.2f", meter.MsPerSecondOf({thread}));
    std::printf("\n");
    return meter.MsPerSecondOf(bridge.isEmpty() ? program : bridge);
}

// The CPU time, in microseconds, of one packet written into korvelfm_rx
// on the calling thread, the server reading meanwhile.
double PutCostUs(CAudioBridge* bridge)
{
    constexpr int Packets = 500;
    const qint16 silence[160] = {};
    qint64 ns = 0;
    for (int k = 0; k < Packets; ++k) {
        timespec before{};
        timespec after{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
        bridge->PutReceived(silence, 160);
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
        ns += (after.tv_sec - before.tv_sec) * 1000000000LL + (after.tv_nsec - before.tv_nsec);
        Wait(2);
    }
    return double(ns) / Packets / 1000;
}

// The speaker's onsets are when the sink plays them, the bridge's when a
// program recording korvelfm_rx gets them: what the bridge adds is, if
// anything, overstated.
int Bridge(int seconds)
{
    CAudioBridge bridge(8000, nullptr);
    Station station;
    station.Device.SetBridge(&bridge);
    CSinkRecorder speaker(OutSink + ".monitor", CBurstDevice::BurstSamples);
    CSinkRecorder bridged(QStringLiteral("korvelfm_rx"), CBurstDevice::BurstSamples, true);
    const QList<int> bench = CCostMeter::ThreadIds();
    if (!station.Open())
        return 1;
    station.StartSound();
    QList<int> program = NewThreads(bench);
    if (!speaker.Start())
        return 1;
    CBurstDevice device(station.Pty, 0, CBurstDevice::Bursts, true);
    device.Start();
    Wait(1000);
    const double without = ListeningCost(seconds, program);
    const QList<int> beforeBridge = CCostMeter::ThreadIds();
    if (!bridge.Start().isEmpty())
        return 1;
    const QList<int> bridgeThreads = NewThreads(beforeBridge);
    program += bridgeThreads;
    if (!bridged.Start())
        return 1;
    Wait(1000);
    const double with = ListeningCost(seconds, program);
    const double capture = ListeningCost(seconds, program, bridgeThreads);
    // korvelfm_rx carries only what the packets bring: its recorder ends
    // while they still come.
    bridged.Stop();
    speaker.Stop();
    const double putUs = PutCostUs(&bridge);
    device.Stop();
    const QVector<qint64> written = device.BurstsWritten();
    const QVector<qint64> added = Added(written, speaker.Onsets(), bridged.Onsets());
    Summary("bridge against the speaker, added", added, written.size());
    std::printf("# bridge: %d glitches in %d bursts at korvelfm_rx; the program's threads "
                "listening %.2f ms/s without the bridge, %.2f with it (%+.2f, the load's noise "
                "included); its capture thread %.2f ms/s, a packet into korvelfm_rx %.1f us\n",
                bridged.Glitches(), bridged.Bursts(), without, with, with - without, capture,
                putUs);
    Row("Bridge: burst at korvelfm_rx against the speaker's sink, added latency, median",
        Quantile(added, 0.5) / 1e6, 10, "<=", 1);
    Row("Bridge: burst at korvelfm_rx against the speaker's sink, added latency, p99",
        Quantile(added, 0.99) / 1e6, 10, "<=", 1);
    std::printf("ROW\tBridge: CPU time it adds while listening (its capture thread, 50 packets a "
                "second into korvelfm_rx)\t%.2f\tms/s\t2\t<=\t1\n",
                capture + putUs * 50 / 1000);
    return added.size() * 10 >= written.size() / 2 * 9 ? 0 : 1;
}

// A program plays bursts into korvelfm_tx; VOX keys for each, and the
// burst's onset is timed to the packet that carries it on the line.
int BridgeTransmit(int seconds)
{
    CAudioBridge bridge(8000, nullptr);
    Station station;
    station.Device.SetBridge(&bridge);
    if (!station.Open() || !bridge.Start().isEmpty())
        return 1;
    CSourcePlayer player(QStringLiteral("korvelfm_tx"), 1000);
    CBurstDevice device(station.Pty, 0, CBurstDevice::Silence, false);
    device.Start();
    Wait(500);
    if (!player.Start())
        return 1;
    Wait(seconds * 1000);
    player.Stop();
    device.Stop();
    const QVector<qint64> played = player.Onsets();
    const QVector<qint64> delays = Delays(played, device.OnsetsSentBack());
    Summary("bridge, VOX", delays, played.size());
    std::printf("# bridge, VOX: %d glitches in %d bursts on the line\n", device.GlitchesSentBack(),
                delays.size());
    Row("Bridge: burst played into korvelfm_tx -> its packet on the line (VOX), median",
        Quantile(delays, 0.5) / 1e6, 20, "-", 0);
    GlitchRow("Bridge: gaps and phase jumps on the line, against bursts (VOX)",
              device.GlitchesSentBack(), delays.size());
    return delays.size() * 10 >= played.size() * 9 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString mode = argc > 1 ? argv[1] : QString();
    const int amount = argc > 2 ? qMax(1, atoi(argv[2])) : 30;
    int result = 2;
    if (mode == "listen")
        result = Listen(amount, argc > 3 ? atof(argv[3]) : 0);
    else if (mode == "ptt")
        result = PushToTalk(amount);
    else if (mode == "start")
        result = StartToSound(amount);
    else if (mode == "bridge")
        result = Bridge(amount);
    else if (mode == "bridge-tx")
        result = BridgeTransmit(amount);
    else
        std::fprintf(stderr, "usage: bench_audio listen SECONDS [PPM] | ptt SECONDS | start ROUNDS "
                             "| bridge SECONDS | bridge-tx SECONDS\n");
    if (result == 1)
        std::fprintf(stderr, "bench_audio %s: not measured (devices, port or matching failed)\n",
                     qPrintable(mode));
    std::fflush(stdout);
    // Qt's PulseAudio plugin may trip over itself while it tears down.
    std::_Exit(result);
}

// Two stations linked through Debian's Mumble server on this machine. Each
// station is the program's port, device interface and link, against a device
// played on a pseudo-terminal. The first device receives a 300 ms tone every
// two seconds (its squelch open for the tone alone); the second, idle,
// transmits what the channel says.
//   bench_link [seconds]
// Latency: from the first sample of a tone received at the first station
// (the packet that carries it is written 20 ms after that sample came in,
// once its 160 samples are there) to that sample on the air at the second
// (the packet that carries it written by the host, plus its place in the
// packet). Cost: the CPU time of each station's threads while the first
// receives a tone without a break for as long and the second transmits it.
// Then the server is stopped and started again, and the time from its
// return to both links being back is taken.
#include "CBenchClock.h"
#include "CCostMeter.h"
#include "CDeviceStream.h"
#include "audio/CSoundCard.h"
#include "device/CKorvelDevice.h"
#include "link/CSerialPort.h"
#include "mumble/CMumbleIdentity.h"
#include "mumble/CVoiceLink.h"
#include "tests/MumbleServer.h"
#include "tests/PtyDevice.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <QVector>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <thread>

namespace {
using CBenchClock::Now;
using CBenchClock::Quantile;
using CBenchClock::SleepUntil;

const PortSettings DeviceLine{230400, 8, 0, 0, 0, 1};
constexpr int Rate = 8000;
constexpr int PacketSamples = 160;
constexpr int PeriodPackets = 100;
constexpr int ToneFirstPacket = 25;
constexpr int TonePackets = 15;
constexpr double ToneHz = 1000;
constexpr double ToneAmplitude = 8000;
// A sample this loud on the air is the tone.
constexpr int LoudSample = 2000;
// Quiet this long on the air: the next loud sample starts another tone.
constexpr qint64 ApartNs = 1000000000;
constexpr int MessageSpan = 2 + 2 * PacketSamples;

// Runs the event loop, asleep between events, for ms.
void Wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

template <typename Done> bool WaitFor(Done done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        Wait(10);
    }
    return true;
}

struct Station
{
    Station(const QString& user, const MumbleServer& server, const QString& folder)
    {
        Port.SetPort(Pty.Name(), &DeviceLine);
        Device.SetVoiceLink(Link.Audio());
        Device.Open(&Port);
        Pty.Write(CDeviceStream::RunStateReply(1) + CDeviceStream::RssiReport(-120, 0));
        CMumbleIdentity identity;
        QString error;
        if (!identity.LoadOrMake(folder + "/" + user + ".pem", user, &error))
            std::fprintf(stderr, "bench_link: %s\n", qPrintable(error));
        Link.Start({{"127.0.0.1", server.Port(), QByteArray()},
                    {user, QString(), QString()},
                    identity.Certificate(),
                    identity.Key()});
    }
    ~Station() { Device.Close(); }
    bool Linked() const { return Link.Status().contains("with 1 member"); }

    PtyDevice Pty;
    CSerialPort Port;
    CSoundCard Card{nullptr};
    CVoiceLink Link{Rate};
    CKorvelDevice Device{nullptr, &Card};
};

// The devices' clocks: a packet every 20 ms on absolute deadlines from both,
// a signal-strength report after every fifth and where the first one's
// squelch opens or closes.
class Air
{
public:
    Air(Station& first, Station& second) : First(first), Second(second) {}

    // The first device's tone in bursts (true) or without a break.
    void Play(int packets, bool bursts)
    {
        qint64 next = Now();
        double phase = 0;
        for (int n = 0; n < packets && !Stopping; ++n) {
            const bool tone = !bursts || (n % PeriodPackets >= ToneFirstPacket &&
                                          n % PeriodPackets < ToneFirstPacket + TonePackets);
            qint16 samples[PacketSamples] = {};
            for (qint16& sample : samples) {
                sample = tone ? qint16(std::lround(ToneAmplitude * std::sin(phase))) : 0;
                phase += tone ? 2 * M_PI * ToneHz / Rate : 0;
            }
            next += qint64(CDeviceStream::PacketSeconds * 1e9);
            SleepUntil(next);
            if (tone != Open)
                First.Pty.Write(CDeviceStream::RssiReport(tone ? -60 : -120, tone));
            if (tone && !Open)
                Onsets << Now() - qint64(CDeviceStream::PacketSeconds * 1e9);
            Open = tone;
            First.Pty.Write(CDeviceStream::AudioSamples(samples));
            Second.Pty.Write(CDeviceStream::AudioPacket(0));
            if (n % CDeviceStream::PacketsPerReport == 0) {
                First.Pty.Write(CDeviceStream::RssiReport(Open ? -60 : -120, Open));
                Second.Pty.Write(CDeviceStream::RssiReport(-120, 0));
            }
        }
        if (Open)
            First.Pty.Write(CDeviceStream::RssiReport(-120, 0));
        Open = false;
    }

    // The second device's side of the line: the host's audio messages, the
    // time each came and the place of its first loud sample.
    void Listen()
    {
        QByteArray pending;
        while (!Stopping) {
            QByteArray bytes = Second.Pty.Read(1, 20);
            if (bytes.isEmpty())
                continue;
            const qint64 came = Now();
            pending += bytes + Second.Pty.Read(4096, 1);
            while (pending.size() >= 2) {
                const int header = quint8(pending[0]) | (quint8(pending[1]) << 8);
                const int span = qMax(2, header & 0x1FFF);
                if (pending.size() < span)
                    break;
                if (header >> 13 == CFrame::MsgAudioData && span == MessageSpan)
                    Heard(pending.constData() + 2, came);
                pending.remove(0, span);
            }
        }
    }

    QVector<qint64> Latencies() const
    {
        QVector<qint64> latencies;
        for (const qint64 aired : Aired) {
            const auto onset = std::upper_bound(Onsets.begin(), Onsets.end(), aired);
            if (onset != Onsets.begin())
                latencies << aired - *(onset - 1);
        }
        return latencies;
    }

    std::atomic<bool> Stopping{false};
    // The first device's tones, each its first sample's time (Play's
    // thread); the air's, each its first loud sample's (Listen's thread).
    QVector<qint64> Onsets;
    QVector<qint64> Aired;

private:
    void Heard(const char* data, qint64 came)
    {
        for (int k = 0; k < PacketSamples; ++k) {
            const qint16 sample = qint16(quint8(data[2 * k]) | (quint8(data[2 * k + 1]) << 8));
            if (std::abs(sample) < LoudSample)
                continue;
            const qint64 at = came + qint64(k) * 1000000000 / Rate;
            if (LastLoud == 0 || at - LastLoud > ApartNs)
                Aired << at;
            LastLoud = at;
        }
    }

    Station& First;
    Station& Second;
    bool Open = false;
    qint64 LastLoud = 0;
};

// figure, value, unit, limit, comparison, target ratio
void PrintRow(const char* figure, double value, const char* unit, double limit)
{
    std::printf("ROW\t%s\t%.3f\t%s\t%g\t<=\t1\n", figure, value, unit, limit);
}

QList<int> NewThreads(const QList<int>& before)
{
    QList<int> threads = CCostMeter::ThreadIds();
    for (const int thread : before)
        threads.removeAll(thread);
    return threads;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(4, std::atoi(argv[1])) : 30;
    const int packets = int(seconds / CDeviceStream::PacketSeconds);
    QTemporaryDir folder;
    MumbleServer server;
    if (!server.Start()) {
        std::fprintf(stderr, "bench_link: murmurd did not start: %s\n",
                     qPrintable(server.Output()));
        return 1;
    }
    const QList<int> before = CCostMeter::ThreadIds();
    auto first = std::make_unique<Station>("first", server, folder.path());
    const QList<int> firstThreads = NewThreads(before);
    auto second = std::make_unique<Station>("second", server, folder.path());
    const QList<int> secondThreads = NewThreads(before + firstThreads);
    if (!WaitFor([&] { return first->Linked() && second->Linked(); }, 20000)) {
        std::fprintf(stderr, "bench_link: the stations did not link: %s / %s\n",
                     qPrintable(first->Link.Status()), qPrintable(second->Link.Status()));
        return 1;
    }

    // The devices play on this thread; the stations' own threads do the rest.
    Air air(*first, *second);
    std::thread listener([&] { air.Listen(); });
    air.Play(packets, true);
    Wait(1000);
    CCostMeter meter;
    meter.Begin();
    air.Play(packets, false);
    meter.End();
    Wait(1000);
    air.Stopping = true;
    listener.join();
    const QVector<qint64> latencies = air.Latencies();

    const quint16 port = server.Port();
    server.Stop();
    WaitFor([&] { return !first->Linked() && !second->Linked(); }, 60000);
    server.Start(port);
    QElapsedTimer back;
    back.start();
    const bool relinked = WaitFor([&] { return first->Linked() && second->Linked(); }, 60000);

    if (latencies.isEmpty()) {
        std::fprintf(stderr, "bench_link: no tone came through (%d sent)\n", air.Onsets.size());
        return 1;
    }
    std::printf("# %d of %d tones on the air at the second station: min %.1f ms, max %.1f ms; "
                "CPU %s\n",
                latencies.size(), air.Onsets.size(), Quantile(latencies, 0) / 1e6,
                Quantile(latencies, 1) / 1e6, qPrintable(meter.Breakdown()));
    PrintRow("Link: first sample received at one station to it on the air at another, median",
             Quantile(latencies, 0.5) / 1e6, "ms", 250);
    PrintRow("Link: the same, p90", Quantile(latencies, 0.9) / 1e6, "ms", 250);
    PrintRow("Link: CPU of the station that receives and sends to the channel",
             meter.MsPerSecondOf(firstThreads), "ms/s", 10);
    PrintRow("Link: CPU of the station that transmits the channel's voice",
             meter.MsPerSecondOf(secondThreads), "ms/s", 10);
    if (relinked)
        PrintRow("Link: both stations back after the server's restart", back.elapsed() / 1000.0,
                 "s", 30);
    else
        std::printf("ROW\tLink: both stations back after the server's restart\terror: not "
                    "back in 60 s\t-\t-\t-\t-\n");
    return 0;
}

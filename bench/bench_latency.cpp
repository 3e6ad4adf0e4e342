// Latency from an audio packet written by the device to its samples being in
// the output ring, over a stream of one packet every 20 ms. The benchmark
// plays the device on a pseudo-terminal; the program's port, link and device
// interface run on the other side as in the program.
//   bench_latency [seconds]
#include "CBenchClock.h"
#include "CDeviceStream.h"
#include "CLatencyProbe.h"
#include "audio/CSoundCard.h"
#include "link/CSerialPort.h"
#include "tests/PtyDevice.h"

#include <QVector>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

namespace {
using CBenchClock::Now;
using CBenchClock::Quantile;
using CBenchClock::SleepUntil;

const PortSettings DeviceLine{230400, 8, 0, 0, 0, 1};
// Left out of the figures: the threads' first passes.
constexpr int WarmUpPackets = 5;

bool WaitForState(const CKorvelDevice& device, char state)
{
    for (int ms = 0; ms < 5000; ++ms) {
        if (device.CurrentState() == state)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// figure, value, unit, limit, comparison, target ratio
void PrintRow(const char* figure, double ms, double target)
{
    std::printf("ROW\t%s\t%.3f\tms\t20\t<\t%g\n", figure, ms, target);
}

struct Stream
{
    QVector<qint64> Written;
    QVector<qint64> WriteTimes;
};

// The device's clock: one packet every 20 ms on absolute deadlines, a
// signal-strength report after every fifth. A packet goes in one write; the
// time is taken just before it, so a figure includes the write itself.
Stream Play(PtyDevice& pty, int packets)
{
    Stream stream{QVector<qint64>(packets + 1, 0), {}};
    const QByteArray report = CDeviceStream::RssiReport(-60, 1);
    qint64 next = Now();
    for (int n = 1; n <= packets; ++n) {
        const QByteArray packet = CDeviceStream::AudioPacket(qint16(n));
        next += qint64(CDeviceStream::PacketSeconds * 1e9);
        SleepUntil(next);
        const qint64 before = Now();
        stream.Written[n] = before;
        pty.Write(packet);
        stream.WriteTimes << Now() - before;
        if (n % CDeviceStream::PacketsPerReport == 0)
            pty.Write(report);
    }
    return stream;
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    const int packets = int(seconds / CDeviceStream::PacketSeconds);
    PtyDevice pty;
    CSerialPort port;
    port.SetPort(pty.Name(), &DeviceLine);
    CSoundCard card(nullptr);
    CLatencyProbe device(&card, packets);
    device.Open(&port);
    pty.Write(CDeviceStream::RunStateReply(1) + CDeviceStream::RssiReport(-60, 1));
    if (!port.isOpen() || !WaitForState(device, CKorvelDevice::Receiving)) {
        std::fprintf(stderr, "bench_latency: the device did not start receiving\n");
        return 1;
    }
    Stream stream = Play(pty, packets);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    device.Close();

    QVector<qint64> latencies;
    int missing = 0;
    for (int n = WarmUpPackets + 1; n <= packets; ++n) {
        const qint64 arrival = device.Arrival(n);
        if (arrival == 0)
            ++missing;
        else
            latencies << arrival - stream.Written[n];
    }
    if (latencies.isEmpty() || missing > 0 || device.Mismatches() > 0) {
        std::fprintf(stderr, "bench_latency: %d packets missing, %d not as sent\n", missing,
                     device.Mismatches());
        return 1;
    }
    std::sort(latencies.begin(), latencies.end());
    std::sort(stream.WriteTimes.begin(), stream.WriteTimes.end());
    std::printf("# %d packets over %d s: min %.3f ms, p90 %.3f ms, max %.3f ms; "
                "median write %.3f ms\n",
                latencies.size(), seconds, latencies.first() / 1e6, Quantile(latencies, 0.90) / 1e6,
                latencies.last() / 1e6, Quantile(stream.WriteTimes, 0.5) / 1e6);
    PrintRow("Latency median, packet written to samples in ring", Quantile(latencies, 0.5) / 1e6,
             0.1);
    PrintRow("Latency p99, packet written to samples in ring", Quantile(latencies, 0.99) / 1e6,
             0.25);
    return 0;
}

// Bytes per second through the link's reads, the assembler and the device
// interface's ProcessFrame, for a reception as the device streams it:
// audio packets with a signal-strength report after every fifth.
#include "CCountingInterface.h"
#include "CDeviceStream.h"
#include "CMemoryPort.h"
#include "audio/CSoundCard.h"
#include "link/CSerialPort.h"
#include "tests/PtyDevice.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <thread>

namespace {

// Two seconds of the stream per round.
constexpr int BatchPackets = 100;
constexpr int WaitMs = 10000;
const PortSettings DeviceLine{230400, 8, 0, 0, 0, 1};

// The run-state reply makes the device Idle, the report with an open
// squelch Receiving: every packet is then played.
QByteArray ReceivingState()
{
    return CDeviceStream::RunStateReply(1) + CDeviceStream::RssiReport(-60, 1);
}

void Report(benchmark::State& state, const QByteArray& batch)
{
    const double bytes = double(batch.size()) * double(state.iterations());
    state.SetBytesProcessed(qint64(bytes));
    state.counters["x_line"] =
        benchmark::Counter(bytes / CDeviceStream::LineBytesPerSecond, benchmark::Counter::kIsRate);
}

// Template over how the bytes reach the link: Feed(bytes) delivers them.
template <typename Feed> void Stream(benchmark::State& state, CCountingInterface& device, Feed feed)
{
    feed(ReceivingState());
    qint64 expected = 2;
    if (!device.WaitForHandled(expected, WaitMs) ||
        device.CurrentState() != CKorvelDevice::Receiving) {
        state.SkipWithError("the device did not reach Receiving");
        return;
    }
    const QByteArray batch = CDeviceStream::Reception(BatchPackets);
    for (auto _ : state) {
        feed(batch);
        expected += CDeviceStream::ReceptionMessages(BatchPackets);
        if (!device.WaitForHandled(expected, WaitMs)) {
            state.SkipWithError("messages were lost");
            return;
        }
    }
    Report(state, batch);
}

// The link's reads, the assembler and ProcessFrame, with the bytes in
// memory instead of on a line.
void BM_DispatchFromMemory(benchmark::State& state)
{
    CSoundCard card(nullptr);
    CMemoryPort port;
    CCountingInterface device(nullptr, &card);
    device.Open(&port);
    Stream(state, device, [&port](const QByteArray& bytes) { port.Supply(bytes); });
    device.Close();
}
BENCHMARK(BM_DispatchFromMemory)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The whole receiving side: a pseudo-terminal and the serial port in front
// of the same.
void BM_DispatchFromPty(benchmark::State& state)
{
    PtyDevice pty;
    CSerialPort port;
    port.SetPort(pty.Name(), &DeviceLine);
    CSoundCard card(nullptr);
    CCountingInterface device(nullptr, &card);
    device.Open(&port);
    if (!port.isOpen()) {
        state.SkipWithError("cannot open the pseudo-terminal");
        return;
    }
    // The program's acknowledgements are read as a device reads them: left
    // in the line they would fill it and stall its writes.
    std::atomic<bool> done{false};
    std::thread drain([&pty, &done] {
        while (!done)
            pty.Read(4096, 20);
    });
    Stream(state, device, [&pty](const QByteArray& bytes) { pty.Write(bytes); });
    device.Close();
    done = true;
    drain.join();
}
BENCHMARK(BM_DispatchFromPty)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

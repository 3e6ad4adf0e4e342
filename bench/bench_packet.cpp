// One received audio packet through CKorvelDevice::ProcessFrame, in
// each of its branches, against the 20 ms that the packet lasts. The port is
// the program's serial port on a pseudo-terminal whose device side a thread
// drains, so that a branch that answers with a packet pays for its write
// into the kernel.
#include "CDeviceStream.h"
#include "audio/CSoundCard.h"
#include "device/CKorvelDevice.h"
#include "link/CSerialPort.h"
#include "protocol/KorvelProtocol.h"
#include "tests/PtyDevice.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <cstring>
#include <thread>

namespace {

// The sound input delivers 160 samples per packet; the benchmark refills
// the input ring outside the timing every this many packets.
constexpr int RefillPackets = 50;

class Device
{
public:
    Device()
    {
        Port.SetPort(Pty.Name(), &KorvelProtocol::DeviceLine);
        Interface.Open(&Port);
        Drain = std::thread([this] {
            while (!Stopping)
                Pty.Read(16 * 322, 20);
        });
    }
    ~Device()
    {
        Interface.Close();
        Stopping = true;
        Drain.join();
    }

    void Receive(const QByteArray& bytes)
    {
        CFrame msg;
        std::memcpy(msg.Buf, bytes.constData(), size_t(bytes.size()));
        Interface.ProcessFrame(&msg);
    }
    // A whole reception in Remote, then the first packet of the idle
    // channel, which ends it and starts the parrot's answer.
    void Reception(CFrame* packet, int packets)
    {
        Receive(CDeviceStream::RssiReport(-60, 1));
        for (int p = 0; p < packets; ++p)
            Interface.ProcessFrame(packet);
        Receive(CDeviceStream::RssiReport(-60, 0));
        Interface.ProcessFrame(packet);
    }
    void Refill()
    {
        for (int k = 0; k < RefillPackets * KorvelProtocol::PacketSamples; ++k)
            Card.PutInputSample(qint16(k));
    }

    CSoundCard Card{nullptr};
    PtyDevice Pty;
    CSerialPort Port;
    std::thread Drain;
    std::atomic<bool> Stopping{false};
    CKorvelDevice Interface{nullptr, &Card};
};

CFrame Packet()
{
    const QByteArray bytes = CDeviceStream::AudioPacket(1000);
    CFrame msg;
    std::memcpy(msg.Buf, bytes.constData(), size_t(bytes.size()));
    return msg;
}

void Report(benchmark::State& state)
{
    // Seconds per packet over the packet's own 20 ms.
    state.counters["x_budget"] = benchmark::Counter(CDeviceStream::PacketSeconds,
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

bool Reach(benchmark::State& state, Device& device, char wanted)
{
    if (device.Interface.CurrentState() == wanted)
        return true;
    state.SkipWithError("the device is not in the wanted state");
    return false;
}

// Squelch open, Remote off: the samples are played.
void BM_PacketListen(benchmark::State& state)
{
    Device device;
    device.Receive(CDeviceStream::RunStateReply(1));
    device.Receive(CDeviceStream::RssiReport(-60, 1));
    if (!Reach(state, device, CKorvelDevice::Receiving))
        return;
    CFrame packet = Packet();
    for (auto _ : state)
        device.Interface.ProcessFrame(&packet);
    Report(state);
}
BENCHMARK(BM_PacketListen)->UseRealTime();

// Push-to-talk: 160 captured samples go back in the packet, silence is played.
void BM_PacketPushToTalk(benchmark::State& state)
{
    Device device;
    device.Receive(CDeviceStream::RunStateReply(1));
    // The transmit time-out would end the branch being measured.
    device.Interface.SetTxTimeout(0);
    device.Interface.SetPtt(1);
    if (!device.Interface.PttGranted()) {
        state.SkipWithError("push-to-talk was not granted");
        return;
    }
    CFrame packet = Packet();
    int left = 0;
    for (auto _ : state) {
        if (left-- == 0) {
            state.PauseTiming();
            device.Refill();
            left = RefillPackets - 1;
            state.ResumeTiming();
        }
        device.Interface.ProcessFrame(&packet);
    }
    Report(state);
}
BENCHMARK(BM_PacketPushToTalk)->UseRealTime();

// Remote parrot, while the caller talks: the samples are recorded.
void BM_PacketRemoteRecord(benchmark::State& state)
{
    Device device;
    device.Interface.SetRemote(true);
    device.Receive(CDeviceStream::RunStateReply(1));
    device.Receive(CDeviceStream::RssiReport(-60, 1));
    if (!Reach(state, device, CKorvelDevice::Receiving))
        return;
    CFrame packet = Packet();
    for (auto _ : state) {
        // A full buffer would drop samples instead of storing them: the
        // reception ends and the next one begins.
        if (device.Interface.Remote().Position >
            CRemoteHandler::MaxSamples - KorvelProtocol::PacketSamples) {
            state.PauseTiming();
            device.Reception(&packet, 0);
            device.Receive(CDeviceStream::RssiReport(-60, 1));
            state.ResumeTiming();
        }
        device.Interface.ProcessFrame(&packet);
    }
    Report(state);
}
BENCHMARK(BM_PacketRemoteRecord)->UseRealTime();

// Remote parrot, once the caller has finished: each packet is answered with
// 160 recorded samples, sent to the device.
void BM_PacketRemotePlayback(benchmark::State& state)
{
    // The longest recording, so that the answer runs long between two.
    constexpr int ReceptionPackets = CRemoteHandler::MaxSamples / KorvelProtocol::PacketSamples;
    Device device;
    device.Interface.SetRemote(true);
    device.Interface.SetTxTimeout(0);
    device.Receive(CDeviceStream::RunStateReply(1));
    if (!Reach(state, device, CKorvelDevice::Idle))
        return;
    CFrame packet = Packet();
    // The first packet sent back keys the device, which says that it
    // transmits: from then on the playback goes on packet by packet.
    device.Reception(&packet, ReceptionPackets);
    device.Receive(QByteArray::fromHex("0520180101"));
    if (!Reach(state, device, CKorvelDevice::Transmitting))
        return;
    for (auto _ : state) {
        // Reaching the end would stop the playback: the caller speaks again.
        const RemoteState remote = device.Interface.Remote();
        if (remote.Position + KorvelProtocol::PacketSamples >= remote.Length) {
            state.PauseTiming();
            device.Receive(QByteArray::fromHex("0520180100"));
            device.Reception(&packet, ReceptionPackets);
            device.Receive(QByteArray::fromHex("0520180101"));
            state.ResumeTiming();
        }
        device.Interface.ProcessFrame(&packet);
    }
    if (!device.Interface.Remote().PlaybackSetUp)
        state.SkipWithError("the playback stopped");
    Report(state);
}
BENCHMARK(BM_PacketRemotePlayback)->UseRealTime();

} // namespace

BENCHMARK_MAIN();

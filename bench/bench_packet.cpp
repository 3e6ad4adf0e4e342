// One received audio packet through CKorvelInterface::ProcessAscpMsg, in
// each of its branches, against the 20 ms that the packet lasts. The port is
// a sink that takes every write at once.
#include "CDeviceStream.h"
#include "CSinkPort.h"
#include "audio/CSoundCard.h"
#include "device/CKorvelInterface.h"

#include <benchmark/benchmark.h>
#include <cstring>

namespace {

// The sound input delivers 160 samples per packet; the benchmark refills
// the input ring outside the timing every this many packets.
constexpr int RefillPackets = 50;

class Device
{
public:
    Device() { Interface.Open(&Port); }

    void Receive(const QByteArray& bytes)
    {
        CAscpMsg msg;
        std::memcpy(msg.Buf, bytes.constData(), size_t(bytes.size()));
        Interface.ProcessAscpMsg(&msg);
    }
    void Refill()
    {
        for (int k = 0; k < RefillPackets * CRemoteHandler::PacketSamples; ++k)
            Card.PutInputSample(qint16(k));
    }

    CSoundCard Card{nullptr};
    CSinkPort Port;
    CKorvelInterface Interface{nullptr, &Card};
};

CAscpMsg Packet()
{
    const QByteArray bytes = CDeviceStream::AudioPacket(1000);
    CAscpMsg msg;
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
    if (!Reach(state, device, CKorvelInterface::Receiving))
        return;
    CAscpMsg packet = Packet();
    for (auto _ : state)
        device.Interface.ProcessAscpMsg(&packet);
    Report(state);
}
BENCHMARK(BM_PacketListen)->UseRealTime();

// Push-to-talk: 160 captured samples go back in the packet, silence is played.
void BM_PacketPushToTalk(benchmark::State& state)
{
    Device device;
    device.Receive(CDeviceStream::RunStateReply(1));
    device.Interface.SetPtt(1);
    if (!device.Interface.PttGranted()) {
        state.SkipWithError("push-to-talk was not granted");
        return;
    }
    CAscpMsg packet = Packet();
    int left = 0;
    for (auto _ : state) {
        if (left-- == 0) {
            state.PauseTiming();
            device.Refill();
            left = RefillPackets - 1;
            state.ResumeTiming();
        }
        device.Interface.ProcessAscpMsg(&packet);
    }
    Report(state);
}
BENCHMARK(BM_PacketPushToTalk)->UseRealTime();

// Remote parrot, while the caller talks: the samples are recorded.
void BM_PacketRemoteRecord(benchmark::State& state)
{
    Device device;
    CRemoteHandler& remote = device.Interface.RemoteHandler;
    remote.RemoteMode = CRemoteHandler::RemoteOn;
    device.Receive(CDeviceStream::RunStateReply(1));
    device.Receive(CDeviceStream::RssiReport(-60, 1));
    if (!Reach(state, device, CKorvelInterface::Receiving))
        return;
    CAscpMsg packet = Packet();
    for (auto _ : state) {
        // A full buffer would drop samples instead of storing them.
        if (remote.Position > CRemoteHandler::MaxSamples - CRemoteHandler::PacketSamples)
            remote.Position = 0;
        device.Interface.ProcessAscpMsg(&packet);
    }
    Report(state);
}
BENCHMARK(BM_PacketRemoteRecord)->UseRealTime();

// Remote parrot, once the caller has finished: each packet is answered with
// 160 recorded samples, sent to the device.
void BM_PacketRemotePlayback(benchmark::State& state)
{
    Device device;
    CRemoteHandler& remote = device.Interface.RemoteHandler;
    remote.RemoteMode = CRemoteHandler::RemoteOn;
    device.Receive(CDeviceStream::RunStateReply(1));
    if (!Reach(state, device, CKorvelInterface::Idle))
        return;
    std::fill_n(remote.RecBuffer.get(), CRemoteHandler::BufferSamples, qint16(7));
    remote.Playing = true;
    remote.Length = CRemoteHandler::MaxSamples;
    CAscpMsg packet = Packet();
    for (auto _ : state) {
        // Reaching the end would stop the playback.
        if (remote.Position + CRemoteHandler::PacketSamples >= remote.Length)
            remote.Position = 0;
        device.Interface.ProcessAscpMsg(&packet);
    }
    if (device.Port.Written() == 0)
        state.SkipWithError("nothing was sent");
    Report(state);
}
BENCHMARK(BM_PacketRemotePlayback)->UseRealTime();

} // namespace

BENCHMARK_MAIN();

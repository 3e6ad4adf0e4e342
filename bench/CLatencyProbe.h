#ifndef CLATENCYPROBE_H
#define CLATENCYPROBE_H

#include "device/CKorvelDevice.h"

#include <atomic>
#include <memory>

class CSoundCard;

// The device interface, noting when the samples of each audio packet are in
// the output ring. A probe packet's samples are its number n, n + 1, ...
// n + 159. Right after ProcessFrame has put them into the ring the probe
// stamps the time, then takes them out as the sound output would and checks
// them. The sound card is not started, so the probe is the ring's one reader.
class CLatencyProbe : public CKorvelDevice
{
public:
    CLatencyProbe(CSoundCard* soundCard, int packets);

    void ProcessFrame(CFrame* msg) override;
    // Steady-clock nanoseconds at which the samples of packet n were in the
    // ring, or 0.
    qint64 Arrival(int n) const;
    // Packets whose samples were not found in the ring as sent.
    int Mismatches() const { return BadPackets.load(); }

private:
    CSoundCard* Card;
    int Packets;
    std::unique_ptr<std::atomic<qint64>[]> Arrivals;
    std::atomic<int> BadPackets{0};
};

#endif

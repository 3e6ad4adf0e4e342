/*
 * Times each audio packet's way into the output ring and empties the ring again, so that the next
 * packet is checked alone.
 */
#include "CLatencyProbe.h"

#include "audio/CSoundCard.h"
#include "protocol/KorvelProtocol.h"

#include <chrono>

CLatencyProbe::CLatencyProbe(CSoundCard* soundCard, int packets)
    : CKorvelDevice(nullptr, soundCard), Card(soundCard), Packets(packets),
      Arrivals(new std::atomic<qint64>[size_t(packets) + 1])
{
    // Zero stands for "not arrived"; slot 0 stays so, as packet numbers start at 1.
    for (int n = 0; n <= packets; ++n)
        Arrivals[n] = 0;
}

void CLatencyProbe::ProcessFrame(CFrame* msg)
{
    CKorvelDevice::ProcessFrame(msg);
    if ((msg->Buf[1] & 0xE0) != 0x80)
        return;
    const qint64 now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
    bool empty = false;
    const qint16 first = Card->GetOutputSample(&empty);
    bool intact = first >= 1 && first <= Packets;
    // The read stands left of && so that a mismatch does not stop it and leave samples for the
    // next packet.
    for (int k = 1; k < KorvelProtocol::PacketSamples; ++k)
        intact = Card->GetOutputSample(&empty) == qint16(first + k) && intact;
    if (!intact || !empty) {
        ++BadPackets;
        return;
    }
    Arrivals[first] = now;
}

qint64 CLatencyProbe::Arrival(int n) const
{
    return n >= 0 && n <= Packets ? Arrivals[n].load() : 0;
}

#ifndef CAUDIOPACKET_H
#define CAUDIOPACKET_H

#include "protocol/CFrame.h"
#include "protocol/KorvelProtocol.h"

#include <QtGlobal>

// One audio packet's samples, decoded from the little-endian bytes of the
// wire once as it arrives; what the host sends back is encoded into the
// received frame, whose header already says what it is.
class CAudioPacket
{
public:
    static constexpr int Samples = KorvelProtocol::PacketSamples;

    // False, leaving the samples as they were, for a frame that is not an
    // audio packet or too short to hold its samples.
    bool Decode(const CFrame& frame);
    // Writes the samples over those of a frame that Decode took.
    void Encode(CFrame* frame) const;

    qint16 Pcm[Samples];
};

#endif

/*
 * Converts a packet's samples between the wire's byte order and the host's, starting behind the
 * two header bytes.
 */
#include "protocol/CAudioPacket.h"

#include <QtEndian>

namespace {
constexpr int SamplesAt = 2;
}

bool CAudioPacket::Decode(const CFrame& frame)
{
    if (frame.Type() != CFrame::MsgAudioData || frame.Size() < KorvelProtocol::AudioPacketSize)
        return false;
    qFromLittleEndian<qint16>(frame.Buf + SamplesAt, Samples, Pcm);
    return true;
}

void CAudioPacket::Encode(CFrame* frame) const
{
    qToLittleEndian<qint16>(Pcm, Samples, frame->Buf + SamplesAt);
}

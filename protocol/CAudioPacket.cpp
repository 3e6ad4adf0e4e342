#include "protocol/CAudioPacket.h"

#include <QtEndian>
#include <algorithm>

namespace {
constexpr int SamplesAt = 2;
}

bool CAudioPacket::Decode(const CFrame& frame)
{
    if (frame.Type() != CFrame::MsgAudioData || frame.Size() < KorvelProtocol::AudioPacketSize)
        return false;
    for (int k = 0; k < Samples; ++k)
        Pcm[k] = qFromLittleEndian<qint16>(frame.Buf + SamplesAt + 2 * k);
    return true;
}

void CAudioPacket::Encode(CFrame* frame) const
{
    for (int k = 0; k < Samples; ++k)
        qToLittleEndian<qint16>(Pcm[k], frame->Buf + SamplesAt + 2 * k);
}

void CAudioPacket::Silence()
{
    std::fill(Pcm, Pcm + Samples, qint16(0));
}

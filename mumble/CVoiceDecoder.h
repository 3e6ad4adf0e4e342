#ifndef CVOICEDECODER_H
#define CVOICEDECODER_H

#include "mumble/CVoicePacket.h"

#include <QByteArray>
#include <QVector>

struct OpusDecoder;
struct SRC_STATE_tag;

// What one talker on the link says, as the radio sends it: Opus at the
// protocol's 48 kHz decoded, then converted to the radio's rate.
class CVoiceDecoder
{
public:
    static constexpr int LinkRate = CVoicePacket::LinkRate;
    // The longest packet Opus allows: 120 ms.
    static constexpr int MaxPacketSamples = LinkRate * 120 / 1000;

    explicit CVoiceDecoder(int outputRate);
    ~CVoiceDecoder();
    CVoiceDecoder(const CVoiceDecoder&) = delete;
    CVoiceDecoder& operator=(const CVoiceDecoder&) = delete;

    bool IsValid() const { return Decoder && Resampler; }
    // Appends the packet's sound at the output rate; false for one that does
    // not decode, which adds nothing.
    bool Decode(const QByteArray& opus, QVector<qint16>* samples);
    void Reset();

private:
    OpusDecoder* Decoder = nullptr;
    SRC_STATE_tag* Resampler = nullptr;
    const double Ratio;
};

#endif

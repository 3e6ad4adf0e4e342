#ifndef CVOICEENCODER_H
#define CVOICEENCODER_H

#include "mumble/CVoicePacket.h"

#include <QByteArray>
#include <QList>
#include <QVector>

struct OpusEncoder;
struct SRC_STATE_tag;

// The radio's samples as the link sends them: converted to the protocol's
// 48 kHz (libsamplerate) and encoded as Opus frames of 20 ms, speech mode.
class CVoiceEncoder
{
public:
    static constexpr int LinkRate = CVoicePacket::LinkRate;
    static constexpr int FrameSamples = LinkRate / 50;
    static constexpr int Bitrate = 24000;
    // Far above what one frame at this rate needs.
    static constexpr int MaxFrameBytes = 1000;

    explicit CVoiceEncoder(int inputRate);
    ~CVoiceEncoder();
    CVoiceEncoder(const CVoiceEncoder&) = delete;
    CVoiceEncoder& operator=(const CVoiceEncoder&) = delete;

    bool IsValid() const { return Encoder && Resampler; }
    // The frames that these samples complete, oldest first.
    QList<QByteArray> Put(const qint16* samples, int count);
    // A new transmission: nothing of the last one is carried into it.
    void Reset();

private:
    OpusEncoder* Encoder = nullptr;
    SRC_STATE_tag* Resampler = nullptr;
    const double Ratio;
    // Samples at the link's rate not yet a whole frame.
    QVector<float> Pending;
};

#endif

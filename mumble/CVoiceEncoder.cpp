/*
 * Gathers samples in runs of any length and encodes them as mono 20 ms Opus frames. What does not
 * fill a frame waits for the next Put, and Reset drops it together with the encoder's state.
 */
#include "mumble/CVoiceEncoder.h"

#include <opus.h>

// The least complexity: at the radio's rate it still keeps a tone's
// frequency and level (see the tests), for a fraction of the time.
CVoiceEncoder::CVoiceEncoder(int rate) : FrameSamples(rate / 50)
{
    int error = 0;
    Encoder = opus_encoder_create(rate, 1, OPUS_APPLICATION_VOIP, &error);
    if (!Encoder)
        return;
    opus_encoder_ctl(Encoder, OPUS_SET_BITRATE(Bitrate));
    opus_encoder_ctl(Encoder, OPUS_SET_COMPLEXITY(0));
}

CVoiceEncoder::~CVoiceEncoder()
{
    if (Encoder)
        opus_encoder_destroy(Encoder);
}

QList<QByteArray> CVoiceEncoder::Put(const qint16* samples, int count)
{
    QList<QByteArray> frames;
    if (!IsValid() || count <= 0)
        return frames;
    Pending.append(QVector<qint16>(samples, samples + count));
    // At 8 kHz a frame is 160 samples: 400 pending give two frames and leave 80. The used part is
    // removed once, after the loop.
    int used = 0;
    for (; Pending.size() - used >= FrameSamples; used += FrameSamples) {
        QByteArray frame(MaxFrameBytes, '\0');
        const int bytes =
            opus_encode(Encoder, Pending.constData() + used, FrameSamples,
                        reinterpret_cast<unsigned char*>(frame.data()), MaxFrameBytes);
        // A frame that fails to encode is left out, but its samples are still consumed.
        if (bytes > 0)
            frames << frame.left(bytes);
    }
    Pending.remove(0, used);
    return frames;
}

void CVoiceEncoder::Reset()
{
    Pending.clear();
    if (Encoder)
        opus_encoder_ctl(Encoder, OPUS_RESET_STATE);
}

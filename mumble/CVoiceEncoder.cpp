#include "mumble/CVoiceEncoder.h"

#include <opus.h>
#include <samplerate.h>

CVoiceEncoder::CVoiceEncoder(int inputRate) : Ratio(double(LinkRate) / inputRate)
{
    int error = 0;
    Encoder = opus_encoder_create(LinkRate, 1, OPUS_APPLICATION_VOIP, &error);
    if (Encoder)
        opus_encoder_ctl(Encoder, OPUS_SET_BITRATE(Bitrate));
    Resampler = src_new(SRC_SINC_MEDIUM_QUALITY, 1, &error);
}

CVoiceEncoder::~CVoiceEncoder()
{
    if (Encoder)
        opus_encoder_destroy(Encoder);
    if (Resampler)
        src_delete(Resampler);
}

QList<QByteArray> CVoiceEncoder::Put(const qint16* samples, int count)
{
    QList<QByteArray> frames;
    if (!IsValid() || count <= 0)
        return frames;
    QVector<float> in(count);
    src_short_to_float_array(samples, in.data(), count);
    QVector<float> out(int(count * Ratio) + 64);
    SRC_DATA data = {};
    data.data_in = in.constData();
    data.input_frames = count;
    data.data_out = out.data();
    data.output_frames = out.size();
    data.src_ratio = Ratio;
    if (src_process(Resampler, &data) != 0)
        return frames;
    Pending.append(out.mid(0, int(data.output_frames_gen)));
    int used = 0;
    for (; Pending.size() - used >= FrameSamples; used += FrameSamples) {
        QByteArray frame(MaxFrameBytes, '\0');
        const int bytes =
            opus_encode_float(Encoder, Pending.constData() + used, FrameSamples,
                              reinterpret_cast<unsigned char*>(frame.data()), MaxFrameBytes);
        if (bytes > 0)
            frames << frame.left(bytes);
    }
    Pending.remove(0, used);
    return frames;
}

void CVoiceEncoder::Reset()
{
    Pending.clear();
    if (Resampler)
        src_reset(Resampler);
    if (Encoder)
        opus_encoder_ctl(Encoder, OPUS_RESET_STATE);
}

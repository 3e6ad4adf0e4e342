#include "mumble/CVoiceDecoder.h"

#include <opus.h>
#include <samplerate.h>

CVoiceDecoder::CVoiceDecoder(int outputRate) : Ratio(double(outputRate) / LinkRate)
{
    int error = 0;
    Decoder = opus_decoder_create(LinkRate, 1, &error);
    Resampler = src_new(SRC_SINC_MEDIUM_QUALITY, 1, &error);
}

CVoiceDecoder::~CVoiceDecoder()
{
    if (Decoder)
        opus_decoder_destroy(Decoder);
    if (Resampler)
        src_delete(Resampler);
}

bool CVoiceDecoder::Decode(const QByteArray& opus, QVector<qint16>* samples)
{
    if (!IsValid() || opus.isEmpty())
        return false;
    QVector<float> pcm(MaxPacketSamples);
    const int decoded =
        opus_decode_float(Decoder, reinterpret_cast<const unsigned char*>(opus.constData()),
                          opus.size(), pcm.data(), MaxPacketSamples, 0);
    if (decoded <= 0)
        return false;
    QVector<float> out(int(decoded * Ratio) + 64);
    SRC_DATA data = {};
    data.data_in = pcm.constData();
    data.input_frames = decoded;
    data.data_out = out.data();
    data.output_frames = out.size();
    data.src_ratio = Ratio;
    if (src_process(Resampler, &data) != 0)
        return false;
    const int made = int(data.output_frames_gen);
    const int at = samples->size();
    samples->resize(at + made);
    src_float_to_short_array(out.constData(), samples->data() + at, made);
    return true;
}

void CVoiceDecoder::Reset()
{
    if (Resampler)
        src_reset(Resampler);
    if (Decoder)
        opus_decoder_ctl(Decoder, OPUS_RESET_STATE);
}

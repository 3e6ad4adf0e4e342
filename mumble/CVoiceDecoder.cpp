/*
 * Decodes one talker's Opus packets to mono 16-bit samples, the decoder's state carrying over from
 * packet to packet until Reset.
 */
#include "mumble/CVoiceDecoder.h"

#include <opus.h>

CVoiceDecoder::CVoiceDecoder(int rate) : MaxPacketSamples(rate * 120 / 1000)
{
    int error = 0;
    Decoder = opus_decoder_create(rate, 1, &error);
}

CVoiceDecoder::~CVoiceDecoder()
{
    if (Decoder)
        opus_decoder_destroy(Decoder);
}

bool CVoiceDecoder::Decode(const QByteArray& opus, QVector<qint16>* samples)
{
    if (!IsValid() || opus.isEmpty())
        return false;
    const int at = samples->size();
    // Room for the longest packet is added first, 960 samples at 8 kHz, then cut to what was
    // decoded; an error, being negative, cuts back to the old size.
    samples->resize(at + MaxPacketSamples);
    const int decoded =
        opus_decode(Decoder, reinterpret_cast<const unsigned char*>(opus.constData()), opus.size(),
                    samples->data() + at, MaxPacketSamples, 0);
    samples->resize(at + qMax(0, decoded));
    return decoded > 0;
}

void CVoiceDecoder::Reset()
{
    if (Decoder)
        opus_decoder_ctl(Decoder, OPUS_RESET_STATE);
}

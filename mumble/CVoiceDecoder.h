#ifndef CVOICEDECODER_H
#define CVOICEDECODER_H

#include <QByteArray>
#include <QVector>

struct OpusDecoder;

// What one talker on the link says, as the radio sends it: Opus decoded
// straight to the radio's rate, whatever rate the talker's client encoded at.
class CVoiceDecoder
{
public:
    // One of the rates Opus gives: 8, 12, 16, 24 or 48 kHz.
    explicit CVoiceDecoder(int rate);
    ~CVoiceDecoder();
    CVoiceDecoder(const CVoiceDecoder&) = delete;
    CVoiceDecoder& operator=(const CVoiceDecoder&) = delete;

    bool IsValid() const { return Decoder != nullptr; }
    // Appends the packet's sound; false for one that does not decode, which
    // adds nothing.
    bool Decode(const QByteArray& opus, QVector<qint16>* samples);
    void Reset();

private:
    OpusDecoder* Decoder = nullptr;
    // The longest packet Opus allows: 120 ms.
    const int MaxPacketSamples;
};

#endif

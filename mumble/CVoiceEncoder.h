#ifndef CVOICEENCODER_H
#define CVOICEENCODER_H

#include <QByteArray>
#include <QList>
#include <QVector>

struct OpusEncoder;

// The radio's samples as the link sends them: Opus frames of 20 ms, speech
// mode, encoded at the radio's own rate. An Opus stream does not carry the
// rate it was made at: Mumble's clients decode it at their 48 kHz. Converting
// the radio's sound to 48 kHz first cost more than all the rest of the link
// and added nothing, the radio's sound having nothing above 4 kHz.
class CVoiceEncoder
{
public:
    static constexpr int Bitrate = 24000;
    // Far above what one frame at this rate needs.
    static constexpr int MaxFrameBytes = 1000;

    // One of the rates Opus takes: 8, 12, 16, 24 or 48 kHz.
    explicit CVoiceEncoder(int rate);
    ~CVoiceEncoder();
    CVoiceEncoder(const CVoiceEncoder&) = delete;
    CVoiceEncoder& operator=(const CVoiceEncoder&) = delete;

    bool IsValid() const { return Encoder != nullptr; }
    // The frames that these samples complete, oldest first.
    QList<QByteArray> Put(const qint16* samples, int count);
    // A new transmission: nothing of the last one is carried into it.
    void Reset();

private:
    OpusEncoder* Encoder = nullptr;
    const int FrameSamples;
    // Samples not yet a whole frame.
    QVector<qint16> Pending;
};

#endif

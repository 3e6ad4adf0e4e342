#ifndef CSOUNDOUTPUT_H
#define CSOUNDOUTPUT_H

#include "audio/CFillControl.h"

#include <QIODevice>

class CSoundCard;

// The stream from which the sound output pulls its bytes: the card's output
// ring as little-endian 16-bit samples. The ring is the jitter buffer: a
// pull waits until it holds its start level, and its low-water mark is then
// kept near the target by single samples played twice or left out where
// the sound is quietest.
// Runs on the GUI thread, the ring's reader.
class CSoundOutput : public QIODevice
{
    Q_OBJECT

public:
    // Pulls wait for startSamples in the ring; from then on its low-water
    // mark is held near targetSamples.
    CSoundOutput(CSoundCard* card, int startSamples, int targetSamples);

    // Plays nothing until the ring holds its target again, starting from the
    // newest samples: for a stream that opens or reopens.
    void Rebuffer();
    const CFillControl& Control() const { return Fill; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 len) override;

private:
    bool Buffered();
    void Take(qint16* samples, int count, int correction);

    CSoundCard* Card;
    CFillControl Fill;
    int StartSamples;
    bool Waiting = true;
    bool SkipStale = true;
};

#endif

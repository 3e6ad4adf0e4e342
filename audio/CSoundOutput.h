#ifndef CSOUNDOUTPUT_H
#define CSOUNDOUTPUT_H

#include "audio/CFillControl.h"

#include <QIODevice>
#include <functional>

class CSoundCard;

// The stream from which the sound output pulls its bytes: the card's output
// ring as little-endian 16-bit samples. The ring and the sound output's own
// buffer together are the jitter buffer: a pull waits until the ring holds
// its start level, and the low-water mark of what both hold is then kept
// near the target by single samples played twice or left out where the
// sound is quietest. The sound output takes all the ring holds at each pull
// while it has room, so the ring alone would say little.
// Read on the ring reader's thread: the GUI thread through Qt, the dispatch
// thread (pumping the stream) for the sound server.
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
    // Samples that the sound output holds and has not played yet, asked at
    // each pull; none when it is not set.
    void SetHeld(std::function<int()> held) { Held = std::move(held); }
    const CFillControl& Control() const { return Fill; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 len) override;

private:
    bool Buffered(int held);
    static int QuietPlace(const qint16* samples, int count);
    bool Take(qint16* samples, int count, int step);

    CSoundCard* Card;
    CFillControl Fill;
    std::function<int()> Held;
    int StartSamples;
    bool Waiting = true;
    bool SkipStale = true;
};

#endif

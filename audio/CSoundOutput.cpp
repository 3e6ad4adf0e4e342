#include "audio/CSoundOutput.h"

#include "audio/CSoundCard.h"

#include <cstdlib>

namespace {
// The most one pull hands over: 100 ms, far more than a sound output asks.
constexpr int MaxPull = 800;
// A ring this far over its target means the sound output stood still for
// that long, and the sink has already played a gap: starting again from the
// newest samples then costs nothing more and gives the latency back at once.
constexpr int BacklogSamples = 480;
} // namespace

CSoundOutput::CSoundOutput(CSoundCard* card, int startSamples, int targetSamples)
    : QIODevice(card), Card(card), Fill(targetSamples, 8000), StartSamples(startSamples)
{
}

void CSoundOutput::Rebuffer()
{
    Waiting = true;
    SkipStale = true;
}

// After a start, samples from before it are history, not something to play
// late. Waiting for the start level whenever the ring ran dry gives the next
// late packet its margin; the sound output's own buffer plays meanwhile.
bool CSoundOutput::Buffered()
{
    if (SkipStale) {
        Card->KeepNewestOutput(StartSamples);
        SkipStale = false;
    }
    const int fill = Card->OutputFill();
    if (fill > Fill.Target() + BacklogSamples) {
        Card->KeepNewestOutput(StartSamples);
        Fill.Reset();
    }
    if (fill == 0)
        Waiting = true;
    else if (Waiting && fill >= StartSamples) {
        Waiting = false;
        Fill.Reset();
    }
    return !Waiting;
}

// Fills samples with count samples of the ring: count + 1 taken with the
// quietest left out, count - 1 taken with the quietest played twice.
void CSoundOutput::Take(qint16* samples, int count, int correction)
{
    const int taken = count - correction;
    bool becameEmpty = false;
    int quietest = 0;
    for (int k = 0; k < taken; ++k) {
        samples[k] = Card->GetOutputSample(&becameEmpty);
        if (std::abs(samples[k]) < std::abs(samples[quietest]))
            quietest = k;
    }
    if (correction > 0) {
        for (int k = taken; k > quietest; --k)
            samples[k] = samples[k - 1];
    } else if (correction < 0) {
        for (int k = quietest; k + 1 < taken; ++k)
            samples[k] = samples[k + 1];
    }
}

// Hands over what the ring holds, as many whole samples as fit, and nothing
// while it builds up its start level: an empty answer makes the sound output
// play what it holds and ask again at its next period. A correction changes
// what is taken from the ring, not what is handed over, so that the ring
// feels it at once.
qint64 CSoundOutput::readData(char* data, qint64 maxSize)
{
    if (maxSize < 2 || !Buffered())
        return 0;
    const int fill = Card->OutputFill();
    const int wanted = int(qMin<qint64>(maxSize / 2, MaxPull));
    const int correction = wanted >= 2 && fill >= 2 ? Fill.Correction(fill, wanted) : 0;
    const int count = qMin(wanted, fill + correction);
    qint16 samples[MaxPull + 1];
    Take(samples, count, correction);
    for (int k = 0; k < count; ++k) {
        const auto sample = quint16(samples[k]);
        data[2 * k] = char(sample & 0xFF);
        data[2 * k + 1] = char(sample >> 8);
    }
    return 2 * qint64(count);
}

qint64 CSoundOutput::writeData(const char*, qint64)
{
    return 0;
}

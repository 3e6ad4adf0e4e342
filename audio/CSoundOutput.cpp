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

// Takes count samples and returns how many it wrote into samples: one more
// with the quietest played twice, one fewer with it left out.
int CSoundOutput::Take(qint16* samples, int count, int correction)
{
    bool becameEmpty = false;
    int quietest = 0;
    for (int k = 0; k < count; ++k) {
        samples[k] = Card->GetOutputSample(&becameEmpty);
        if (std::abs(samples[k]) < std::abs(samples[quietest]))
            quietest = k;
    }
    if (correction > 0) {
        for (int k = count; k > quietest; --k)
            samples[k] = samples[k - 1];
        return count + 1;
    }
    if (correction < 0) {
        for (int k = quietest; k + 1 < count; ++k)
            samples[k] = samples[k + 1];
        return count - 1;
    }
    return count;
}

// Hands over what the ring holds, as many whole samples as fit, and nothing
// while it builds up its target: an empty answer makes the sound output
// play what it holds and ask again at its next period.
qint64 CSoundOutput::readData(char* data, qint64 maxSize)
{
    if (maxSize < 4 || !Buffered())
        return 0;
    const int room = int(qMin<qint64>(maxSize / 2, MaxPull)) - 1;
    const int fill = Card->OutputFill();
    const int count = qMin(fill, room);
    const int correction = count >= 2 ? Fill.Correction(fill, count) : 0;
    qint16 samples[MaxPull + 1];
    const int n = Take(samples, count, correction);
    for (int k = 0; k < n; ++k) {
        const auto sample = quint16(samples[k]);
        data[2 * k] = char(sample & 0xFF);
        data[2 * k + 1] = char(sample >> 8);
    }
    return 2 * qint64(n);
}

qint64 CSoundOutput::writeData(const char*, qint64)
{
    return 0;
}

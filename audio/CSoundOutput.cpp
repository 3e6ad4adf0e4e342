#include "audio/CSoundOutput.h"

#include "audio/CSoundCard.h"

#include <cstdlib>

namespace {
// The most one pull hands over: 100 ms, far more than a sound output asks.
constexpr int MaxPull = 800;
// The ring and the sound output's buffer swing by a packet over their
// target, and packets that come late and then together only use up what the
// target holds in reserve. More than 30 ms over it they mean that the sound
// output stood still for longer than its buffer lasts (the sink has already
// played a gap), or that the server started late: going on from the newest
// samples then costs nothing more and gives the latency back at once.
constexpr int BacklogSamples = 240;
// Three samples whose magnitudes add up to less than this (about -40 dBFS
// each) are quiet enough to stretch or shorten the sound at.
constexpr int QuietSum = 3 * 320;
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
// late. Waiting for the start level whenever the ring and the sound output's
// buffer both ran dry gives the next late packet its margin. An empty ring
// alone is the normal state of an output that takes all it can at a pull.
bool CSoundOutput::Buffered(int held)
{
    if (SkipStale) {
        Card->KeepNewestOutput(StartSamples);
        SkipStale = false;
    }
    const int fill = Card->OutputFill();
    if (fill + held > Fill.Target() + BacklogSamples) {
        Card->KeepNewestOutput(qMax(0, Fill.Target() - held));
        Fill.Reset();
    }
    if (fill == 0 && held == 0)
        Waiting = true;
    else if (Waiting && fill >= StartSamples) {
        Waiting = false;
        Fill.Reset();
    }
    return !Waiting;
}

// Where a sample can be played twice or left out unheard: the quietest of
// the samples, judged with its neighbours (a zero crossing inside a tone is
// not quiet), if it is quiet at all.
int CSoundOutput::QuietPlace(const qint16* samples, int count)
{
    int place = -1;
    int least = QuietSum;
    for (int k = 0; k < count; ++k) {
        const int sum = std::abs(samples[qMax(0, k - 1)]) + std::abs(samples[k]) +
                        std::abs(samples[qMin(count - 1, k + 1)]);
        if (sum < least) {
            least = sum;
            place = k;
        }
    }
    return place;
}

// Fills samples with count samples of the ring, one of them played twice
// (step +1) or one more left out (step -1, the ring holding more than
// count) where that is unheard. True if the step was made.
bool CSoundOutput::Take(qint16* samples, int count, int step)
{
    bool becameEmpty = false;
    const int first = step > 0 ? count - 1 : count;
    for (int k = 0; k < first; ++k)
        samples[k] = Card->GetOutputSample(&becameEmpty);
    const int place = step != 0 ? QuietPlace(samples, first) : -1;
    if (step > 0 && place >= 0) {
        for (int k = count - 1; k > place; --k)
            samples[k] = samples[k - 1];
        return true;
    }
    if (step < 0 && place >= 0) {
        for (int k = place; k + 1 < count; ++k)
            samples[k] = samples[k + 1];
        samples[count - 1] = Card->GetOutputSample(&becameEmpty);
        return true;
    }
    if (first < count)
        samples[first] = Card->GetOutputSample(&becameEmpty);
    return false;
}

// Hands over what the ring holds, as many whole samples as fit, and nothing
// while it builds up its start level: an empty answer makes the sound output
// play what it holds and ask again at its next period. A correction changes
// what is taken from the ring, not what is handed over, so that the ring
// feels it at once; with no quiet place in this pull it waits for a later
// one.
qint64 CSoundOutput::readData(char* data, qint64 maxSize)
{
    const int held = Held ? qMax(0, Held()) : 0;
    if (maxSize < 2 || !Buffered(held))
        return 0;
    const int fill = Card->OutputFill();
    const int wanted = int(qMin<qint64>(maxSize / 2, MaxPull));
    int step = 0;
    if (wanted >= 2 && fill >= 2)
        step = Fill.Correction(fill + held, wanted);
    else
        Fill.Observe(fill + held, wanted);
    // Leaving a sample out takes one more than is handed over.
    const int count = qMin(wanted, step < 0 ? fill - 1 : fill);
    qint16 samples[MaxPull];
    if (Take(samples, count, step))
        Fill.Made(step);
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

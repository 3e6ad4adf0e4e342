#include "audio/CFillControl.h"

#include <QtGlobal>

namespace {
// Within this many samples of the target nothing is corrected: a quarter
// of a packet, well inside the packet that latency may stray.
constexpr int DeadBand = 40;
} // namespace

CFillControl::CFillControl(int targetSamples, int rate) : TargetSamples(targetSamples), Rate(rate)
{
    Reset();
}

void CFillControl::Reset()
{
    Level = 0;
    Settled = false;
    CatchUp = 0;
    WindowLow = 1 << 30;
    WindowSamples = 0;
    SinceCorrection = 0;
}

void CFillControl::Observe(int fill, int count)
{
    WindowLow = qMin(WindowLow, fill);
    WindowSamples += count;
    if (WindowSamples >= Rate / 4) {
        Level = Settled ? Level + (WindowLow - Level) / 2 : WindowLow;
        Settled = true;
        WindowLow = 1 << 30;
        WindowSamples = 0;
    }
    SinceCorrection += count;
}

int CFillControl::Correction(int fill, int count)
{
    Observe(fill, count);
    if (!Settled)
        return 0;
    const double off = Level - TargetSamples;
    if (off > FarSamples)
        CatchUp = -1;
    else if (off < -FarSamples)
        CatchUp = 1;
    else if (qAbs(off) <= DeadBand)
        CatchUp = 0;
    const int spacing = Rate / (CatchUp != 0 ? FastCorrectionsPerSecond : SlowCorrectionsPerSecond);
    if (SinceCorrection < spacing)
        return 0;
    if (CatchUp != 0)
        return CatchUp;
    if (off > DeadBand)
        return -1;
    if (off < -DeadBand)
        return 1;
    return 0;
}

void CFillControl::Made(int step)
{
    SinceCorrection = 0;
    ++CorrectionCount;
    // Playing a sample twice leaves one more in the ring, leaving one out
    // one fewer: the level follows at once.
    Level += step;
}

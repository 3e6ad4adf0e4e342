#include "audio/CFillControl.h"

namespace {
// The mean forgets with a time constant of about a second at 20 ms pulls.
constexpr double Smoothing = 1.0 / 50;
// Within this many samples of the target nothing is corrected: a quarter
// of a packet, well inside the packet that latency may stray.
constexpr int DeadBand = 40;
} // namespace

CFillControl::CFillControl(int targetSamples, int rate) : TargetSamples(targetSamples), Rate(rate)
{
}

void CFillControl::Reset()
{
    Mean = 0;
    Settled = false;
    SinceCorrection = 0;
}

int CFillControl::Correction(int fill, int count)
{
    if (!Settled) {
        Mean = fill;
        Settled = true;
    }
    Mean += (fill - Mean) * Smoothing;
    SinceCorrection += count;
    const bool far = Mean > TargetSamples + FarSamples || Mean < TargetSamples - FarSamples;
    const int spacing = Rate / (far ? FastCorrectionsPerSecond : SlowCorrectionsPerSecond);
    if (SinceCorrection < spacing)
        return 0;
    int step = 0;
    if (Mean > TargetSamples + DeadBand)
        step = -1;
    else if (Mean < TargetSamples - DeadBand)
        step = 1;
    if (step != 0) {
        SinceCorrection = 0;
        // Playing a sample twice leaves one more in the ring, leaving one out
        // one fewer: the mean follows at once.
        Mean += step;
    }
    return step;
}

#include "CToneCheck.h"

#include <cmath>
#include <cstdlib>

namespace {
constexpr int Loud = 2000;
constexpr int QuietBefore = 400;
// A 1 kHz sine at 8 kHz: x[n] = 2 cos(pi / 4) x[n-1] - x[n-2].
const double Twice = 2 * std::cos(M_PI / 4);
// Of an amplitude of 8000, well above what rounding and the sound server's
// resampling leave, well below a sample lost or repeated (about 3000).
constexpr double Jump = 1500;
// The edges of a burst are left alone.
constexpr int Edge = 8;
} // namespace

bool CToneCheck::Add(qint16 sample)
{
    const double x = sample;
    bool onset = false;
    if (std::abs(sample) < Loud) {
        ++Quiet;
    } else {
        onset = Quiet >= QuietBefore;
        Quiet = 0;
    }
    if (onset) {
        InBurst = 0;
        ++BurstCount;
    } else if (InBurst >= 0 && ++InBurst >= BurstSamples - Edge) {
        InBurst = -1;
    }
    ++SinceGlitch;
    if (InBurst >= Edge && std::abs(x - Twice * Before + BeforeThat) > Jump && SinceGlitch > Edge) {
        ++GlitchCount;
        SinceGlitch = 0;
    }
    BeforeThat = Before;
    Before = x;
    return onset;
}

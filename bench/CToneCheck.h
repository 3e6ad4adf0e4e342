#ifndef CTONECHECK_H
#define CTONECHECK_H

#include <QtGlobal>

// Follows a stream of 8 kHz samples that carries 1 kHz tone bursts of a
// known length between stretches of silence: finds each burst's onset (the
// first loud sample after at least 50 ms of quiet) and counts the glitches
// inside bursts, a gap or a phase jump being a sample that does not continue
// the sine of the two before it.
class CToneCheck
{
public:
    explicit CToneCheck(int burstSamples) : BurstSamples(burstSamples) {}

    // True when this sample is a burst's onset.
    bool Add(qint16 sample);
    int Glitches() const { return GlitchCount; }
    int Bursts() const { return BurstCount; }

private:
    int BurstSamples;
    int Quiet = 0;
    // Samples since the onset of the burst being checked; -1 outside one.
    int InBurst = -1;
    int SinceGlitch = 0;
    int GlitchCount = 0;
    int BurstCount = 0;
    double Before = 0;
    double BeforeThat = 0;
};

#endif

#ifndef CFILLCONTROL_H
#define CFILLCONTROL_H

// Holds the output ring's low-water mark near a target although the
// device's clock and the sound card's never quite agree. Packets of 160
// samples come in and the sound output takes smaller blocks, so the fill
// swings by a packet; the least it falls to in a quarter of a second is
// what a late packet can draw on, and it moves only with the clocks'
// difference. It is steered a single sample at a time: near the target no
// faster than SlowCorrectionsPerSecond (200 ppm at 8 kHz is 1.6 samples a
// second), which leaves it within a dead band. Once it is more than half a
// packet away, as after the stream started or after a late packet that left
// the sound output dry, FastCorrectionsPerSecond (0.6 %, a pitch change too
// small to hear on speech) bring it back into the dead band: at the slow
// pace that would take tens of seconds, long enough to be heard as latency.
// Used by the ring's reader only.
class CFillControl
{
public:
    static constexpr int SlowCorrectionsPerSecond = 8;
    static constexpr int FastCorrectionsPerSecond = 50;
    static constexpr int FarSamples = 80;

    CFillControl(int targetSamples, int rate);

    // Starts over, as after the stream opened or the ring ran dry.
    void Reset();
    // For a pull that finds fill samples in the ring and takes about count:
    // +1 to play one sample twice, -1 to leave one out, 0 to play as is.
    // The pull says with Made whether it found a quiet place for it.
    int Correction(int fill, int count);
    void Made(int step);
    // For a pull that cannot be corrected (too little in the ring): its fill
    // still counts towards the low-water mark.
    void Observe(int fill, int count);
    double LowWater() const { return Level; }
    int Target() const { return TargetSamples; }
    // Corrections made since the control was made.
    int Corrections() const { return CorrectionCount; }

private:
    int TargetSamples;
    int Rate;
    double Level = 0;
    bool Settled = false;
    // The step made at the fast pace until the level is back in the dead
    // band, 0 while it is near.
    int CatchUp = 0;
    int WindowLow = 0;
    int WindowSamples = 0;
    // Samples played since the last correction.
    int SinceCorrection = 0;
    int CorrectionCount = 0;
};

#endif

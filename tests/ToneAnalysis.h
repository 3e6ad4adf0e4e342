#ifndef TONEANALYSIS_H
#define TONEANALYSIS_H

#include <QByteArray>
#include <QString>
#include <QVector>

// Sine tones at the device's rate, and the frequency and level of a tone
// found in a recording.
namespace ToneAnalysis {

constexpr int Rate = 8000;

struct Tone
{
    double Hz;
    double Amplitude;

    qint16 Sample(qint64 n) const;
    QVector<qint16> Samples(int count) const;
    double Rms() const;
};

// Raw 16-bit little-endian samples, as on the wire, in the sound server's
// streams and in the voice files.
QByteArray Encode(const QVector<qint16>& samples);
QVector<qint16> Decode(const QByteArray& bytes);

// The loud part of a recording, less 100 ms at each end where the tone sets
// in and dies away.
struct ToneFigures
{
    double Hz = 0;
    double Rms = 0;
    double ExpectedRms = 0;
    // Blocks of 10 ms inside the loud part, loud ones and gaps.
    int LoudBlocks = 0;
    int QuietBlocks = 0;

    QString Text() const;
};

ToneFigures Measure(const QVector<qint16>& samples, const Tone& tone);
// Fails the running test unless the recording carries the tone for a second
// or more, within 5 Hz and 10 % of its level.
void VerifyTone(const QVector<qint16>& samples, const Tone& tone);

double BlockRms(const QVector<qint16>& samples, int first, int count);
// The amplitude of the component at hz in samples [first, first + count),
// through a Hann window: a sine of amplitude A alone gives about A.
double AmplitudeAt(const QVector<qint16>& samples, int first, int count, double hz);

} // namespace ToneAnalysis

#endif

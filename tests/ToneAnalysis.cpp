/*
 * Makes sine tones, turns samples into bytes and back, and judges a recording against an expected
 * tone. Measure cuts the recording into 10 ms blocks, finds the outermost loud ones, drops the
 * edges and takes the frequency from CrossingHz and the level from BlockRms; VerifyTone turns the
 * figures into test failures. AmplitudeAt stands apart and measures a single frequency component.
 * Nothing is kept between calls.
 */
#include "ToneAnalysis.h"

#include <QTest>
#include <cmath>

namespace ToneAnalysis {

namespace {

constexpr int Block = Rate / 100;
constexpr int SettleBlocks = 10;
// A busy machine may stall a player, a recorder or a test's loop now and
// then; a second of the tone is enough to measure.
constexpr int EnoughBlocks = 100;

// From the periods between rising zero crossings. A short dropout cuts one
// period short or stretches it; periods a quarter off are left out.
double CrossingHz(const QVector<qint16>& samples, int first, int end, double hz)
{
    const double nominal = Rate / hz;
    double last = -1, sum = 0;
    int periods = 0;
    for (int k = first + 1; k < end; ++k) {
        if (samples[k - 1] < 0 && samples[k] >= 0) {
            // Interpolates the crossing between two samples: -300 then 100 puts it 0.75 of a
            // sample after k - 1. The divisor is above zero, since the first sample is negative
            // and the second is not.
            const double at = k - 1 + double(-samples[k - 1]) / (samples[k] - samples[k - 1]);
            // At 1000 Hz the nominal period is 8 samples, so periods between 6 and 10 count.
            if (last >= 0 && std::abs(at - last - nominal) < nominal / 4) {
                sum += at - last;
                ++periods;
            }
            // Moves on even after a rejected period, so that one dropout does not spoil the
            // periods after it.
            last = at;
        }
    }
    return periods == 0 ? 0 : Rate * periods / sum;
}

} // namespace

qint16 Tone::Sample(qint64 n) const
{
    // The phase keeps samples off exact zeros, which would blur the
    // crossings counted.
    return qint16(std::lround(Amplitude * std::sin(2 * M_PI * Hz * double(n) / Rate + 0.3)));
}

QVector<qint16> Tone::Samples(int count) const
{
    QVector<qint16> samples(count);
    for (int n = 0; n < count; ++n)
        samples[n] = Sample(n);
    return samples;
}

double Tone::Rms() const
{
    return Amplitude / std::sqrt(2.0);
}

QByteArray Encode(const QVector<qint16>& samples)
{
    QByteArray bytes;
    bytes.reserve(2 * samples.size());
    for (const qint16 sample : samples) {
        // Unsigned before the shift: -2 becomes 0xFFFE and goes out as FE FF.
        const auto s = quint16(sample);
        bytes.append(char(s & 0xFF)).append(char(s >> 8));
    }
    return bytes;
}

QVector<qint16> Decode(const QByteArray& bytes)
{
    QVector<qint16> samples;
    samples.reserve(bytes.size() / 2);
    // An odd last byte is dropped. The quint8 casts keep a byte of 0x80 or more from spreading its
    // sign over the other half.
    for (int k = 0; k + 1 < bytes.size(); k += 2)
        samples << qint16(quint8(bytes[k]) | quint8(bytes[k + 1]) << 8);
    return samples;
}

QString ToneFigures::Text() const
{
    return QString("%1 Hz, RMS %2 (%3 expected), %4 s loud, %5 quiet blocks of 10 ms")
        .arg(Hz, 0, 'f', 2)
        .arg(Rms, 0, 'f', 0)
        .arg(ExpectedRms, 0, 'f', 0)
        .arg(LoudBlocks / 100.0, 0, 'f', 2)
        .arg(QuietBlocks);
}

double BlockRms(const QVector<qint16>& samples, int first, int count)
{
    double sum = 0;
    for (int k = first; k < first + count; ++k)
        sum += double(samples[k]) * samples[k];
    return std::sqrt(sum / count);
}

ToneFigures Measure(const QVector<qint16>& samples, const Tone& tone)
{
    // A sine's RMS is about 0.71 of its amplitude, so a block counts as loud from a little under a
    // fifth of the full level.
    const double loud = tone.Amplitude / 8;
    int firstLoud = -1, lastLoud = -1;
    for (int b = 0; (b + 1) * Block <= samples.size(); ++b) {
        if (BlockRms(samples, b * Block, Block) > loud) {
            firstLoud = firstLoud < 0 ? b : firstLoud;
            lastLoud = b;
        }
    }
    ToneFigures figures;
    figures.ExpectedRms = tone.Rms();
    const int firstBlock = firstLoud + SettleBlocks;
    const int endBlock = lastLoud + 1 - SettleBlocks;
    // Loud blocks 20 to 169 leave 30 to 159 to measure. A loud part of 20 blocks or fewer leaves
    // nothing, and the zero counts then fail VerifyTone.
    if (firstLoud < 0 || endBlock <= firstBlock)
        return figures;
    figures.Hz = CrossingHz(samples, firstBlock * Block, endBlock * Block, tone.Hz);
    // The level of the tone itself, apart from any dropout.
    double sum = 0;
    for (int b = firstBlock; b < endBlock; ++b) {
        const double rms = BlockRms(samples, b * Block, Block);
        if (rms > loud) {
            // Averages power, not RMS values, which gives the RMS over the samples of all loud
            // blocks together.
            sum += rms * rms;
            ++figures.LoudBlocks;
        } else {
            ++figures.QuietBlocks;
        }
    }
    figures.Rms = figures.LoudBlocks == 0 ? 0 : std::sqrt(sum / figures.LoudBlocks);
    return figures;
}

void VerifyTone(const QVector<qint16>& samples, const Tone& tone)
{
    const ToneFigures figures = Measure(samples, tone);
    qInfo().noquote() << "tone:" << figures.Text();
    // A failed check returns from VerifyTone only; the calling test function runs on.
    QVERIFY2(figures.LoudBlocks >= EnoughBlocks, qPrintable("too little tone: " + figures.Text()));
    QVERIFY2(std::abs(figures.Hz - tone.Hz) < 5, qPrintable(figures.Text()));
    QVERIFY2(std::abs(figures.Rms / tone.Rms() - 1) < 0.1, qPrintable(figures.Text()));
}

double AmplitudeAt(const QVector<qint16>& samples, int first, int count, double hz)
{
    double re = 0, im = 0, weights = 0;
    for (int k = 0; k < count; ++k) {
        const double weight = 0.5 - 0.5 * std::cos(2 * M_PI * k / (count - 1));
        const double x = weight * samples[first + k];
        const double phase = 2 * M_PI * hz * k / Rate;
        re += x * std::cos(phase);
        im -= x * std::sin(phase);
        weights += weight;
    }
    // A sine of amplitude A correlates to A / 2 times the summed weights, hence the 2. The window
    // is zero at both ends, so count must be at least 3.
    return 2 * std::hypot(re, im) / weights;
}

} // namespace ToneAnalysis

/*
 * Makes repeatable test signals and moves them to and from files. Raw files go through
 * ToneAnalysis for their byte form, WAV files through libsndfile. ToneSample computes a sample
 * from its position alone, so WriteToneWav can work in blocks without a break in the tone.
 */
#include "SampleFiles.h"

#include "ToneAnalysis.h"

#include <QFile>
#include <algorithm>
#include <cmath>
#include <sndfile.h>
#include <vector>

namespace SampleFiles {

QVector<qint16> Pattern(int count, quint32 seed)
{
    QVector<qint16> samples(count);
    // Seed 0 starts at 1 thanks to the added one; from 0 the shifts below would give 0 for ever.
    // From 1 the first round gives 270369, whose upper half is the sample 4.
    quint32 x = seed * 2654435761u + 1;
    for (qint16& sample : samples) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        sample = qint16(x >> 16);
    }
    return samples;
}

bool WriteSamples(const QString& path, const QVector<qint16>& samples)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) &&
           file.write(ToneAnalysis::Encode(samples)) == 2 * samples.size();
}

QVector<qint16> ReadSamples(const QString& path)
{
    QFile file(path);
    // An unreadable file gives an empty vector, as an empty file does.
    return file.open(QIODevice::ReadOnly) ? ToneAnalysis::Decode(file.readAll())
                                          : QVector<qint16>();
}

int Matching(const QVector<qint16>& got, const QVector<qint16>& expected)
{
    int same = 0;
    // Compares up to the shorter length, so a caller who cares about missing or extra samples must
    // check the sizes too.
    for (int k = 0; k < qMin(got.size(), expected.size()); ++k)
        same += got[k] == expected[k] ? 1 : 0;
    return same;
}

qint16 ToneSample(const ToneAnalysis::Tone& tone, qint64 n, int rate)
{
    // At 8000 Hz, sample 2 of a 1000 Hz tone is a quarter turn in, so it equals the amplitude.
    return qint16(std::lrint(tone.Amplitude * std::sin(2 * M_PI * tone.Hz * double(n) / rate)));
}

bool WriteToneWav(const QString& path, const ToneAnalysis::Tone& tone, int rate, int channels,
                  int format, double seconds)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | format;
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!file)
        return false;
    const sf_count_t frames = sf_count_t(std::llround(seconds * rate));
    // Floats in the file's own -1..1 scale, shorts as they are.
    std::vector<short> shorts(size_t(channels) * 4096);
    std::vector<float> floats(shorts.size());
    sf_count_t done = 0;
    while (done < frames) {
        const sf_count_t n = std::min<sf_count_t>(4096, frames - done);
        for (sf_count_t i = 0; i < n * channels; ++i) {
            // Samples are interleaved: with two channels, i = 4 and i = 5 both belong to frame 2
            // of the block.
            shorts[size_t(i)] = ToneSample(tone, done + i / channels, rate);
            floats[size_t(i)] = float(shorts[size_t(i)]) / 32768.0f;
        }
        if (format == SF_FORMAT_FLOAT)
            sf_writef_float(file, floats.data(), n);
        else
            sf_writef_short(file, shorts.data(), n);
        done += n;
    }
    return sf_close(file) == 0;
}

bool WriteFloatWav(const QString& path, int rate, const std::vector<float>& samples)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!file)
        return false;
    const sf_count_t count = sf_count_t(samples.size());
    const bool written = sf_write_float(file, samples.data(), count) == count;
    // Closing comes first in the test, so the file is closed even after a short write.
    return sf_close(file) == 0 && written;
}

} // namespace SampleFiles

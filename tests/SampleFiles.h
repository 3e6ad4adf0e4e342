#ifndef SAMPLEFILES_H
#define SAMPLEFILES_H

#include "ToneAnalysis.h"

#include <QString>
#include <QVector>
#include <vector>

// Raw 16-bit little-endian sample files, as the simulator plays and records
// them and as voice messages are stored, and test signals for them.
namespace SampleFiles {

// Samples over the whole range that no filter or offset would leave intact.
QVector<qint16> Pattern(int count, quint32 seed);
bool WriteSamples(const QString& path, const QVector<qint16>& samples);
QVector<qint16> ReadSamples(const QString& path);
// How many samples agree position by position.
int Matching(const QVector<qint16>& got, const QVector<qint16>& expected);

// One sample of the tone at the given rate.
qint16 ToneSample(const ToneAnalysis::Tone& tone, qint64 n, int rate);
// The tone in every channel, written by libsndfile as a real WAV file of
// the given rate, channel count and sample format (SF_FORMAT_PCM_16,
// SF_FORMAT_FLOAT, ...).
bool WriteToneWav(const QString& path, const ToneAnalysis::Tone& tone, int rate, int channels,
                  int format, double seconds);
// Mono float samples, as they are (NaN and infinities included), in a WAV
// file of the given rate.
bool WriteFloatWav(const QString& path, int rate, const std::vector<float>& samples);

} // namespace SampleFiles

#endif

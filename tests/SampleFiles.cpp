#include "SampleFiles.h"

#include "ToneAnalysis.h"

#include <QFile>

namespace SampleFiles {

QVector<qint16> Pattern(int count, quint32 seed)
{
    QVector<qint16> samples(count);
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
    return file.open(QIODevice::ReadOnly) ? ToneAnalysis::Decode(file.readAll())
                                          : QVector<qint16>();
}

int Matching(const QVector<qint16>& got, const QVector<qint16>& expected)
{
    int same = 0;
    for (int k = 0; k < qMin(got.size(), expected.size()); ++k)
        same += got[k] == expected[k] ? 1 : 0;
    return same;
}

} // namespace SampleFiles

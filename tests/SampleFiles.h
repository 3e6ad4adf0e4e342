#ifndef SAMPLEFILES_H
#define SAMPLEFILES_H

#include <QString>
#include <QVector>

// Raw 16-bit little-endian sample files, as the simulator plays and records
// them and as voice messages are stored, and test signals for them.
namespace SampleFiles {

// Samples over the whole range that no filter or offset would leave intact.
QVector<qint16> Pattern(int count, quint32 seed);
bool WriteSamples(const QString& path, const QVector<qint16>& samples);
QVector<qint16> ReadSamples(const QString& path);
// How many samples agree position by position.
int Matching(const QVector<qint16>& got, const QVector<qint16>& expected);

} // namespace SampleFiles

#endif

#ifndef MORSEDECODER_H
#define MORSEDECODER_H

#include <QString>
#include <QVector>

// Reads Morse back from audio at 8000 samples per second: finds where the
// tone is present, measures the marks and spaces, and turns them into text.
namespace MorseDecoder {

struct Decoded
{
    QString Text;
    // Sample where the first mark starts (-1 when there is none) and where
    // the last ends.
    int FirstMark = -1;
    int LastMarkEnd = -1;
    // In milliseconds, in order; Spaces[i] lies between Marks[i] and
    // Marks[i + 1].
    QVector<double> Marks;
    QVector<double> Spaces;
    // The dot length: a dot mark and the element gap after it last two dots.
    double DotMs = 0;
    // The largest amplitude of the tone found.
    double Peak = 0;

    QString Figures() const;
};

// Marks and spaces are told apart by the nominal dot length at wpm words per
// minute (dash over two dots, character gap over two, word gap over five);
// DotMs is measured. A character the table does not hold decodes as '#'.
Decoded Decode(const QVector<qint16>& samples, double toneHz, int wpm);

} // namespace MorseDecoder

#endif

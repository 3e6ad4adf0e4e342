/*
 * Decodes Morse from audio by timing one tone. Presence slides a window over the samples and calls
 * the tone present where its amplitude exceeds half the largest found, so the overall loudness
 * does not matter. Decode turns that into alternating marks and spaces, sorts them by the nominal
 * dot length and looks up each finished pattern.
 */
#include "MorseDecoder.h"

#include "ToneAnalysis.h"

#include <QMap>
#include <algorithm>

namespace MorseDecoder {

namespace {

constexpr int Window = 80; // 10 ms of tone detection
constexpr int Hop = 8;     // 1 ms steps
constexpr double MsPerHop = 1000.0 * Hop / ToneAnalysis::Rate;

const QMap<QString, QChar>& Table()
{
    static const QMap<QString, QChar> table = {
        {".-", 'A'},     {"-...", 'B'},  {"-.-.", 'C'},   {"-..", 'D'},    {".", 'E'},
        {"..-.", 'F'},   {"--.", 'G'},   {"....", 'H'},   {"..", 'I'},     {".---", 'J'},
        {"-.-", 'K'},    {".-..", 'L'},  {"--", 'M'},     {"-.", 'N'},     {"---", 'O'},
        {".--.", 'P'},   {"--.-", 'Q'},  {".-.", 'R'},    {"...", 'S'},    {"-", 'T'},
        {"..-", 'U'},    {"...-", 'V'},  {".--", 'W'},    {"-..-", 'X'},   {"-.--", 'Y'},
        {"--..", 'Z'},   {"-----", '0'}, {".----", '1'},  {"..---", '2'},  {"...--", '3'},
        {"....-", '4'},  {".....", '5'}, {"-....", '6'},  {"--...", '7'},  {"---..", '8'},
        {"----.", '9'},  {"-..-.", '/'}, {"-....-", '-'}, {"..--..", '?'}, {".-.-.-", '.'},
        {"--..--", ','}, {"-...-", '='},
    };
    return table;
}

// Whether the tone is present at each hop, and its largest amplitude.
QVector<bool> Presence(const QVector<qint16>& samples, double toneHz, double* peak)
{
    // One level for each full window: 96 samples give three, starting at 0, 8 and 16. Fewer than
    // 80 give none, and the peak is 0.
    QVector<double> level;
    for (int first = 0; first + Window <= samples.size(); first += Hop)
        level << ToneAnalysis::AmplitudeAt(samples, first, Window, toneHz);
    *peak = level.isEmpty() ? 0 : *std::max_element(level.cbegin(), level.cend());
    QVector<bool> present;
    for (const double value : level)
        present << (*peak > 0 && value > *peak / 2);
    return present;
}

} // namespace

Decoded Decode(const QVector<qint16>& samples, double toneHz, int wpm)
{
    Decoded out;
    const QVector<bool> present = Presence(samples, toneHz, &out.Peak);
    // Runs of hops with and without the tone, from the first mark on.
    QVector<int> runs;
    int start = present.indexOf(true);
    if (start < 0)
        return out;
    // Half a window is added because a level describes the middle of its window: hop 100 is sample
    // 800 + 40 = 840.
    out.FirstMark = start * Hop + Window / 2;
    // Goes one past the last hop to close the final run; the size is tested first, so present[h]
    // is not read there.
    for (int h = start; h <= present.size(); ++h) {
        if (h == present.size() || present[h] != present[start]) {
            // Silence after the last mark is not stored, so the runs begin and end with a mark.
            if (h < present.size() || present[start])
                runs << h - start;
            if (present[start])
                out.LastMarkEnd = h * Hop + Window / 2;
            start = h;
        }
    }
    // The runs start with a mark and alternate, so even places are marks and odd ones spaces.
    for (int r = 0; r < runs.size(); ++r)
        (r % 2 == 0 ? out.Marks : out.Spaces) << runs[r] * MsPerHop;
    // At 20 words per minute a dot is 60 ms: marks over 120 ms are dashes, and spaces over 300 ms
    // separate words.
    const double dot = 1200.0 / wpm;
    double sum = 0;
    int count = 0;
    QString pattern;
    for (int m = 0; m < out.Marks.size(); ++m) {
        const bool dash = out.Marks[m] > 2 * dot;
        pattern += dash ? QLatin1Char('-') : QLatin1Char('.');
        // No space follows the last mark. The huge value closes the last character, and the test
        // against 1e9 below keeps a blank from being added after it.
        const double space = m < out.Spaces.size() ? out.Spaces[m] : 1e9;
        // A dot and its gap are summed as a pair because a threshold that lengthens the mark
        // shortens the gap: 63 + 57 ms still gives 120 / 2 = 60.
        if (!dash && space < 2 * dot) {
            sum += out.Marks[m] + space;
            ++count;
        }
        if (space < 2 * dot)
            continue;
        out.Text += Table().value(pattern, QLatin1Char('#'));
        pattern.clear();
        if (space > 5 * dot && space < 1e9)
            out.Text += QLatin1Char(' ');
    }
    out.DotMs = count == 0 ? 0 : sum / (2 * count);
    return out;
}

QString Decoded::Figures() const
{
    return QString("\"%1\", dot %2 ms, %3 marks, tone peak %4")
        .arg(Text)
        .arg(DotMs, 0, 'f', 2)
        .arg(Marks.size())
        .arg(Peak, 0, 'f', 0);
}

} // namespace MorseDecoder

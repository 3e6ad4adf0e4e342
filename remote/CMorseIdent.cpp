/*
 * Turns a callsign into keyed tone samples. Render cleans the text, then walks it character by
 * character, putting the gap before each one and letting AppendTone add its dots and dashes.
 * Lengths are whole multiples of the dot from DotSamples, so the timing follows from that one
 * rounded number.
 */
#include "remote/CMorseIdent.h"

#include <QtMath>
#include <cmath>

namespace {
struct Code
{
    char Ch;
    const char* Elements;
};

const Code Codes[] = {
    {'A', ".-"},     {'B', "-..."},  {'C', "-.-."},   {'D', "-.."},    {'E', "."},
    {'F', "..-."},   {'G', "--."},   {'H', "...."},   {'I', ".."},     {'J', ".---"},
    {'K', "-.-"},    {'L', ".-.."},  {'M', "--"},     {'N', "-."},     {'O', "---"},
    {'P', ".--."},   {'Q', "--.-"},  {'R', ".-."},    {'S', "..."},    {'T', "-"},
    {'U', "..-"},    {'V', "...-"},  {'W', ".--"},    {'X', "-..-"},   {'Y', "-.--"},
    {'Z', "--.."},   {'0', "-----"}, {'1', ".----"},  {'2', "..---"},  {'3', "...--"},
    {'4', "....-"},  {'5', "....."}, {'6', "-...."},  {'7', "--..."},  {'8', "---.."},
    {'9', "----."},  {'/', "-..-."}, {'-', "-....-"}, {'?', "..--.."}, {'.', ".-.-.-"},
    {',', "--..--"}, {'=', "-...-"},
};
} // namespace

const char* CMorseIdent::Pattern(QChar ch)
{
    const QChar upper = ch.toUpper();
    for (const Code& code : Codes) {
        if (upper == QLatin1Char(code.Ch))
            return code.Elements;
    }
    return "";
}

QString CMorseIdent::Clean(const QString& callsign)
{
    QString clean;
    for (const QChar ch : callsign) {
        // Spaces count towards the limit too, and one left at the end is trimmed below, so the
        // result can be shorter than the limit.
        if (clean.size() == MaxCallsignLength)
            break;
        // An empty pattern means the character cannot be sent. A space is kept only after a
        // character, so "dl1abc  /p" becomes "DL1ABC /P".
        if (*Pattern(ch) != 0)
            clean += ch.toUpper();
        else if (ch.isSpace() && !clean.isEmpty() && !clean.endsWith(QLatin1Char(' ')))
            clean += QLatin1Char(' ');
    }
    return clean.trimmed();
}

int CMorseIdent::DotSamples(int wpm)
{
    // At 18 wpm this is 9600 / 18 = 533.3, rounded to 533 samples; the bounds keep a dot between
    // 240 and 1920.
    return int(std::lround(1.2 * Rate / qBound(MinWpm, wpm, MaxWpm)));
}

std::vector<qint16> CMorseIdent::Render(const QString& callsign, int wpm, int toneHz)
{
    const QString text = Clean(callsign);
    if (text.isEmpty())
        return {};
    const int dot = DotSamples(wpm);
    const int tone = qBound(MinToneHz, toneHz, MaxToneHz);
    std::vector<qint16> out(LeadSamples, 0);
    for (int c = 0; c < text.size(); ++c) {
        // A space adds nothing itself; the next character sees it and takes the longer gap. Clean
        // leaves no leading or double spaces, so looking one character back is enough.
        if (text[c] == QLatin1Char(' '))
            continue;
        // A word gap is seven dots: the three after the character before
        // plus four more.
        const int gap = c == 0 ? 0 : text[c - 1] == QLatin1Char(' ') ? 7 * dot : 3 * dot;
        out.insert(out.end(), size_t(gap), 0);
        const char* const elements = Pattern(text[c]);
        for (const char* e = elements; *e != 0; ++e) {
            if (e != elements)
                out.insert(out.end(), size_t(dot), 0);
            AppendTone(out, *e == '-' ? 3 * dot : dot, tone);
        }
    }
    return out;
}

// The ramps lie inside the element: it starts and ends on time, and between
// its half-amplitude points it is one ramp (5 ms) shorter than nominal.
void CMorseIdent::AppendTone(std::vector<qint16>& out, int samples, int toneHz)
{
    const double step = 2.0 * M_PI * toneHz / Rate;
    // Half the element is the most two ramps can share. The shortest dot has 240 samples, so
    // Render gets the full 40 at each end.
    const int ramp = qMin(RampSamples, samples / 2);
    for (int n = 0; n < samples; ++n) {
        // Distance to the nearer end, which makes fall mirror rise. The gain climbs from about
        // 0.0004 at edge 0 to 0.9996 at edge 39, then stays at 1.
        const int edge = qMin(n, samples - 1 - n);
        const double gain = edge >= ramp ? 1.0 : 0.5 - 0.5 * std::cos(M_PI * (edge + 0.5) / ramp);
        out.push_back(qint16(std::lround(Amplitude * gain * std::sin(step * n))));
    }
}

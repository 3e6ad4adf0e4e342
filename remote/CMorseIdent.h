#ifndef CMORSEIDENT_H
#define CMORSEIDENT_H

#include <QString>
#include <vector>

// The station's callsign as Morse audio at the device's 8000 samples per
// second. Standard timing: a dot lasts 1.2 / wpm seconds, a dash three dots;
// gaps of one dot inside a character, three between characters and seven
// between words. Each element rises and falls along a raised cosine, so the
// keying does not click on the air.
class CMorseIdent
{
public:
    static constexpr int Rate = 8000;
    // About half of full scale: loud enough to copy, with room left for the
    // transmitter's pre-emphasis.
    static constexpr double Amplitude = 16384.0;
    static constexpr int RampSamples = 40; // 5 ms
    // Silence ahead of the first element, so that receivers' squelch is open
    // before the first dot.
    static constexpr int LeadSamples = 1600; // 200 ms
    static constexpr int MinWpm = 5;
    static constexpr int MaxWpm = 40;
    static constexpr int MinToneHz = 300;
    static constexpr int MaxToneHz = 3000;
    static constexpr int MaxCallsignLength = 16;

    // The pattern of dots and dashes of one character ('.' and '-'); empty
    // for a character that has none (a space separates words).
    static const char* Pattern(QChar ch);
    // The callsign in upper case, characters without a Morse pattern left out
    // (spaces between words kept, once each), at most MaxCallsignLength long.
    static QString Clean(const QString& callsign);
    static int DotSamples(int wpm);
    // The audio, empty when nothing of the callsign can be sent.
    static std::vector<qint16> Render(const QString& callsign, int wpm, int toneHz);

private:
    static void AppendTone(std::vector<qint16>& out, int samples, int toneHz);
};

#endif

/*
 * Picks the Morse text and speed for a prompt by its exact file name.
 */
#include "remote/CPromptSound.h"

#include "remote/CMorseIdent.h"

std::vector<qint16> CPromptSound::Render(const QString& name)
{
    if (name == QLatin1String("p2.bin"))
        return CMorseIdent::Render(QStringLiteral("NIL"), Wpm, ToneHz);
    if (name != QLatin1String("p1.bin"))
        return {};
    std::vector<qint16> samples = CMorseIdent::Render(QStringLiteral("REC"), Wpm, ToneHz);
    // Its own 1600 samples of lead-in make the pause after REC; the dash then lasts 3 * 1920 =
    // 5760 samples, 0.72 s.
    const std::vector<qint16> tone = CMorseIdent::Render(QStringLiteral("T"), ToneWpm, LastToneHz);
    samples.insert(samples.end(), tone.begin(), tone.end());
    return samples;
}

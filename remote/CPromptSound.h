#ifndef CPROMPTSOUND_H
#define CPROMPTSOUND_H

#include <QString>
#include <QStringList>
#include <vector>

// The prompts that come with the program, made of Morse so that no voice
// is needed to build them: p1 ("your message after the tone") sends REC,
// then a long tone to speak after; p2 ("no message under this number")
// sends NIL. A p1 or p2 in the message folder plays instead.
class CPromptSound
{
public:
    static constexpr int Wpm = 18;
    static constexpr int ToneHz = 800;
    // The long tone of p1: a Morse T at this slow speed.
    static constexpr int ToneWpm = 5;
    static constexpr int LastToneHz = 1000;

    static QStringList Names() { return {QStringLiteral("p1.bin"), QStringLiteral("p2.bin")}; }
    // The samples at 8 kHz; empty for a name that is no prompt.
    static std::vector<qint16> Render(const QString& name);
};

#endif

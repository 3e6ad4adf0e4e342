#ifndef CFRAMESHAPES_H
#define CFRAMESHAPES_H

#include "protocol/CFrame.h"

// The messages a receiver expects to see. Known shapes are the replies,
// reports and packets it reads: each kind's type, item code (for control
// messages) and lengths. Foreign shapes are well-formed messages the sender
// may send but nobody reads: other types, control messages of other items,
// a name longer than the known ones. A header of neither marks bytes that
// were lost, added or garbled on the line, since the framing itself has no
// start pattern and no checksum.
class CFrameShapes
{
public:
    // Bytes needed before a message's shape can be judged: the header, and
    // for a control message its item code.
    static constexpr int JudgedAfter = 4;
    // No message is longer than this: a length field of 0.
    static constexpr int LargestSize = CFrame::BufSize;

    enum Verdict
    {
        Implausible,
        NeedMore,
        Known,
        Foreign
    };

    // What the Korvel dongle sends: replies and reports of its control items,
    // acknowledgements, audio packets of 160 samples, and whatever else the
    // message format lets it send.
    static const CFrameShapes& Korvel();

    // Judges the first count bytes (at least 2) of a message; with Known or
    // Foreign, *size is its whole size.
    Verdict Judge(const quint8* bytes, int count, int* size) const;

private:
    struct Kind
    {
        int Type;
        int Item; // -1: the type carries no item code
        int MinLength;
        int MaxLength;
        // Longer up to this, the message is foreign (0: none is).
        int ForeignMax;
    };

    CFrameShapes(const Kind* kinds, int count, quint8 foreignTypes)
        : Kinds(kinds), Count(count), ForeignTypes(foreignTypes)
    {
    }

    Verdict JudgeControl(const quint8* bytes, int count, int length, int size) const;

    const Kind* Kinds;
    int Count;
    // Bit n set: every message of type n is foreign.
    quint8 ForeignTypes;
};

#endif

#ifndef CFRAMESHAPES_H
#define CFRAMESHAPES_H

#include <QtGlobal>

// The messages a receiver expects to see: for each kind, its type, its item
// code (for control messages) and the lengths it may have. A header that no
// kind matches marks bytes that were lost, added or garbled on the line,
// since the framing itself has no start pattern and no checksum.
class CFrameShapes
{
public:
    // Bytes needed before a message's shape can be judged: the header, and
    // for a control message its item code.
    static constexpr int JudgedAfter = 4;
    // No shape is longer than this.
    static constexpr int LargestSize = 322;

    enum Verdict
    {
        Implausible,
        NeedMore,
        Plausible
    };

    // What the Korvel dongle sends: replies and reports of its control items,
    // and audio packets of 160 samples.
    static const CFrameShapes& Korvel();

    // Judges the first count bytes (at least 2) of a message; with
    // Plausible, *size is its whole size.
    Verdict Judge(const quint8* bytes, int count, int* size) const;

private:
    struct Kind
    {
        int Type;
        int Item; // -1: the type carries no item code
        int MinLength;
        int MaxLength;
    };

    CFrameShapes(const Kind* kinds, int count) : Kinds(kinds), Count(count) {}

    const Kind* Kinds;
    int Count;
};

#endif

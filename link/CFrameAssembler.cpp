#include "link/CFrameAssembler.h"

#include <cstring>

CFrameAssembler::CFrameAssembler(CFrame& msg, const CFrameShapes* shapes) : Msg(msg), Shapes(shapes)
{
}

void CFrameAssembler::SetShapes(const CFrameShapes* shapes)
{
    Shapes = shapes;
    Reset();
}

bool CFrameAssembler::Add(quint8 byte)
{
    if (!Shapes)
        return AddRaw(byte);
    if (WinStart == WinEnd && Trusted)
        return AddInStep(byte);
    if (WinEnd == WindowSize) {
        std::memmove(Window, Window + WinStart, std::size_t(WinEnd - WinStart));
        WinEnd -= WinStart;
        WinStart = 0;
    }
    Window[WinEnd++] = byte;
    return Scan();
}

bool CFrameAssembler::Next()
{
    return Shapes && WinStart != WinEnd && Scan();
}

void CFrameAssembler::Reset()
{
    AsmState = 0;
    AsmCount = 0;
    AsmLength = 0;
    Trusted = true;
    Pending = false;
    WinStart = 0;
    WinEnd = 0;
}

qint64 CFrameAssembler::TakeSkipped()
{
    const qint64 skipped = Skipped;
    Skipped = 0;
    return skipped;
}

bool CFrameAssembler::AddRaw(quint8 byte)
{
    switch (AsmState) {
    case 0:
        Msg.Buf[0] = byte;
        AsmState = 1;
        return false;
    case 1:
        Msg.Buf[1] = byte;
        AsmLength = Msg.LengthField();
        AsmCount = 2;
        if (AsmLength == 2) {
            AsmState = 0;
            return true;
        }
        if (AsmLength == 0)
            AsmLength = CFrame::BufSize;
        AsmState = 2;
        return false;
    default:
        Msg.Buf[AsmCount++] = byte;
        if (AsmCount < AsmLength)
            return false;
        AsmState = 0;
        AsmCount = 0;
        return true;
    }
}

// Straight into the record, judging the header at its second byte and a
// control message's item code at its fourth. A foreign message waits in the
// window for its confirmation.
bool CFrameAssembler::AddInStep(quint8 byte)
{
    Msg.Buf[AsmCount++] = byte;
    if (AsmCount == 2 || (Pending && AsmCount == CFrameShapes::JudgedAfter)) {
        const CFrameShapes::Verdict verdict = Shapes->Judge(Msg.Buf, AsmCount, &AsmLength);
        if (verdict == CFrameShapes::Implausible || verdict == CFrameShapes::Foreign)
            return Hold(verdict == CFrameShapes::Foreign);
        Pending = verdict == CFrameShapes::NeedMore;
    }
    if (Pending || AsmCount < 2 || AsmCount < AsmLength)
        return false;
    AsmCount = 0;
    return true;
}

// The header goes to the window: trusted, a foreign message's, to be
// confirmed; otherwise one that fitted nothing, which starts the hunt.
bool CFrameAssembler::Hold(bool trusted)
{
    std::memcpy(Window, Msg.Buf, std::size_t(AsmCount));
    WinStart = 0;
    WinEnd = AsmCount;
    AsmCount = 0;
    Pending = false;
    Trusted = trusted;
    return Scan();
}

// The candidate at WinStart is taken when it is whole and confirmed (see
// Takes); a candidate refused makes the next byte the candidate.
bool CFrameAssembler::Scan()
{
    for (;;) {
        const int held = WinEnd - WinStart;
        if (held < 2)
            return false;
        const quint8* const at = Window + WinStart;
        int size = 0;
        const auto verdict = Shapes->Judge(at, qMin(held, int(CFrameShapes::JudgedAfter)), &size);
        bool take = false;
        if (!Takes(at, held, verdict, size, &take))
            return false;
        if (take)
            return Deliver(at, size);
        Trusted = false;
        ++WinStart;
        ++Skipped;
    }
}

// False while the bytes held cannot tell yet. In step a known message needs
// no confirmation and a foreign one is confirmed; while hunting only a known
// one is a candidate, as random bytes look foreign all too often. A window
// full of foreign messages, each leading to the next, is refused.
bool CFrameAssembler::Takes(const quint8* at, int held, CFrameShapes::Verdict verdict, int size,
                            bool* take) const
{
    switch (verdict) {
    case CFrameShapes::NeedMore:
        return false;
    case CFrameShapes::Implausible:
        *take = false;
        return true;
    case CFrameShapes::Known:
        if (Trusted) {
            *take = true;
            return held >= size;
        }
        break;
    case CFrameShapes::Foreign:
        if (!Trusted) {
            *take = false;
            return true;
        }
        break;
    }
    const Confirmation confirmation = Confirm(at, held, size);
    if (confirmation == Undecided && held < WindowSize)
        return false;
    *take = confirmation == Confirmed;
    return true;
}

// Follows the headers after the candidate through foreign messages until
// one is known (confirmed) or fits nothing (refuted).
CFrameAssembler::Confirmation CFrameAssembler::Confirm(const quint8* at, int held, int size) const
{
    for (int next = size; held - next >= 2;) {
        int nextSize = 0;
        const auto verdict =
            Shapes->Judge(at + next, qMin(held - next, int(CFrameShapes::JudgedAfter)), &nextSize);
        switch (verdict) {
        case CFrameShapes::NeedMore:
            return Undecided;
        case CFrameShapes::Implausible:
            return Refuted;
        case CFrameShapes::Known:
            return Confirmed;
        case CFrameShapes::Foreign:
            next += nextSize;
            break;
        }
    }
    return Undecided;
}

bool CFrameAssembler::Deliver(const quint8* bytes, int size)
{
    std::memcpy(Msg.Buf, bytes, std::size_t(size));
    WinStart += size;
    if (WinStart == WinEnd) {
        WinStart = 0;
        WinEnd = 0;
    }
    Trusted = true;
    return true;
}

#include "link/CFrameAssembler.h"

#include "protocol/CFrameShapes.h"

#include <cstring>

static_assert(CFrameShapes::LargestSize + CFrameShapes::JudgedAfter <= 1024,
              "a candidate and the header after it fit the hunting window");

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
// control message's item code at its fourth.
bool CFrameAssembler::AddInStep(quint8 byte)
{
    Msg.Buf[AsmCount++] = byte;
    if (AsmCount == 2 || (Pending && AsmCount == CFrameShapes::JudgedAfter)) {
        const CFrameShapes::Verdict verdict = Shapes->Judge(Msg.Buf, AsmCount, &AsmLength);
        if (verdict == CFrameShapes::Implausible) {
            LoseStep();
            return false;
        }
        Pending = verdict == CFrameShapes::NeedMore;
    }
    if (Pending || AsmCount < 2 || AsmCount < AsmLength)
        return false;
    AsmCount = 0;
    return true;
}

// The bytes of the header that fitted nothing start the hunt.
void CFrameAssembler::LoseStep()
{
    std::memcpy(Window, Msg.Buf, std::size_t(AsmCount));
    WinStart = 0;
    WinEnd = AsmCount;
    AsmCount = 0;
    Pending = false;
    Trusted = false;
    Scan();
}

// The candidate at WinStart is taken when it is whole and, unless the one
// before it was taken, the header after it is plausible too; otherwise the
// next byte becomes the candidate.
bool CFrameAssembler::Scan()
{
    for (;;) {
        const int held = WinEnd - WinStart;
        if (held < 2)
            return false;
        const quint8* const at = Window + WinStart;
        int size = 0;
        const auto verdict = Shapes->Judge(at, qMin(held, int(CFrameShapes::JudgedAfter)), &size);
        if (verdict == CFrameShapes::NeedMore)
            return false;
        bool fits = verdict == CFrameShapes::Plausible;
        if (fits && !Trusted) {
            if (held < size + 2)
                return false;
            int nextSize = 0;
            const auto next = Shapes->Judge(
                at + size, qMin(held - size, int(CFrameShapes::JudgedAfter)), &nextSize);
            if (next == CFrameShapes::NeedMore)
                return false;
            fits = next == CFrameShapes::Plausible;
        }
        if (!fits) {
            Trusted = false;
            ++WinStart;
            ++Skipped;
            continue;
        }
        if (held < size)
            return false;
        return Deliver(at, size);
    }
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

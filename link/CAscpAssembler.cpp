/*
 * Turns a byte stream into whole messages in Msg. Without shapes, bytes are cut purely by the
 * length field. With shapes, bytes go straight into the record while headers stay plausible; an
 * implausible one moves the collected bytes into a window, where a plausible message is sought
 * byte by byte. Once a message is taken and the window runs empty, the direct path resumes. After
 * Add returns true, call Next until it returns false, handling the record each time, since each
 * message overwrites the last.
 */
#include "link/CAscpAssembler.h"

#include "link/CAscpShapes.h"

#include <cstring>

static_assert(CAscpShapes::LargestSize + CAscpShapes::JudgedAfter <= 1024,
              "a candidate and the header after it fit the hunting window");

CAscpAssembler::CAscpAssembler(CAscpMsg& msg, const CAscpShapes* shapes) : Msg(msg), Shapes(shapes)
{
}

void CAscpAssembler::SetShapes(const CAscpShapes* shapes)
{
    Shapes = shapes;
    // Both ways of assembling share AsmCount and AsmLength, so a message half collected under the
    // old shapes cannot be continued under the new ones.
    Reset();
}

bool CAscpAssembler::Add(quint8 byte)
{
    if (!Shapes)
        return AddRaw(byte);
    if (WinStart == WinEnd && Trusted)
        return AddInStep(byte);
    // Bytes before WinStart are already taken or skipped, so moving the held ones down makes room
    // at the end.
    if (WinEnd == WindowSize) {
        std::memmove(Window, Window + WinStart, std::size_t(WinEnd - WinStart));
        WinEnd -= WinStart;
        WinStart = 0;
    }
    Window[WinEnd++] = byte;
    return Scan();
}

bool CAscpAssembler::Next()
{
    return Shapes && WinStart != WinEnd && Scan();
}

void CAscpAssembler::Reset()
{
    AsmState = 0;
    AsmCount = 0;
    AsmLength = 0;
    Trusted = true;
    Pending = false;
    WinStart = 0;
    WinEnd = 0;
}

qint64 CAscpAssembler::TakeSkipped()
{
    // Reading clears the count, so each gap is reported once; Reset leaves it alone.
    const qint64 skipped = Skipped;
    Skipped = 0;
    return skipped;
}

bool CAscpAssembler::AddRaw(quint8 byte)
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
        // A length field of 0 stands for a full buffer.
        if (AsmLength == 0)
            AsmLength = CAscpMsg::BufSize;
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
bool CAscpAssembler::AddInStep(quint8 byte)
{
    Msg.Buf[AsmCount++] = byte;
    if (AsmCount == 2 || (Pending && AsmCount == CAscpShapes::JudgedAfter)) {
        const CAscpShapes::Verdict verdict = Shapes->Judge(Msg.Buf, AsmCount, &AsmLength);
        if (verdict == CAscpShapes::Implausible) {
            LoseStep();
            return false;
        }
        // While the verdict is open AsmLength is not relied on, so the message cannot complete
        // before the later judgement.
        Pending = verdict == CAscpShapes::NeedMore;
    }
    if (Pending || AsmCount < 2 || AsmCount < AsmLength)
        return false;
    AsmCount = 0;
    return true;
}

// The bytes of the header that fitted nothing start the hunt.
void CAscpAssembler::LoseStep()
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
bool CAscpAssembler::Scan()
{
    for (;;) {
        const int held = WinEnd - WinStart;
        if (held < 2)
            return false;
        const quint8* const at = Window + WinStart;
        int size = 0;
        const auto verdict = Shapes->Judge(at, qMin(held, int(CAscpShapes::JudgedAfter)), &size);
        if (verdict == CAscpShapes::NeedMore)
            return false;
        bool fits = verdict == CAscpShapes::Plausible;
        // Out of step, a chance match must be backed by the next header: a candidate of 6 bytes
        // waits until 8 are held. After it is taken, the next one needs only its own bytes.
        if (fits && !Trusted) {
            if (held < size + 2)
                return false;
            int nextSize = 0;
            const auto next = Shapes->Judge(
                at + size, qMin(held - size, int(CAscpShapes::JudgedAfter)), &nextSize);
            // WinStart stays put, so the same candidate is judged again when another byte arrives.
            if (next == CAscpShapes::NeedMore)
                return false;
            fits = next == CAscpShapes::Plausible;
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

bool CAscpAssembler::Deliver(const quint8* bytes, int size)
{
    std::memcpy(Msg.Buf, bytes, std::size_t(size));
    WinStart += size;
    // An empty window also sends the next byte back to the direct path in Add.
    if (WinStart == WinEnd) {
        WinStart = 0;
        WinEnd = 0;
    }
    Trusted = true;
    return true;
}

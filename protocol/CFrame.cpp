/*
 * Keeps the length in the header bytes themselves, so a message under construction is complete
 * after each appended byte.
 */
#include "protocol/CFrame.h"

CFrame::CFrame() : Buf{} {}

void CFrame::Begin(int type)
{
    // An empty message counts its own header: type 4 gives 0x8002, stored as 02 80.
    const quint16 header = quint16(type << 13 | 2);
    Buf[0] = quint8(header);
    Buf[1] = quint8(header >> 8);
}

void CFrame::AddByte(quint8 value)
{
    const int at = LengthField();
    Q_ASSERT(at < BufSize - 1);
    Buf[at] = value;
    const quint16 header = quint16(Header() + 1);
    Buf[0] = quint8(header);
    Buf[1] = quint8(header >> 8);
}

void CFrame::AddWord(quint16 value)
{
    AddByte(quint8(value));
    AddByte(quint8(value >> 8));
}

void CFrame::AddLong(quint32 value)
{
    AddWord(quint16(value));
    AddWord(quint16(value >> 16));
}

int CFrame::SizeFor(int lengthField)
{
    switch (lengthField) {
    case 0:
        return BufSize;
    case 1:
        return 3;
    default:
        return lengthField;
    }
}

quint8 CFrame::ReadByte()
{
    return Buf[ReadPos++];
}

quint16 CFrame::ReadWord()
{
    // Read in its own statement, because the operands of | have no fixed order of evaluation.
    const quint8 low = ReadByte();
    Value16 = quint16(low | ReadByte() << 8);
    return Value16;
}

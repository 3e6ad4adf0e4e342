#ifndef CFRAME_H
#define CFRAME_H

#include <QtGlobal>

// One message as it travels on the wire: a little-endian header word whose
// low 13 bits are the whole length (header included) and whose top 3 bits are
// the type, then the body.
class CFrame
{
public:
    enum MsgType
    {
        MsgSetItem = 0,
        MsgRequestItem = 1,
        MsgDataAck = 3,
        MsgAudioData = 4
    };
    static constexpr int BufSize = 8194;
    // The length field's bits, and so the longest length it states.
    static constexpr int LengthMask = 0x1FFF;

    CFrame();

    // Building: the header starts as an empty message of the type; every
    // value appended lands at the current length and grows it.
    void Begin(int type);
    void AddByte(quint8 value);
    void AddWord(quint16 value);
    void AddLong(quint32 value);

    quint16 Header() const { return quint16(Buf[0] | (Buf[1] << 8)); }
    int LengthField() const { return Header() & LengthMask; }
    int Type() const { return Header() >> 13; }
    // Bytes the message occupies in Buf: a length field of 0 stands for the
    // largest message, and after a header the receiver always takes at least
    // one more byte unless the field is exactly 2.
    int Size() const { return SizeFor(LengthField()); }
    static int SizeFor(int lengthField);

    // Reading at ReadPos; callers check CanRead first so that no read
    // leaves the message.
    bool CanRead(int count) const { return ReadPos + count <= Size(); }
    quint8 ReadByte();
    quint16 ReadWord();

    quint8 Buf[BufSize];
    quint16 ReadPos = 0;
    quint16 Value16 = 0;
};

#endif

#include "protocol/CFrameShapes.h"

#include "protocol/KorvelProtocol.h"

namespace {

constexpr int Control = -2;

// Replies (type 0) and reports (type 1) share their items' layouts: header,
// item code, parameters. The name reply carries a name and its zero byte; 64
// bytes leave room for any name the dongle has, and a longer one is still a
// name.
constexpr int NameMax = 64;

constexpr quint8 TypeBit(int type)
{
    return quint8(1 << type);
}

bool IsControl(int type)
{
    return type == CFrame::MsgSetItem || type == CFrame::MsgRequestItem;
}

} // namespace

const CFrameShapes& CFrameShapes::Korvel()
{
    using P = KorvelProtocol;
    static const Kind kinds[] = {
        {Control, P::ItemName, 5, NameMax, LargestSize},
        {Control, P::ItemVersion, 7, 7, 0}, // selector, value
        {Control, P::ItemStatus, 5, 5, 0},
        {Control, P::ItemRunState, 5, 5, 0},
        {Control, P::ItemSetup28, 5, 5, 0},
        {Control, P::ItemSetup2A, 5, 5, 0},
        {Control, P::ItemSquelch, 5, 5, 0},
        {Control, P::ItemRssi, 6, 6, 0}, // signal strength, squelch status
        {Control, P::ItemTxState, 5, 5, 0},
        {Control, P::ItemFrequency, 8, 8, 0},
        {Control, P::ItemDtmf, 5, 5, 0},
        {CFrame::MsgDataAck, -1, 3, 3, 0}, // acknowledgement, not acted on
        {CFrame::MsgAudioData, -1, P::AudioPacketSize, P::AudioPacketSize, 0},
    };
    // Types the dongle may send that carry nothing for the program.
    static const CFrameShapes shapes(kinds, int(sizeof kinds / sizeof kinds[0]),
                                     TypeBit(2) | TypeBit(5) | TypeBit(6) | TypeBit(7));
    return shapes;
}

CFrameShapes::Verdict CFrameShapes::Judge(const quint8* bytes, int count, int* size) const
{
    const int header = bytes[0] | bytes[1] << 8;
    const int type = header >> 13;
    const int length = header & CFrame::LengthMask;
    *size = CFrame::SizeFor(length);
    if (IsControl(type))
        return JudgeControl(bytes, count, length, *size);
    if (ForeignTypes & TypeBit(type))
        return Foreign;
    for (int k = 0; k < Count; ++k) {
        const Kind& kind = Kinds[k];
        if (kind.Type == type && length >= kind.MinLength && length <= kind.MaxLength)
            return Known;
    }
    return Implausible;
}

// A control message of an item not listed is foreign, as long as it holds
// the item code; one of a listed item must have one of its lengths.
CFrameShapes::Verdict CFrameShapes::JudgeControl(const quint8* bytes, int count, int length,
                                                 int size) const
{
    if (size < JudgedAfter)
        return Implausible;
    if (count < JudgedAfter)
        return NeedMore;
    const int item = bytes[2] | bytes[3] << 8;
    for (int k = 0; k < Count; ++k) {
        const Kind& kind = Kinds[k];
        if (kind.Type != Control || kind.Item != item)
            continue;
        if (length >= kind.MinLength && length <= kind.MaxLength)
            return Known;
        const bool foreign = size > kind.MaxLength && size <= kind.ForeignMax;
        return foreign ? Foreign : Implausible;
    }
    return Foreign;
}

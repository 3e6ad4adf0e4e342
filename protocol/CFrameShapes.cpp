#include "protocol/CFrameShapes.h"

#include "protocol/CFrame.h"

namespace {

constexpr int Control = -2;

// Replies (type 0) and reports (type 1) share their items' layouts: header,
// item code, parameters. The name reply carries a name and its zero byte; 64
// bytes leave room for any name the dongle has.
constexpr int NameMax = 64;

} // namespace

const CFrameShapes& CFrameShapes::Korvel()
{
    static const Kind kinds[] = {
        {Control, 0x0002, 5, NameMax}, // name
        {Control, 0x0004, 7, 7},       // version: selector, value
        {Control, 0x0005, 5, 5},       // status
        {Control, 0x0018, 5, 5},       // run state
        {Control, 0x0028, 5, 5},       // setup
        {Control, 0x002A, 5, 5},       // setup
        {Control, 0x0080, 5, 5},       // squelch level
        {Control, 0x0090, 6, 6},       // signal strength, squelch status
        {Control, 0x0118, 5, 5},       // transmit state
        {Control, 0x0220, 8, 8},       // frequency
        {Control, 0x0406, 5, 5},       // DTMF character
        {CFrame::MsgAudioData, -1, 322, 322},
    };
    static const CFrameShapes shapes(kinds, int(sizeof kinds / sizeof kinds[0]));
    return shapes;
}

CFrameShapes::Verdict CFrameShapes::Judge(const quint8* bytes, int count, int* size) const
{
    const int header = bytes[0] | bytes[1] << 8;
    const int type = header >> 13;
    const int length = header & 0x1FFF;
    const bool control = type == CFrame::MsgSetItem || type == CFrame::MsgRequestItem;
    bool needItem = false;
    for (int k = 0; k < Count; ++k) {
        const Kind& kind = Kinds[k];
        const bool typeFits = kind.Type == Control ? control : kind.Type == type;
        if (!typeFits || length < kind.MinLength || length > kind.MaxLength)
            continue;
        if (kind.Item < 0) {
            *size = length;
            return Plausible;
        }
        if (count < JudgedAfter) {
            needItem = true;
            continue;
        }
        if ((bytes[2] | bytes[3] << 8) == kind.Item) {
            *size = length;
            return Plausible;
        }
    }
    return needItem ? NeedMore : Implausible;
}

/*
 * Writes and reads Mumble voice packets: a codec byte, numbers of variable length, then the Opus
 * data. The two directions differ: a server's packet has the talker's session before the sequence,
 * so FromServer does not read what FromClient makes.
 */
#include "mumble/CVoicePacket.h"

namespace {

// Sits above the length in the same number. MaxOpusBytes is both the length limit and the mask for
// it, so it must stay clear of this bit.
constexpr quint64 TerminatorBit = 0x2000;

// The caller checks that the bytes are there; a count of 0 gives 0.
quint64 ReadBigEndian(const QByteArray& in, int at, int count)
{
    quint64 value = 0;
    for (int k = 0; k < count; ++k)
        value = value << 8 | quint8(in.at(at + k));
    return value;
}

} // namespace

QByteArray CVoicePacket::FromClient(quint64 sequence, const QByteArray& opus, bool last)
{
    QByteArray packet(1, char(OpusCodec << 5));
    WriteNumber(&packet, sequence);
    // A last frame of 100 bytes gives 0x2064, written as A0 64.
    WriteNumber(&packet,
                quint64(qMin(int(opus.size()), MaxOpusBytes)) | (last ? TerminatorBit : 0));
    return packet + opus.left(MaxOpusBytes);
}

bool CVoicePacket::FromServer(const QByteArray& packet, CVoicePacket* voice)
{
    if (packet.isEmpty() || (quint8(packet.at(0)) >> 5) != OpusCodec)
        return false;
    int at = 1;
    quint64 session = 0;
    quint64 header = 0;
    // Sequence is written straight into the result, so after a false return the packet may be
    // partly filled and must not be used.
    if (!ReadNumber(packet, &at, &session) || !ReadNumber(packet, &at, &voice->Sequence) ||
        !ReadNumber(packet, &at, &header) || session > 0xFFFFFFFFu)
        return false;
    // Bytes after the Opus data are ignored; too few make the packet invalid.
    const int length = int(header & MaxOpusBytes);
    if (packet.size() - at < length)
        return false;
    voice->Session = quint32(session);
    voice->Last = (header & TerminatorBit) != 0;
    voice->Opus = packet.mid(at, length);
    return true;
}

// The shortest form that holds the value; values past 32 bits take nine
// bytes. Negative forms are never written.
void CVoicePacket::WriteNumber(QByteArray* out, quint64 value)
{
    // 300 is 0x12C and takes two bytes, 81 2C.
    if (value < 0x80) {
        out->append(char(value));
    } else if (value < 0x4000) {
        out->append(char(0x80 | value >> 8)).append(char(value));
    } else if (value < 0x200000) {
        out->append(char(0xC0 | value >> 16)).append(char(value >> 8)).append(char(value));
    } else if (value < 0x10000000) {
        out->append(char(0xE0 | value >> 24)).append(char(value >> 16));
        out->append(char(value >> 8)).append(char(value));
    } else {
        const bool wide = value > 0xFFFFFFFFu;
        out->append(char(wide ? 0xF4 : 0xF0));
        for (int shift = wide ? 56 : 24; shift >= 0; shift -= 8)
            out->append(char(value >> shift));
    }
}

// Negative numbers, which no voice header holds, are refused.
bool CVoicePacket::ReadNumber(const QByteArray& in, int* at, quint64* value)
{
    // The first byte's leading bits tell how many bytes follow and how many
    // of its own bits belong to the value.
    static const struct
    {
        quint8 Mask;
        quint8 Prefix;
        int Extra;
    } forms[] = {{0x80, 0x00, 0}, {0xC0, 0x80, 1}, {0xE0, 0xC0, 2},
                 {0xF0, 0xE0, 3}, {0xFC, 0xF0, 4}, {0xFC, 0xF4, 8}};
    if (*at >= in.size())
        return false;
    const quint8 first = quint8(in.at(*at));
    for (const auto& form : forms) {
        if ((first & form.Mask) != form.Prefix)
            continue;
        // On a short input neither the position nor the value has been changed.
        if (in.size() - *at - 1 < form.Extra)
            return false;
        // For 81 2C the first byte gives 1 << 8 and the next adds 44, making 300. The forms with
        // four or eight more bytes hold the whole value in those.
        const quint64 own = form.Extra >= 4 ? 0 : quint64(first & ~form.Mask) << (8 * form.Extra);
        *value = own | ReadBigEndian(in, *at + 1, form.Extra);
        *at += 1 + form.Extra;
        return true;
    }
    return false;
}

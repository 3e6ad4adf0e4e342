// The link's framing with the dongle's message shapes, against a stream of
// the dongle's messages (with acknowledgements and well-formed messages the
// program does not read mixed in) damaged by lost bytes, added bytes and
// long runs lost where a line's buffer overflowed. Input: a list of steps, each a byte
// that says what comes next (a message of some kind, or a fault) and the
// bytes it needs.
//
// Checks: a stream without faults is cut exactly into the messages sent;
// every message handed on is whole, of a shape the dongle may send, and one
// that was sent, except at most one of a known shape per fault (the message a
// fault strikes in step cannot be told from a good one without a checksum;
// foreign ones that a misread header in step seems to make, leading exactly
// to a known header, cannot be told either, and nobody reads them); from the
// second message after the last fault's damage ends (a misread length may
// swallow up to the assembler's window) on, every message is handed on in
// order; a known message handed on that was not sent misled the framing, and
// the damage goes on for a window after it.
//
// Payloads and added bytes come from a generator seeded by the input, as
// noise would: the fuzzer steers the kinds and places of faults, not bytes
// crafted to look like whole messages inside an audio packet. The noise never
// holds a known header: without a checksum a message that noise forms cannot
// be told from one sent, and the fuzzer, steering the seed, finds such noise.

#include "link/CFrameAssembler.h"
#include "protocol/CFrameShapes.h"

#include <QByteArray>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

void Require(bool ok, const char* what)
{
    if (ok)
        return;
    std::fprintf(stderr, "fuzz_framing: %s\n", what);
    std::abort();
}

// The second byte of every known header: replies and reports of up to 255
// bytes, acknowledgements and audio packets.
bool KnownHeaderHigh(quint8 byte)
{
    return byte == 0x00 || byte == 0x20 || byte == 0x60 || byte == 0x81;
}

class Noise
{
public:
    explicit Noise(quint32 seed) : State(seed | 1) {}
    quint8 Next()
    {
        quint8 byte;
        do {
            State ^= State << 13;
            State ^= State >> 17;
            State ^= State << 5;
            byte = quint8(State >> 24);
        } while (KnownHeaderHigh(byte));
        return byte;
    }

private:
    quint32 State;
};

QByteArray Control(int kind, Noise& noise)
{
    static const char* const fixed[] = {"062090007b01",     "0520060431", "0500180001",
                                        "07000400016600",   "0520180100", "0500800095",
                                        "080020026c9bbb08", "0500050000"};
    constexpr int fixedCount = int(sizeof fixed / sizeof fixed[0]);
    if (kind < fixedCount)
        return QByteArray::fromHex(fixed[kind]);
    QByteArray name = QByteArray::fromHex("00000200");
    const int letters = noise.Next() % 40;
    for (int i = 0; i < letters; ++i)
        name.append(char('A' + noise.Next() % 26));
    name.append('\0');
    name[0] = char(name.size());
    return name;
}

QByteArray Sized(int type, int lengthField, Noise& noise)
{
    QByteArray message(CFrame::SizeFor(lengthField), '\0');
    const quint16 header = quint16(type << 13 | lengthField);
    message[0] = char(header);
    message[1] = char(header >> 8);
    for (int i = 2; i < message.size(); ++i)
        message[i] = char(noise.Next());
    return message;
}

// Well-formed messages that the program does not read: types 2, 5, 6 and 7
// (short, or of any length), control messages of an unknown item, a name
// longer than the known ones; and acknowledgements.
QByteArray Foreign(int kind, Noise& noise)
{
    static const int types[] = {2, 5, 6, 7};
    const int wide = noise.Next() << 8 | noise.Next();
    if (kind < 8)
        return Sized(types[kind % 4], wide & (kind < 4 ? 0x3F : 0x1FFF), noise);
    if (kind < 10) {
        QByteArray message = Sized(kind - 8, 4 + wide % 60, noise);
        message[2] = char(0xEE);
        message[3] = char(0x7F);
        return message;
    }
    if (kind == 10) {
        const int lengthField = 65 + wide % 8128;
        QByteArray message = Sized(0, lengthField == 8192 ? 0 : lengthField, noise);
        message[2] = char(0x02);
        message[3] = char(0x00);
        message[message.size() - 1] = '\0';
        return message;
    }
    return QByteArray::fromHex("036000");
}

bool IsForeign(const QByteArray& message)
{
    int size = 0;
    return CFrameShapes::Korvel().Judge(reinterpret_cast<const quint8*>(message.constData()),
                                        qMin(int(message.size()), 4),
                                        &size) == CFrameShapes::Foreign;
}

QByteArray Audio(Noise& noise)
{
    QByteArray packet = QByteArray::fromHex("4281");
    for (int i = 0; i < 320; ++i)
        packet.append(char(noise.Next()));
    return packet;
}

struct Stream
{
    std::vector<QByteArray> Sent;
    // Where each message, as struck, ends in Bytes.
    std::vector<int> Ends;
    QByteArray Bytes;
    int Faults = 0;
    // The first message that no fault can have touched.
    int CleanFrom = 0;
};

// The fault strikes within the next message to be sent: the bytes of
// Pending are cut or added to before it goes into the stream.
Stream Build(const quint8* data, size_t size)
{
    Stream stream;
    Noise noise(size > 0 ? data[0] * 2654435761u + quint32(size) : 1);
    int lost = 0;
    QByteArray added;
    int faultAt = -1;
    // Where in the stream as sent the damage of the last fault ends.
    int faultEnd = -1;
    int sentAt = 0;
    int foreignRun = 0;
    // The next message, struck by the fault pending if any.
    const auto send = [&](const QByteArray& message) {
        const int index = int(stream.Sent.size());
        // The message in which the damage ends is lost with what it
        // swallowed; the one after it is found again.
        if (faultEnd >= 0 && faultEnd < sentAt + message.size()) {
            stream.CleanFrom = qMax(stream.CleanFrom, index + 2);
            faultEnd = -1;
        }
        stream.Sent.push_back(message);
        QByteArray bytes = message;
        if (faultAt >= 0) {
            const int offset = qMin(faultAt, bytes.size());
            bytes = bytes.left(offset) + added + bytes.mid(offset + lost);
            stream.Faults += 1;
            // Read in step, the struck message or a header misread
            // just after it may claim a length and swallow up to a
            // window of bytes more.
            faultEnd = qMax(faultEnd, sentAt + message.size() + lost + CFrameAssembler::WindowSize);
            stream.CleanFrom = qMax(stream.CleanFrom, index + 2);
            // Lost bytes may reach into the next messages.
            lost = qMax(0, lost - (message.size() - offset));
            faultAt = lost > 0 ? 0 : -1;
            added.clear();
        }
        sentAt += message.size();
        stream.Bytes += bytes;
        stream.Ends.push_back(int(stream.Bytes.size()));
    };
    for (size_t at = 0; at < size; ++at) {
        const quint8 step = data[at];
        switch (step >> 5) {
        case 0:
        case 1:
        case 2:
        case 3: {
            QByteArray message = (step >> 5) == 3 ? Foreign(step & 0x1F, noise)
                                 : (step & 0x10)  ? Control(step & 0x0F, noise)
                                                  : Audio(noise);
            // The framing confirms a foreign message by a known header
            // within its window: the dongle's runs of them are shorter.
            foreignRun = IsForeign(message) ? foreignRun + int(message.size()) : 0;
            if (foreignRun > CFrameAssembler::WindowSize - CFrameShapes::JudgedAfter) {
                message = QByteArray::fromHex("036000");
                foreignRun = 0;
            }
            send(message);
            break;
        }
        case 4: // bytes lost
            faultAt = step & 0x1F;
            lost = 1 + (at + 1 < size ? data[++at] % 8 : 0);
            break;
        case 5: // bytes added
            faultAt = step & 0x1F;
            for (int n = 1 + (at + 1 < size ? data[++at] % 16 : 0); n > 0; --n)
                added.append(char(noise.Next()));
            break;
        case 6: // a line's buffer overflowed: a long run lost
            faultAt = (step & 0x1F) * 10;
            lost = 300 + (at + 1 < size ? data[++at] * 30 : 0);
            break;
        default: // a fault and its message both struck twice
            faultAt = step & 0x1F;
            lost = 1;
            break;
        }
    }
    // The dongle streams on: a hunt at the end may wait for a window's bytes,
    // and a framing misled in it for another.
    if (stream.Faults > 0 || faultAt >= 0) {
        for (int n = 0; n <= 2 * CFrameAssembler::WindowSize / 322; ++n)
            send(Audio(noise));
    }
    // Damage that may reach past the last message leaves none clean. A hunt
    // takes up the stream at a known message.
    if (faultEnd >= 0)
        stream.CleanFrom = int(stream.Sent.size());
    while (stream.Faults > 0 && stream.CleanFrom < int(stream.Sent.size()) &&
           IsForeign(stream.Sent[size_t(stream.CleanFrom)]))
        ++stream.CleanFrom;
    return stream;
}

// The second message after the one in which damage reaching byte end of the
// stream ends, as for a fault.
int CleanAfter(const Stream& stream, int end)
{
    const auto hit = std::upper_bound(stream.Ends.begin(), stream.Ends.end(), end);
    return hit == stream.Ends.end() ? int(stream.Sent.size()) : int(hit - stream.Ends.begin()) + 2;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const quint8* data, size_t size)
{
    const Stream stream = Build(data, size);
    CFrame msg;
    CFrameAssembler assembler(msg, &CFrameShapes::Korvel());
    std::vector<QByteArray> handed;
    // Where in the stream each was handed on.
    std::vector<int> handedAt;
    for (int at = 0; at < stream.Bytes.size(); ++at) {
        bool complete = assembler.Add(quint8(stream.Bytes.at(at)));
        while (complete) {
            const QByteArray message(reinterpret_cast<const char*>(msg.Buf), msg.Size());
            int size = 0;
            Require(message.size() >= 2 &&
                        CFrameShapes::Korvel().Judge(msg.Buf, qMin(msg.Size(), 4), &size) >=
                            CFrameShapes::Known &&
                        size == msg.Size(),
                    "a message of no shape was handed on");
            handed.push_back(message);
            handedAt.push_back(at);
            complete = assembler.Next();
        }
    }
    const std::vector<QByteArray>& sent = stream.Sent;
    // Foreign messages at the end wait for a known header after them; while
    // hunting, so does the known one before them.
    size_t mayHold = 0;
    while (mayHold < sent.size() && IsForeign(sent[sent.size() - 1 - mayHold]))
        ++mayHold;
    mayHold += stream.Faults > 0 ? 1 : 0;
    size_t end = sent.size();
    while (mayHold > 0 && end > 0 && (handed.empty() || handed.back() != sent[end - 1])) {
        --end;
        --mayHold;
    }
    if (stream.Faults == 0) {
        Require(std::vector<QByteArray>(sent.begin(), sent.begin() + long(end)) == handed,
                "a clean stream was cut otherwise");
        return 0;
    }
    int strange = 0;
    int cleanFrom = stream.CleanFrom;
    size_t from = 0;
    for (size_t i = 0; i < handed.size(); ++i) {
        size_t found = from;
        while (found < sent.size() && sent[found] != handed[i])
            ++found;
        if (found == sent.size()) {
            if (!IsForeign(handed[i])) {
                ++strange;
                cleanFrom =
                    qMax(cleanFrom, CleanAfter(stream, handedAt[i] + CFrameAssembler::WindowSize));
            }
            continue;
        }
        from = found + 1;
    }
    Require(strange <= stream.Faults, "more known messages not sent than faults");
    // From cleanFrom on everything arrives, as the last messages handed on.
    const size_t clean = size_t(qMin<int>(cleanFrom, int(sent.size())));
    if (end > clean) {
        const size_t expected = end - clean;
        Require(handed.size() >= expected, "messages after the last fault went missing");
        Require(std::equal(handed.end() - long(expected), handed.end(), sent.begin() + long(clean)),
                "framing did not recover after the fault");
    }
    return 0;
}

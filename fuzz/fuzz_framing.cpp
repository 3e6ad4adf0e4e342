// The link's framing with the dongle's message shapes, against a stream of
// the dongle's messages damaged by lost bytes, added bytes and long runs
// lost where a line's buffer overflowed. Input: a list of steps, each a byte
// that says what comes next (a message of some kind, or a fault) and the
// bytes it needs.
//
// Checks: a stream without faults is cut exactly into the messages sent;
// every message handed on is whole, of a shape the dongle sends, and one that
// was sent, except at most one per fault (the message a fault strikes in
// step cannot be told from a good one without a checksum); and from the
// second message after the last fault's damage ends (a misread length may
// swallow up to the largest shape's bytes) on, every message is handed on in
// order.
//
// Payloads and added bytes come from a generator seeded by the input, as
// noise would: the fuzzer steers the kinds and places of faults, not bytes
// crafted to look like whole messages inside an audio packet.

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

class Noise
{
public:
    explicit Noise(quint32 seed) : State(seed | 1) {}
    quint8 Next()
    {
        State ^= State << 13;
        State ^= State >> 17;
        State ^= State << 5;
        return quint8(State >> 24);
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
    for (size_t at = 0; at < size; ++at) {
        const quint8 step = data[at];
        switch (step >> 5) {
        case 0:
        case 1:
        case 2:
        case 3: {
            const QByteArray message = (step & 0x10) ? Control(step & 0x0F, noise) : Audio(noise);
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
                // just after it may claim the length of any shape and
                // swallow that many bytes more.
                faultEnd =
                    qMax(faultEnd, sentAt + message.size() + lost + CFrameShapes::LargestSize);
                stream.CleanFrom = qMax(stream.CleanFrom, index + 2);
                // Lost bytes may reach into the next messages.
                lost = qMax(0, lost - (message.size() - offset));
                faultAt = lost > 0 ? 0 : -1;
                added.clear();
            }
            sentAt += message.size();
            stream.Bytes += bytes;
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
    // Damage that may reach past the last message leaves none clean.
    if (faultEnd >= 0)
        stream.CleanFrom = int(stream.Sent.size());
    return stream;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const quint8* data, size_t size)
{
    const Stream stream = Build(data, size);
    CFrame msg;
    CFrameAssembler assembler(msg, &CFrameShapes::Korvel());
    std::vector<QByteArray> handed;
    for (int at = 0; at < stream.Bytes.size(); ++at) {
        bool complete = assembler.Add(quint8(stream.Bytes.at(at)));
        while (complete) {
            const QByteArray message(reinterpret_cast<const char*>(msg.Buf), msg.Size());
            int size = 0;
            Require(message.size() >= 2 &&
                        CFrameShapes::Korvel().Judge(msg.Buf, qMin(msg.Size(), 4), &size) ==
                            CFrameShapes::Plausible &&
                        size == msg.Size(),
                    "a message of no shape was handed on");
            handed.push_back(message);
            complete = assembler.Next();
        }
    }
    const std::vector<QByteArray>& sent = stream.Sent;
    if (stream.Faults == 0) {
        Require(handed == sent, "a clean stream was cut otherwise");
        return 0;
    }
    int strange = 0;
    size_t from = 0;
    for (const QByteArray& message : handed) {
        size_t found = from;
        while (found < sent.size() && sent[found] != message)
            ++found;
        if (found == sent.size()) {
            ++strange;
            continue;
        }
        from = found + 1;
    }
    Require(strange <= stream.Faults, "more messages not sent than faults");
    // From CleanFrom on everything arrives, as the last messages handed on;
    // the very last may wait for a header after it.
    const bool lastHeld = handed.empty() || handed.back() != sent.back();
    const size_t end = lastHeld ? sent.size() - 1 : sent.size();
    const size_t clean = size_t(qMin<int>(stream.CleanFrom, int(sent.size())));
    if (end > clean) {
        const size_t expected = end - clean;
        Require(handed.size() >= expected, "messages after the last fault went missing");
        Require(std::equal(handed.end() - long(expected), handed.end(), sent.begin() + long(clean)),
                "framing did not recover after the fault");
    }
    return 0;
}

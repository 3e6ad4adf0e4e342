// Messages handed on by the link's framing of those sent, for a minute of
// the dongle's stream with an acknowledgement after every audio packet and
// two foreign messages a second (types 2, 5, 6, 7 up to the largest, unknown
// items, a long name), clean and damaged: random garbage before messages,
// bytes left out of them, and a long run lost as where a line's buffer
// overflowed. Prints one line per stream.

#include "link/CFrameAssembler.h"
#include "protocol/CFrameShapes.h"

#include <QByteArray>
#include <QList>
#include <cstdio>
#include <random>

namespace {

constexpr int Packets = 3000; // a minute of 20 ms packets

struct Damage
{
    const char* Name;
    double GarbageChance; // per message, 1-16 random bytes before it
    double DropChance;    // per message, 1-8 bytes left out of its middle
    bool Overflow;        // 5000 bytes lost once, in the middle
};

QByteArray Message(int type, int lengthField, std::mt19937& random)
{
    QByteArray bytes(CFrame::SizeFor(lengthField), '\0');
    const quint16 header = quint16(type << 13 | lengthField);
    bytes[0] = char(header);
    bytes[1] = char(header >> 8);
    for (int i = 2; i < bytes.size(); ++i)
        bytes[i] = char(random());
    return bytes;
}

QByteArray Foreign(int turn, std::mt19937& random)
{
    switch (turn % 7) {
    case 0:
        return Message(2, 9, random);
    case 1:
        return Message(5, 2, random);
    case 2:
        return Message(6, 1, random);
    case 3:
        return Message(7, 0, random);
    case 4:
        return QByteArray::fromHex("0520ff7f01");
    case 5:
        return QByteArray::fromHex("060033000102");
    default: {
        QByteArray name = Message(0, 300, random);
        name.replace(2, 2, QByteArray::fromHex("0200"));
        name[name.size() - 1] = '\0';
        return name;
    }
    }
}

QList<QByteArray> Sent(std::mt19937& random)
{
    QList<QByteArray> sent;
    for (int packet = 0; packet < Packets; ++packet) {
        sent << Message(4, 322, random) << QByteArray::fromHex("036000");
        if (packet % 5 == 4)
            sent << QByteArray::fromHex("062090007b01");
        if (packet % 25 == 12)
            sent << Foreign(packet / 25, random);
    }
    return sent;
}

void Run(const Damage& damage)
{
    std::mt19937 random(7);
    const QList<QByteArray> sent = Sent(random);
    std::uniform_real_distribution<double> chance(0, 1);
    QByteArray stream;
    int struck = 0;
    for (int i = 0; i < sent.size(); ++i) {
        QByteArray bytes = sent.at(i);
        if (chance(random) < damage.GarbageChance) {
            for (int n = 1 + int(random() % 16); n > 0; --n)
                stream.append(char(random()));
            ++struck;
        }
        if (bytes.size() >= 11 && chance(random) < damage.DropChance) {
            bytes.remove(bytes.size() / 2, 1 + int(random() % 8));
            ++struck;
        }
        if (damage.Overflow && i == sent.size() / 2) {
            bytes.remove(50, 5000);
            ++struck;
        }
        stream += bytes;
    }
    CFrame msg;
    CFrameAssembler assembler(msg, &CFrameShapes::Korvel());
    int handed = 0, matched = 0, audio = 0, audioSent = 0, from = 0;
    for (const QByteArray& message : sent)
        audioSent += message.size() == 322 ? 1 : 0;
    for (const char byte : stream) {
        for (bool complete = assembler.Add(quint8(byte)); complete; complete = assembler.Next()) {
            const QByteArray message(reinterpret_cast<const char*>(msg.Buf), msg.Size());
            ++handed;
            const int at = int(sent.indexOf(message, from));
            if (at < 0)
                continue;
            from = at + 1;
            ++matched;
            audio += message.size() == 322 ? 1 : 0;
        }
    }
    std::printf("%-34s faults %4d  handed on %6d of %6d sent (%6.2f%%), audio %5d of %5d, "
                "not sent %d, bytes skipped %lld\n",
                damage.Name, struck, matched, int(sent.size()), 100.0 * matched / sent.size(),
                audio, audioSent, handed - matched, assembler.TakeSkipped());
}

} // namespace

int main()
{
    const Damage damages[] = {
        {"clean", 0, 0, false},
        {"garbage, 1% of messages", 0.01, 0, false},
        {"bytes dropped, 1% of messages", 0, 0.01, false},
        {"garbage and drops, 5% each", 0.05, 0.05, false},
        {"5000 bytes lost once", 0, 0, true},
    };
    for (const Damage& damage : damages)
        Run(damage);
    return 0;
}

#include "WireMessage.h"
#include "link/CFrameAssembler.h"
#include "protocol/CFrameShapes.h"

#include <QtTest>
#include <cmath>

namespace {

struct Completed
{
    int At;             // index in the stream of the byte that completed it
    QByteArray Content; // the record's bytes up to the message's size
};

QList<Completed> Feed(CFrameAssembler& assembler, CFrame& msg, const QByteArray& stream)
{
    QList<Completed> done;
    for (int at = 0; at < stream.size(); ++at) {
        if (assembler.Add(quint8(stream.at(at))))
            done.append({at, QByteArray(reinterpret_cast<const char*>(msg.Buf), msg.Size())});
    }
    return done;
}

QByteArray Hex(const char* text)
{
    return QByteArray::fromHex(text);
}

// An audio packet of a 1 kHz tone, as the dongle sends it; its first sample
// numbers it, so that no two are alike.
QByteArray Audio(int packet)
{
    QByteArray bytes = Hex("4281");
    for (int n = 0; n < 160; ++n) {
        const auto sample =
            n == 0 ? qint16(packet)
                   : qint16(std::lround(8000 * std::sin((packet * 160 + n) * M_PI / 4 + 0.3)));
        bytes.append(char(sample & 0xFF)).append(char((sample >> 8) & 0xFF));
    }
    return bytes;
}

const QByteArray Ack = Hex("036000");

// A name reply of the given length field, zero byte included.
QByteArray Name(int lengthField)
{
    const QByteArray head = WireMessage(0, lengthField).left(2) + Hex("0200");
    return head + QByteArray(CFrame::SizeFor(lengthField) - head.size() - 1, 'K') + '\0';
}

// Well-formed messages that the program does not read.
QList<QByteArray> ForeignMessages()
{
    return {WireMessage(2, 9),   WireMessage(5, 2),
            WireMessage(6, 1),   Hex("0520ff7f01"),
            Hex("060033000102"), Hex("04200100"),
            Name(300),           WireMessage(7, 8191),
            WireMessage(7, 0),   Name(0)};
}

bool IsForeign(const QByteArray& message)
{
    int size = 0;
    return CFrameShapes::Korvel().Judge(reinterpret_cast<const quint8*>(message.constData()),
                                        qMin(int(message.size()), 4),
                                        &size) == CFrameShapes::Foreign;
}

// What the dongle sends while it streams: audio, with a control message
// after every few packets; with foreign, also an acknowledgement after every
// packet and now and then a message the program does not read.
QList<QByteArray> DongleStream(int packets, bool foreign = false)
{
    const QList<QByteArray> control{Hex("062090007b01"), Hex("0520060431"), Hex("0500180001"),
                                    Hex("07000400016600"), Hex("0520180100")};
    const QList<QByteArray> others = ForeignMessages();
    QList<QByteArray> messages;
    for (int packet = 0; packet < packets; ++packet) {
        messages << Audio(packet);
        if (foreign)
            messages << Ack;
        if (packet % 3 == 2)
            messages << control.at(packet / 3 % control.size());
        if (foreign && packet % 7 == 3)
            messages << others.at(packet / 7 % others.size());
    }
    return messages;
}

struct Fault
{
    int Packet; // number of the audio packet struck
    int Offset; // byte in it, or past it in the messages after it
    int Lost;   // bytes left out there
    QByteArray Added;
};

} // namespace

Q_DECLARE_METATYPE(Fault)

// Framing of the received byte stream, byte by byte.
class TestFrameAssembler : public QObject
{
    Q_OBJECT

private slots:
    void framing_data();
    void framing();
    void resetForgetsHalfMessage();
    void cleanStreamFramedAlike();
    void foreignMessagesPassedOver_data();
    void foreignMessagesPassedOver();
    void resynchronises_data();
    void resynchronises();
    void implausibleHeadersNeverHandedOn();
};

void TestFrameAssembler::framing_data()
{
    QTest::addColumn<QList<QByteArray>>("messages");

    QTest::newRow("length 5") << QList<QByteArray>{WireMessage(0, 5)};
    QTest::newRow("length 2: the header alone")
        << QList<QByteArray>{WireMessage(1, 2), WireMessage(0, 5)};
    QTest::newRow("length 1: one more byte")
        << QList<QByteArray>{WireMessage(1, 1), WireMessage(4, 4)};
    QTest::newRow("length 0: 8194 bytes")
        << QList<QByteArray>{WireMessage(4, 0), WireMessage(0, 3)};
    QTest::newRow("largest explicit length") << QList<QByteArray>{WireMessage(2, 8191)};
    QTest::newRow("type bits play no part") << QList<QByteArray>{
        WireMessage(7, 6), WireMessage(5, 2), WireMessage(6, 1), WireMessage(3, 3)};
    QTest::newRow("audio packet") << QList<QByteArray>{WireMessage(4, 322), WireMessage(4, 322, 7)};
}

// Each message completes at its own last byte, whole, and the byte after it
// is taken as the next header.
void TestFrameAssembler::framing()
{
    QFETCH(QList<QByteArray>, messages);

    QByteArray stream;
    QList<int> ends;
    for (const QByteArray& message : messages) {
        stream += message;
        ends << stream.size() - 1;
    }
    CFrame msg;
    CFrameAssembler assembler(msg);
    const QList<Completed> done = Feed(assembler, msg, stream);
    QCOMPARE(done.size(), messages.size());
    for (int i = 0; i < done.size(); ++i) {
        QCOMPARE(done.at(i).At, ends.at(i));
        QCOMPARE(done.at(i).Content.toHex(), messages.at(i).toHex());
    }
}

void TestFrameAssembler::resetForgetsHalfMessage()
{
    CFrame msg;
    CFrameAssembler assembler(msg);
    QVERIFY(Feed(assembler, msg, WireMessage(0, 9).left(5)).isEmpty());
    assembler.Reset();
    const QByteArray next = WireMessage(1, 4, 0x30);
    const QList<Completed> done = Feed(assembler, msg, next);
    QCOMPARE(done.size(), 1);
    QCOMPARE(done.at(0).Content.toHex(), next.toHex());
}

// With the dongle's shapes a clean stream is cut exactly as without.
void TestFrameAssembler::cleanStreamFramedAlike()
{
    QByteArray stream;
    for (const QByteArray& message : DongleStream(60))
        stream += message;
    CFrame rawMsg;
    CFrameAssembler raw(rawMsg);
    CFrame shapedMsg;
    CFrameAssembler shaped(shapedMsg, &CFrameShapes::Korvel());
    const QList<Completed> expected = Feed(raw, rawMsg, stream);
    const QList<Completed> done = Feed(shaped, shapedMsg, stream);
    QCOMPARE(done.size(), expected.size());
    for (int i = 0; i < done.size(); ++i) {
        QCOMPARE(done.at(i).At, expected.at(i).At);
        QCOMPARE(done.at(i).Content, expected.at(i).Content);
    }
    QVERIFY(shaped.InStep());
}

void TestFrameAssembler::foreignMessagesPassedOver_data()
{
    QTest::addColumn<QList<QByteArray>>("messages");
    QList<QByteArray> acked;
    for (int packet = 0; packet < 1000; ++packet)
        acked << Audio(packet) << Ack;
    QTest::newRow("acknowledgement after every packet") << acked;
    const QList<QByteArray> foreign = ForeignMessages();
    for (const QByteArray& message : foreign) {
        QTest::addRow("header %s, %d bytes", message.left(2).toHex().constData(),
                      int(message.size()))
            << QList<QByteArray>{Audio(0), message, Audio(1), Ack};
    }
    QTest::newRow("short ones back to back")
        << QList<QByteArray>{Audio(0)} + foreign.mid(0, 7) + QList<QByteArray>{Audio(1)};
    QTest::newRow("the largest, as the stream resumes")
        << QList<QByteArray>{Name(0), Audio(0), Ack, Audio(1)};
    QTest::newRow("the dongle's stream") << DongleStream(300, true);
}

// Every well-formed message is handed on as sent, without a hunt, and one
// of a known shape at its own last byte, as without shapes: a foreign
// message never delays the audio after it.
void TestFrameAssembler::foreignMessagesPassedOver()
{
    QFETCH(QList<QByteArray>, messages);

    QByteArray stream;
    for (const QByteArray& message : messages)
        stream += message;
    CFrame rawMsg;
    CFrameAssembler raw(rawMsg);
    CFrame msg;
    CFrameAssembler assembler(msg, &CFrameShapes::Korvel());
    const QList<Completed> expected = Feed(raw, rawMsg, stream);
    QList<Completed> done;
    for (int at = 0; at < stream.size(); ++at) {
        bool complete = assembler.Add(quint8(stream.at(at)));
        for (; complete; complete = assembler.Next())
            done.append({at, QByteArray(reinterpret_cast<const char*>(msg.Buf), msg.Size())});
    }
    QCOMPARE(done.size(), messages.size());
    for (int i = 0; i < done.size(); ++i) {
        const QByteArray& content = done.at(i).Content;
        QCOMPARE(content, messages.at(i));
        const auto* bytes = reinterpret_cast<const quint8*>(content.constData());
        int size = 0;
        if (CFrameShapes::Korvel().Judge(bytes, qMin(content.size(), 4), &size) ==
            CFrameShapes::Known)
            QCOMPARE(done.at(i).At, expected.at(i).At);
    }
    QVERIFY(assembler.InStep());
    QCOMPARE(assembler.TakeSkipped(), 0);
}

void TestFrameAssembler::resynchronises_data()
{
    QTest::addColumn<bool>("foreign");
    QTest::addColumn<Fault>("fault");
    const QList<QPair<const char*, Fault>> faults{
        {"byte lost in an audio packet", {10, 100, 1, {}}},
        {"byte lost after a packet", {8, 325, 1, {}}},
        {"header byte lost", {20, 1, 1, {}}},
        {"byte added between messages", {12, 0, 0, Hex("55")}},
        {"byte added in an audio packet", {12, 200, 0, Hex("00")}},
        {"garbage between messages", {15, 0, 0, Hex("4281ff0005201800")}},
        {"bytes lost across messages", {14, 300, 40, {}}},
        {"long run lost, as where a buffer overflowed", {16, 50, 5000, {}}},
        {"header garbled to a foreign type", {20, 1, 1, Hex("a0")}},
        {"header garbled to a foreign type of the same length", {20, 1, 1, Hex("e1")}},
    };
    for (const bool foreign : {false, true}) {
        for (const auto& fault : faults)
            QTest::addRow("%s%s", fault.first, foreign ? ", among foreign messages" : "")
                << foreign << fault.second;
    }
}

// After the fault every message is handed on whole and as sent, from the
// first known one out of reach of the message struck; at most the one struck differs from all
// that were sent (no framing can tell it without a checksum).
void TestFrameAssembler::resynchronises()
{
    QFETCH(bool, foreign);
    QFETCH(Fault, fault);

    const QList<QByteArray> messages = DongleStream(80, foreign);
    const int struck = messages.indexOf(Audio(fault.Packet));
    QByteArray stream;
    int at = 0;
    int whole = 0; // messages before the fault
    for (int i = 0; i < messages.size(); ++i) {
        if (i == struck)
            at = stream.size() + fault.Offset;
        stream += messages.at(i);
        whole += i >= struck && stream.size() <= at ? 1 : 0;
    }
    whole += struck;
    const QByteArray before = stream.left(at);
    const QByteArray after = fault.Added + stream.mid(at + fault.Lost);

    CFrame msg;
    CFrameAssembler assembler(msg, &CFrameShapes::Korvel());
    QList<QByteArray> done;
    for (const Completed& completed : Feed(assembler, msg, before))
        done << completed.Content;
    QCOMPARE(done, messages.mid(0, whole));
    for (const char byte : after) {
        bool complete = assembler.Add(quint8(byte));
        while (complete) {
            done << QByteArray(reinterpret_cast<const char*>(msg.Buf), msg.Size());
            complete = assembler.Next();
        }
    }
    int strange = 0;
    for (const QByteArray& message : done)
        strange += messages.contains(message) ? 0 : 1;
    QVERIFY2(strange <= 1, qPrintable(QString::number(strange)));
    // The last message may wait for the header after it.
    const bool lastHeld = done.last() != messages.last();
    const QList<QByteArray> sent = lastHeld ? messages.mid(0, messages.size() - 1) : messages;
    int matched = 0;
    while (matched < done.size() && matched < sent.size() &&
           done.at(done.size() - 1 - matched) == sent.at(sent.size() - 1 - matched))
        ++matched;
    const int firstAfter = sent.size() - matched;
    qInfo("%s: %d messages lost, %lld bytes passed over", QTest::currentDataTag(),
          qMax(0, firstAfter - struck), assembler.TakeSkipped());
    // Read in step, the message struck may swallow up to an audio packet's
    // bytes past the fault; a hunt takes up the stream at a known message.
    const int reach = at + fault.Lost + Audio(0).size();
    int limit = 0;
    for (int start = 0; limit < messages.size() && start < reach; ++limit)
        start += messages.at(limit).size();
    while (limit < messages.size() && IsForeign(messages.at(limit)))
        ++limit;
    QVERIFY2(firstAfter <= limit, qPrintable(QString::number(firstAfter)));
}

// Headers of no shape the dongle sends (here: audio and acknowledgements of
// other lengths, control messages too short for an item code or of a known
// item at another length) are passed over; the next plausible message
// followed by a plausible header is taken, and from there the framing is in
// step again.
void TestFrameAssembler::implausibleHeadersNeverHandedOn()
{
    const QList<QByteArray> junk{WireMessage(4, 0), WireMessage(0, 2),   WireMessage(1, 1),
                                 WireMessage(3, 4), Hex("0600180001ff"), WireMessage(4, 321),
                                 WireMessage(3, 1)};
    QByteArray stream = Audio(0);
    for (const QByteArray& message : junk)
        stream += message;
    const QList<QByteArray> good{Audio(1), Hex("062090007b01"), Audio(2)};
    for (const QByteArray& message : good)
        stream += message;
    CFrame msg;
    CFrameAssembler assembler(msg, &CFrameShapes::Korvel());
    QList<QByteArray> done;
    for (const Completed& completed : Feed(assembler, msg, stream))
        done << completed.Content;
    QCOMPARE(done, (QList<QByteArray>{Audio(0)} + good));
    QVERIFY(assembler.InStep());
}

QTEST_APPLESS_MAIN(TestFrameAssembler)
#include "tst_frameassembler.moc"

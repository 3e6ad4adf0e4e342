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

// What the dongle sends while it streams: audio, with a control message
// after every few packets.
QList<QByteArray> DongleStream(int packets)
{
    const QList<QByteArray> control{Hex("062090007b01"), Hex("0520060431"), Hex("0500180001"),
                                    Hex("07000400016600"), Hex("0520180100")};
    QList<QByteArray> messages;
    for (int packet = 0; packet < packets; ++packet) {
        messages << Audio(packet);
        if (packet % 3 == 2)
            messages << control.at(packet / 3 % control.size());
    }
    return messages;
}

struct Fault
{
    int Message; // index of the message struck
    int Offset;  // byte in it
    int Lost;    // bytes left out there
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

void TestFrameAssembler::resynchronises_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::newRow("byte lost in an audio packet") << Fault{10, 100, 1, {}};
    QTest::newRow("byte lost in a report") << Fault{11, 3, 1, {}};
    QTest::newRow("header byte lost") << Fault{20, 1, 1, {}};
    QTest::newRow("byte added between messages") << Fault{12, 0, 0, Hex("55")};
    QTest::newRow("byte added in an audio packet") << Fault{12, 200, 0, Hex("00")};
    QTest::newRow("garbage between messages") << Fault{15, 0, 0, Hex("4281ff0005201800")};
    QTest::newRow("bytes lost across messages") << Fault{14, 300, 40, {}};
    QTest::newRow("long run lost, as where a buffer overflowed") << Fault{16, 50, 5000, {}};
}

// After the fault every message is handed on whole and as sent, from the
// second whole message after it; at most the one struck differs from all
// that were sent (no framing can tell it without a checksum).
void TestFrameAssembler::resynchronises()
{
    QFETCH(Fault, fault);

    const QList<QByteArray> messages = DongleStream(80);
    QByteArray before;
    for (int i = 0; i < fault.Message; ++i)
        before += messages.at(i);
    before += messages.at(fault.Message).left(fault.Offset);
    QByteArray after;
    for (int i = fault.Message; i < messages.size(); ++i)
        after += messages.at(i);
    after = fault.Added + after.mid(fault.Offset + fault.Lost);

    CFrame msg;
    CFrameAssembler assembler(msg, &CFrameShapes::Korvel());
    QList<QByteArray> done;
    for (const Completed& completed : Feed(assembler, msg, before))
        done << completed.Content;
    QCOMPARE(done, messages.mid(0, fault.Message));
    for (int at = 0; at < after.size(); ++at) {
        bool complete = assembler.Add(quint8(after.at(at)));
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
          qMax(0, firstAfter - fault.Message), assembler.TakeSkipped());
    // The message in which the fault ends, and the next, may go.
    int faultEnds = fault.Message;
    for (int rest = fault.Offset + fault.Lost; rest >= messages.at(faultEnds).size(); ++faultEnds)
        rest -= messages.at(faultEnds).size();
    QVERIFY2(firstAfter <= faultEnds + 2, qPrintable(QString::number(firstAfter)));
}

// Headers of no shape the dongle sends (here: any length field of 0, 1 or 2,
// unknown types and items) are passed over; the next plausible message
// followed by a plausible header is taken, and from there the framing is in
// step again.
void TestFrameAssembler::implausibleHeadersNeverHandedOn()
{
    const QList<QByteArray> junk{WireMessage(4, 0), WireMessage(0, 2), WireMessage(1, 1),
                                 WireMessage(7, 6), Hex("0500ff0001"), WireMessage(4, 321)};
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

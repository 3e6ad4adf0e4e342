/*
 * Checks how CAscpAssembler cuts a byte stream into messages. WireMessage builds the input, Feed
 * pushes it through one byte at a time and notes where each message completes and what it holds,
 * and the tests compare that with the known boundaries.
 */
#include "WireMessage.h"
#include "link/CAscpAssembler.h"

#include <QtTest>

namespace {

struct Completed
{
    int At;             // index in the stream of the byte that completed it
    QByteArray Content; // the record's bytes up to the message's size
};

QList<Completed> Feed(CAscpAssembler& assembler, CAscpMsg& msg, const QByteArray& stream)
{
    QList<Completed> done;
    for (int at = 0; at < stream.size(); ++at) {
        // Copied at once, because the assembler puts the next message into the same msg.
        if (assembler.Add(quint8(stream.at(at))))
            done.append({at, QByteArray(reinterpret_cast<const char*>(msg.Buf), msg.Size())});
    }
    return done;
}

} // namespace

// Framing of the received byte stream, byte by byte.
class TestAscpAssembler : public QObject
{
    Q_OBJECT

private slots:
    void framing_data();
    void framing();
    void resetForgetsHalfMessage();
};

void TestAscpAssembler::framing_data()
{
    QTest::addColumn<QList<QByteArray>>("messages");

    QTest::newRow("length 5") << QList<QByteArray>{WireMessage(0, 5)};
    // Short and special lengths are followed by a second message: a wrongly judged size would
    // shift every boundary after it.
    QTest::newRow("length 2: the header alone")
        << QList<QByteArray>{WireMessage(1, 2), WireMessage(0, 5)};
    QTest::newRow("length 1: one more byte")
        << QList<QByteArray>{WireMessage(1, 1), WireMessage(4, 4)};
    QTest::newRow("length 0: 8194 bytes")
        << QList<QByteArray>{WireMessage(4, 0), WireMessage(0, 3)};
    QTest::newRow("largest explicit length") << QList<QByteArray>{WireMessage(2, 8191)};
    QTest::newRow("type bits play no part") << QList<QByteArray>{
        WireMessage(7, 6), WireMessage(5, 2), WireMessage(6, 1), WireMessage(3, 3)};
    // Two messages with equal headers but different bodies, so a body left over from the first
    // would show in the second.
    QTest::newRow("audio packet") << QList<QByteArray>{WireMessage(4, 322), WireMessage(4, 322, 7)};
}

// Each message completes at its own last byte, whole, and the byte after it
// is taken as the next header.
void TestAscpAssembler::framing()
{
    QFETCH(QList<QByteArray>, messages);

    QByteArray stream;
    QList<int> ends;
    for (const QByteArray& message : messages) {
        stream += message;
        // Index of the message's last byte: messages of 2 and 5 bytes end at 1 and 6.
        ends << stream.size() - 1;
    }
    CAscpMsg msg;
    CAscpAssembler assembler(msg);
    const QList<Completed> done = Feed(assembler, msg, stream);
    // Compared first, so that the loop indexes both lists within their range.
    QCOMPARE(done.size(), messages.size());
    for (int i = 0; i < done.size(); ++i) {
        QCOMPARE(done.at(i).At, ends.at(i));
        QCOMPARE(done.at(i).Content.toHex(), messages.at(i).toHex());
    }
}

void TestAscpAssembler::resetForgetsHalfMessage()
{
    CAscpMsg msg;
    CAscpAssembler assembler(msg);
    // Five of nine bytes: a header and part of a body, which must not complete.
    QVERIFY(Feed(assembler, msg, WireMessage(0, 9).left(5)).isEmpty());
    assembler.Reset();
    // Without the reset these four bytes would fill up the old message and still give one
    // completion, so the content is compared too; the different type and body values tell the two
    // apart.
    const QByteArray next = WireMessage(1, 4, 0x30);
    const QList<Completed> done = Feed(assembler, msg, next);
    QCOMPARE(done.size(), 1);
    QCOMPARE(done.at(0).Content.toHex(), next.toHex());
}

QTEST_APPLESS_MAIN(TestAscpAssembler)
#include "tst_ascpassembler.moc"

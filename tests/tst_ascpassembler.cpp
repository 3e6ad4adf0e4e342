#include "link/CAscpAssembler.h"

#include <QtTest>

namespace {

// Header bytes of a message of the type and length field, then body bytes
// counting up from first until the message has the size that the length
// field stands for.
QByteArray Message(int type, int lengthField, int first = 0)
{
    const quint16 header = quint16(type << 13 | lengthField);
    int size = lengthField;
    if (lengthField == 0)
        size = CAscpMsg::BufSize;
    else if (lengthField == 1)
        size = 3;
    QByteArray bytes;
    bytes.append(char(header & 0xFF));
    bytes.append(char(header >> 8));
    for (int at = 2; at < size; ++at)
        bytes.append(char(first + at));
    return bytes;
}

struct Completed
{
    int At;             // index in the stream of the byte that completed it
    QByteArray Content; // the record's bytes up to the message's size
};

QList<Completed> Feed(CAscpAssembler& assembler, CAscpMsg& msg, const QByteArray& stream)
{
    QList<Completed> done;
    for (int at = 0; at < stream.size(); ++at) {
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

    QTest::newRow("length 5") << QList<QByteArray>{Message(0, 5)};
    QTest::newRow("length 2: the header alone") << QList<QByteArray>{Message(1, 2), Message(0, 5)};
    QTest::newRow("length 1: one more byte") << QList<QByteArray>{Message(1, 1), Message(4, 4)};
    QTest::newRow("length 0: 8194 bytes") << QList<QByteArray>{Message(4, 0), Message(0, 3)};
    QTest::newRow("largest explicit length") << QList<QByteArray>{Message(2, 8191)};
    QTest::newRow("type bits play no part")
        << QList<QByteArray>{Message(7, 6), Message(5, 2), Message(6, 1), Message(3, 3)};
    QTest::newRow("audio packet") << QList<QByteArray>{Message(4, 322), Message(4, 322, 7)};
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
        ends << stream.size() - 1;
    }
    CAscpMsg msg;
    CAscpAssembler assembler(msg);
    const QList<Completed> done = Feed(assembler, msg, stream);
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
    QVERIFY(Feed(assembler, msg, Message(0, 9).left(5)).isEmpty());
    assembler.Reset();
    const QByteArray next = Message(1, 4, 0x30);
    const QList<Completed> done = Feed(assembler, msg, next);
    QCOMPARE(done.size(), 1);
    QCOMPARE(done.at(0).Content.toHex(), next.toHex());
}

QTEST_APPLESS_MAIN(TestAscpAssembler)
#include "tst_ascpassembler.moc"

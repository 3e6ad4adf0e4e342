#include "DebugCapture.h"
#include "PtyDevice.h"
#include "WireMessage.h"
#include "link/CAscpIOBase.h"
#include "link/CAscpShapes.h"
#include "link/QSerialPort.h"
#include "platform/AddressSanitizer.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QtTest>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

const QString ClosedPort = QStringLiteral(" Closed port ");
const QString RxError = QStringLiteral("rxerror ");
const int Patience = 20000;    // ms; generous for sanitizer builds
const int LineBytesPerMs = 23; // 230400 bit/s, ten bits a byte

PortSettings LinkSettings(int readTimeout = 1)
{
    return PortSettings{230400, 8, 0, 0, 0, readTimeout};
}

using Messages = QList<QByteArray>;

// A read that meets the port just closed by Close may write one "rxerror"
// before the last line; the lines without it.
QStringList StopLines(QStringList lines)
{
    if (lines.size() >= 2 && lines.at(lines.size() - 2) == RxError)
        lines.removeAt(lines.size() - 2);
    return lines;
}

Messages RandomMessages(int count, quint32 seed)
{
    QRandomGenerator random(seed);
    Messages messages;
    for (int index = 0; index < count; ++index) {
        const int type = random.bounded(8);
        int length = 2 + random.bounded(400);
        if (index % 97 == 50)
            length = 0;
        else if (index % 31 == 7)
            length = 1;
        messages << WireMessage(type, length, index);
    }
    return messages;
}

QByteArray Joined(const Messages& messages)
{
    QByteArray bytes;
    for (const QByteArray& message : messages)
        bytes += message;
    return bytes;
}

// Records every message handed to it, and can send each straight back as
// the device interface does with audio packets. Unless told the dongle's
// shapes it frames any message, as the framing tests need.
class RecordingLink : public CAscpIOBase
{
public:
    explicit RecordingLink(bool echo = false, const CAscpShapes* shapes = nullptr)
        : CAscpIOBase(nullptr), Echo(echo)
    {
        SetShapes(shapes);
    }
    ~RecordingLink() override { Close(); }

    void ProcessAscpMsg(CAscpMsg* msg) override
    {
        {
            std::lock_guard<std::mutex> lock(Lock);
            Received << QByteArray(reinterpret_cast<const char*>(msg->Buf), msg->Size());
        }
        Arrived.notify_all();
        if (Echo)
            SendAscpMsg(msg);
    }

    bool WaitFor(int count)
    {
        std::unique_lock<std::mutex> lock(Lock);
        return Arrived.wait_for(lock, std::chrono::milliseconds(Patience),
                                [&] { return Received.size() >= count; });
    }

    Messages Taken()
    {
        std::lock_guard<std::mutex> lock(Lock);
        const Messages taken = Received;
        Received.clear();
        return taken;
    }

private:
    const bool Echo;
    std::mutex Lock;
    std::condition_variable Arrived;
    Messages Received;
};

// Notes for each message whether its last byte may be touched and the byte
// after it may not.
class BoundsLink : public RecordingLink
{
public:
    void ProcessAscpMsg(CAscpMsg* msg) override
    {
        const quint8* end = msg->Buf + msg->Size();
        {
            std::lock_guard<std::mutex> lock(BoundsLock);
            Bounds << (!AddressSanitizer::IsOffLimits(end - 1) &&
                       (msg->Size() == CAscpMsg::BufSize || AddressSanitizer::IsOffLimits(end)));
        }
        RecordingLink::ProcessAscpMsg(msg);
    }

    QVector<bool> BoundsKept()
    {
        std::lock_guard<std::mutex> lock(BoundsLock);
        return Bounds;
    }

private:
    std::mutex BoundsLock;
    QVector<bool> Bounds;
};

// Writes fail and close the device, as a port's do; reads find a quiet line.
class FailingDevice : public QIODevice
{
public:
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char*, qint64) override
    {
        QThread::msleep(1);
        return 0;
    }
    qint64 writeData(const char*, qint64) override
    {
        setOpenMode(NotOpen);
        return -1;
    }
};

CAscpMsg Record(const QByteArray& bytes)
{
    CAscpMsg msg;
    memcpy(msg.Buf, bytes.constData(), size_t(bytes.size()));
    return msg;
}

// Splits a stream at its headers and returns the messages.
Messages Split(const QByteArray& stream)
{
    Messages messages;
    for (int at = 0; at + 1 < stream.size();) {
        const CAscpMsg msg = Record(stream.mid(at, 2));
        messages << stream.mid(at, msg.Size());
        at += msg.Size();
    }
    return messages;
}

} // namespace

class tst_Link : public QObject
{
    Q_OBJECT

private slots:
    void assembler_data();
    void assembler();
    void restartForgetsHalfMessage();
    void burstArrivesWholeAndInOrder();
    void sentBytesArriveAsTheyAre_data();
    void sentBytesArriveAsTheyAre();
    void processCanSendBack();
    void concurrentSendersNeverInterleave();
    void failedWriteIsReported();
    void portThatClosedItselfDropsSilently();
    void noPortOrClosedPortDropsSilently();
    void closeEndsBothThreads();
    void destroyingStartedLinkStopsIt();
    void restartAfterPortFailure();
    void startWithoutPort();
    void closeNeverStarted();
    void bytesPastMessageOffLimits();

private:
    static bool Start(RecordingLink& link, QSerialPort& port, const PtyDevice& pty,
                      int readTimeout = 1);
};

bool tst_Link::Start(RecordingLink& link, QSerialPort& port, const PtyDevice& pty, int readTimeout)
{
    const PortSettings settings = LinkSettings(readTimeout);
    port.SetPort(pty.Name(), &settings);
    if (!pty.IsValid() || !port.open(QIODevice::ReadWrite))
        return false;
    link.StartLink(&port);
    return link.isRunning();
}

void tst_Link::assembler_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<int>("chunk");
    QTest::addColumn<Messages>("expected");

    const QByteArray five = WireMessage(0, 5);
    QTest::newRow("0x0005 in one read") << five << 0 << Messages{five};
    QTest::newRow("0x0005 a byte per read") << five << 1 << Messages{five};
    const Messages several{WireMessage(1, 4), WireMessage(4, 322), WireMessage(3, 3),
                           WireMessage(0, 8)};
    QTest::newRow("several in one read") << Joined(several) << 0 << several;
    QTest::newRow("several split across reads") << Joined(several) << 7 << several;
    QTest::newRow("type bits count for nothing")
        << WireMessage(7, 6) << 0 << Messages{WireMessage(7, 6)};
    const Messages headerAlone{WireMessage(0, 2), WireMessage(1, 2), WireMessage(0, 5)};
    QTest::newRow("length 2: header alone") << Joined(headerAlone) << 1 << headerAlone;
    const Messages three{WireMessage(0, 1), WireMessage(2, 1, 9), WireMessage(0, 2)};
    QTest::newRow("length 1: three bytes") << Joined(three) << 1 << three;
    const Messages largest{WireMessage(0, 0), WireMessage(1, 4)};
    QTest::newRow("length 0: 8194 bytes") << Joined(largest) << 1000 << largest;
    const Messages longest{WireMessage(4, 0x1FFF), WireMessage(0, 2)};
    QTest::newRow("length 8191") << Joined(longest) << 0 << longest;
}

// Driven end to end: the pseudo-terminal's master writes the stream in
// chunks with a pause after each, so that each chunk is a read of its own.
void tst_Link::assembler()
{
    QFETCH(QByteArray, stream);
    QFETCH(int, chunk);
    QFETCH(Messages, expected);

    PtyDevice pty;
    QSerialPort port;
    RecordingLink link;
    QVERIFY(Start(link, port, pty));
    QVERIFY(pty.Write(stream, chunk, chunk > 0 ? 5 : 0));
    QVERIFY(link.WaitFor(expected.size()));
    link.Close();
    QCOMPARE(link.Taken(), expected);
}

void tst_Link::restartForgetsHalfMessage()
{
    PtyDevice pty;
    QSerialPort port;
    RecordingLink link;
    QVERIFY(Start(link, port, pty));
    const QByteArray whole = WireMessage(0, 5);
    QVERIFY(pty.Write(whole + WireMessage(0, 5).left(3)));
    QVERIFY(link.WaitFor(1));
    QTRY_COMPARE_WITH_TIMEOUT(pty.Unread(), 0, Patience);
    link.Close();
    QCOMPARE(link.Taken(), Messages{whole});

    QVERIFY(port.open(QIODevice::ReadWrite));
    link.StartLink(&port);
    const QByteArray next = WireMessage(1, 4);
    QVERIFY(pty.Write(next));
    QVERIFY(link.WaitFor(1));
    link.Close();
    QCOMPARE(link.Taken(), Messages{next});
}

void tst_Link::burstArrivesWholeAndInOrder()
{
    PtyDevice pty;
    QSerialPort port;
    RecordingLink link;
    QVERIFY(Start(link, port, pty));
    const Messages messages = RandomMessages(200, 17);
    const QByteArray stream = Joined(messages);
    // Chunks of any size, but no faster than the device's line: the ring
    // is only meant to absorb that rate.
    QRandomGenerator random(5);
    for (int at = 0; at < stream.size();) {
        const int chunk = 1 + random.bounded(700);
        QVERIFY(pty.Write(stream.mid(at, chunk), 0, 1 + chunk / LineBytesPerMs));
        at += chunk;
    }
    QVERIFY(link.WaitFor(messages.size()));
    link.Close();
    QCOMPARE(link.Taken(), messages);
}

void tst_Link::sentBytesArriveAsTheyAre_data()
{
    QTest::addColumn<int>("header");
    QTest::addColumn<int>("size");

    QTest::newRow("0x0005") << 0x0005 << 5;
    QTest::newRow("0x6003") << 0x6003 << 3;
    QTest::newRow("0x0008") << 0x0008 << 8;
    QTest::newRow("0x2004") << 0x2004 << 4;
    QTest::newRow("audio packet") << 0x8142 << 322;
    QTest::newRow("header alone") << 0x0002 << 2;
}

// Only the length field counts: whatever lies beyond it in the record stays.
void tst_Link::sentBytesArriveAsTheyAre()
{
    QFETCH(int, header);
    QFETCH(int, size);

    PtyDevice pty;
    QSerialPort port;
    RecordingLink link;
    QVERIFY(Start(link, port, pty));
    DebugCapture debug;
    CAscpMsg msg;
    for (int at = 0; at < CAscpMsg::BufSize; ++at)
        msg.Buf[at] = quint8(at * 7 + 1);
    msg.Buf[0] = quint8(header);
    msg.Buf[1] = quint8(header >> 8);
    link.SendAscpMsg(&msg);
    const QByteArray expected(reinterpret_cast<const char*>(msg.Buf), size);
    QCOMPARE(pty.Read(size, Patience), expected);
    QCOMPARE(pty.Read(1, 100), QByteArray());
    link.Close();
    QCOMPARE(StopLines(debug.Lines()), QStringList{ClosedPort});
}

// ProcessAscpMsg runs without the link lock, so it may send.
void tst_Link::processCanSendBack()
{
    PtyDevice pty;
    QSerialPort port;
    RecordingLink link(true);
    QVERIFY(Start(link, port, pty));
    const Messages messages{WireMessage(4, 322), WireMessage(0, 5), WireMessage(1, 2)};
    const QByteArray stream = Joined(messages);
    QVERIFY(pty.Write(stream));
    QCOMPARE(pty.Read(stream.size(), Patience), stream);
    link.Close();
}

void tst_Link::concurrentSendersNeverInterleave()
{
    PtyDevice pty;
    QSerialPort port;
    RecordingLink link;
    QVERIFY(Start(link, port, pty));
    const int perSender = 300;
    // Each sender's messages have a length and a fill byte of their own and
    // carry their sequence number.
    auto send = [&link](int length, quint8 fill) {
        CAscpMsg msg;
        for (int index = 0; index < perSender; ++index) {
            msg.Begin(CAscpMsg::MsgSetItem);
            msg.AddWord(quint16(index));
            while (msg.LengthField() < length)
                msg.AddByte(fill);
            link.SendAscpMsg(&msg);
        }
    };
    std::thread first(send, 41, quint8('A'));
    std::thread second(send, 97, quint8('B'));
    const QByteArray stream = pty.Read(perSender * (41 + 97), Patience);
    first.join();
    second.join();
    link.Close();

    QCOMPARE(stream.size(), perSender * (41 + 97));
    QHash<char, int> next;
    for (const QByteArray& message : Split(stream)) {
        QVERIFY2(message.size() == 41 || message.size() == 97, "message cut or mixed");
        const char fill = message.size() == 41 ? 'A' : 'B';
        const int index = quint8(message[2]) | quint8(message[3]) << 8;
        QCOMPARE(index, next[fill]++);
        QCOMPARE(message.mid(4), QByteArray(message.size() - 4, fill));
    }
    QCOMPARE(next.value('A'), perSender);
    QCOMPARE(next.value('B'), perSender);
}

void tst_Link::failedWriteIsReported()
{
    FailingDevice device;
    // Unbuffered like the port: QIODevice then keeps no buffer that the
    // reading and the failing thread would share.
    QVERIFY(device.open(QIODevice::ReadWrite | QIODevice::Unbuffered));
    RecordingLink link;
    DebugCapture debug;
    QSignalSpy failed(&link, &CAscpIOBase::LinkFailed);
    link.StartLink(&device);
    CAscpMsg msg = Record(WireMessage(0, 5));
    link.SendAscpMsg(&msg);
    QCOMPARE(debug.Count(QStringLiteral("uart write error  -1 ")), 1);
    link.SendAscpMsg(&msg);
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, Patience);
    QTest::qWait(100);
    link.Close();
    // One line for the failure; the receive thread, meeting the closed
    // device, adds none.
    QCOMPARE(debug.Lines(), QStringList{QStringLiteral("uart write error  -1 ")});
    QCOMPARE(failed.size(), 1);
}

void tst_Link::portThatClosedItselfDropsSilently()
{
    PtyDevice pty;
    QSerialPort port;
    RecordingLink link;
    DebugCapture debug;
    QSignalSpy failed(&link, &CAscpIOBase::LinkFailed);
    QVERIFY(Start(link, port, pty));
    pty.CloseMaster();
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, Patience);
    QTRY_VERIFY_WITH_TIMEOUT(!port.isOpen(), Patience);
    QVERIFY(link.HasFailed());
    CAscpMsg msg = Record(WireMessage(0, 5));
    link.SendAscpMsg(&msg);
    // The failure is told once, however long the link stays started.
    QTest::qWait(300);
    link.Close();
    QCOMPARE(debug.Lines(), QStringList{RxError});
    QCOMPARE(failed.size(), 1);
}

void tst_Link::noPortOrClosedPortDropsSilently()
{
    PtyDevice pty;
    QSerialPort port;
    RecordingLink link;
    CAscpMsg msg = Record(WireMessage(0, 5));
    DebugCapture debug;
    link.SendAscpMsg(&msg);
    QVERIFY(debug.Lines().isEmpty());
    QVERIFY(Start(link, port, pty));
    link.Close();
    debug.Clear();
    link.SendAscpMsg(&msg);
    QVERIFY(debug.Lines().isEmpty());
    QVERIFY(port.open(QIODevice::ReadWrite));
    QCOMPARE(pty.Read(1, 100), QByteArray());
}

void tst_Link::closeEndsBothThreads()
{
    PtyDevice pty;
    QSerialPort port;
    RecordingLink link;
    DebugCapture debug;
    QVERIFY(Start(link, port, pty));
    link.Close();
    QVERIFY(!link.isRunning());
    QVERIFY(!port.isOpen());
    QCOMPARE(debug.Count(ClosedPort), 1);
    QCOMPARE(debug.Lines().last(), ClosedPort);
    // Started and closed again, the same way.
    QVERIFY(Start(link, port, pty));
    link.Close();
    QVERIFY(!link.isRunning());
    QCOMPARE(debug.Count(ClosedPort), 2);
    QCOMPARE(debug.Lines().last(), ClosedPort);
}

void tst_Link::destroyingStartedLinkStopsIt()
{
    PtyDevice pty;
    QSerialPort port;
    DebugCapture debug;
    auto* link = new RecordingLink;
    QVERIFY(Start(*link, port, pty));
    delete link;
    QVERIFY(!port.isOpen());
    QCOMPARE(debug.Lines().last(), ClosedPort);
}

// The port fails while the link runs and the link is started again on a
// reopened port without a Close, as the device interface's Open does.
void tst_Link::restartAfterPortFailure()
{
    const int readTimeout = 10;
    PtyDevice unplugged;
    QSerialPort port;
    RecordingLink link;
    DebugCapture debug;
    QVERIFY(Start(link, port, unplugged, readTimeout));
    unplugged.CloseMaster();
    QTRY_VERIFY_WITH_TIMEOUT(debug.Count(RxError) > 0, Patience);
    QTRY_VERIFY_WITH_TIMEOUT(!port.isOpen(), Patience);
    // The receive thread has stopped reading: no more lines.
    QTest::qWait(300);
    QCOMPARE(debug.Lines(), QStringList{RxError});

    PtyDevice replugged;
    const PortSettings settings = LinkSettings(readTimeout);
    port.SetPort(replugged.Name(), &settings);
    QVERIFY(port.open(QIODevice::ReadWrite));
    link.StartLink(&port);
    debug.Clear();
    const Messages messages = RandomMessages(60, 3);
    QVERIFY(replugged.Write(Joined(messages), 50));
    QVERIFY(link.WaitFor(messages.size()));
    QTest::qWait(10 * readTimeout);
    QVERIFY(port.isOpen());
    QVERIFY(link.isRunning());
    QVERIFY(debug.Lines().isEmpty());
    link.Close();
    QCOMPARE(link.Taken(), messages);
    QCOMPARE(StopLines(debug.Lines()), QStringList{ClosedPort});
}

void tst_Link::startWithoutPort()
{
    RecordingLink link;
    DebugCapture debug;
    link.StartLink(nullptr);
    QVERIFY(!link.isRunning());
    link.Close();
    QVERIFY(!link.isRunning());
    CAscpMsg msg = Record(WireMessage(0, 5));
    link.SendAscpMsg(&msg);
    QVERIFY(debug.Lines().isEmpty());
}

void tst_Link::closeNeverStarted()
{
    RecordingLink link;
    DebugCapture debug;
    link.Close();
    link.Close();
    QVERIFY(!link.isRunning());
    QVERIFY(debug.Lines().isEmpty());
    QVERIFY(link.Taken().isEmpty());
}

// Under AddressSanitizer a handler that reads past its message is caught,
// although the bytes lie inside the link's buffer.
void tst_Link::bytesPastMessageOffLimits()
{
    if (!AddressSanitizer::Active)
        QSKIP("needs AddressSanitizer (-DKORVELFM_SANITIZE=ON)");
    const Messages messages{WireMessage(0, 5),   WireMessage(1, 2),   WireMessage(0, 1),
                            WireMessage(4, 322), WireMessage(4, 323), WireMessage(0, 0),
                            WireMessage(7, 3)};
    PtyDevice pty;
    QSerialPort port;
    BoundsLink link;
    QVERIFY(Start(link, port, pty));
    QVERIFY(pty.Write(Joined(messages)));
    QVERIFY(link.WaitFor(messages.size()));
    link.Close();
    QCOMPARE(link.Taken(), messages);
    QCOMPARE(link.BoundsKept(), QVector<bool>(messages.size(), true));
}

QTEST_GUILESS_MAIN(tst_Link)
#include "tst_link.moc"

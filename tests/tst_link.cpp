#include "DebugCapture.h"
#include "LinkFixture.h"
#include "SimProcess.h"
#include "WireMessage.h"
#include "link/CFrameSink.h"
#include "link/CLink.h"
#include "link/CSerialPort.h"
#include "platform/AddressSanitizer.h"
#include "protocol/CFrameShapes.h"
#include "protocol/KorvelProtocol.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

const QString ClosedPort = QStringLiteral(" Closed port ");
const QString RxError = QStringLiteral("rxerror ");
const int Patience = 20000;    // ms; generous for sanitizer builds
const int LineBytesPerMs = 23; // 230400 bit/s, ten bits a byte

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
class RecordingLink : public CLink, public CFrameSink
{
public:
    explicit RecordingLink(bool echo = false, const CFrameShapes* shapes = nullptr)
        : CLink(nullptr, this), Echo(echo)
    {
        SetShapes(shapes);
    }
    ~RecordingLink() override { Close(); }

    void ProcessFrame(CFrame* msg) override
    {
        {
            std::lock_guard<std::mutex> lock(Lock);
            Received << QByteArray(reinterpret_cast<const char*>(msg->Buf), msg->Size());
        }
        Arrived.notify_all();
        if (Echo)
            SendFrame(msg);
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
    void ProcessFrame(CFrame* msg) override
    {
        const quint8* end = msg->Buf + msg->Size();
        {
            std::lock_guard<std::mutex> lock(BoundsLock);
            Bounds << (!AddressSanitizer::IsOffLimits(end - 1) &&
                       (msg->Size() == CFrame::BufSize || AddressSanitizer::IsOffLimits(end)));
        }
        RecordingLink::ProcessFrame(msg);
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

// Holds each write until opened, as a line that takes nothing holds a
// port's write; keeps what it was given.
class HeldDevice : public QIODevice
{
public:
    bool isSequential() const override { return true; }

    void WaitForWriter()
    {
        std::unique_lock<std::mutex> lock(Lock);
        Changed.wait(lock, [this] { return Writers > 0; });
    }
    void Open()
    {
        {
            std::lock_guard<std::mutex> lock(Lock);
            Opened = true;
        }
        Changed.notify_all();
    }
    QByteArray Taken()
    {
        std::lock_guard<std::mutex> lock(Lock);
        return QByteArray(Bytes.constData(), Bytes.size());
    }

protected:
    qint64 readData(char*, qint64) override
    {
        QThread::msleep(1);
        return 0;
    }
    qint64 writeData(const char* data, qint64 size) override
    {
        std::unique_lock<std::mutex> lock(Lock);
        ++Writers;
        Changed.notify_all();
        Changed.wait(lock, [this] { return Opened; });
        Bytes.append(data, int(size));
        return size;
    }

private:
    std::mutex Lock;
    std::condition_variable Changed;
    int Writers = 0;
    bool Opened = false;
    QByteArray Bytes;
};

CFrame Record(const QByteArray& bytes)
{
    CFrame msg;
    memcpy(msg.Buf, bytes.constData(), size_t(bytes.size()));
    return msg;
}

// Splits a stream at its headers and returns the messages.
Messages Split(const QByteArray& stream)
{
    Messages messages;
    for (int at = 0; at + 1 < stream.size();) {
        const CFrame msg = Record(stream.mid(at, 2));
        messages << stream.mid(at, msg.Size());
        at += msg.Size();
    }
    return messages;
}

// Holds the dispatch thread in its first message until opened, as a stuck
// handler would.
class GatedLink : public RecordingLink
{
public:
    GatedLink() : RecordingLink(false, &CFrameShapes::Korvel()) {}

    void ProcessFrame(CFrame* msg) override
    {
        {
            std::unique_lock<std::mutex> lock(GateLock);
            Opened.wait(lock, [this] { return Open; });
        }
        RecordingLink::ProcessFrame(msg);
    }

    void OpenGate()
    {
        {
            std::lock_guard<std::mutex> lock(GateLock);
            Open = true;
        }
        Opened.notify_all();
    }

private:
    std::mutex GateLock;
    std::condition_variable Opened;
    bool Open = false;
};

// An audio packet as the dongle sends it, numbered in its first sample.
QByteArray AudioPacket(int number)
{
    QByteArray packet = WireMessage(4, 322);
    packet[2] = char(number & 0xFF);
    packet[3] = char((number >> 8) & 0xFF);
    return packet;
}

Messages AudioPackets(int first, int count)
{
    Messages packets;
    for (int number = first; number < first + count; ++number)
        packets << AudioPacket(number);
    return packets;
}

// Notes when each message arrived, for figures.
class TimingLink : public RecordingLink
{
public:
    explicit TimingLink(bool echo) : RecordingLink(echo, &CFrameShapes::Korvel()) { Clock.start(); }

    void ProcessFrame(CFrame* msg) override
    {
        {
            std::lock_guard<std::mutex> lock(TimesLock);
            Times.push_back(Clock.elapsed());
        }
        RecordingLink::ProcessFrame(msg);
    }

    // A copy of its own: Qt's implicit sharing would hand the caller the
    // block that the dispatch thread appends to.
    QVector<qint64> ArrivalTimes()
    {
        std::lock_guard<std::mutex> lock(TimesLock);
        return QVector<qint64>(Times.cbegin(), Times.cend());
    }

private:
    QElapsedTimer Clock;
    std::mutex TimesLock;
    std::vector<qint64> Times;
};

} // namespace

class TestLink : public QObject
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
    void senderNotHeldByAnothersWrite();
    void portThatClosedItselfDropsSilently();
    void noPortOrClosedPortDropsSilently();
    void closeEndsTheThread();
    void destroyingStartedLinkStopsIt();
    void restartAfterPortFailure();
    void startWithoutPort();
    void closeNeverStarted();
    void bytesPastMessageOffLimits();
    void writeThatCannotFinishFailsPort();
    void closeIsBoundedWhileWriterWaits();
    void sendsCaughtByCloseDropSilently();
    void stalledHandlerHoldsTheLineUp();
    void closeThenOpenAfterFailure();
    void openFailureKeepsTheReason();
    void skippedBytesToldOnceASecond();
    void simulatorFaults_data();
    void simulatorFaults();
};

void TestLink::assembler_data()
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
void TestLink::assembler()
{
    QFETCH(QByteArray, stream);
    QFETCH(int, chunk);
    QFETCH(Messages, expected);

    LinkFixture line;
    RecordingLink link;
    QVERIFY(line.Start(link));
    QVERIFY(line.Pty().Write(stream, chunk, chunk > 0 ? 5 : 0));
    QVERIFY(link.WaitFor(expected.size()));
    link.Close();
    QCOMPARE(link.Taken(), expected);
}

void TestLink::restartForgetsHalfMessage()
{
    LinkFixture line;
    RecordingLink link;
    QVERIFY(line.Start(link));
    const QByteArray whole = WireMessage(0, 5);
    QVERIFY(line.Pty().Write(whole + WireMessage(0, 5).left(3)));
    QVERIFY(link.WaitFor(1));
    QTRY_COMPARE_WITH_TIMEOUT(line.Pty().Unread(), 0, Patience);
    link.Close();
    QCOMPARE(link.Taken(), Messages{whole});

    QVERIFY(line.Port.open(QIODevice::ReadWrite));
    link.StartLink(&line.Port);
    const QByteArray next = WireMessage(1, 4);
    QVERIFY(line.Pty().Write(next));
    QVERIFY(link.WaitFor(1));
    link.Close();
    QCOMPARE(link.Taken(), Messages{next});
}

void TestLink::burstArrivesWholeAndInOrder()
{
    LinkFixture line;
    RecordingLink link;
    QVERIFY(line.Start(link));
    const Messages messages = RandomMessages(200, 17);
    const QByteArray stream = Joined(messages);
    // Chunks of any size, but no faster than the device's line: the ring
    // is only meant to absorb that rate.
    QRandomGenerator random(5);
    for (int at = 0; at < stream.size();) {
        const int chunk = 1 + random.bounded(700);
        QVERIFY(line.Pty().Write(stream.mid(at, chunk), 0, 1 + chunk / LineBytesPerMs));
        at += chunk;
    }
    QVERIFY(link.WaitFor(messages.size()));
    link.Close();
    QCOMPARE(link.Taken(), messages);
}

void TestLink::sentBytesArriveAsTheyAre_data()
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
void TestLink::sentBytesArriveAsTheyAre()
{
    QFETCH(int, header);
    QFETCH(int, size);

    LinkFixture line;
    RecordingLink link;
    QVERIFY(line.Start(link));
    DebugCapture debug;
    CFrame msg;
    for (int at = 0; at < CFrame::BufSize; ++at)
        msg.Buf[at] = quint8(at * 7 + 1);
    msg.Buf[0] = quint8(header);
    msg.Buf[1] = quint8(header >> 8);
    link.SendFrame(&msg);
    const QByteArray expected(reinterpret_cast<const char*>(msg.Buf), size);
    QCOMPARE(line.Pty().Read(size, Patience), expected);
    QCOMPARE(line.Pty().Read(1, 100), QByteArray());
    link.Close();
    QCOMPARE(StopLines(debug.Lines()), QStringList{ClosedPort});
}

// ProcessFrame runs without the link lock, so it may send.
void TestLink::processCanSendBack()
{
    LinkFixture line;
    RecordingLink link(true);
    QVERIFY(line.Start(link));
    const Messages messages{WireMessage(4, 322), WireMessage(0, 5), WireMessage(1, 2)};
    const QByteArray stream = Joined(messages);
    QVERIFY(line.Pty().Write(stream));
    QCOMPARE(line.Pty().Read(stream.size(), Patience), stream);
    link.Close();
}

void TestLink::concurrentSendersNeverInterleave()
{
    LinkFixture line;
    RecordingLink link;
    QVERIFY(line.Start(link));
    const int perSender = 300;
    // Each sender's messages have a length and a fill byte of their own and
    // carry their sequence number.
    auto send = [&link](int length, quint8 fill) {
        CFrame msg;
        for (int index = 0; index < perSender; ++index) {
            msg.Begin(CFrame::MsgSetItem);
            msg.AddWord(quint16(index));
            while (msg.LengthField() < length)
                msg.AddByte(fill);
            link.SendFrame(&msg);
        }
    };
    std::thread first(send, 41, quint8('A'));
    std::thread second(send, 97, quint8('B'));
    const QByteArray stream = line.Pty().Read(perSender * (41 + 97), Patience);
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

void TestLink::failedWriteIsReported()
{
    FailingDevice device;
    // Unbuffered like the port: QIODevice then keeps no buffer that the
    // reading and the failing thread would share.
    QVERIFY(device.open(QIODevice::ReadWrite | QIODevice::Unbuffered));
    RecordingLink link;
    DebugCapture debug;
    QSignalSpy failed(&link, &CLink::LinkFailed);
    link.StartLink(&device);
    CFrame msg = Record(WireMessage(0, 5));
    link.SendFrame(&msg);
    QCOMPARE(debug.Count(QStringLiteral("uart write error  -1 ")), 1);
    link.SendFrame(&msg);
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, Patience);
    QTest::qWait(100);
    link.Close();
    // One line for the failure; the link's next read, meeting the closed
    // device, adds none.
    QCOMPARE(debug.Lines(), QStringList{QStringLiteral("uart write error  -1 ")});
    QCOMPARE(failed.size(), 1);
}

// While one sender's write is held, others leave their frames and go on;
// the held writer sends them after its own, in order.
void TestLink::senderNotHeldByAnothersWrite()
{
    HeldDevice device;
    QVERIFY(device.open(QIODevice::ReadWrite | QIODevice::Unbuffered));
    RecordingLink link;
    link.StartLink(&device);
    const Messages messages{WireMessage(0, 5, 1), WireMessage(1, 40, 2), WireMessage(2, 9, 3)};
    std::thread held([&] {
        CFrame msg = Record(messages.at(0));
        link.SendFrame(&msg);
    });
    device.WaitForWriter();
    for (const QByteArray& message : messages.mid(1)) {
        CFrame msg = Record(message);
        link.SendFrame(&msg);
    }
    QCOMPARE(device.Taken(), QByteArray());
    device.Open();
    held.join();
    QCOMPARE(device.Taken(), Joined(messages));
    link.Close();
}

void TestLink::portThatClosedItselfDropsSilently()
{
    LinkFixture line;
    RecordingLink link;
    DebugCapture debug;
    QSignalSpy failed(&link, &CLink::LinkFailed);
    QVERIFY(line.Start(link));
    line.Pty().CloseMaster();
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, Patience);
    QTRY_VERIFY_WITH_TIMEOUT(!line.Port.isOpen(), Patience);
    QVERIFY(link.HasFailed());
    CFrame msg = Record(WireMessage(0, 5));
    link.SendFrame(&msg);
    // The failure is told once, however long the link stays started.
    QTest::qWait(300);
    link.Close();
    QCOMPARE(debug.Lines(), QStringList{RxError});
    QCOMPARE(failed.size(), 1);
}

void TestLink::noPortOrClosedPortDropsSilently()
{
    LinkFixture line;
    RecordingLink link;
    CFrame msg = Record(WireMessage(0, 5));
    DebugCapture debug;
    link.SendFrame(&msg);
    QVERIFY(debug.Lines().isEmpty());
    QVERIFY(line.Start(link));
    link.Close();
    debug.Clear();
    link.SendFrame(&msg);
    QVERIFY(debug.Lines().isEmpty());
    QVERIFY(line.Port.open(QIODevice::ReadWrite));
    QCOMPARE(line.Pty().Read(1, 100), QByteArray());
}

void TestLink::closeEndsTheThread()
{
    LinkFixture line;
    RecordingLink link;
    DebugCapture debug;
    QVERIFY(line.Start(link));
    link.Close();
    QVERIFY(!link.IsRunning());
    QVERIFY(!line.Port.isOpen());
    QCOMPARE(debug.Count(ClosedPort), 1);
    QCOMPARE(debug.Lines().last(), ClosedPort);
    // Started and closed again, the same way.
    QVERIFY(line.Start(link));
    link.Close();
    QVERIFY(!link.IsRunning());
    QCOMPARE(debug.Count(ClosedPort), 2);
    QCOMPARE(debug.Lines().last(), ClosedPort);
}

void TestLink::destroyingStartedLinkStopsIt()
{
    LinkFixture line;
    DebugCapture debug;
    auto* link = new RecordingLink;
    QVERIFY(line.Start(*link));
    delete link;
    QVERIFY(!line.Port.isOpen());
    QCOMPARE(debug.Lines().last(), ClosedPort);
}

// The port fails while the link runs and the link is started again on a
// reopened port without a Close, as the device interface's Open does.
void TestLink::restartAfterPortFailure()
{
    const int readTimeout = 10;
    LinkFixture line;
    RecordingLink link;
    DebugCapture debug;
    QVERIFY(line.Start(link, readTimeout));
    line.Pty().CloseMaster();
    QTRY_VERIFY_WITH_TIMEOUT(debug.Count(RxError) > 0, Patience);
    QTRY_VERIFY_WITH_TIMEOUT(!line.Port.isOpen(), Patience);
    // The link has stopped reading: no more lines.
    QTest::qWait(300);
    QCOMPARE(debug.Lines(), QStringList{RxError});

    line.Replug();
    QVERIFY(line.Open(readTimeout));
    link.StartLink(&line.Port);
    debug.Clear();
    const Messages messages = RandomMessages(60, 3);
    QVERIFY(line.Pty().Write(Joined(messages), 50));
    QVERIFY(link.WaitFor(messages.size()));
    QTest::qWait(10 * readTimeout);
    QVERIFY(line.Port.isOpen());
    QVERIFY(link.IsRunning());
    QVERIFY(debug.Lines().isEmpty());
    link.Close();
    QCOMPARE(link.Taken(), messages);
    QCOMPARE(StopLines(debug.Lines()), QStringList{ClosedPort});
}

void TestLink::startWithoutPort()
{
    RecordingLink link;
    DebugCapture debug;
    link.StartLink(nullptr);
    QVERIFY(!link.IsRunning());
    link.Close();
    QVERIFY(!link.IsRunning());
    CFrame msg = Record(WireMessage(0, 5));
    link.SendFrame(&msg);
    QVERIFY(debug.Lines().isEmpty());
}

void TestLink::closeNeverStarted()
{
    RecordingLink link;
    DebugCapture debug;
    link.Close();
    link.Close();
    QVERIFY(!link.IsRunning());
    QVERIFY(debug.Lines().isEmpty());
    QVERIFY(link.Taken().isEmpty());
}

// Under AddressSanitizer a handler that reads past its message is caught,
// although the bytes lie inside the link's buffer.
void TestLink::bytesPastMessageOffLimits()
{
    if (!AddressSanitizer::Active)
        QSKIP("needs AddressSanitizer (-DKORVELFM_SANITIZE=ON)");
    const Messages messages{WireMessage(0, 5),   WireMessage(1, 2),   WireMessage(0, 1),
                            WireMessage(4, 322), WireMessage(4, 323), WireMessage(0, 0),
                            WireMessage(7, 3)};
    LinkFixture line;
    BoundsLink link;
    QVERIFY(line.Start(link));
    QVERIFY(line.Pty().Write(Joined(messages)));
    QVERIFY(link.WaitFor(messages.size()));
    link.Close();
    QCOMPARE(link.Taken(), messages);
    QCOMPARE(link.BoundsKept(), QVector<bool>(messages.size(), true));
}

// A device that takes no bytes: the write that cannot finish in time fails
// the port as an unplug does, once.
void TestLink::writeThatCannotFinishFailsPort()
{
    LinkFixture line;
    RecordingLink link;
    DebugCapture debug;
    QSignalSpy failed(&link, &CLink::LinkFailed);
    QVERIFY(line.Start(link));
    CFrame msg = Record(AudioPacket(0));
    QElapsedTimer longest;
    qint64 longestMs = 0;
    int sent = 0;
    for (; sent < 10000 && debug.Lines().isEmpty(); ++sent) {
        longest.start();
        link.SendFrame(&msg);
        longestMs = qMax(longestMs, longest.elapsed());
    }
    QCOMPARE(debug.Lines(), QStringList{QStringLiteral("uart write error  -1 ")});
    QCOMPARE(line.Port.LastError(), ETIMEDOUT);
    qInfo("the line took %d packets; the write that failed waited %lld ms", sent - 1, longestMs);
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, Patience);
    QTRY_VERIFY_WITH_TIMEOUT(!line.Port.isOpen(), Patience);
    link.SendFrame(&msg);
    QTest::qWait(200);
    link.Close();
    QCOMPARE(debug.Lines(), QStringList{QStringLiteral("uart write error  -1 ")});
    QCOMPARE(failed.size(), 1);
}

// Stop while another thread's write waits on a device that takes nothing.
void TestLink::closeIsBoundedWhileWriterWaits()
{
    LinkFixture line;
    RecordingLink link;
    DebugCapture debug;
    QSignalSpy failed(&link, &CLink::LinkFailed);
    QVERIFY(line.Start(link));
    std::atomic<bool> sending{true};
    std::thread sender([&] {
        CFrame msg = Record(AudioPacket(1));
        while (sending)
            link.SendFrame(&msg);
    });
    QTest::qWait(300);
    QElapsedTimer timer;
    timer.start();
    link.Close();
    const qint64 closeMs = timer.elapsed();
    sending = false;
    sender.join();
    qInfo("Close took %lld ms with a writer waiting on the line", closeMs);
    QVERIFY(!link.IsRunning());
    QVERIFY(!line.Port.isOpen());
    QVERIFY(!debug.Lines().filter(QStringLiteral("still running")).size());
}

// Senders that find the port closed by a stop, while they waited for the
// link or while their write was under way, drop their message without a
// word: only a port that fails is a write error.
void TestLink::sendsCaughtByCloseDropSilently()
{
    DebugCapture debug;
    for (int round = 0; round < 20; ++round) {
        LinkFixture line;
        RecordingLink link;
        QVERIFY(line.Start(link));
        std::vector<std::thread> senders;
        for (int k = 0; k < 3; ++k) {
            senders.emplace_back([&] {
                CFrame msg = Record(WireMessage(0, 5));
                for (int n = 0; n < 300 && !link.IsStopping(); ++n)
                    link.SendFrame(&msg);
            });
        }
        QTest::qWait(2);
        link.Close();
        for (std::thread& sender : senders)
            sender.join();
    }
    QCOMPARE(debug.Lines().filter(QStringLiteral("uart write error")), QStringList());
}

// A handler that stalls holds the line up: the bytes wait in the line (on a
// pty the writer is held back, as a converter's buffer fills) and arrive
// whole and in order once the handler goes on.
void TestLink::stalledHandlerHoldsTheLineUp()
{
    LinkFixture line;
    GatedLink link;
    QVERIFY(line.Start(link));
    // About 100 KB: more than any line holds.
    const Messages packets = AudioPackets(0, 300);
    std::atomic<bool> written{false};
    std::thread writer(
        [&line, &written, &packets] { written = line.Pty().Write(Joined(packets)); });
    // No check may return before the writer is joined.
    const bool lineFull = QTest::qWaitFor([&line] { return line.Pty().Unread() > 2048; }, Patience);
    QTest::qWait(100);
    const bool heldBack = !written;
    link.OpenGate();
    writer.join();
    QVERIFY(lineFull);
    QVERIFY(heldBack);
    QVERIFY(written);
    QVERIFY(link.WaitFor(packets.size()));
    link.Close();
    QCOMPARE(link.Taken(), packets);
}

// The station's way back after an unplug: Close, then Open on the same port
// object, on the dongle's new line.
void TestLink::closeThenOpenAfterFailure()
{
    LinkFixture line;
    RecordingLink link(false, &CFrameShapes::Korvel());
    DebugCapture debug;
    QSignalSpy failed(&link, &CLink::LinkFailed);
    QVERIFY(line.Start(link));
    line.Pty().CloseMaster();
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, Patience);
    link.Close();
    line.Replug();
    QVERIFY(line.Start(link));
    QVERIFY(!link.HasFailed());
    const Messages packets = AudioPackets(0, 30);
    QVERIFY(line.Pty().Write(Joined(packets), 322, 2));
    QVERIFY(link.WaitFor(packets.size()));
    link.Close();
    QCOMPARE(link.Taken(), packets);
    QCOMPARE(debug.Lines(), (QStringList{RxError, ClosedPort}));
    QCOMPARE(failed.size(), 1);
}

// Why a port did not open is kept for the caller to tell.
void TestLink::openFailureKeepsTheReason()
{
    PtyDevice pty;
    const PortSettings settings = KorvelProtocol::DeviceLine;
    CSerialPort holder;
    holder.SetPort(pty.Name(), &settings);
    QVERIFY(holder.open(QIODevice::ReadWrite));
    CSerialPort second;
    second.SetPort(pty.Name(), &settings);
    QVERIFY(!second.open(QIODevice::ReadWrite));
    QCOMPARE(second.LastError(), EBUSY);
    QCOMPARE(second.errorString(), QStringLiteral("in use by another program"));

    CSerialPort missing;
    missing.SetPort(QStringLiteral("ttyUSB97"), &settings);
    QVERIFY(!missing.open(QIODevice::ReadWrite));
    QCOMPARE(missing.LastError(), ENOENT);
    QCOMPARE(missing.errorString(), QStringLiteral("no such file or directory"));
}

// A third of the messages behind garbage: the bytes passed over are told
// while it goes on, summed, at most once a second, not once per read.
void TestLink::skippedBytesToldOnceASecond()
{
    SimProcess sim;
    QVERIFY(sim.Start({"--fault-garbage", "0.3"}));
    CSerialPort port;
    RecordingLink link(false, &CFrameShapes::Korvel());
    const PortSettings settings = KorvelProtocol::DeviceLine;
    port.SetPort(QStringLiteral("ttyUSB0"), &settings);
    QVERIFY(port.open(QIODevice::ReadWrite));
    DebugCapture debug;
    link.StartLink(&port);
    CFrame run = Record(QByteArray::fromHex("0500180001"));
    link.SendFrame(&run);
    QTRY_VERIFY_WITH_TIMEOUT(sim.Findings("fault garbage").size() > 10, Patience);
    QElapsedTimer streaming;
    streaming.start();
    QTest::qWait(3000);
    link.Close();
    const QStringList told = debug.Lines().filter(QRegularExpression("^rx framing"));
    qInfo() << told.size() << "lines told" << sim.Findings("fault garbage").size()
            << "garbage faults in" << streaming.elapsed() << "ms of streaming";
    QVERIFY(!told.isEmpty());
    QVERIFY(told.size() <= streaming.elapsed() / 1000 + 3);
}

void TestLink::simulatorFaults_data()
{
    QTest::addColumn<QStringList>("faultArguments");
    QTest::addColumn<QString>("finding");
    QTest::addColumn<bool>("portFails");
    QTest::newRow("byte dropped") << QStringList{"--fault-drop-byte", "1"} << "fault drop-byte"
                                  << false;
    QTest::newRow("byte inserted")
        << QStringList{"--fault-insert-byte", "1"} << "fault insert-byte" << false;
    QTest::newRow("garbage") << QStringList{"--fault-garbage", "0.05"} << "fault garbage" << false;
    QTest::newRow("device deaf") << QStringList{"--fault-deaf", "1"} << "fault deaf" << true;
    QTest::newRow("unplugged") << QStringList{"--fault-unplug", "1"} << "fault unplugged" << true;
}

// korvel-sim's faults on a real pty, at the link: the framing recovers and
// audio flows again, or the port fails once and is told. Recovery figures
// are printed, not asserted.
void TestLink::simulatorFaults()
{
    QFETCH(QStringList, faultArguments);
    QFETCH(QString, finding);
    QFETCH(bool, portFails);

    SimProcess sim;
    QVERIFY(sim.Start(faultArguments));
    CSerialPort port;
    // Sent back, every message loads the line as push-to-talk audio does.
    TimingLink link(true);
    DebugCapture debug;
    QSignalSpy failed(&link, &CLink::LinkFailed);
    const PortSettings settings = KorvelProtocol::DeviceLine;
    port.SetPort(QStringLiteral("ttyUSB0"), &settings);
    QVERIFY(port.open(QIODevice::ReadWrite));
    link.StartLink(&port);
    CFrame run = Record(QByteArray::fromHex("0500180001"));
    link.SendFrame(&run);
    QTRY_VERIFY_WITH_TIMEOUT(!sim.Findings(finding).isEmpty(), Patience);
    const qint64 faultAt = link.ArrivalTimes().isEmpty() ? 0 : link.ArrivalTimes().last();
    if (portFails) {
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, Patience);
        QTest::qWait(300);
        link.Close();
        qInfo() << "debug lines for the failure:" << debug.Lines();
        QCOMPARE(debug.Lines().size(), 1);
        QCOMPARE(failed.size(), 1);
        return;
    }
    const int before = link.ArrivalTimes().size();
    QTRY_VERIFY_WITH_TIMEOUT(link.ArrivalTimes().size() > before + 100, Patience);
    link.Close();
    const QVector<qint64> times = link.ArrivalTimes();
    qint64 longestGap = 0;
    for (int i = qMax(1, before - 5); i < times.size(); ++i)
        longestGap = qMax(longestGap, times.at(i) - times.at(i - 1));
    const Messages taken = link.Taken();
    int strange = 0;
    for (const QByteArray& message : taken) {
        const bool silentAudio = message.startsWith("\x42\x81") && message.size() == 322 &&
                                 message.mid(2).count('\0') == 320;
        strange += message.startsWith("\x42\x81") && !silentAudio ? 1 : 0;
    }
    qInfo("%s: longest gap between messages around the fault %lld ms (fault at %lld ms), "
          "faults %d, audio packets not as sent %d",
          QTest::currentDataTag(), longestGap, faultAt, sim.Findings(finding).size(), strange);
    QVERIFY(strange <= sim.Findings(finding).size());
    QCOMPARE(failed.size(), 0);
}

QTEST_GUILESS_MAIN(TestLink)
#include "tst_link.moc"

#include "DeviceFixture.h"
#include "SlowIo.h"
#include "audio/CSoundCard.h"
#include "device/CKorvelDevice.h"
#include "link/CSerialPort.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <deque>
#include <memory>

namespace {

constexpr int P = 160;
constexpr int PacketMs = 20;
constexpr int ReceptionPackets = 150;
const QByteArray SquelchOpen = QByteArray::fromHex("06209000c401");
const QByteArray SquelchClosed = QByteArray::fromHex("06209000b000");
const QByteArray DigitFive = QByteArray::fromHex("0520060435");
const QByteArray DigitStar = QByteArray::fromHex("052006042a");
const QByteArray Transmitting = QByteArray::fromHex("0520180101");
const QByteArray Receiving = QByteArray::fromHex("0520180100");

qint16 Spoken(int n)
{
    return qint16(quint16(quint32(n) * 2654435761u >> 16));
}

QByteArray AudioPacket(int first)
{
    CFrame msg;
    msg.Begin(CFrame::MsgAudioData);
    for (int k = 0; k < P; ++k)
        msg.AddWord(quint16(Spoken(first + k)));
    return QByteArray(reinterpret_cast<const char*>(msg.Buf), msg.Size());
}

// What the station sent back, cut into messages.
struct Replies
{
    QByteArray Pending;
    QVector<QVector<qint16>> Audio;
    int Acks = 0;

    void Take(const QByteArray& bytes)
    {
        Pending += bytes;
        while (Pending.size() >= 2) {
            const quint16 header = qFromLittleEndian<quint16>(Pending.constData());
            const int length = header & 0x1fff;
            if (length < 2 || Pending.size() < length)
                return;
            if (header >> 13 == CFrame::MsgAudioData) {
                QVector<qint16> samples(P);
                for (int k = 0; k < P; ++k)
                    samples[k] = qFromLittleEndian<qint16>(Pending.constData() + 2 + 2 * k);
                Audio << samples;
            } else if (header >> 13 == CFrame::MsgDataAck) {
                ++Acks;
            }
            Pending.remove(0, length);
        }
    }
};

} // namespace

// A disk that takes seconds to read or write a voice file: the link goes
// on at the device's pace, every packet is handled and answered, and the
// file work finishes when the disk lets it.
class TestSlowStorage : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void slowDisk_data();
    void slowDisk();

private:
    // Sends `packets` audio packets at the device's pace, first sample
    // numbered from `first`, reading the replies meanwhile; returns the
    // longest time a packet waited for its reply while `slow` was true.
    double Stream(int packets, int first, const std::function<bool()>& slow = {});
    bool AskToStoreFive();

    std::unique_ptr<QTemporaryDir> Dir;
    std::unique_ptr<DeviceFixture> Line;
    PtyDevice* Pty = nullptr;
    std::unique_ptr<CSoundCard> Card;
    std::unique_ptr<CKorvelDevice> Korvel;
    Replies Got;
    int Sent = 0;
    int RepliesDuringSlow = 0;
    int PacketsDuringSlow = 0;
};

void TestSlowStorage::init()
{
    Dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/slowdisk-XXXXXX");
    QVERIFY(Dir->isValid());
    Line = std::make_unique<DeviceFixture>();
    Pty = &Line->Pty();
    Card = std::make_unique<CSoundCard>(nullptr);
    Korvel = std::make_unique<CKorvelDevice>(nullptr, Card.get());
    Korvel->SetMessageFolders(Dir->path() + "/", QString());
    Korvel->SetRemote(true);
    QVERIFY(Line->StartDevice(*Korvel));
    Got = Replies();
    Sent = 0;
    QVERIFY(AskToStoreFive());
    Got.Audio.clear();
}

// "*5": the caller's next reception is to be stored as 5.bin once the
// prompt has gone out on the air (missing here: the caller's own words go
// back instead).
bool TestSlowStorage::AskToStoreFive()
{
    constexpr int Words = 5;
    if (!Pty->Write(DigitStar + DigitFive + SquelchOpen))
        return false;
    if (!QTest::qWaitFor([&] { return Korvel->CurrentState() == CKorvelDevice::Receiving; }))
        return false;
    Stream(Words, 0);
    if (!Pty->Write(SquelchClosed) ||
        !QTest::qWaitFor([&] { return Korvel->CurrentState() == CKorvelDevice::Idle; }))
        return false;
    Stream(1, 0);
    if (!Pty->Write(Transmitting) ||
        !QTest::qWaitFor([&] { return Korvel->CurrentState() == CKorvelDevice::Transmitting; }))
        return false;
    for (int round = 0; round < 100 && Got.Audio.size() < Words; ++round)
        Stream(1, 0);
    return Got.Audio.size() == Words && Pty->Write(Receiving) &&
           QTest::qWaitFor([&] { return Korvel->CurrentState() == CKorvelDevice::Idle; });
}

void TestSlowStorage::cleanup()
{
    SlowIoRelease();
    SlowIoSet("", 0);
    if (Korvel)
        Korvel->Close();
    Korvel.reset();
    Card.reset();
    Pty = nullptr;
    Line.reset();
    Dir.reset();
}

double TestSlowStorage::Stream(int packets, int first, const std::function<bool()>& slow)
{
    QElapsedTimer clock;
    clock.start();
    std::deque<qint64> waiting;
    double longest = 0;
    const int answeredBefore = Got.Audio.size();
    for (int p = 0; p < packets || clock.elapsed() < qint64(packets) * PacketMs + 200;) {
        if (p < packets && clock.elapsed() >= qint64(p) * PacketMs) {
            const bool during = slow && slow();
            Pty->Write(AudioPacket(first + p * P));
            waiting.push_back(during ? clock.nsecsElapsed() : -1);
            PacketsDuringSlow += during ? 1 : 0;
            ++p;
            ++Sent;
        }
        const int before = Got.Audio.size();
        Got.Take(Pty->Read(65536, 2));
        for (int r = before; r < Got.Audio.size() && !waiting.empty(); ++r) {
            if (waiting.front() >= 0) {
                longest = std::max(longest, (clock.nsecsElapsed() - waiting.front()) / 1e6);
                ++RepliesDuringSlow;
            }
            waiting.pop_front();
        }
        if (Got.Audio.size() - answeredBefore == packets && p == packets)
            break;
    }
    return longest;
}

void TestSlowStorage::slowDisk_data()
{
    QTest::addColumn<int>("delayMs");
    QTest::newRow("held until the playback has ended") << -1;
    QTest::newRow("2 s per read or sync") << 2000;
    QTest::newRow("6 s per read or sync") << 6000;
}

// The device stays idle while the station answers (as a device that does not
// report transmitting would): every packet is then answered during a
// playback and nothing else.
// A message recorded and saved while the disk stalls, then played from the
// stalled disk: while the save is stuck the recording still goes back
// packet for packet; while the load is stuck every packet is still handled
// (acknowledged), and the message plays once it is read.
void TestSlowStorage::slowDisk()
{
    QFETCH(int, delayMs);
    SlowIoSet("5.bin", delayMs);
    const auto saving = [] { return SlowIoWaiting() > 0; };

    QVERIFY(Pty->Write(SquelchOpen));
    QTRY_COMPARE(Korvel->CurrentState(), char(CKorvelDevice::Receiving));
    Stream(ReceptionPackets, 0);
    QVERIFY(Pty->Write(SquelchClosed));
    QTRY_COMPARE(Korvel->CurrentState(), char(CKorvelDevice::Idle));
    RepliesDuringSlow = PacketsDuringSlow = 0;
    const double saveWait = Stream(ReceptionPackets, 10000000, saving);
    QCOMPARE(Got.Audio.size(), ReceptionPackets);
    for (int p = 0; p < ReceptionPackets; ++p)
        QCOMPARE(Got.Audio[p].first(), Spoken(p * P));
    if (delayMs < 0)
        QCOMPARE(SlowIoWaiting(), 1);
    qInfo().noquote() << QString(
                             "slow save (%1): %2 packets during it, %3 lost, longest reply %4 ms")
                             .arg(QTest::currentDataTag())
                             .arg(PacketsDuringSlow)
                             .arg(PacketsDuringSlow - RepliesDuringSlow)
                             .arg(saveWait, 0, 'f', 1);
    QCOMPARE(RepliesDuringSlow, PacketsDuringSlow);
    SlowIoRelease();
    QTRY_COMPARE_WITH_TIMEOUT(SlowIoWaiting(), 0, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(Dir->path() + "/5.bin").size(),
                              qint64(2 * P * ReceptionPackets), 30000);

    // Now the digit: its message comes from the stalled disk.
    SlowIoSet("5.bin", delayMs);
    QVERIFY(Pty->Write(SquelchOpen));
    QTRY_COMPARE(Korvel->CurrentState(), char(CKorvelDevice::Receiving));
    Stream(10, 20000000);
    QVERIFY(Pty->Write(DigitFive));
    Stream(10, 20000000 + 10 * P);
    QVERIFY(Pty->Write(SquelchClosed));
    QTRY_COMPARE(Korvel->CurrentState(), char(CKorvelDevice::Idle));
    const int acksBefore = Got.Acks;
    const int sentBefore = Sent;
    const int answered = Got.Audio.size();
    Stream(1, 30000000 - P);
    // Stalled now, or (a timed stall) already through it.
    QTRY_VERIFY_WITH_TIMEOUT(SlowIoWaiting() == 1 || SlowIoSlowed() > 0, 10000);
    Stream(60, 30000000);
    if (delayMs < 0) {
        // Held: 60 packets handled (acknowledged), none answered yet.
        QCOMPARE(Got.Audio.size(), answered);
        SlowIoRelease();
    }
    QTRY_COMPARE_WITH_TIMEOUT(SlowIoWaiting(), 0, 30000);
    const int before = Got.Audio.size();
    Stream(ReceptionPackets + 1, 40000000);
    QVERIFY(Got.Audio.size() - before >= ReceptionPackets);
    QVector<qint16> message;
    for (int p = before; p < Got.Audio.size(); ++p)
        message += Got.Audio[p];
    for (int p = 0; p < ReceptionPackets; ++p)
        QCOMPARE(message[p * P], Spoken(p * P));
    Got.Take(Pty->Read(65536, 500));
    const int handled = Sent - sentBefore;
    qInfo().noquote() << QString(
                             "slow load (%1): %2 packets sent, %3 acknowledgements (%4 expected)")
                             .arg(QTest::currentDataTag())
                             .arg(handled)
                             .arg(Got.Acks - acksBefore)
                             .arg((Sent / CKorvelDevice::AckInterval) -
                                  (sentBefore / CKorvelDevice::AckInterval));
    QCOMPARE(Got.Acks, Sent / CKorvelDevice::AckInterval);
}

QTEST_GUILESS_MAIN(TestSlowStorage)
#include "tst_slowstorage.moc"

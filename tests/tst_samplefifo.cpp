#include "audio/CSoundCard.h"
#include "audio/CSoundInput.h"
#include "audio/CSoundOutput.h"

#include <QtTest>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

namespace {

// The streams' overrides, called directly as the audio classes reach them.
class InputProbe : public CSoundInput
{
public:
    using CSoundInput::CSoundInput;
    using CSoundInput::readData;
    using CSoundInput::writeData;
};

// A stream that plays from the first sample on; it has taken its first pull
// (which drops what the ring held before it), so that it hands over what
// the ring holds.
class OutputProbe : public CSoundOutput
{
public:
    explicit OutputProbe(CSoundCard* card, int start = 1, int target = 1)
        : CSoundOutput(card, start, target)
    {
        char data[4];
        readData(data, sizeof data);
        while (!card->OutputEmpty()) {
            bool becameEmpty;
            card->GetOutputSample(&becameEmpty);
        }
    }
    using CSoundOutput::readData;
    using CSoundOutput::writeData;
};

constexpr int RingSize = CSampleFifo::Size;
constexpr int Cushion = CSoundCard::FreshInputSamples;
constexpr qint64 StressSamples = 4000000;
// The writer never looks at the reader; in the stress runs the test keeps
// it from lapping the reader, which would be an overrun.
constexpr qint64 MaxAhead = RingSize / 2;

// The i-th sample of a test run; never 0, which is what an empty ring gives.
qint16 Sample(qint64 i)
{
    return qint16(i % 65535 + 1);
}

// 100 ms of a 1 kHz tone every half second, silence between.
qint16 Spoken(qint64 i)
{
    return i % 4000 < 800 ? qint16(8000 * std::sin(double(i % 4000) * M_PI / 4)) : qint16(0);
}

// Samples that do not continue the tone of the two before them (a sample
// left out or played twice inside the tone); last carries the two samples
// before these, and zeros (silence, the tone's edges) are not judged.
int ToneBreaks(const QVector<qint16>& samples, QPair<qint16, qint16>* last)
{
    int breaks = 0;
    for (const qint16 x : samples) {
        const double predicted = std::sqrt(2.0) * last->second - last->first;
        if (x != 0 && last->first != 0 && last->second != 0 && std::abs(x - predicted) > 1500)
            ++breaks;
        *last = qMakePair(last->second, x);
    }
    return breaks;
}

// Distance from sample `from` to the sample value s, counted forwards.
qint64 StepsTo(qint64 from, qint16 s)
{
    return (quint16(s) - quint16(Sample(from)) + 65535) % 65535;
}

void PutInput(CSoundCard& card, qint64 count)
{
    for (qint64 i = 0; i < count; ++i)
        card.PutInputSample(Sample(i));
}

void PutOutput(CSoundCard& card, qint64 count)
{
    for (qint64 i = 0; i < count; ++i)
        card.PutOutputSample(Sample(i));
}

// Everything the input ring still holds, in order.
QVector<qint16> DrainInput(CSoundCard& card)
{
    QVector<qint16> samples;
    bool becameEmpty = false;
    while (!becameEmpty) {
        const qint16 s = card.GetInputSample(&becameEmpty);
        if (s == 0 && becameEmpty)
            break;
        samples << s;
    }
    return samples;
}

QVector<qint16> Samples(qint64 first, int count)
{
    QVector<qint16> samples;
    for (int k = 0; k < count; ++k)
        samples << Sample(first + k);
    return samples;
}

QVector<qint16> Decode(const char* data, qint64 bytes)
{
    QVector<qint16> samples;
    for (qint64 k = 0; k + 1 < bytes; k += 2)
        samples << qint16(quint8(data[k]) | quint8(data[k + 1]) << 8);
    return samples;
}

// Samples that a sound output gets from the ring until it runs dry.
int DrainOutput(OutputProbe& stream)
{
    QByteArray buffer(16384, '\0');
    int count = 0;
    while (const qint64 got = stream.readData(buffer.data(), buffer.size()))
        count += int(got / 2);
    return count;
}

} // namespace

class TestSampleFifo : public QObject
{
    Q_OBJECT

private slots:
    void newCardGivesSilence();
    void oneSamplePutAndTaken();
    void inputRing_data();
    void inputRing();
    void writeData_data();
    void writeData();
    void readData_data();
    void readData();
    void readDataByteOrder_data();
    void readDataByteOrder();
    void startLevel();
    void driftHeldNearTarget_data();
    void driftHeldNearTarget();
    void pumpedHeldNearTarget_data();
    void pumpedHeldNearTarget();
    void lateBurstTakenBackSoon_data();
    void lateBurstTakenBackSoon();
    void correctionAtQuietPlace_data();
    void correctionAtQuietPlace();
    void streamsOtherDirection();
    void stressInputRing();
    void stressOutputRing();
    void stressSkipStaleInput();
};

// An empty ring gives silence and its reader stays where it is, so the next
// sample written is the next sample read.
void TestSampleFifo::newCardGivesSilence()
{
    CSoundCard card(nullptr);
    bool becameEmpty = false;
    QCOMPARE(card.GetInputSample(&becameEmpty), qint16(0));
    QVERIFY(becameEmpty);
    becameEmpty = false;
    QCOMPARE(card.GetOutputSample(&becameEmpty), qint16(0));
    QVERIFY(becameEmpty);
    QVERIFY(card.OutputEmpty());

    card.PutInputSample(123);
    card.PutOutputSample(-456);
    becameEmpty = false;
    QCOMPARE(card.GetInputSample(&becameEmpty), qint16(123));
    QVERIFY(becameEmpty);
    becameEmpty = false;
    QCOMPARE(card.GetOutputSample(&becameEmpty), qint16(-456));
    QVERIFY(becameEmpty);
}

void TestSampleFifo::oneSamplePutAndTaken()
{
    CSoundCard card(nullptr);
    card.PutInputSample(7);
    card.PutInputSample(8);
    bool becameEmpty = true;
    QCOMPARE(card.GetInputSample(&becameEmpty), qint16(7));
    QVERIFY(!becameEmpty);
    QCOMPARE(card.GetInputSample(&becameEmpty), qint16(8));
    QVERIFY(becameEmpty);
    QCOMPARE(card.GetInputSample(&becameEmpty), qint16(0));
    QVERIFY(becameEmpty);
}

// written samples go in, taken come out, then SkipStaleInput if asked; what
// is left must be the samples first .. first + count - 1.
void TestSampleFifo::inputRing_data()
{
    QTest::addColumn<qint64>("written");
    QTest::addColumn<qint64>("taken");
    QTest::addColumn<bool>("skip");
    QTest::addColumn<qint64>("first");
    QTest::addColumn<int>("count");

    QTest::newRow("new card") << qint64(0) << qint64(0) << false << qint64(0) << 0;
    QTest::newRow("one sample") << qint64(1) << qint64(0) << false << qint64(0) << 1;
    QTest::newRow("100 written, 60 taken")
        << qint64(100) << qint64(60) << false << qint64(60) << 40;
    QTest::newRow("more taken than written")
        << qint64(10) << qint64(25) << false << qint64(10) << 0;
    QTest::newRow("8192 unread count as empty")
        << qint64(RingSize) << qint64(0) << false << qint64(0) << 0;
    QTest::newRow("8193 unread count one")
        << qint64(RingSize + 1) << qint64(0) << false << qint64(RingSize) << 1;
    QTest::newRow("skip on a new card") << qint64(0) << qint64(0) << true << qint64(0) << 0;
    QTest::newRow("skip, fewer than the cushion")
        << qint64(100) << qint64(0) << true << qint64(0) << 100;
    QTest::newRow("skip, exactly the cushion")
        << qint64(Cushion) << qint64(0) << true << qint64(0) << Cushion;
    QTest::newRow("skip, more than the cushion")
        << qint64(2000) << qint64(0) << true << qint64(2000 - Cushion) << Cushion;
    QTest::newRow("skip, reader close behind")
        << qint64(2000) << qint64(1800) << true << qint64(1800) << 200;
    QTest::newRow("skip, reader far behind")
        << qint64(5000) << qint64(1000) << true << qint64(5000 - Cushion) << Cushion;
    QTest::newRow("skip, all taken") << qint64(1000) << qint64(1000) << true << qint64(1000) << 0;
    QTest::newRow("skip, writer lapped the reader, few new")
        << qint64(3 * RingSize + 50) << qint64(0) << true << qint64(3 * RingSize) << 50;
    QTest::newRow("skip, writer lapped the reader, many new")
        << qint64(RingSize + 1000) << qint64(0) << true << qint64(RingSize + 1000 - Cushion)
        << Cushion;
    QTest::newRow("skip, writer a whole ring ahead")
        << qint64(2 * RingSize) << qint64(0) << true << qint64(0) << 0;
}

void TestSampleFifo::inputRing()
{
    QFETCH(qint64, written);
    QFETCH(qint64, taken);
    QFETCH(bool, skip);
    QFETCH(qint64, first);
    QFETCH(int, count);

    CSoundCard card(nullptr);
    PutInput(card, written);
    bool becameEmpty;
    for (qint64 k = 0; k < taken; ++k)
        card.GetInputSample(&becameEmpty);
    if (skip)
        card.SkipStaleInput();

    QCOMPARE(DrainInput(card), Samples(first, count));
    // The reader has not run past the writer: the next sample written is
    // the next one read.
    card.PutInputSample(-9);
    QCOMPARE(card.GetInputSample(&becameEmpty), qint16(-9));
    QVERIFY(becameEmpty);
}

void TestSampleFifo::writeData_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QVector<qint16>>("samples");

    QTest::newRow("0 bytes") << QByteArray() << QVector<qint16>();
    QTest::newRow("5 bytes") << QByteArray("\x01\x00\x02\x00\x03", 5) << QVector<qint16>{1, 2};
    QTest::newRow("FE FF is -2") << QByteArray("\xFE\xFF", 2) << QVector<qint16>{-2};
    QTest::newRow("low byte first") << QByteArray("\x34\x12", 2) << QVector<qint16>{0x1234};
    QTest::newRow("extremes") << QByteArray("\x00\x80\xFF\x7F", 4)
                              << QVector<qint16>{-32768, 32767};
}

void TestSampleFifo::writeData()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QVector<qint16>, samples);

    CSoundCard card(nullptr);
    InputProbe stream(&card);
    QCOMPARE(stream.writeData(bytes.constData(), bytes.size()), qint64(bytes.size()));
    QCOMPARE(DrainInput(card), samples);
}

// The ring first plays a whole ring of older audio, so that stale samples
// sit in every slot, then receives `held` fresh ones.
void TestSampleFifo::readData_data()
{
    QTest::addColumn<int>("held");
    QTest::addColumn<int>("maxSize");
    QTest::addColumn<int>("bytes");
    QTest::addColumn<int>("left");

    auto row = [](const char* name, int held, int maxSize, int bytes, int left) {
        QTest::newRow(name) << held << maxSize << bytes << left;
    };
    // A pull hands over what the ring holds, as many whole samples as fit.
    row("empty, 0", 0, 0, 0, 0);
    row("empty, 7", 0, 7, 0, 0);
    row("empty, 320", 0, 320, 0, 0);
    row("empty, 16384", 0, 16384, 0, 0);
    row("10, 0", 10, 0, 0, 10);
    row("10, 1", 10, 1, 0, 10);
    row("10, 7", 10, 7, 6, 7);
    row("10, 320", 10, 320, 20, 0);
    row("10, 16384", 10, 16384, 20, 0);
    row("100, 7", 100, 7, 6, 97);
    row("100, 100", 100, 100, 100, 50);
    row("100, 320", 100, 320, 200, 0);
    row("8192 count as empty, 320", RingSize, 320, 0, 0);
    row("8193 count one, 1", RingSize + 1, 1, 0, 1);
    row("8193 count one, 7", RingSize + 1, 7, 2, 0);
    row("8193 count one, 16384", RingSize + 1, 16384, 2, 0);
}

void TestSampleFifo::readData()
{
    QFETCH(int, held);
    QFETCH(int, maxSize);
    QFETCH(int, bytes);
    QFETCH(int, left);

    CSoundCard card(nullptr);
    OutputProbe stream(&card);
    PutOutput(card, held);

    // Bytes past what is delivered stay untouched: whole samples only.
    QByteArray buffer(maxSize + 4, '\x55');
    QCOMPARE(stream.readData(buffer.data(), maxSize), qint64(bytes));
    QCOMPARE(Decode(buffer.constData(), bytes), Samples(held - held % RingSize, bytes / 2));
    QCOMPARE(buffer.mid(bytes), QByteArray(maxSize + 4 - bytes, '\x55'));
    QCOMPARE(DrainOutput(stream), left);

    card.PutOutputSample(-9);
    QCOMPARE(stream.readData(buffer.data(), 2), qint64(2));
    QCOMPARE(Decode(buffer.constData(), 2), QVector<qint16>{-9});
    QCOMPARE(stream.readData(buffer.data(), 2), qint64(0));
}

void TestSampleFifo::readDataByteOrder_data()
{
    QTest::addColumn<qint16>("sample");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("0x1234") << qint16(0x1234) << QByteArray("\x34\x12", 2);
    QTest::newRow("-2") << qint16(-2) << QByteArray("\xFE\xFF", 2);
    QTest::newRow("-32768") << qint16(-32768) << QByteArray("\x00\x80", 2);
    QTest::newRow("32767") << qint16(32767) << QByteArray("\xFF\x7F", 2);
}

void TestSampleFifo::readDataByteOrder()
{
    QFETCH(qint16, sample);
    QFETCH(QByteArray, bytes);

    CSoundCard card(nullptr);
    OutputProbe stream(&card);
    card.PutOutputSample(sample);
    char data[2];
    QCOMPARE(stream.readData(data, 2), qint64(2));
    QCOMPARE(QByteArray(data, 2), bytes);
}

// A stream that opens plays nothing from before it opened and nothing until
// the ring holds its start level. Read as the card opens it, without
// QIODevice's buffer.
void TestSampleFifo::startLevel()
{
    CSoundCard card(nullptr);
    PutOutput(card, 1000);
    CSoundOutput stream(&card, 120, 120);
    QVERIFY(stream.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    QByteArray buffer(16384, '\0');
    QCOMPARE(stream.read(buffer.data(), 200), qint64(200));
    QCOMPARE(Decode(buffer.constData(), 200), Samples(880, 100));
    QCOMPARE(stream.read(buffer.data(), buffer.size()), qint64(40));
    stream.Rebuffer();
    for (int k = 0; k < 100; ++k)
        card.PutOutputSample(qint16(k + 1));
    QCOMPARE(stream.read(buffer.data(), buffer.size()), qint64(0));
    for (int k = 100; k < 160; ++k)
        card.PutOutputSample(qint16(k + 1));
    QCOMPARE(stream.read(buffer.data(), 320), qint64(320));
    QCOMPARE(Decode(buffer.constData(), 4), (QVector<qint16>{1, 2}));
}

// The device's clock a few hundred ppm off the sound card's, simulated for
// ten minutes: the device puts a packet of 160 every 20 ms of its clock, the
// sound output plays 80 every 10 ms of its own. Either it pulls 80 at a
// time, or it keeps a 40 ms buffer and pulls whatever room it has in whole
// 10 ms periods, which empties the ring at every pull. What the ring and
// that buffer hold together keeps its low-water mark within a packet of the
// target, every correction is a single sample played twice or left out, and
// the sound output never runs short twice in a row (which its own 40 ms
// could not cover) once playing has started.
void TestSampleFifo::driftHeldNearTarget_data()
{
    QTest::addColumn<double>("ppm");
    QTest::addColumn<bool>("ownBuffer");
    for (const bool buffered : {false, true}) {
        const char* how = buffered ? "pulls its room" : "pulls 80";
        QTest::addRow("device 200 ppm fast, output %s", how) << 200.0 << buffered;
        QTest::addRow("device 200 ppm slow, output %s", how) << -200.0 << buffered;
        QTest::addRow("device 500 ppm fast, output %s", how) << 500.0 << buffered;
        QTest::addRow("same clock, output %s", how) << 0.0 << buffered;
    }
}

void TestSampleFifo::driftHeldNearTarget()
{
    QFETCH(double, ppm);
    QFETCH(bool, ownBuffer);
    constexpr int Target = CSoundCard::OutputTargetSamples;
    constexpr int Period = 80;
    const int bufferSamples = ownBuffer ? 4 * Period : 0;
    CSoundCard card(nullptr);
    OutputProbe stream(&card, CSoundCard::OutputStartSamples, Target);
    int held = 0;
    stream.SetHeld([&held] { return held; });
    const double packetEvery = 20.0 / (1 + ppm * 1e-6);
    double nextPacket = 0;
    qint64 put = 0, played = 0, corrections = 0, wrongSteps = 0, glitches = 0;
    QPair<qint16, qint16> last{0, 0};
    int shortRun = 0, longestShortRun = 0;
    QVector<int> ahead;
    QByteArray buffer(2 * 4 * Period + 2, '\0');
    for (int pull = 0; pull < 60000; ++pull) {
        const double now = pull * 10.0;
        for (; nextPacket <= now; nextPacket += packetEvery) {
            for (int k = 0; k < 160; ++k, ++put)
                card.PutOutputSample(Spoken(put));
        }
        // The output's buffer plays a period, then the output fills it up.
        const int playedNow = ownBuffer ? qMin(held, Period) : 0;
        held -= playedNow;
        const int room = ownBuffer ? (bufferSamples - held) / Period * Period : Period;
        const int fill = card.OutputFill();
        if (pull >= 54000)
            ahead << fill + held;
        const qint64 got = stream.readData(buffer.data(), 2 * room) / 2;
        const int taken = fill - card.OutputFill();
        glitches += ToneBreaks(Decode(buffer.constData(), int(2 * got)), &last);
        held += ownBuffer ? int(got) : 0;
        played += ownBuffer ? playedNow : got;
        corrections += taken != got ? 1 : 0;
        if (qAbs(taken - got) > 1)
            ++wrongSteps;
        const bool ranShort = ownBuffer ? playedNow < Period : got < Period;
        shortRun = played > 0 && ranShort ? shortRun + 1 : 0;
        longestShortRun = qMax(longestShortRun, shortRun);
    }
    const int low = *std::min_element(ahead.begin(), ahead.end());
    qInfo("%+g ppm: least held over the last minute %d samples (target %d), %lld corrections", ppm,
          low, Target, corrections);
    QVERIFY(qAbs(low - Target) < 160);
    QCOMPARE(wrongSteps, qint64(0));
    QCOMPARE(glitches, qint64(0));
    // A single short period is covered by the sound output's own buffer.
    QVERIFY(longestShortRun <= 1);
    // About as many as the clocks' difference needs, 8000 * ppm a second,
    // after those that bring the start level up to the target.
    constexpr int Climb = Target - CSoundCard::OutputStartSamples;
    QVERIFY(corrections <= 600 * 8000 * qAbs(ppm) * 1e-6 * 1.5 + Climb + 20);
    if (ppm != 0)
        QVERIFY(corrections >= 600 * 8000 * qAbs(ppm) * 1e-6 / 2);
}

// The sound server's stream is pulled as each packet comes instead. The
// server plays 8 samples a millisecond of its own clock from a buffer of
// 40 ms, starts once it holds 30 ms (again after it ran dry), and tells of
// its room after each 10 ms it plays, so what it is seen to hold is up to a
// period more than it does.
class PumpedServer
{
public:
    static constexpr int Target = CSoundCard::ServerOutputTargetSamples;

    explicit PumpedServer(double ppm)
        : Stream(&Card, CSoundCard::ServerOutputStartSamples, Target),
          PlayedPerPacket(160 / (1 + ppm * 1e-6)), Buffer(2 * BufferSamples, '\0')
    {
        Stream.SetHeld([this] { return Seen; });
    }

    // One packet's time of the device: the server plays, then the packets
    // that came in it (none while one is late) are put and pumped.
    void Step(int packets)
    {
        Play();
        if (packets == 0)
            return;
        for (int k = 0; k < 160 * packets; ++k, ++Put)
            Card.PutOutputSample(Spoken(Put));
        Seen = int(std::lround(Held + Untold));
        const int fill = Card.OutputFill();
        Ahead = fill + Seen;
        const qint64 got = Stream.readData(Buffer.data(), 2 * (BufferSamples - Seen)) / 2;
        const int taken = fill - Card.OutputFill();
        Glitches += ToneBreaks(Decode(Buffer.constData(), int(2 * got)), &Last);
        Held += double(got);
        Playing = Playing || Held >= BufferSamples - Period;
        Corrections += taken != got ? 1 : 0;
        WrongSteps += qAbs(taken - got) > 1 ? 1 : 0;
    }

    // What the ring and the server hold, as the stream saw it at the last
    // pull and as it truly is (what a sample put now waits to be heard).
    int Ahead = 0;
    int Latency() const { return Card.OutputFill() + int(std::lround(Held)); }
    bool Playing = false;
    qint64 Corrections = 0, WrongSteps = 0, Glitches = 0, Dry = 0;

private:
    static constexpr int BufferSamples = CSoundCard::OutputBufferMs * 8;
    static constexpr int Period = 80;

    void Play()
    {
        if (!Playing)
            return;
        const double now = qMin(Held, PlayedPerPacket);
        Held -= now;
        Untold = std::fmod(Untold + now, Period);
        if (now < PlayedPerPacket) {
            ++Dry;
            Playing = false;
        }
    }

    CSoundCard Card{nullptr};
    OutputProbe Stream;
    const double PlayedPerPacket;
    QByteArray Buffer;
    int Seen = 0;
    double Held = 0, Untold = 0;
    qint64 Put = 0;
    QPair<qint16, qint16> Last{0, 0};
};

// Ten minutes with the device's clock off: the low-water mark of what the
// ring and the server are seen to hold stays within a packet of the target,
// every correction is a single sample at a quiet place, and once playing
// the server never runs dry.
void TestSampleFifo::pumpedHeldNearTarget_data()
{
    QTest::addColumn<double>("ppm");
    QTest::addRow("device 200 ppm fast") << 200.0;
    QTest::addRow("device 200 ppm slow") << -200.0;
    QTest::addRow("device 500 ppm fast") << 500.0;
    QTest::addRow("same clock") << 0.0;
}

void TestSampleFifo::pumpedHeldNearTarget()
{
    QFETCH(double, ppm);
    PumpedServer server(ppm);
    QVector<int> ahead;
    for (int packet = 0; packet < 30000; ++packet) {
        server.Step(1);
        if (packet >= 27000)
            ahead << server.Ahead;
    }
    const int low = *std::min_element(ahead.begin(), ahead.end());
    qInfo("%+g ppm: least held over the last minute %d samples (target %d), %lld corrections", ppm,
          low, PumpedServer::Target, server.Corrections);
    QVERIFY(server.Playing);
    QVERIFY(qAbs(low - PumpedServer::Target) < 160);
    QCOMPARE(server.WrongSteps, qint64(0));
    QCOMPARE(server.Glitches, qint64(0));
    QCOMPARE(server.Dry, qint64(0));
    QVERIFY(server.Corrections <= 600 * 8000 * qAbs(ppm) * 1e-6 * 1.5 + 60);
    if (ppm != 0)
        QVERIFY(server.Corrections >= 600 * 8000 * qAbs(ppm) * 1e-6 / 2);
}

// Packets that come late and then together leave the server dry; it waits
// to hold 30 ms again, and what waits to be heard rises by the gap and that
// wait (or, more than 30 ms over, the output goes on from the newest
// samples). Within three seconds the level is back within half a packet of
// its target, not the tens of seconds that corrections at the pace of the
// clocks' difference would take, and it stays there, a packet at most from
// the latency before.
void TestSampleFifo::lateBurstTakenBackSoon_data()
{
    QTest::addColumn<double>("ppm");
    QTest::addColumn<int>("late");
    for (const int late : {2, 3}) {
        QTest::addRow("device 200 ppm fast, %d ms late", 20 * late) << 200.0 << late;
        QTest::addRow("device 200 ppm slow, %d ms late", 20 * late) << -200.0 << late;
        QTest::addRow("same clock, %d ms late", 20 * late) << 0.0 << late;
    }
}

void TestSampleFifo::lateBurstTakenBackSoon()
{
    QFETCH(double, ppm);
    QFETCH(int, late);
    constexpr int PerSecond = 50;
    constexpr int LateAt = 30 * PerSecond;
    PumpedServer server(ppm);
    QVector<int> ahead, latency;
    for (int packet = 0; packet < 60 * PerSecond; ++packet) {
        const bool withheld = packet >= LateAt && packet < LateAt + late;
        server.Step(withheld ? 0 : packet == LateAt + late ? late + 1 : 1);
        ahead << server.Ahead;
        latency << server.Latency();
    }
    QCOMPARE(server.Dry, qint64(1));
    const auto least = [](const QVector<int>& values, int second) {
        const auto from = values.begin() + second * PerSecond;
        return *std::min_element(from, from + PerSecond);
    };
    const int before = least(latency, 29);
    int strayed = 0;
    for (int second = 33; second < 60; ++second) {
        QVERIFY2(qAbs(least(ahead, second) - PumpedServer::Target) <= 80,
                 qPrintable(QString("second %1: %2").arg(second).arg(least(ahead, second))));
        strayed = qMax(strayed, qAbs(least(latency, second) - before));
    }
    qInfo("%+g ppm, %d ms late: least latency %d samples before, %d the second after, strayed %d "
          "from three seconds on",
          ppm, 20 * late, before, least(latency, 31), strayed);
    QVERIFY(strayed < 160);
}

// A correction leaves out the quietest place of a pull, judged with its
// neighbours, and waits while a pull has no quiet place at all.
void TestSampleFifo::correctionAtQuietPlace_data()
{
    QTest::addColumn<bool>("quietPlace");
    QTest::newRow("a quiet place") << true;
    QTest::newRow("loud throughout") << false;
}

void TestSampleFifo::correctionAtQuietPlace()
{
    QFETCH(bool, quietPlace);
    CSoundCard card(nullptr);
    OutputProbe stream(&card, 1, 1);
    QByteArray buffer(2 * 80, '\0');
    // Far over its target of one sample, the ring soon gets a sample left
    // out: 81 taken for a pull of 80.
    const auto sample = [quietPlace](int k) {
        if (quietPlace && k >= 39 && k <= 41)
            return qint16(k == 40 ? 1 : 55 + k);
        return qint16(1000 + k);
    };
    QVector<qint16> corrected;
    for (int pull = 0; pull < 200 && corrected.isEmpty(); ++pull) {
        for (int k = 0; k < 80; ++k)
            card.PutOutputSample(sample(k));
        const int fill = card.OutputFill();
        const qint64 got = stream.readData(buffer.data(), buffer.size()) / 2;
        if (fill - card.OutputFill() == got + 1)
            corrected = Decode(buffer.constData(), 2 * got);
    }
    QCOMPARE(!corrected.isEmpty(), quietPlace);
    QVERIFY(!corrected.contains(qint16(1)));
}

void TestSampleFifo::streamsOtherDirection()
{
    CSoundCard card(nullptr);
    InputProbe input(&card);
    OutputProbe output(&card);
    PutInput(card, 10);
    PutOutput(card, 10);
    char data[64] = {};
    QCOMPARE(input.readData(data, sizeof data), qint64(0));
    QCOMPARE(output.writeData(data, sizeof data), qint64(0));
    QCOMPARE(DrainInput(card).size(), 10);
    QCOMPARE(DrainOutput(output), 10);
}

// The sound input's side writes, the dispatch thread's side takes.
void TestSampleFifo::stressInputRing()
{
    CSoundCard card(nullptr);
    std::atomic<qint64> taken{0};
    std::thread producer([&] {
        for (qint64 i = 0; i < StressSamples; ++i) {
            while (i - taken.load(std::memory_order_acquire) >= MaxAhead)
                std::this_thread::yield();
            card.PutInputSample(Sample(i));
        }
    });
    qint64 next = 0;
    qint64 wrong = 0;
    while (next < StressSamples) {
        bool becameEmpty;
        const qint16 s = card.GetInputSample(&becameEmpty);
        if (s == 0) {
            wrong += becameEmpty ? 0 : 1;
            std::this_thread::yield();
            continue;
        }
        wrong += s == Sample(next) ? 0 : 1;
        taken.store(++next, std::memory_order_release);
    }
    producer.join();
    QCOMPARE(wrong, qint64(0));
    bool becameEmpty = false;
    QCOMPARE(card.GetInputSample(&becameEmpty), qint16(0));
    QVERIFY(becameEmpty);
}

// The dispatch thread puts packets of 160, the sound output reads blocks
// of many sizes.
void TestSampleFifo::stressOutputRing()
{
    CSoundCard card(nullptr);
    // A target above what the writer runs ahead: no backlog to drop.
    OutputProbe stream(&card, 1, MaxAhead);
    std::atomic<qint64> taken{0};
    std::thread producer([&] {
        for (qint64 i = 0; i < StressSamples; i += 160) {
            while (i + 160 - taken.load(std::memory_order_acquire) >= MaxAhead)
                std::this_thread::yield();
            for (qint64 k = i; k < i + 160; ++k)
                card.PutOutputSample(Sample(k));
        }
    });
    // The fill control may play a sample twice or leave one out, never more.
    const int sizes[] = {2, 7, 320, 1000, 16384};
    QByteArray buffer(16384, '\0');
    qint64 next = 0;
    qint64 wrong = 0;
    for (int call = 0; next < StressSamples; ++call) {
        const qint64 got = stream.readData(buffer.data(), sizes[call % 5]);
        if (got == 0)
            std::this_thread::yield();
        for (const qint16 s : Decode(buffer.constData(), got)) {
            if (s == Sample(next))
                ++next;
            else if (s == Sample(next + 1))
                next += 2;
            else if (s != Sample(next - 1))
                ++wrong;
        }
        wrong += got % 2;
        taken.store(next, std::memory_order_release);
    }
    producer.join();
    QCOMPARE(wrong, qint64(0));
    QCOMPARE(next, StressSamples);
    QVERIFY(card.OutputEmpty());
}

// Transmissions that start while the capture keeps writing: the reader only
// ever moves forwards to samples that have been written, never back to a
// sample one ring old.
void TestSampleFifo::stressSkipStaleInput()
{
    CSoundCard card(nullptr);
    std::atomic<qint64> taken{0};
    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (qint64 i = 0; !done.load(std::memory_order_relaxed); ++i) {
            while (i - taken.load(std::memory_order_acquire) >= MaxAhead &&
                   !done.load(std::memory_order_relaxed))
                std::this_thread::yield();
            card.PutInputSample(Sample(i));
        }
    });
    qint64 next = 0;
    qint64 wrong = 0;
    int packets = 0;
    while (next < StressSamples) {
        // A transmission of 50 packets of 160 samples.
        const bool start = packets++ % 50 == 0;
        if (start)
            card.SkipStaleInput();
        for (int k = 0; k < 160;) {
            bool becameEmpty;
            const qint16 s = card.GetInputSample(&becameEmpty);
            if (s == 0) {
                std::this_thread::yield();
                continue;
            }
            const qint64 step = StepsTo(next, s);
            wrong += step == 0 || (start && k == 0 && step < MaxAhead) ? 0 : 1;
            next += step + 1;
            taken.store(next, std::memory_order_release);
            ++k;
        }
    }
    done.store(true, std::memory_order_relaxed);
    producer.join();
    QCOMPARE(wrong, qint64(0));
    QVERIFY(packets > 1000);
}

QTEST_GUILESS_MAIN(TestSampleFifo)
#include "tst_samplefifo.moc"

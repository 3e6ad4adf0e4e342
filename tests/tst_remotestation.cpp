#include "DebugCapture.h"
#include "protocol/KorvelProtocol.h"
#include "remote/CMorseIdent.h"
#include "remote/CRemoteHandler.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <thread>

namespace {

using Samples = QVector<qint16>;

constexpr int P = KorvelProtocol::PacketSamples;
constexpr quint8 Idle = 1, Receiving = 2, Transmitting = 3;
constexpr int ArrivedBase = 100000;

qint16 Sample(int index)
{
    return qint16(quint16((quint32(index) * 2654435761u) >> 16));
}

RemoteSettings WithIdent(qint64 intervalPackets)
{
    RemoteSettings settings;
    settings.IdentIntervalPackets = intervalPackets;
    settings.Ident = CMorseIdent::Render("DL1ABC", 20, 800);
    return settings;
}

} // namespace

// The operator's limits on Remote operation, counted in device packets:
// parrot length, repeat delay, identification and the DTMF PIN.
class TestRemoteStation : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void parrotLength_data();
    void parrotLength();
    void repeatDelay_data();
    void repeatDelay();
    void receptionDuringDelay();
    void identAfterInterval();
    void identWaitsForReception();
    void identOnlyAfterTransmitting_data();
    void identOnlyAfterTransmitting();
    void identIsNoPrompt();
    void identAfterBridge();
    void pin_data();
    void pin();
    void pinRevealsNothing();
    void endTransmission();
    void missingPrompts_data();
    void missingPrompts();
    void settingsFromAnotherThread();

private:
    PacketAction Feed(quint8 state);
    // Feed, and again once a file asked for is loaded: the first packet
    // that can carry it.
    PacketAction FeedLoaded(quint8 state);
    void Receive(int packets);
    // The device's side of one answer: the first packet in Idle, then
    // transmitting until the playback is over, then the 10 unanswered
    // packets before it goes back to receive. Returns the packets sent.
    int Answer();
    // Idle packets until one is sent back or `limit` have passed; returns how
    // many were not.
    int IdleUntilSent(int limit);
    // A reception of 20 packets with `keys` keyed in its middle, and the
    // answer to it: "parrot" when it is sent back as it was.
    QString Over(const QString& keys);

    std::unique_ptr<QTemporaryDir> Dir;
    // The handler's message folder.
    QString Folder;
    std::unique_ptr<CRemoteHandler> Handler;
    qint16 Packet[P];
    int Next = 0;
    Samples Sent;
};

void TestRemoteStation::init()
{
    Dir = std::make_unique<QTemporaryDir>();
    QVERIFY(Dir->isValid());
    Handler = std::make_unique<CRemoteHandler>();
    Folder = Dir->path() + QLatin1Char('/');
    Handler->SetMessageFolders(Folder, QString());
    Handler->SetRemote(true);
    Next = 0;
    Sent.clear();
}

void TestRemoteStation::cleanup()
{
    Handler.reset();
    Dir.reset();
}

PacketAction TestRemoteStation::Feed(quint8 state)
{
    for (int k = 0; k < P; ++k)
        Packet[k] = Sample(Next++);
    const PacketAction result = Handler->ProcessAudio(Packet, state);
    if (result == PacketAction::Send)
        Sent += Samples(Packet, Packet + P);
    return result;
}

PacketAction TestRemoteStation::FeedLoaded(quint8 state)
{
    PacketAction result = Feed(state);
    while (Handler->State().Phase == RemotePhase::Loading) {
        Handler->WaitFilesIdle();
        result = Feed(state);
    }
    return result;
}

void TestRemoteStation::Receive(int packets)
{
    for (int p = 0; p < packets; ++p)
        QCOMPARE(Feed(Receiving), PacketAction::Silence);
}

int TestRemoteStation::Answer()
{
    int sent = Feed(Idle) == PacketAction::Send ? 1 : 0;
    while (Handler->State().PlaybackSetUp)
        sent += Feed(Transmitting) == PacketAction::Send ? 1 : 0;
    for (int p = 0; p < 10; ++p)
        Feed(Transmitting);
    return sent;
}

int TestRemoteStation::IdleUntilSent(int limit)
{
    for (int p = 0; p < limit; ++p) {
        if (Feed(Idle) == PacketAction::Send)
            return p;
    }
    return limit;
}

void TestRemoteStation::parrotLength_data()
{
    QTest::addColumn<int>("maxSeconds");
    QTest::addColumn<int>("receivedPackets");
    QTest::addColumn<int>("sentPackets");

    QTest::newRow("10 s heard, 4 s allowed") << 4 << 500 << 200;
    QTest::newRow("3 s heard, 4 s allowed") << 4 << 150 << 150;
    QTest::newRow("exactly the limit") << 4 << 200 << 200;
    QTest::newRow("1 s allowed") << 1 << 51 << 50;
}

// The first maxSeconds of a reception come back; the rest is dropped.
void TestRemoteStation::parrotLength()
{
    QFETCH(int, maxSeconds);
    QFETCH(int, receivedPackets);
    QFETCH(int, sentPackets);
    RemoteSettings settings;
    settings.ParrotMaxSamples = maxSeconds * 8000;
    Handler->Configure(settings);
    Receive(receivedPackets);
    QCOMPARE(Answer(), sentPackets);
    Samples expected;
    for (int n = 0; n < sentPackets * P; ++n)
        expected << Sample(n);
    QCOMPARE(Sent, expected);
}

void TestRemoteStation::repeatDelay_data()
{
    QTest::addColumn<int>("delayPackets");
    QTest::newRow("none") << 0;
    QTest::newRow("one packet") << 1;
    QTest::newRow("1 s") << 50;
}

// The answer waits the delay on an idle channel, then the whole recording
// goes back.
void TestRemoteStation::repeatDelay()
{
    QFETCH(int, delayPackets);
    RemoteSettings settings;
    settings.RepeatDelayPackets = delayPackets;
    Handler->Configure(settings);
    Receive(20);
    QCOMPARE(IdleUntilSent(1000), delayPackets);
    while (Handler->State().PlaybackSetUp)
        Feed(Transmitting);
    QCOMPARE(Sent.size(), 20 * P);
    QCOMPARE(Sent.first(), Sample(0));
    QCOMPARE(Sent.last(), Sample(20 * P - 1));
}

// A new reception inside the delay replaces the one waiting, and the delay
// starts again when it ends.
void TestRemoteStation::receptionDuringDelay()
{
    RemoteSettings settings;
    settings.RepeatDelayPackets = 50;
    Handler->Configure(settings);
    Receive(20);
    QCOMPARE(IdleUntilSent(30), 30);
    const int second = Next;
    Receive(10);
    QCOMPARE(IdleUntilSent(1000), 50);
    while (Handler->State().PlaybackSetUp)
        Feed(Transmitting);
    QCOMPARE(Sent.size(), 10 * P);
    QCOMPARE(Sent.first(), Sample(second));
}

// Interval 100 packets from Remote starting: a 10-packet reception and its
// answer (packets 1 to 30) leave the identification due at packet 100, the
// channel having been idle for the second it waits.
void TestRemoteStation::identAfterInterval()
{
    const RemoteSettings settings = WithIdent(100);
    const std::vector<qint16> morse = settings.Ident;
    Handler->Configure(settings);
    Receive(10);
    QCOMPARE(Answer(), 10);
    QCOMPARE(Next / P, 30);
    Sent.clear();
    QCOMPARE(IdleUntilSent(1000), 100 - 30 - 1);
    QVERIFY((Handler->State().Phase == RemotePhase::Identifying));
    while (Handler->State().PlaybackSetUp)
        Feed(Transmitting);
    const int packets = int(morse.size() + P - 1) / P;
    QCOMPARE(Sent.size(), packets * P);
    QVERIFY(std::equal(morse.begin(), morse.end(), Sent.begin()));
    // Identified, and nothing sent since: no further identification.
    QCOMPARE(IdleUntilSent(1000), 1000);
}

// The interval ends during a reception: the parrot answers first, and the
// identification follows after a second of idle channel.
void TestRemoteStation::identWaitsForReception()
{
    Handler->Configure(WithIdent(100));
    Receive(10);
    QCOMPARE(Answer(), 10);
    QCOMPARE(IdleUntilSent(40), 40);
    Receive(60);
    QVERIFY(Next / P > 100);
    QCOMPARE(Answer(), 60);
    QVERIFY(!(Handler->State().Phase == RemotePhase::Identifying));
    const int quiet = IdleUntilSent(1000);
    QCOMPARE(quiet, CRemoteHandler::IdentQuietPackets - 1);
    QVERIFY((Handler->State().Phase == RemotePhase::Identifying));
    // The device hears nothing while it identifies; what it reports then
    // does not cut the identification short.
    int packets = 1;
    while (Handler->State().PlaybackSetUp)
        packets += Feed(Transmitting) == PacketAction::Send ? 1 : 0;
    QCOMPARE(packets, int(WithIdent(1).Ident.size() + P - 1) / P);
}

void TestRemoteStation::identOnlyAfterTransmitting_data()
{
    QTest::addColumn<bool>("transmitted");
    QTest::addColumn<bool>("callsign");
    QTest::addColumn<bool>("on");

    QTest::newRow("never transmitted") << false << true << true;
    QTest::newRow("no callsign") << true << false << true;
    QTest::newRow("Remote off") << true << true << false;
}

void TestRemoteStation::identOnlyAfterTransmitting()
{
    QFETCH(bool, transmitted);
    QFETCH(bool, callsign);
    QFETCH(bool, on);
    RemoteSettings settings = WithIdent(10);
    if (!callsign)
        settings.Ident.clear();
    Handler->Configure(settings);
    if (transmitted) {
        Receive(10);
        QCOMPARE(Answer(), 10);
    }
    Handler->SetRemote(on);
    Sent.clear();
    QCOMPARE(IdleUntilSent(1000), 1000);
    QVERIFY(Sent.isEmpty());
}

// Outside Remote, what the audio bridge sent is identified after as Remote's
// answers are: once the interval has passed, on an idle channel.
void TestRemoteStation::identAfterBridge()
{
    Handler->SetRemote(false);
    const RemoteSettings settings = WithIdent(100);
    Handler->Configure(settings);
    for (int p = 0; p < 20; ++p) {
        QCOMPARE(Feed(Transmitting), PacketAction::Silence);
        if (p < 10)
            Handler->OthersTransmitted();
    }
    QCOMPARE(IdleUntilSent(1000), 100 - 20 - 1);
    QVERIFY(Handler->State().Phase == RemotePhase::Identifying);
    while (Handler->State().PlaybackSetUp)
        Feed(Transmitting);
    QVERIFY(std::equal(settings.Ident.begin(), settings.Ident.end(), Sent.begin()));
    QCOMPARE(IdleUntilSent(1000), 1000);
}

// A prompt that was never heard on the air waits for the next reception;
// an identification in between does not count as that prompt.
void TestRemoteStation::identIsNoPrompt()
{
    QFile prompt(Folder + "p1.bin");
    QVERIFY(prompt.open(QIODevice::WriteOnly));
    prompt.write(QByteArray(16000, '\x11'));
    prompt.close();
    Handler->Configure(WithIdent(10));
    Receive(2);
    Handler->ProcessDtmf('*');
    Handler->ProcessDtmf('4');
    Receive(2);
    // Played while the device never reported transmitting.
    QCOMPARE(FeedLoaded(Idle), PacketAction::Send);
    while (Handler->State().PlaybackSetUp)
        Feed(Idle);
    QVERIFY(Handler->State().PromptThenSave);
    QVERIFY(IdleUntilSent(1000) < 1000);
    QVERIFY((Handler->State().Phase == RemotePhase::Identifying));
    while (Handler->State().PlaybackSetUp)
        Feed(Transmitting);
    QVERIFY(Handler->State().PromptThenSave);
    QVERIFY(!Handler->State().SaveRecording);
}

void TestRemoteStation::pin_data()
{
    QTest::addColumn<QString>("pin");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<char>("recorded");
    QTest::addColumn<char>("played");
    QTest::addColumn<int>("pending");
    QTest::addColumn<int>("wrong");

    QTest::newRow("no PIN: star and digit") << "" << false << "*5" << '5' << '\0' << 0 << 0;
    QTest::newRow("right PIN") << "1234" << false << "*12345" << '5' << '\0' << 0 << 0;
    QTest::newRow("PIN, digit still to come")
        << "1234" << false << "*1234" << '\0' << '\0' << 5 << 0;
    QTest::newRow("PIN cut short: not judged") << "1234" << false << "*5" << '\0' << '\0' << 2 << 0;
    QTest::newRow("wrong last PIN digit") << "1234" << false << "*12355" << '\0' << '\0' << 0 << 1;
    QTest::newRow("wrong first PIN digit") << "1234" << false << "*92345" << '\0' << '\0' << 0 << 1;
    QTest::newRow("a digit after a wrong PIN plays nothing")
        << "1234" << false << "*1243577" << '\0' << '\0' << 0 << 1;
    QTest::newRow("hash inside the PIN") << "1234" << false << "*12#45" << '\0' << '\0' << 0 << 1;
    QTest::newRow("right PIN, then a hash") << "99" << false << "*99#" << '\0' << '\0' << 0 << 1;
    QTest::newRow("playing needs no PIN") << "1234" << false << "8" << '\0' << '8' << 0 << 0;
    QTest::newRow("one command an over")
        << "4271" << false << "*00005*11115*42715" << '\0' << '\0' << 0 << 1;
    QTest::newRow("refused PIN: recording locked") << "" << true << "*5" << '\0' << '\0' << 0 << 1;
}

// A command is judged only once the PIN's length and the digit are in.
void TestRemoteStation::pin()
{
    QFETCH(QString, pin);
    QFETCH(bool, refused);
    QFETCH(QString, keys);
    QFETCH(char, recorded);
    QFETCH(char, played);
    QFETCH(int, pending);
    QFETCH(int, wrong);
    RemoteSettings settings;
    settings.Pin = pin;
    settings.PinRefused = refused;
    Handler->Configure(settings);
    DebugCapture debug;
    for (const QChar key : keys)
        Handler->ProcessDtmf(key.toLatin1());

    QCOMPARE(Handler->State().StarPending, pending);
    QCOMPARE(Handler->State().PromptThenSave, recorded != 0);
    QCOMPARE(Handler->State().PlayMessage, played != 0);
    const char digit = recorded != 0 ? recorded : played;
    if (digit != 0)
        QCOMPARE(Handler->State().MessageFile, Folder + digit + ".bin");
    QCOMPARE(debug.Count("DTMF PIN wrong "), wrong);
}

QString TestRemoteStation::Over(const QString& keys)
{
    const int first = Next;
    Receive(10);
    for (const QChar key : keys)
        Handler->ProcessDtmf(key.toLatin1());
    Receive(10);
    const int sentBefore = Sent.size();
    FeedLoaded(Idle);
    while (Handler->State().PlaybackSetUp)
        Feed(Transmitting);
    for (int p = 0; p < 10; ++p)
        Feed(Transmitting);
    const Samples answer = Sent.mid(sentBefore);
    Samples parrot;
    for (int n = first; n < first + 20 * P; ++n)
        parrot << Sample(n);
    return answer == parrot ? "parrot" : QString("%1 other samples").arg(answer.size());
}

// The attack that read a PIN digit by digit: every try at the first digit
// gets the parrot, the right first digit included; after three wrong PINs
// recording is locked (the right PIN too gets the parrot) for ten minutes
// of the packet clock.
void TestRemoteStation::pinRevealsNothing()
{
    QFile prompt(Folder + "p1.bin");
    QVERIFY(prompt.open(QIODevice::WriteOnly));
    prompt.write(QByteArray(16000, '\x11'));
    prompt.close();
    RemoteSettings settings;
    settings.Pin = "4271";
    Handler->Configure(settings);
    DebugCapture debug;
    for (char digit = '0'; digit <= '9'; ++digit) {
        QCOMPARE(Over(QString("*") + digit), QString("parrot"));
        QCOMPARE(Over(QString("*") + digit + "0005"), QString("parrot"));
    }
    const QString locked = QString("DTMF PIN wrong  %1  times: recording locked for  %2  minutes ")
                               .arg(CRemoteHandler::MaxWrongPins)
                               .arg(CRemoteHandler::PinLockMinutes);
    QCOMPARE(debug.Count("DTMF PIN wrong "), CRemoteHandler::MaxWrongPins);
    QCOMPARE(debug.Count(locked), 1);
    QCOMPARE(Over("*42715"), QString("parrot"));
    QVERIFY(!Handler->State().SaveRecording);
    QVERIFY(Handler->State().PinLocked);

    for (int p = 0; p < CRemoteHandler::PinLockPackets; ++p)
        Feed(Idle);
    QCOMPARE(debug.Count("DTMF recording unlocked "), 1);
    QVERIFY(!Handler->State().PinLocked);
    QCOMPARE(Over("*42715"), QString("8000 other samples"));
    QVERIFY(Handler->State().SaveRecording);
}

// The time-out ends a playback as the end of its samples in transmit does:
// a prompt then counts as heard.
void TestRemoteStation::endTransmission()
{
    QFile prompt(Folder + "p1.bin");
    QVERIFY(prompt.open(QIODevice::WriteOnly));
    prompt.write(QByteArray(160000, '\x22'));
    prompt.close();
    Receive(2);
    Handler->ProcessDtmf('*');
    Handler->ProcessDtmf('3');
    Receive(2);
    QCOMPARE(FeedLoaded(Idle), PacketAction::Send);
    QCOMPARE(Feed(Transmitting), PacketAction::Send);
    Handler->EndTransmission();
    QVERIFY(!Handler->State().PlaybackSetUp);
    QVERIFY(Handler->State().SaveRecording);
    QVERIFY(!Handler->State().PromptThenSave);
    QCOMPARE(Feed(Transmitting), PacketAction::Play);
}

void TestRemoteStation::missingPrompts_data()
{
    QTest::addColumn<int>("p1Bytes");
    QTest::addColumn<int>("p2Bytes");
    QTest::addColumn<QStringList>("missing");
    QTest::addColumn<QStringList>("unusable");

    const QString noSound = "p1.wav: not a sound file libsndfile reads";
    QTest::newRow("both there") << 8000 << 16000 << QStringList() << QStringList();
    QTest::newRow("p1 missing") << -1 << 8000 << QStringList{"p1.bin"} << QStringList();
    QTest::newRow("p2 missing") << 8000 << -1 << QStringList{"p2.bin"} << QStringList();
    QTest::newRow("both missing") << -1 << -1 << QStringList{"p1.bin", "p2.bin"} << QStringList();
    QTest::newRow("p2 too short to play")
        << 8000 << 7999 << QStringList() << QStringList{"p2.bin: not between 0.5 and 250 seconds"};
    QTest::newRow("p1 a WAV that is none") << -2 << 8000 << QStringList() << QStringList{noSound};
}

// A prompt is judged when Remote starts, a WAV one by its header.
void TestRemoteStation::missingPrompts()
{
    QFETCH(int, p1Bytes);
    QFETCH(int, p2Bytes);
    QFETCH(QStringList, missing);
    QFETCH(QStringList, unusable);
    const QPair<QString, int> files[] = {{"p1", p1Bytes}, {"p2", p2Bytes}};
    for (const auto& file : files) {
        if (file.second == -1)
            continue;
        // -2: a WAV file instead of the raw one.
        QFile out(Folder + file.first + (file.second == -2 ? ".wav" : ".bin"));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(QByteArray(file.second == -2 ? 8000 : file.second, '\x01'));
    }
    QCOMPARE(Handler->MissingPrompts(), missing);
    QCOMPARE(Handler->UnusablePrompts(), unusable);
}

// Settings handed over while packets are handled, freed on the thread that
// hands them over; the last set handed over is the one in force.
void TestRemoteStation::settingsFromAnotherThread()
{
    std::atomic<bool> done{false};
    std::thread gui([this, &done] {
        for (int round = 1; round <= 300; ++round) {
            RemoteSettings settings;
            settings.ParrotMaxSamples = (round % 5 + 1) * P;
            settings.RepeatDelayPackets = round % 5;
            settings.Ident = WithIdent(1).Ident;
            Handler->Configure(settings);
            std::this_thread::yield();
        }
        done = true;
    });
    int rounds = 0;
    while (!done || rounds < 10) {
        Receive(6);
        const int delay = IdleUntilSent(100);
        int packets = 1;
        while (Handler->State().PlaybackSetUp)
            packets += Feed(Transmitting) == PacketAction::Send ? 1 : 0;
        for (int p = 0; p < 10; ++p)
            Feed(Transmitting);
        QVERIFY2(delay <= 4 && packets >= 1 && packets <= 6,
                 qPrintable(QString("%1 packets after %2").arg(packets).arg(delay)));
        ++rounds;
    }
    gui.join();
    RemoteSettings last;
    last.ParrotMaxSamples = 2 * P;
    last.RepeatDelayPackets = 3;
    Handler->Configure(last);
    Receive(6);
    QCOMPARE(IdleUntilSent(100), 3);
    int packets = 1;
    while (Handler->State().PlaybackSetUp)
        packets += Feed(Transmitting) == PacketAction::Send ? 1 : 0;
    QCOMPARE(packets, 2);
}

QTEST_GUILESS_MAIN(TestRemoteStation)
#include "tst_remotestation.moc"

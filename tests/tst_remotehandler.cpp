/*
 * Drives CRemoteHandler packet by packet, as a device would, and compares what it sends back,
 * stores and logs with sample series whose values tell their source. Receive() feeds a reception;
 * PlayOut() ends it with an idle packet and collects the answer. RequestRecording() joins the two
 * with '*' and a digit, to reach the point where the next reception may be stored. Voice files are
 * read and written beside the packet calls, so the helpers wait for them before they go on from a
 * load or look at a file.
 */
#include "DebugCapture.h"
#include "ScratchNodes.h"
#include "protocol/KorvelProtocol.h"
#include "remote/CRemoteHandler.h"
#include "remote/CVoiceFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <memory>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Samples = QVector<qint16>;

// The rows of savedLength_data() give the size: 50 packets are 8,000 samples, so one holds 160.
constexpr int P = KorvelProtocol::PacketSamples;
constexpr quint8 Off = 0, Idle = 1, Receiving = 2, Transmitting = 3;

// Starting indexes of the sample series that make up each source, far apart
// so that a sample from the wrong source, place or packet shows.
constexpr int ArrivedBase = 100000000;
constexpr int MessageBase = 200000000;
constexpr int OldBase = 300000000;
constexpr int PromptBase = 400000000;
constexpr int FallbackBase = 500000000;
constexpr int CallerBase = 600000000;

// Multiplies the index by a large odd constant and keeps the upper 16 bits of the 32-bit product,
// so that neighbouring indexes give unlike values: 0 gives 0, and 1 gives 40,503, which a qint16
// holds as -25,033. The index is made unsigned first because the product wraps round, which is
// undefined for a signed int.
qint16 Sample(int index)
{
    return qint16(quint16((quint32(index) * 2654435761u) >> 16));
}

Samples Series(int first, int count)
{
    Samples out(count);
    for (int i = 0; i < count; ++i)
        out[i] = Sample(first + i);
    return out;
}

// Two bytes a sample in the machine's own byte order, the form in which the tests write and expect
// the .bin files.
QByteArray Bytes(const Samples& samples)
{
    return QByteArray(reinterpret_cast<const char*>(samples.constData()), 2 * samples.size());
}

// What a playback sends: the samples of the source, the last packet filled
// up with the samples that arrived in it.
Samples WithArrivedTail(Samples played)
{
    // For 4,500 samples the last packet is number 28, which begins at 4,480 and holds 20 of them;
    // 140 arrived samples, from ArrivedBase + 4,500 on, fill it up to 4,640. The places fit
    // because PlayOut() feeds packet n from ArrivedBase + n * P.
    const int last = (played.size() - 1) / P;
    // A remainder of 0 means that the last packet is full: 4,000 samples make exactly 25 packets,
    // and nothing is added.
    for (int k = played.size() % P; k != 0 && k < P; ++k)
        played << Sample(ArrivedBase + last * P + k);
    return played;
}

// Sets the size beyond which file writes fail; returns the previous size.
rlim_t LimitFileSize(rlim_t bytes)
{
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    const rlim_t previous = limit.rlim_cur;
    // Just the soft limit moves. The hard limit stays, so that an unprivileged process can raise
    // the soft one back to the returned value.
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
    return previous;
}

// What PlayOut() collected: Sent holds P samples for each packet counted in Packets. AllSent
// starts true and turns false at the first result that is not the expected one, which is Silence
// while a file loads and Send otherwise.
struct Played
{
    Samples Sent;
    int Packets = 0;
    bool AllSent = true;
};

} // namespace

// addColumn() and QFETCH pass values through QMetaType, which has to know the type of the result
// column in results_data().
Q_DECLARE_METATYPE(PacketAction)

class TestRemoteHandler : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void parrot_data();
    void parrot();
    void phases_data();
    void phases();
    void results_data();
    void results();
    void resets_data();
    void resets();
    void digitMessage_data();
    void digitMessage();
    void otherFolder_data();
    void otherFolder();
    void saveBesideOtherFolder();
    void promptThenSave_data();
    void promptThenSave();
    void savedLength_data();
    void savedLength();
    void fileSizes_data();
    void fileSizes();
    void fullRecording();
    void dtmf_data();
    void dtmf();
    void dtmfCancelsSave_data();
    void dtmfCancelsSave();
    void starWaitsWhileRemoteOff();
    void saveKeepsOldMessage_data();
    void saveKeepsOldMessage();
    void recordingStartsAtZero_data();
    void recordingStartsAtZero();
    void oddSequenceStaysInBuffer();
    void nodesAreNotVoiceFiles_data();
    void nodesAreNotVoiceFiles();
    void savesRefusedOnNodes_data();
    void savesRefusedOnNodes();
    void saveThroughLink();

private:
    PacketAction Feed(quint8 state, int first);
    // True if the handler answered each packet with Silence, as it should while it records.
    bool Receive(int packets, int first);
    Played PlayOut(quint8 state);
    Played RequestRecording(char digit, quint8 promptState);
    QString Path(const QString& name) const { return Folder + name; }
    bool Recording() const { return Handler->State().Phase == RemotePhase::Recording; }
    bool Loading() const { return Handler->State().Phase == RemotePhase::Loading; }
    void Write(const QString& name, const QByteArray& bytes);
    QByteArray Read(const QString& name) const;
    QStringList Files() const;

    std::unique_ptr<QTemporaryDir> Dir;
    // The handler's message folder.
    QString Folder;
    std::unique_ptr<CRemoteHandler> Handler;
    std::unique_ptr<DebugCapture> Capture;
    // Goes both ways: Feed() fills it with what arrived, and ProcessAudio() leaves in it what is
    // to be sent.
    qint16 Packet[P];
};

void TestRemoteHandler::init()
{
    Dir = std::make_unique<QTemporaryDir>();
    QVERIFY(Dir->isValid());
    Handler = std::make_unique<CRemoteHandler>();
    // The handler's file names are compared with Path(), which appends the name directly, so the
    // folder carries its own slash.
    Folder = Dir->path() + QLatin1Char('/');
    Handler->SetMessageFolders(Folder, QString());
    // Capturing begins after the set-up, so that dtmf() can compare the whole log with the lines
    // of its own characters.
    Capture = std::make_unique<DebugCapture>();
}

void TestRemoteHandler::cleanup()
{
    // Taken down in the reverse order of init(), so that the handler is gone before the folder
    // with its files is removed.
    Capture.reset();
    Handler.reset();
    Dir.reset();
}

// One packet carrying the series from `first`; returns ProcessAudio's result.
PacketAction TestRemoteHandler::Feed(quint8 state, int first)
{
    // Filled anew for each packet, since the call before may have put its answer in the buffer.
    for (int k = 0; k < P; ++k)
        Packet[k] = Sample(first + k);
    return Handler->ProcessAudio(Packet, state);
}

// A reception in Remote mode: consecutive packets of the series from `first`.
bool TestRemoteHandler::Receive(int packets, int first)
{
    bool silent = true;
    // Feed() stands before the && so that it runs for each packet. The other way round, the first
    // result that is not Silence would stop the feeding and shorten the reception.
    for (int p = 0; p < packets; ++p)
        silent = Feed(Receiving, first + p * P) == PacketAction::Silence && silent;
    return silent;
}

// The end of a reception (a packet in Idle), then packets in `state` until
// the playback is over; collects what was sent. While a file is being read
// nothing goes out; the packets of that wait are not counted.
Played TestRemoteHandler::PlayOut(quint8 state)
{
    Played out;
    // The first packet is idle, which ends the reception; the caller's state applies from the next
    // counted packet on. That state decides how the playback ends: in Idle the recording is
    // forgotten, in Transmitting its length stays, and a prompt that was sent arms the save.
    quint8 now = Idle;
    for (;;) {
        const PacketAction result = Feed(now, ArrivedBase + out.Packets * P);
        // The load is waited for and the same packet is then fed again, with now unchanged, so the
        // wait moves neither the arrived series nor the count. The handler takes up the result of
        // the load on that next packet.
        if (Loading()) {
            out.AllSent = result == PacketAction::Silence && out.AllSent;
            Handler->WaitFilesIdle();
            continue;
        }
        out.AllSent = result == PacketAction::Send && out.AllSent;
        out.Sent.append(Samples(Packet, Packet + P));
        ++out.Packets;
        now = state;
        // The count ends the loop should the playback not end by itself: the longest recording,
        // 2,000,000 samples, makes 12,500 packets, so the loop gives up after one more.
        if (!Handler->State().PlaybackSetUp || out.Packets > CRemoteHandler::MaxSamples / P)
            return out;
    }
}

// '*' and a digit heard during a reception, then the prompt played out.
Played TestRemoteHandler::RequestRecording(char digit, quint8 promptState)
{
    // 4,000 samples are 8,000 bytes, the shortest file that is accepted, and exactly 25 packets,
    // so the prompt goes out without a tail of arrived samples.
    Write("p1.bin", Bytes(Series(PromptBase, 4000)));
    bool unheard = Receive(5, 0);
    // Both characters fall inside one reception of ten packets, whose end then brings the prompt
    // instead of the recording. With Transmitting as promptState the next reception is to be
    // stored; with Idle the prompt stays asked for.
    Handler->ProcessDtmf('*');
    Handler->ProcessDtmf(digit);
    unheard = Receive(5, 5 * P) && unheard;
    Played prompt = PlayOut(promptState);
    prompt.AllSent = prompt.AllSent && unheard;
    return prompt;
}

void TestRemoteHandler::Write(const QString& name, const QByteArray& bytes)
{
    QFile file(Path(name));
    // A failed check ends this helper and marks the test as failed, but the test function that
    // called it goes on.
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

QByteArray TestRemoteHandler::Read(const QString& name) const
{
    // A save may still be under way on the worker, and without the wait the old content could be
    // read. A file that cannot be opened reads as empty.
    Handler->WaitFilesIdle();
    QFile file(Path(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList TestRemoteHandler::Files() const
{
    Handler->WaitFilesIdle();
    // Hidden names are listed too, so a temporary file left by a save would show. Subfolders such
    // as scratch are not looked into.
    return QDir(Dir->path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

void TestRemoteHandler::parrot_data()
{
    QTest::addColumn<int>("packets");
    QTest::addColumn<quint8>("playState");
    QTest::addColumn<int>("lengthAfter");
    QTest::newRow("1 packet, device idle") << 1 << Idle << 0;
    QTest::newRow("2 packets, device transmitting") << 2 << Transmitting << 2 * P;
    QTest::newRow("1000 packets, device idle") << 1000 << Idle << 0;
    QTest::newRow("1000 packets, device transmitting") << 1000 << Transmitting << 1000 * P;
}

// Every reception is recorded unheard and sent back packet for packet; the
// idle ending forgets the recording, the transmit ending keeps its length.
void TestRemoteHandler::parrot()
{
    QFETCH(int, packets);
    QFETCH(quint8, playState);
    QFETCH(int, lengthAfter);
    Handler->SetRemote(true);
    QVERIFY(Receive(packets, 0));
    QVERIFY(Recording());
    // Position counts the samples recorded so far and, during a playback, the samples already
    // sent. 1,000 packets bring it to 160,000; the end of the playback puts it back to 0.
    QCOMPARE(Handler->State().Position, packets * P);

    const Played out = PlayOut(playState);
    QVERIFY(out.AllSent);
    QCOMPARE(out.Packets, packets);
    QCOMPARE(out.Sent, Series(0, packets * P));
    QVERIFY(!Handler->State().PlaybackSetUp);
    QVERIFY(!Recording());
    QCOMPARE(Handler->State().Position, 0);
    QCOMPARE(Handler->State().Length, lengthAfter);
    // With nothing left to send, an idle packet is silenced and a transmit packet is played.
    QCOMPARE(Feed(playState, 0), playState == Idle ? PacketAction::Silence : PacketAction::Play);
}

void TestRemoteHandler::phases_data()
{
    QTest::addColumn<bool>("message");
    QTest::newRow("parrot") << false;
    QTest::newRow("a digit's message") << true;
}

// A reception is recorded; at its end the message is loaded if a digit
// asked for one, the repeat delay is waited out, the answer played; each
// change is logged.
void TestRemoteHandler::phases()
{
    QFETCH(bool, message);
    RemoteSettings settings;
    // Two packets of delay put the start of the answer on the third packet after the reception.
    // With a message, the first packet starts the load and counts towards the delay, so the phases
    // are loading, waiting, playing instead of waiting, waiting, playing.
    settings.RepeatDelayPackets = 2;
    Handler->Configure(settings);
    Write("5.bin", Bytes(Series(MessageBase, 4000)));
    Handler->SetRemote(true);
    QVERIFY(Receive(3, 0));
    QCOMPARE(Handler->State().Phase, RemotePhase::Recording);
    if (message)
        Handler->ProcessDtmf('5');
    QList<RemotePhase> seen;
    for (int p = 0; p < 3; ++p) {
        Feed(Idle, 0);
        // The file has been read by the time the phase is looked at, yet the phase stays at
        // loading until the next packet. What is seen therefore does not depend on the speed of
        // the disk.
        Handler->WaitFilesIdle();
        seen << Handler->State().Phase;
    }
    const QList<RemotePhase> expected{message ? RemotePhase::Loading : RemotePhase::Waiting,
                                      RemotePhase::Waiting, RemotePhase::Playing};
    QCOMPARE(seen, expected);
    QVERIFY(Handler->State().PlaybackSetUp);
    QVERIFY(PlayOut(Idle).AllSent);
    QCOMPARE(Handler->State().Phase, RemotePhase::Idle);
    // The log may also hold the line of the digit, so the phase lines are picked out. takeFirst()
    // removes each one as it is checked, so the last comparison also shows that no further change
    // was logged.
    QStringList changes = Capture->Lines().filter("phase ");
    QCOMPARE(changes.takeFirst(), "phase idle -> recording ");
    if (message)
        QCOMPARE(changes.takeFirst(), "phase recording -> loading ");
    QCOMPARE(changes.takeFirst(),
             message ? "phase loading -> waiting " : "phase recording -> waiting ");
    QCOMPARE(changes, QStringList({"phase waiting -> playing ", "phase playing -> idle "}));
}

void TestRemoteHandler::results_data()
{
    QTest::addColumn<bool>("on");
    QTest::addColumn<quint8>("state");
    QTest::addColumn<PacketAction>("result");
    const PacketAction silence = PacketAction::Silence;
    const PacketAction play = PacketAction::Play;
    QTest::newRow("remote off, device off") << false << Off << silence;
    QTest::newRow("remote off, idle") << false << Idle << silence;
    QTest::newRow("remote off, receiving") << false << Receiving << play;
    QTest::newRow("remote off, transmitting") << false << Transmitting << silence;
    // A state beyond the four known ones is played like a reception with Remote off. The last row
    // shows that with Remote on it is played too, and not recorded.
    QTest::newRow("remote off, unknown state") << false << quint8(4) << play;
    QTest::newRow("remote on, transmitting, nothing playing") << true << Transmitting << play;
    QTest::newRow("remote on, unknown state") << true << quint8(255) << play;
}

// Outside Remote mode nothing is recorded: ticking Remote afterwards and
// ending the reception finds nothing to play.
void TestRemoteHandler::results()
{
    QFETCH(bool, on);
    QFETCH(quint8, state);
    QFETCH(PacketAction, result);
    Handler->SetRemote(on);
    for (int p = 0; p < 10; ++p)
        QCOMPARE(Feed(state, p * P), result);
    QVERIFY(!Recording());
    QCOMPARE(Handler->State().Position, 0);

    Handler->SetRemote(true);
    QCOMPARE(Feed(Idle, 0), PacketAction::Silence);
    QVERIFY(!Handler->State().PlaybackSetUp);
}

void TestRemoteHandler::resets_data()
{
    QTest::addColumn<bool>("on");
    QTest::addColumn<quint8>("state");
    QTest::addColumn<bool>("countsReset");
    // countsReset covers StarPending, Position and Length. Off clears them whether Remote is on or
    // not, whereas an idle packet with Remote off leaves them as they are.
    QTest::newRow("device off, remote on") << true << Off << true;
    QTest::newRow("device off, remote off") << false << Off << true;
    QTest::newRow("idle, remote off") << false << Idle << false;
}

// Device off resets everything but Remote's being on and the file names;
// unticked Remote ends the phase and clears the flags only. The state is a
// playback under way, a message asked for and a command begun: the prompt
// asked for in the first over did not load, and its playback ended idle,
// so it is asked for again.
void TestRemoteHandler::resets()
{
    QFETCH(bool, on);
    QFETCH(quint8, state);
    QFETCH(bool, countsReset);
    CRemoteHandler& h = *Handler;
    h.SetRemote(true);
    Receive(5, 0);
    h.ProcessDtmf('*');
    h.ProcessDtmf('1');
    // p1.bin was not written, so the prompt cannot load and the five recorded packets are sent in
    // its place. PromptThenSave stays set and applies again to the next reception.
    PlayOut(Idle);
    Receive(60, 0);
    // Starts the second attempt to load the prompt. It fails as well, and the first of the
    // transmit packets below begins to send the 60 recorded packets.
    Feed(Idle, 0);
    h.WaitFilesIdle();
    for (int p = 0; p < 3; ++p)
        Feed(Transmitting, 0);
    // The digit sets PlayMessage and changes the message file from 1.bin to 4.bin; the '*' after
    // it leaves a command begun.
    h.ProcessDtmf('4');
    h.ProcessDtmf('*');
    QCOMPARE(h.State().Phase, RemotePhase::Playing);
    QVERIFY(h.State().PlayMessage && h.State().PromptThenSave);
    h.SetRemote(on);

    QCOMPARE(Feed(state, 0), PacketAction::Silence);
    const RemoteState now = h.State();
    QCOMPARE(now.Phase, RemotePhase::Idle);
    QVERIFY(!now.PlaybackSetUp && !now.SaveRecording && !now.PlayMessage && !now.PromptThenSave);
    // Where nothing is reset, 480 is the three packets of 160 samples already sent, and 9,600 the
    // 60 packets recorded.
    QCOMPARE(now.StarPending, countsReset ? 0 : 1);
    QCOMPARE(now.Position, countsReset ? 0 : 480);
    QCOMPARE(now.Length, countsReset ? 0 : 9600);
    QCOMPARE(now.MessageFile, Path("4.bin"));
    QCOMPARE(now.PromptFile, Path("p1.bin"));
    QCOMPARE(h.IsRemote(), on);
}

// A size of -1 means that the file is not written. A request that neither file could answer stays
// pending, since the recording went out in place of a message.
void TestRemoteHandler::digitMessage_data()
{
    QTest::addColumn<int>("digitBytes");
    QTest::addColumn<int>("fallbackBytes");
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("stillPending");
    QTest::newRow("the digit's message") << 9000 << 8000 << "message" << false;
    QTest::newRow("no message: p2.bin") << -1 << 8000 << "fallback" << false;
    QTest::newRow("message too short: p2.bin") << 7999 << 8000 << "fallback" << false;
    QTest::newRow("neither: the recording") << -1 << -1 << "recording" << true;
    QTest::newRow("p2.bin too short: the recording") << -1 << 7999 << "recording" << true;
}

// A digit heard during a reception selects what is sent when it ends.
void TestRemoteHandler::digitMessage()
{
    QFETCH(int, digitBytes);
    QFETCH(int, fallbackBytes);
    QFETCH(QString, source);
    QFETCH(bool, stillPending);
    if (digitBytes >= 0)
        Write("5.bin", Bytes(Series(MessageBase, digitBytes / 2)));
    if (fallbackBytes >= 0)
        Write("p2.bin", Bytes(Series(FallbackBase, fallbackBytes / 2)));
    Handler->SetRemote(true);
    // The digit falls in the middle of the reception and does not interrupt the recording: without
    // a usable file, all 60 packets are sent back.
    QVERIFY(Receive(30, 0));
    Handler->ProcessDtmf('5');
    QVERIFY(Receive(30, 30 * P));

    const Played out = PlayOut(Transmitting);
    QVERIFY(out.AllSent);
    if (source == "message")
        QCOMPARE(out.Sent, WithArrivedTail(Series(MessageBase, digitBytes / 2)));
    else if (source == "fallback")
        QCOMPARE(out.Sent, WithArrivedTail(Series(FallbackBase, fallbackBytes / 2)));
    else
        QCOMPARE(out.Sent, Series(0, 60 * P));
    QCOMPARE(Handler->State().PlayMessage, stillPending);
    // Looking for the fallback puts its path into PromptFile, whether or not p2.bin can then be
    // played. When the digit's own message loads, the name stays empty.
    QCOMPARE(Handler->State().PromptFile, source == "message" ? QString() : Path("p2.bin"));
}

void TestRemoteHandler::otherFolder_data()
{
    QTest::addColumn<QStringList>("mine");
    QTest::addColumn<QStringList>("other");
    QTest::addColumn<QStringList>("shipped");
    QTest::addColumn<QString>("source");
    const QStringList none;
    QTest::newRow("message only there") << none << QStringList{"5.bin"} << none << "other";
    QTest::newRow("message in both: mine")
        << QStringList{"5.bin"} << QStringList{"5.bin"} << none << "mine";
    QTest::newRow("p2.bin only there") << none << QStringList{"p2.bin"} << none << "fallback";
    QTest::newRow("neither: the recording") << none << none << none << "recording";
    QTest::newRow("p2.bin only shipped") << none << none << QStringList{"p2.bin"} << "fallback";
    // Files in the user's own folder are written with the message series whatever their name, so a
    // p2.bin from there counts as mine, and the shipped one would show as fallback.
    QTest::newRow("p2.bin mine and shipped: mine")
        << QStringList{"p2.bin"} << none << QStringList{"p2.bin"} << "mine";
    QTest::newRow("p1.bin and p2.bin shipped")
        << none << none << QStringList{"p1.bin", "p2.bin"} << "fallback";
}

// The files an installation kept beside the program still play once the
// messages live in a folder of the user's own; the prompts installed with
// the program play when neither folder has its own.
void TestRemoteHandler::otherFolder()
{
    QFETCH(QStringList, mine);
    QFETCH(QStringList, other);
    QFETCH(QStringList, shipped);
    QFETCH(QString, source);
    QTemporaryDir otherDir;
    QTemporaryDir shippedDir;
    const QString otherFolder = otherDir.path() + QLatin1Char('/');
    const QString shippedFolder = shippedDir.path() + QLatin1Char('/');
    Handler->SetMessageFolders(Folder, otherFolder, shippedFolder);
    for (const QString& name : mine)
        Write(name, Bytes(Series(MessageBase, 4500)));
    for (const auto& [folder, names] :
         {std::make_pair(otherFolder, other), std::make_pair(shippedFolder, shipped)}) {
        for (const QString& name : names) {
            // The file object ends with each turn of the loop, which closes the file and writes
            // out its content before the handler looks for it.
            QFile file(folder + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(Bytes(Series(name == "p2.bin" ? FallbackBase : OldBase, 4500)));
        }
    }
    // A prompt is missing when none of the three folders has it; the list keeps the order p1.bin,
    // p2.bin.
    QStringList missing;
    for (const QString name : {"p1.bin", "p2.bin"})
        if (!mine.contains(name) && !other.contains(name) && !shipped.contains(name))
            missing << name;
    QCOMPARE(Handler->MissingPrompts(), missing);
    Handler->SetRemote(true);
    QVERIFY(Receive(30, 0));
    Handler->ProcessDtmf('5');
    QVERIFY(Receive(30, 30 * P));

    const Played out = PlayOut(Transmitting);
    // Each file has 4,500 samples, so its last packet holds 20 of them and 140 arrived ones. The
    // recording consists of whole packets and has no such tail.
    const QHash<QString, Samples> expected{
        {"mine", WithArrivedTail(Series(MessageBase, 4500))},
        {"other", WithArrivedTail(Series(OldBase, 4500))},
        {"fallback", WithArrivedTail(Series(FallbackBase, 4500))},
        {"recording", Series(0, 60 * P)}};
    QCOMPARE(out.Sent, expected.value(source));
}

// A message recorded anew goes to the user's folder; the one beside the
// program stays as it was, and from then on the new one plays.
void TestRemoteHandler::saveBesideOtherFolder()
{
    QTemporaryDir otherDir;
    const QString otherFolder = otherDir.path() + QLatin1Char('/');
    Handler->SetMessageFolders(Folder, otherFolder);
    const QByteArray old = Bytes(Series(OldBase, 4500));
    QFile kept(otherFolder + "5.bin");
    QVERIFY(kept.open(QIODevice::WriteOnly));
    kept.write(old);
    // Closing writes out the buffered content before the handler can look for the file, and lets
    // the same object be opened again for reading below.
    kept.close();
    Handler->SetRemote(true);

    QVERIFY(RequestRecording('5', Transmitting).AllSent);
    QVERIFY(Receive(60, CallerBase));
    QVERIFY(PlayOut(Transmitting).AllSent);
    // Two files now have the same name: the caller's 9,600 samples in the user's folder, and the
    // old 4,500 in the other one.
    QCOMPARE(Read("5.bin"), Bytes(Series(CallerBase, 60 * P)));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), old);
}

void TestRemoteHandler::promptThenSave_data()
{
    QTest::addColumn<quint8>("promptState");
    QTest::addColumn<char>("cancel");
    QTest::addColumn<bool>("saved");
    // A cancel of zero means that no character is sent during the caller's message.
    QTest::newRow("prompt transmitted: message saved") << Transmitting << '\0' << true;
    QTest::newRow("prompt ended idle: prompt again") << Idle << '\0' << false;
    QTest::newRow("DTMF during the message: not saved") << Transmitting << '#' << false;
}

// '*' and a digit: the prompt is sent; once it has gone out over the air the
// caller's next transmission is stored in the digit's file and sent back.
void TestRemoteHandler::promptThenSave()
{
    QFETCH(quint8, promptState);
    QFETCH(char, cancel);
    QFETCH(bool, saved);
    const QByteArray old = Bytes(Series(OldBase, 4500));
    Write("5.bin", old);
    Handler->SetRemote(true);

    const Played prompt = RequestRecording('5', promptState);
    QVERIFY(prompt.AllSent);
    QCOMPARE(prompt.Sent, WithArrivedTail(Series(PromptBase, 4000)));
    QCOMPARE(Handler->State().MessageFile, Path("5.bin"));
    // A prompt that went out over the air turns PromptThenSave into SaveRecording; one that ended
    // idle leaves PromptThenSave set. Exactly one of the two is therefore set at this point.
    QCOMPARE(Handler->State().SaveRecording, promptState == Transmitting);
    QCOMPARE(Handler->State().PromptThenSave, promptState != Transmitting);

    QVERIFY(Receive(30, CallerBase));
    // The character comes after 30 of the 60 packets. It stops the save, yet the whole message is
    // still sent back.
    if (cancel)
        Handler->ProcessDtmf(cancel);
    QVERIFY(Receive(30, CallerBase + 30 * P));
    const Played reply = PlayOut(Transmitting);
    QVERIFY(reply.AllSent);
    // After an idle ending the caller's transmission is not what comes back: the prompt goes out a
    // second time, and this time its playback ends while transmitting.
    const Samples message = Series(CallerBase, 60 * P);
    if (promptState == Idle)
        QCOMPARE(reply.Sent, WithArrivedTail(Series(PromptBase, 4000)));
    else
        QCOMPARE(reply.Sent, message);
    QCOMPARE(Read("5.bin"), saved ? Bytes(message) : old);
    // A prompt sent again and transmitted arms the save for the reception after.
    QCOMPARE(Handler->State().SaveRecording, promptState == Idle);
    // p1.bin comes from RequestRecording(); a third name would be something a save had left
    // behind.
    QCOMPARE(Files(), QStringList({"5.bin", "p1.bin"}));
}

void TestRemoteHandler::savedLength_data()
{
    QTest::addColumn<int>("packets");
    QTest::addColumn<bool>("kept");
    QTest::newRow("49 packets (7,840 samples): erased") << 49 << false;
    QTest::newRow("50 packets (8,000 samples): kept") << 50 << true;
}

// A recording under a second empties the digit's file, after which the
// digit plays p2.bin.
void TestRemoteHandler::savedLength()
{
    QFETCH(int, packets);
    QFETCH(bool, kept);
    Write("5.bin", Bytes(Series(OldBase, 4500)));
    Write("p2.bin", Bytes(Series(FallbackBase, 4000)));
    Handler->SetRemote(true);
    QVERIFY(RequestRecording('5', Transmitting).AllSent);
    QVERIFY(Receive(packets, CallerBase));
    // The recording is sent back even when it is too short to be stored.
    QCOMPARE(PlayOut(Transmitting).Sent, Series(CallerBase, packets * P));
    const Samples message = kept ? Series(CallerBase, packets * P) : Samples();
    QCOMPARE(Read("5.bin"), Bytes(message));

    QVERIFY(Receive(5, 0));
    Handler->ProcessDtmf('5');
    const Played out = PlayOut(Transmitting);
    QVERIFY(out.AllSent);
    // The stored message fills 50 packets exactly, so it comes back without a tail.
    QCOMPARE(out.Sent, kept ? message : WithArrivedTail(Series(FallbackBase, 4000)));
}

void TestRemoteHandler::fileSizes_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("missing") << qint64(-1) << false;
    QTest::newRow("empty") << qint64(0) << false;
    QTest::newRow("7,999 bytes") << qint64(7999) << false;
    QTest::newRow("8,000 bytes") << qint64(8000) << true;
    // An odd byte at the end is ignored: 8,001 bytes hold 4,000 whole samples, and 3,999,999 bytes
    // hold 1,999,999.
    QTest::newRow("8,001 bytes") << qint64(8001) << true;
    QTest::newRow("16,100 bytes: part of a last packet") << qint64(16100) << true;
    QTest::newRow("3,999,999 bytes") << qint64(3999999) << true;
    // 2,000,000 samples of two bytes, as many as the handler can record; one byte more and the
    // file is refused.
    QTest::newRow("4,000,000 bytes: a full recording") << qint64(4000000) << true;
    QTest::newRow("4,000,001 bytes") << qint64(4000001) << false;
}

// A file plays the whole samples it holds; a refused one leaves the
// recording to play and the message pending.
void TestRemoteHandler::fileSizes()
{
    QFETCH(qint64, bytes);
    QFETCH(bool, accepted);
    const int samples = int(bytes / 2);
    // One sample more than needed is made and then cut at the byte count, which gives an odd size
    // its last half sample: for 8,001 bytes, 4,001 samples make 8,002 bytes, and one is cut off.
    if (bytes >= 0)
        Write("5.bin", Bytes(Series(MessageBase, samples + 1)).left(int(bytes)));
    Handler->SetRemote(true);
    QVERIFY(Receive(5, 0));
    Handler->ProcessDtmf('5');

    const Played out = PlayOut(Transmitting);
    QVERIFY(out.AllSent);
    QCOMPARE(Handler->State().PlayMessage, !accepted);
    if (!accepted) {
        QCOMPARE(out.Sent, Series(0, 5 * P));
        return;
    }
    QCOMPARE(Handler->State().Length, samples);
    // Rounded up to whole packets: 16,100 bytes are 8,050 samples, and (8,050 + 159) / 160 gives
    // 51 packets, the last with 50 samples of the file.
    QCOMPARE(out.Packets, (samples + P - 1) / P);
    QCOMPARE(out.Sent, WithArrivedTail(Series(MessageBase, samples)));
}

// Past 250 seconds a reception is cut, and the full recording that remains
// can be stored as a message and played from it again.
void TestRemoteHandler::fullRecording()
{
    const int max = CRemoteHandler::MaxSamples;
    Handler->SetRemote(true);
    QVERIFY(RequestRecording('7', Transmitting).AllSent);
    // 12,600 packets bring 2,016,000 samples. The buffer is full after 12,500 of them, and the
    // samples of the last 100 are dropped, though the handler still answers with Silence.
    QVERIFY(Receive(12600, 0));
    QCOMPARE(Handler->State().Position, max);

    const Played out = PlayOut(Idle);
    QVERIFY(out.AllSent);
    // The 12,500 packets stay just within the limit that PlayOut() puts on its loop.
    QCOMPARE(out.Packets, max / P);
    QCOMPARE(out.Sent, Series(0, max));
    // The save does not wait for the reply to be transmitted: this one was played to its end in
    // Idle.
    QCOMPARE(Read("7.bin"), Bytes(Series(0, max)));

    // Another reception comes in between and is recorded over the start of the buffer, so the full
    // message sent next can come from the file alone.
    QVERIFY(Receive(5, CallerBase));
    Handler->ProcessDtmf('7');
    const Played again = PlayOut(Transmitting);
    QVERIFY(again.AllSent);
    QCOMPARE(again.Sent, Series(0, max));
}

void TestRemoteHandler::dtmf_data()
{
    QTest::addColumn<QByteArray>("chars");
    QTest::addColumn<int>("star");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<bool>("playMessage");
    QTest::addColumn<bool>("promptThenSave");
    QTest::addColumn<QStringList>("lines");
    const QString none;
    QTest::newRow("0: nothing at all")
        << QByteArray(1, '\0') << 0 << none << none << false << false << QStringList();
    QTest::newRow("5") << QByteArray("5") << 0 << "5.bin" << none << true << false
                       << QStringList{"DTMF =  5 "};
    QTest::newRow("*") << QByteArray("*") << 1 << none << none << false << false
                       << QStringList{"DTMF =  * "};
    QTest::newRow("* 5") << QByteArray("*5") << 0 << "5.bin"
                         << "p1.bin" << false << true << QStringList{"DTMF =  * ", "DTMF =  5 "};
    QTest::newRow("* #") << QByteArray("*#") << 0 << none << none << false << false
                         << QStringList{"DTMF =  * ", "DTMF =  # "};
    // A second '*' does not begin a new command; like '#' it ends the pending one.
    QTest::newRow("* *") << QByteArray("**") << 0 << none << none << false << false
                         << QStringList{"DTMF =  * ", "DTMF =  * "};
    // The literal is split because \07 would be read as one octal escape, and the length is given
    // because the constructor would otherwise stop at the zero. The zero is passed over: the 7
    // after it still completes the command.
    QTest::newRow("* 0-char 7") << QByteArray("*\0"
                                              "7",
                                              3)
                                << 0 << "7.bin"
                                << "p1.bin" << false << true
                                << QStringList{"DTMF =  * ", "DTMF =  7 "};
    // The request made by the 9 stays set, but there is one MessageFile, and the command for 3
    // changes it from 9.bin to 3.bin.
    QTest::newRow("9 * 3") << QByteArray("9*3") << 0 << "3.bin"
                           << "p1.bin" << true << true
                           << QStringList{"DTMF =  9 ", "DTMF =  * ", "DTMF =  3 "};
    for (const char* ch : {"#", "A", "B", "C", "D"})
        QTest::newRow(ch) << QByteArray(ch) << 0 << none << none << false << false
                          << QStringList{QString("DTMF =  %1 ").arg(ch)};
}

// Every character but 0 is logged and cancels a pending save.
void TestRemoteHandler::dtmf()
{
    QFETCH(QByteArray, chars);
    QFETCH(int, star);
    QFETCH(QString, message);
    QFETCH(QString, prompt);
    QFETCH(bool, playMessage);
    QFETCH(bool, promptThenSave);
    QFETCH(QStringList, lines);
    // Remote was not switched on and no packet is fed, so the characters take effect by
    // themselves.
    for (char ch : chars)
        Handler->ProcessDtmf(ch);
    const RemoteState now = Handler->State();
    QCOMPARE(Capture->Lines(), lines);
    QCOMPARE(now.StarPending, star);
    // An expected name that is empty is compared as it is, since Path() would put the folder in
    // front of it.
    QCOMPARE(now.MessageFile, message.isEmpty() ? message : Path(message));
    QCOMPARE(now.PromptFile, prompt.isEmpty() ? prompt : Path(prompt));
    QCOMPARE(now.PlayMessage, playMessage);
    QCOMPARE(now.PromptThenSave, promptThenSave);
    QCOMPARE(now.Phase, RemotePhase::Idle);
    QVERIFY(!now.PlaybackSetUp);
}

void TestRemoteHandler::dtmfCancelsSave_data()
{
    QTest::addColumn<char>("ch");
    QTest::addColumn<bool>("kept");
    QTest::newRow("0: nothing at all") << '\0' << true;
    QTest::newRow("5") << '5' << false;
    QTest::newRow("*") << '*' << false;
    QTest::newRow("#") << '#' << false;
}

// Every character but 0 cancels a save that a transmitted prompt armed.
void TestRemoteHandler::dtmfCancelsSave()
{
    QFETCH(char, ch);
    QFETCH(bool, kept);
    Handler->SetRemote(true);
    QVERIFY(RequestRecording('5', Transmitting).AllSent);
    // Makes sure that there is a save to cancel; otherwise a false result below would prove
    // nothing.
    QVERIFY(Handler->State().SaveRecording);
    Handler->ProcessDtmf(ch);
    QCOMPARE(Handler->State().SaveRecording, kept);
}

// Only the device going off or the next character ends a pending '*'.
void TestRemoteHandler::starWaitsWhileRemoteOff()
{
    // Remote has not been switched on yet. The '*' is remembered all the same, idle packets do not
    // clear it, and the digit that comes after Remote is on completes the command.
    Handler->ProcessDtmf('*');
    for (int p = 0; p < 3; ++p)
        QCOMPARE(Feed(Idle, 0), PacketAction::Silence);
    QCOMPARE(Handler->State().StarPending, 1);
    Handler->SetRemote(true);
    Handler->ProcessDtmf('3');
    QVERIFY(Handler->State().PromptThenSave);
    QCOMPARE(Handler->State().MessageFile, Path("3.bin"));
}

void TestRemoteHandler::saveKeepsOldMessage_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<int>("samples");
    QTest::addColumn<int>("limit");
    const int full = CRemoteHandler::MaxSamples;
    // Each limit lies below the size of the recording, so that the write begins and breaks off:
    // 100,000 of 4,000,000 bytes here, 10,000 of 16,000 in the next row.
    QTest::newRow("write fails part-way, full recording") << "write fails" << full << 100000;
    QTest::newRow("write fails part-way, one-second recording") << "write fails" << 8000 << 10000;
    QTest::newRow("killed while writing") << "killed" << full << 100000;
}

// A save that does not complete leaves the old message whole. The file size
// limit makes writes past it fail, or kills the writer unless it ignores
// SIGXFSZ.
void TestRemoteHandler::saveKeepsOldMessage()
{
    QFETCH(QString, failure);
    QFETCH(int, samples);
    QFETCH(int, limit);
    const QByteArray old = Bytes(Series(OldBase, 4500));
    Write("5.bin", old);
    const Samples recording = Series(CallerBase, samples);
    Handler->SetRemote(true);
    // SaveToFile() is given no samples, so the handler must hold the recording first; the idle
    // packet ends the reception.
    QVERIFY(Receive(samples / P, CallerBase));
    Feed(Idle, 0);

    if (failure == "write fails") {
        QSignalSpy failed(&Handler->Worker(), &CVoiceFileWorker::SaveFailed);
        // With SIGXFSZ ignored, a write past the limit fails with an error; the default action
        // would end the test program. The order matters: the signal is ignored before the limit
        // comes down and restored after the limit is back up.
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        const rlim_t unlimited = LimitFileSize(rlim_t(limit));
        Handler->SaveToFile(Path("5.bin"));
        Handler->WaitFilesIdle();
        LimitFileSize(unlimited);
        std::signal(SIGXFSZ, previous);
        QCOMPARE(failed.count(), 1);
        QVERIFY(failed.at(0).at(0).toString().startsWith("Message 5.bin not saved: "));
    } else if (failure == "killed") {
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // The default action of SIGXFSZ also writes a core file, which a limit of 0 prevents.
            const rlimit noCore{0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            LimitFileSize(rlim_t(limit));
            // The worker thread is not in the child: the save runs here.
            QString why;
            CVoiceFile::Save(Path("5.bin"), recording.constData(), samples, &why);
            // Reached if the save was not cut off: the child then ends normally, and the parent's
            // check for a signal fails. _exit() also keeps the child from going on through the
            // test, where cleanup() would remove the folder that the parent still uses.
            _exit(0);
        }
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY(WIFSIGNALED(status));
        QCOMPARE(WTERMSIG(status), SIGXFSZ);
        // A killed writer has no chance to tidy up, so the old message is checked here and not the
        // list of files.
        QCOMPARE(Read("5.bin"), old);
        return;
    }

    QCOMPARE(Read("5.bin"), old);
    QCOMPARE(Files(), QStringList{"5.bin"});
    QVERIFY(!Handler->State().SaveRecording);
}

void TestRemoteHandler::recordingStartsAtZero_data()
{
    QTest::addColumn<bool>("untick");
    QTest::newRow("reception during a playback") << false;
    QTest::newRow("reception after Remote was unticked mid-reception") << true;
}

// Nothing left in the buffer goes out ahead of a new reception.
void TestRemoteHandler::recordingStartsAtZero()
{
    QFETCH(bool, untick);
    Handler->SetRemote(true);
    QVERIFY(Receive(100, 0));
    if (untick) {
        // Unticked in the middle of a reception, the handler stops recording at the next packet
        // but keeps Position, with the 100 packets still in its buffer.
        Handler->SetRemote(false);
        QCOMPARE(Feed(Idle, 0), PacketAction::Silence);
        Handler->SetRemote(true);
    } else {
        // Five packets of the playback go out, so Position stands at 800 when the next reception
        // begins.
        for (int p = 0; p < 5; ++p)
            QCOMPARE(Feed(Idle, 0), PacketAction::Send);
    }
    // The premise of the test: were the position 0 already, the recording below would start there
    // in any case.
    QVERIFY(Handler->State().Position > 0);

    QVERIFY(Receive(20, CallerBase));
    const Played out = PlayOut(Idle);
    QVERIFY(out.AllSent);
    QCOMPARE(out.Sent, Series(CallerBase, 20 * P));
}

// A reception that fills the buffer while an earlier playback is still set
// up, cut by a transmit packet: one sample goes out, read from inside the
// buffer, and the playback ends.
void TestRemoteHandler::oddSequenceStaysInBuffer()
{
    Handler->SetRemote(true);
    QVERIFY(Receive(100, 0));
    QCOMPARE(Feed(Idle, 0), PacketAction::Send);
    // PlaybackSetUp is still set from the first idle packet while the new recording runs. Position
    // ends at 2,000,000, one past the last sample, so reading on from there would leave the
    // buffer.
    QVERIFY(Receive(12600, CallerBase));
    QVERIFY(Handler->State().PlaybackSetUp && Recording());
    QCOMPARE(Handler->State().Position, CRemoteHandler::MaxSamples);

    QCOMPARE(Feed(Transmitting, ArrivedBase), PacketAction::Send);
    // Just the first sample was replaced; the other 159 are still the ones that arrived.
    QCOMPARE(Samples(Packet + 1, Packet + P), Series(ArrivedBase + 1, P - 1));
    QVERIFY(!Handler->State().PlaybackSetUp && !Recording());
    QCOMPARE(Handler->State().Position, 0);
}

void TestRemoteHandler::nodesAreNotVoiceFiles_data()
{
    QTest::addColumn<QString>("node");
    QTest::addColumn<bool>("fallbackToo");
    QTest::newRow("5.bin a FIFO") << "fifo" << false;
    QTest::newRow("5.bin a link to a FIFO") << "link to fifo" << false;
    QTest::newRow("5.bin a device node") << "device" << false;
    QTest::newRow("5.bin a link to a device node") << "link to device" << false;
    QTest::newRow("5.bin a folder") << "folder" << false;
    QTest::newRow("5.wav a FIFO") << "wav fifo" << false;
    QTest::newRow("5.bin and p2.bin FIFOs") << "fifo" << true;
}

// A digit whose file is not a regular file plays the fallback, or the
// recording, at once: nothing waits on a FIFO or a device, and the nodes
// are left as they were.
void TestRemoteHandler::nodesAreNotVoiceFiles()
{
    QFETCH(QString, node);
    QFETCH(bool, fallbackToo);
    const QString scratch = Dir->path() + "/scratch";
    QVERIFY(QDir().mkpath(scratch));
    // The "wav fifo" row puts an ordinary FIFO at 5.wav; the other rows put their node at 5.bin.
    const QString name = node.startsWith("wav") ? "5.wav" : "5.bin";
    if (!MakeNode(node.startsWith("wav") ? "fifo" : node, Path(name), scratch))
        QSKIP("this machine does not let the test make the node");
    const QString kind = NodeKind(Path(name));
    // With p2.bin a FIFO as well there is no file to play, and the ten packets just recorded are
    // sent. Otherwise p2.bin has 8,000 bytes, just enough to be accepted.
    if (fallbackToo)
        QVERIFY(MakeNode("fifo", Path("p2.bin"), scratch));
    else
        Write("p2.bin", Bytes(Series(FallbackBase, 4000)));
    Handler->SetRemote(true);
    QVERIFY(Receive(10, 0));
    Handler->ProcessDtmf('5');

    const Played out = PlayOut(Transmitting);
    QVERIFY(out.AllSent);
    QCOMPARE(out.Sent,
             fallbackToo ? Series(0, 10 * P) : WithArrivedTail(Series(FallbackBase, 4000)));
    QCOMPARE(NodeKind(Path(name)), kind);
}

void TestRemoteHandler::savesRefusedOnNodes_data()
{
    QTest::addColumn<QString>("node");
    QTest::newRow("a FIFO") << "fifo";
    QTest::newRow("a link to a FIFO") << "link to fifo";
    QTest::newRow("a device node") << "device";
    QTest::newRow("a link to a device node") << "link to device";
    QTest::newRow("a folder") << "folder";
    QTest::newRow("a link to nothing") << "dangling link";
    QTest::newRow("a hard-linked file") << "hard link";
}

// A message that cannot go where it is asked to is reported and not
// written anywhere; the recording is still sent back and Remote goes on.
void TestRemoteHandler::savesRefusedOnNodes()
{
    QFETCH(QString, node);
    const QString scratch = Dir->path() + "/scratch";
    QVERIFY(QDir().mkpath(scratch));
    if (!MakeNode(node, Path("5.bin"), scratch))
        QSKIP("this machine does not let the test make the node");
    // The scratch folder holds the link targets, so its listing shows whether a save left
    // something behind there.
    const QStringList before = QDir(scratch).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    const QString kind = NodeKind(Path("5.bin"));
    QSignalSpy failed(&Handler->Worker(), &CVoiceFileWorker::SaveFailed);
    Handler->SetRemote(true);
    QVERIFY(RequestRecording('5', Transmitting).AllSent);
    // Listed after RequestRecording(), which writes p1.bin; an earlier list would lack that name.
    const QStringList files = Files();
    QVERIFY(Receive(60, CallerBase));
    const Played reply = PlayOut(Transmitting);
    QVERIFY(reply.AllSent);
    QCOMPARE(reply.Sent, Series(CallerBase, 60 * P));

    Handler->WaitFilesIdle();
    QCOMPARE(failed.count(), 1);
    qInfo() << failed.at(0).at(0).toString();
    QVERIFY(failed.at(0).at(0).toString().startsWith("Message 5.bin not saved: "));
    // The failure is reported twice with the same text, by the signal and in the log, and once in
    // each.
    QCOMPARE(Capture->Count("voice file not saved  \"" + failed.at(0).at(0).toString() + "\" "), 1);
    QCOMPARE(NodeKind(Path("5.bin")), kind);
    QCOMPARE(QDir(scratch).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    QCOMPARE(Files(), files);

    // The refused save does not linger: the next reception is recorded and sent back as usual.
    QVERIFY(Receive(20, 0));
    QCOMPARE(PlayOut(Transmitting).Sent, Series(0, 20 * P));
}

// Through a link the target is replaced, in the target's folder, and the
// link stays a link.
void TestRemoteHandler::saveThroughLink()
{
    const QString scratch = Dir->path() + "/scratch";
    QVERIFY(QDir().mkpath(scratch));
    // An empty file is enough as the target, but it has to exist, since savesRefusedOnNodes()
    // shows that a link to nothing is refused.
    QFile target(scratch + "/kept.bin");
    QVERIFY(target.open(QIODevice::WriteOnly));
    target.close();
    QVERIFY(QFile::link(scratch + "/kept.bin", Path("5.bin")));
    Handler->SetRemote(true);
    QVERIFY(RequestRecording('5', Transmitting).AllSent);
    QVERIFY(Receive(60, CallerBase));
    QVERIFY(PlayOut(Transmitting).AllSent);

    // Read() opens 5.bin through the link, so this is the content of the target, the caller's
    // 9,600 samples.
    QCOMPARE(Read("5.bin"), Bytes(Series(CallerBase, 60 * P)));
    QCOMPARE(QFileInfo(Path("5.bin")).symLinkTarget(), scratch + "/kept.bin");
    // A temporary file left in the target's folder would be a second name here.
    QCOMPARE(QDir(scratch).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{"kept.bin"});
}

QTEST_GUILESS_MAIN(TestRemoteHandler)
#include "tst_remotehandler.moc"

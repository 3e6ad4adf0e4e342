/*
 * Runs CVoiceLink against a local Mumble server and checks speech in both directions, a stop and
 * restart under load, and the choice between two talkers. A second thread either hands received
 * packets to the link's CLinkAudio or asks it, packet by packet, whether speech is waiting and
 * takes it. The members live on the test's thread, whose event loop has to run for their signals
 * to arrive. Atomic flags tie the threads together, and the aired samples are read only after the
 * thread that collects them has been joined.
 */
#include "MumbleServer.h"
#include "Pacer.h"
#include "ToneAnalysis.h"
#include "mumble/CMumbleClient.h"
#include "mumble/CMumbleIdentity.h"
#include "mumble/CVoiceDecoder.h"
#include "mumble/CVoiceEncoder.h"
#include "mumble/CVoiceLink.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <chrono>
#include <thread>

namespace {
constexpr int Rate = ToneAnalysis::Rate;
// A fiftieth of a second, the same 20 ms that Tick sleeps, so speech is taken at about the pace it
// is spoken.
constexpr int PacketSamples = Rate / 50;

// One packet of the dispatch thread: the voice while it wants the
// transmitter, else nothing sent.
void Tick(CLinkAudio* audio, bool wants, QVector<qint16>* aired)
{
    if (wants) {
        qint16 samples[PacketSamples];
        audio->Fill(samples, PacketSamples);
        *aired += QVector<qint16>(samples, samples + PacketSamples);
    } else {
        audio->Idle();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}
} // namespace

// CVoiceLink on its own thread, fed and drained by a thread that stands for
// the dispatch thread, as the packet router does, with a member of the
// channel on the test's thread: the three threads the link joins.
class TestVoiceLink : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void bothWaysAcrossThreads();
    void stopsWhileFed();
    void oneTalkerAtATime();

private:
    CMumbleClient::Server Server(const MumbleServer& server) const
    {
        return {"127.0.0.1", server.Port(), QByteArray()};
    }
    CLinkWorker::Setup LinkSetup(const MumbleServer& server) const
    {
        return {Server(server),
                {"station", QString(), QString()},
                Station.Certificate(),
                Station.Key()};
    }

    // Starts empty, so initTestCase makes both identities anew; the tests then share them.
    QTemporaryDir Scratch;
    CMumbleIdentity Station;
    CMumbleIdentity Member;
};

void TestVoiceLink::initTestCase()
{
    QString error;
    QVERIFY2(Station.LoadOrMake(Scratch.filePath("station.pem"), "station", &error),
             qPrintable(error));
    QVERIFY2(Member.LoadOrMake(Scratch.filePath("member.pem"), "member", &error),
             qPrintable(error));
}

// A reception fed packet by packet reaches the member as one talk spurt; the
// member's spurt comes out of Fill while Wants says so.
void TestVoiceLink::bothWaysAcrossThreads()
{
    MumbleServer server;
    QVERIFY2(server.Start(), qPrintable(server.Output()));
    CVoiceLink link(Rate);
    QSignalSpy status(&link, &CVoiceLink::StatusChanged);
    link.Start(LinkSetup(server));
    CMumbleClient member;
    QVector<qint16> heard;
    int ends = 0;
    CVoiceDecoder decoder(Rate);
    // With this as context the handler runs on the test's thread, so heard, ends and decoder need
    // no lock. ends counts the packets marked last, one for each spurt.
    connect(&member, &CMumbleClient::Voice, this, [&](quint32, const QByteArray& opus, bool last) {
        decoder.Decode(opus, &heard);
        ends += last;
    });
    member.Start(Server(server), {"member", QString(), QString()}, Member.Certificate(),
                 Member.Key());
    QTRY_VERIFY_WITH_TIMEOUT(link.Status().contains("with 1 member"), 15000);

    const ToneAnalysis::Tone received{1000, 8000};
    const QVector<qint16> reception = received.Samples(2 * Rate);
    std::atomic<bool> fed{false};
    std::thread dispatch([&] {
        // The bound is <= on purpose: 100 packets carry the two seconds, and a 101st with
        // receiving false tells the link that the reception is over. Its pointer falls back to the
        // start, since at is then past the last sample.
        for (int at = 0; at <= reception.size(); at += PacketSamples) {
            const bool receiving = at < reception.size();
            link.Audio()->Heard(reception.constData() + (receiving ? at : 0), PacketSamples,
                                receiving);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        fed = true;
    });
    // Both are awaited because the last packet may reach the member after feeding has finished.
    // Exactly one end shows that the reception was not split.
    QTRY_VERIFY_WITH_TIMEOUT(fed && ends == 1, 10000);
    dispatch.join();
    ToneAnalysis::VerifyTone(heard, received);

    const ToneAnalysis::Tone said{600, 8000};
    const QVector<qint16> voice = said.Samples(2 * Rate);
    CVoiceEncoder encoder(Rate);
    QVector<qint16> aired;
    std::atomic<bool> done{false};
    dispatch = std::thread([&] {
        CLinkAudio* audio = link.Audio();
        // The limit of 250 packets, about 5 s, keeps a link that goes on wanting the transmitter
        // from hanging the join. Normally the loop ends once done is set and nothing is waiting,
        // so the tail is still collected.
        for (int packets = 0; packets < 5 * 50; ++packets) {
            const bool wants = audio->Wants();
            if (done && !wants)
                break;
            Tick(audio, wants, &aired);
        }
    });
    const Pacer pacer;
    for (int at = 0; at < voice.size(); at += PacketSamples) {
        pacer.WaitFor(at / PacketSamples);
        member.SendVoice(encoder.Put(voice.constData() + at, PacketSamples),
                         at + PacketSamples >= voice.size());
    }
    // Leaves time for the last packets to cross the server. With done set at once, a moment
    // without waiting speech would end the loop early.
    QTest::qWait(1000);
    done = true;
    dispatch.join();
    ToneAnalysis::VerifyTone(aired, said);
}

// Stopping and destroying the link while the dispatch thread still feeds it
// neither blocks nor touches what is gone.
void TestVoiceLink::stopsWhileFed()
{
    MumbleServer server;
    QVERIFY2(server.Start(), qPrintable(server.Output()));
    auto link = std::make_unique<CVoiceLink>(Rate);
    link->Start(LinkSetup(server));
    QTRY_VERIFY_WITH_TIMEOUT(link->Status().contains("connected to"), 15000);
    // Fetched once and used across Stop and the second Start, so it must stay valid for the link's
    // whole life and not just for one connection.
    CLinkAudio* audio = link->Audio();
    std::atomic<bool> stop{false};
    std::thread dispatch([&] {
        const QVector<qint16> packet(PacketSamples, 1000);
        while (!stop) {
            audio->Heard(packet.constData(), PacketSamples, true);
            // 20 ms of sound every 2 ms is ten times real time, which makes it likelier that Stop
            // and Start meet a call in progress.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    QTest::qWait(300);
    link->Stop();
    // No event loop runs between these two lines, so Stop itself must have emptied the status.
    QVERIFY(link->Status().isEmpty());
    link->Start(LinkSetup(server));
    QTest::qWait(300);
    stop = true;
    // Joined before the link is destroyed, because the thread goes on using audio until it sees
    // stop.
    dispatch.join();
    link.reset();
}

// Two members talk at once: the one who began goes on the air alone, and the
// other is said to be dropped, once.
void TestVoiceLink::oneTalkerAtATime()
{
    MumbleServer server;
    QVERIFY2(server.Start(), qPrintable(server.Output()));
    CVoiceLink link(Rate);
    QSignalSpy said(&link, &CVoiceLink::Said);
    link.Start(LinkSetup(server));
    CMumbleClient first;
    CMumbleClient second;
    first.Start(Server(server), {"first", QString(), QString()}, Member.Certificate(),
                Member.Key());
    QTRY_VERIFY_WITH_TIMEOUT(first.IsJoined(), 15000);
    // Just two identities exist, so this member joins under its own name with the certificate the
    // link uses.
    second.Start(Server(server), {"second", QString(), QString()}, Station.Certificate(),
                 Station.Key());
    QTRY_VERIFY_WITH_TIMEOUT(link.Status().contains("with 2 members"), 15000);

    const ToneAnalysis::Tone carried{600, 8000};
    const ToneAnalysis::Tone dropped{900, 8000};
    const QVector<qint16> firstVoice = carried.Samples(2 * Rate);
    const QVector<qint16> secondVoice = dropped.Samples(Rate);
    CVoiceEncoder firstEncoder(Rate);
    CVoiceEncoder secondEncoder(Rate);
    QVector<qint16> aired;
    std::atomic<bool> done{false};
    std::thread dispatch([&] {
        CLinkAudio* audio = link.Audio();
        // Wants is asked once per packet, and its answer decides both whether to go on and what
        // Tick does.
        for (bool wants = audio->Wants(); !done || wants; wants = audio->Wants())
            Tick(audio, wants, &aired);
    });
    // The second talks from 0.5 s to 1.5 s into the first's two seconds.
    const int secondFrom = Rate / 2;
    const Pacer pacer;
    for (int at = 0; at < firstVoice.size(); at += PacketSamples) {
        pacer.WaitFor(at / PacketSamples);
        first.SendVoice(firstEncoder.Put(firstVoice.constData() + at, PacketSamples),
                        at + PacketSamples >= firstVoice.size());
        // Negative up to packet 24, then the position in the second voice. Packets 25 to 74 carry
        // both talkers, so the second's spurt begins and ends inside the first's.
        const int inSecond = at - secondFrom;
        if (inSecond >= 0 && inSecond < secondVoice.size())
            second.SendVoice(secondEncoder.Put(secondVoice.constData() + inSecond, PacketSamples),
                             inSecond + PacketSamples >= secondVoice.size());
    }
    QTest::qWait(1000);
    done = true;
    dispatch.join();
    ToneAnalysis::VerifyTone(aired, carried);
    // Fifty packets of the second talker go unaired, yet one message is expected, not one per
    // packet.
    QCOMPARE(said.count(), 1);
    QCOMPARE(said.first().first().toString(),
             QStringLiteral("Link: second talked over first and was not transmitted"));
}

QTEST_GUILESS_MAIN(TestVoiceLink)
#include "tst_voicelink.moc"

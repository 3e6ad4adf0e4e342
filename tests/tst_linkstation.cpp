/*
 * Runs real station processes against a Mumble server and radio simulators, and judges the result
 * from three kinds of evidence: log lines on standard error, raw recordings of what the radios
 * transmitted, and voice decoded by an in-process client. Each test gets a new server, scratch
 * directory and simulators from init(), and cleanup() takes them down after the processes that use
 * them. Waiting is done by polling with the event loop running, because the in-process client
 * receives its voice there. Log patterns are matched against everything gathered so far, so a log
 * has to be cleared before the same message is awaited a second time.
 */
#include "MumbleServer.h"
#include "Pacer.h"
#include "SimProcess.h"
#include "ToneAnalysis.h"
#include "mumble/CMumbleClient.h"
#include "mumble/CMumbleIdentity.h"
#include "mumble/CVoiceDecoder.h"
#include "mumble/CVoiceEncoder.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <memory>

namespace {
constexpr int Rate = ToneAnalysis::Rate;
constexpr int BlockSamples = Rate / 100;

// From the first to the last 10 ms block louder than an eighth of the tone.
int LoudMs(const QVector<qint16>& samples, const ToneAnalysis::Tone& tone)
{
    int first = -1, last = -1;
    // Only whole blocks are measured; a remainder shorter than 10 ms at the end is ignored.
    for (int b = 0; (b + 1) * BlockSamples <= samples.size(); ++b) {
        // For a tone of amplitude 8000 the threshold is an RMS of 1000, well below the roughly
        // 5657 of a full sine, so a block only partly filled at either end can still count.
        if (ToneAnalysis::BlockRms(samples, b * BlockSamples, BlockSamples) > tone.Amplitude / 8) {
            first = first < 0 ? b : first;
            last = b;
        }
    }
    // Both ends are included: first 5 and last 204 give (204 - 5 + 1) * 10 = 2000 ms. Silence
    // between them is counted as well, so gaps need a check of their own. With no loud block the
    // result is 0.
    return first < 0 ? 0 : (last - first + 1) * 10;
}

QVector<qint16> ReadSamples(const QString& path)
{
    QFile file(path);
    // A recording that cannot be opened becomes an empty vector, for which LoudMs gives 0, so the
    // length checks fail instead of the read.
    return file.open(QIODevice::ReadOnly) ? ToneAnalysis::Decode(file.readAll())
                                          : QVector<qint16>();
}
} // namespace

// Stations linked through Debian's Mumble server: korvelfm --headless with
// a korvel-sim dongle each, and a member of the channel played by the
// test's own client.
class TestLinkStation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void stationsAndAMemberFormOneNetwork();
    void remoteStationStillSendsReceptions();
    void serverRestartedLinkComesBack();
    void changedCertificateRefusedUntilAccepted();

private:
    struct Station
    {
        QProcess Process;
        // Standard error since the last clear. It outlives a restart of the process, so old lines
        // can satisfy a new wait unless the test clears it.
        QString Log;
        QString Config;
    };
    void StartStation(Station* station, const QString& serial, const QStringList& arguments);
    bool WaitForLog(Station* station, const QRegularExpression& line, int ms = 20000);
    void Terminate(Station* station);
    QStringList LinkArguments(const QString& user) const;
    // The member of the channel, whose client decodes what it hears.
    void StartMember();
    // The member's voice: a tone sent as a talk spurt, paced as a client
    // sends it.
    void Talk(const ToneAnalysis::Tone& tone, int ms);

    std::unique_ptr<QTemporaryDir> Scratch;
    std::unique_ptr<MumbleServer> Server;
    std::unique_ptr<SimProcess> SimA;
    std::unique_ptr<SimProcess> SimB;
    Station A;
    Station B;
    CMumbleIdentity MemberIdentity;
    std::unique_ptr<CMumbleClient> Member;
    // What the member heard, by talker.
    QMap<quint32, QVector<qint16>> Heard;
    std::unique_ptr<CVoiceDecoder> MemberDecoder;
};

void TestLinkStation::initTestCase()
{
    // When this check fails, Qt Test runs none of the test functions.
    QVERIFY2(!QStandardPaths::findExecutable("murmurd").isEmpty(), "murmurd (mumble-server)");
}

void TestLinkStation::init()
{
    Scratch = std::make_unique<QTemporaryDir>();
    Server = std::make_unique<MumbleServer>();
    QVERIFY2(Server->Start(), qPrintable(Server->Output()));
    SimA = std::make_unique<SimProcess>();
    // The second simulator is built from the first, which is why cleanup() destroys SimB before
    // SimA. Neither is started here: each test picks the arguments and the moment.
    SimB = std::make_unique<SimProcess>(*SimA, "b");
    // The same test object serves all the tests, and they count the talkers in this map, so
    // entries of an earlier test must go.
    Heard.clear();
    QString error;
    QVERIFY2(MemberIdentity.LoadOrMake(Scratch->filePath("member.pem"), "member", &error),
             qPrintable(error));
}

void TestLinkStation::cleanup()
{
    // The client goes first, since its voice handler writes to MemberDecoder and Heard. The
    // stations follow while their server and devices still exist. This also runs after a failed
    // test, when a station may never have been started.
    Member.reset();
    for (Station* station : {&A, &B}) {
        Terminate(station);
        station->Log.clear();
    }
    SimB.reset();
    SimA.reset();
    Server.reset();
    Scratch.reset();
}

void TestLinkStation::StartStation(Station* station, const QString& serial,
                                   const QStringList& arguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    environment.remove("QT_QPA_PLATFORM");
    // The settings directory depends on the serial alone. Two stations therefore keep separate
    // settings, while a station started again with the same serial in one test finds what it
    // stored before.
    station->Config = Scratch->filePath(serial + "-config");
    environment.insert("XDG_CONFIG_HOME", station->Config);
    // Both stations look for devices under SimA's root, whichever simulator plays their dongle;
    // the serial tells them apart.
    environment.insert("KORVELFM_DEVICE_ROOT", SimA->RootPath());
    station->Process.setProcessEnvironment(environment);
    station->Process.start(KORVELFM_PATH, QStringList{"--headless", "--device", serial,
                                                      "--message-dir", Scratch->path()} +
                                              arguments);
    // A failure here leaves only this helper, not the calling test. The caller notices at its next
    // WaitForLog, which returns false at once for a process that is not running.
    QVERIFY(station->Process.waitForStarted(10000));
}

bool TestLinkStation::WaitForLog(Station* station, const QRegularExpression& line, int ms)
{
    QDeadlineTimer deadline(ms);
    // The whole log is searched before any waiting, so a line that has already arrived succeeds
    // immediately. A process that has ended cuts the wait short of its deadline.
    while (!line.match(station->Log).hasMatch()) {
        if (deadline.hasExpired() || station->Process.state() == QProcess::NotRunning)
            return false;
        // The member's client needs the event loop meanwhile.
        QTest::qWait(20);
        station->Log += QString::fromLocal8Bit(station->Process.readAllStandardError());
    }
    return true;
}

void TestLinkStation::Terminate(Station* station)
{
    if (station->Process.state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(station->Process.processId()), SIGTERM);
    // SIGTERM gives the station up to 10 s to end in its own way; only then is it killed outright.
    if (!station->Process.waitForFinished(10000)) {
        station->Process.kill();
        station->Process.waitForFinished(5000);
    }
}

QStringList TestLinkStation::LinkArguments(const QString& user) const
{
    return {"--link", QString("127.0.0.1:%1").arg(Server->Port()), "--link-user", user};
}

void TestLinkStation::StartMember()
{
    Member = std::make_unique<CMumbleClient>();
    MemberDecoder = std::make_unique<CVoiceDecoder>(Rate);
    connect(Member.get(), &CMumbleClient::Voice, this,
            [this](quint32 session, const QByteArray& opus, bool) {
                MemberDecoder->Decode(opus, &Heard[session]);
            });
    // The spy has to exist before Start so that the signal cannot be missed, and its wait runs the
    // event loop that the connection needs.
    QSignalSpy joined(Member.get(), &CMumbleClient::Joined);
    Member->Start({"127.0.0.1", Server->Port(), QByteArray()}, {"member", QString(), QString()},
                  MemberIdentity.Certificate(), MemberIdentity.Key());
    QVERIFY(joined.wait(15000));
}

void TestLinkStation::Talk(const ToneAnalysis::Tone& tone, int ms)
{
    CVoiceEncoder encoder(Rate);
    const QVector<qint16> samples = tone.Samples(ms * Rate / 1000);
    // A packet is 20 ms, so 1000 ms of tone makes 50 packets. Put is handed a full packet every
    // time, which means ms must be a multiple of 20 or the last call would read past the samples.
    const int packet = Rate / 50;
    const Pacer pacer;
    for (int at = 0; at < samples.size(); at += packet) {
        pacer.WaitFor(at / packet);
        // One packet may yield any number of frames, so the end of the spurt is marked only on the
        // last frame of the last packet.
        const QList<QByteArray> frames = encoder.Put(samples.constData() + at, packet);
        for (int k = 0; k < frames.size(); ++k)
            Member->SendVoice({frames.at(k)},
                              at + packet >= samples.size() && k == frames.size() - 1);
    }
}

// What the first radio receives the second transmits and the member hears;
// what the member says both radios transmit.
void TestLinkStation::stationsAndAMemberFormOneNetwork()
{
    QVERIFY(SimB->Start({"--serial", "KRVB", "--record", SimB->Path("airB.raw")}));
    StartStation(&A, "KRVA", LinkArguments("A"));
    StartStation(&B, "KRVB", LinkArguments("B"));
    // The count leaves out the station itself: this line appears at A only when B is in the
    // channel, and the other way round. Once the member joins, A reports 2.
    const QRegularExpression linked("Link: connected to 127.0.0.1/Root with 1 member");
    QVERIFY2(WaitForLog(&A, linked), qPrintable(A.Log));
    QVERIFY2(WaitForLog(&B, linked), qPrintable(B.Log));

    StartMember();
    QVERIFY2(WaitForLog(&A, QRegularExpression("with 2 members")), qPrintable(A.Log));

    const ToneAnalysis::Tone received{1000, 8000};
    // The simulator starts only now because its reception comes at a fixed time; started earlier,
    // it could be over before everyone was in the channel. Tone and amplitude must agree with the
    // values in received.
    QVERIFY(SimA->Start({"--serial", "KRVA", "--record", SimA->Path("airA.raw"), "--rx",
                         "at=2,len=2,tone=1000,amp=8000,rssi=-60"}));
    QVERIFY2(WaitForLog(&A, QRegularExpression("state Receiving")), qPrintable(A.Log));
    // The pattern uses [\s\S]* because a dot does not match a line break, and the two states stand
    // on different lines.
    QVERIFY2(WaitForLog(&B, QRegularExpression("state Idle[\\s\\S]*state Transmitting")),
             qPrintable(B.Log));
    // The recording is read only after B is idle again; before that it would lack the end of the
    // transmission.
    QVERIFY2(WaitForLog(&B, QRegularExpression("state Transmitting[\\s\\S]*state Idle")),
             qPrintable(B.Log));
    const QVector<qint16> airB = ReadSamples(SimB->Path("airB.raw"));
    const ToneAnalysis::ToneFigures atB = ToneAnalysis::Measure(airB, received);
    qInfo().noquote() << "second radio transmitted" << LoudMs(airB, received)
                      << "ms:" << atB.Text();
    QVERIFY2(std::abs(atB.Hz - received.Hz) < 5, qPrintable(atB.Text()));
    // The reception lasts 2 s, so between 190 and 210 blocks of 10 ms are accepted.
    QVERIFY2(std::abs(LoudMs(airB, received) - 2000) <= 100, qPrintable(atB.Text()));
    QCOMPARE(atB.QuietBlocks, 0);
    // Only A may have spoken. A second talker here could be B sending back to the channel what it
    // had just transmitted.
    QCOMPARE(Heard.size(), 1);
    const ToneAnalysis::ToneFigures atMember = ToneAnalysis::Measure(Heard.first(), received);
    QVERIFY2(std::abs(atMember.Hz - received.Hz) < 5, qPrintable(atMember.Text()));
    QVERIFY2(std::abs(LoudMs(Heard.first(), received) - 2000) <= 100, qPrintable(atMember.Text()));

    // A pitch other than the 1000 Hz of the reception keeps the two from being mistaken for each
    // other.
    const ToneAnalysis::Tone said{600, 8000};
    const QStringList airs = {SimA->Path("airA.raw"), SimB->Path("airB.raw")};
    // Recording lengths before the member speaks, in samples. The later mid() skips that much, so
    // only the new transmission is measured.
    QVector<int> before;
    for (const QString& air : airs)
        before << ReadSamples(air).size();
    // B's log already holds a Transmitting followed by Idle, which would end the next wait before
    // the member's voice was on the air.
    A.Log.clear();
    B.Log.clear();
    Talk(said, 1000);
    for (Station* station : {&A, &B})
        QVERIFY2(WaitForLog(station, QRegularExpression("state Transmitting[\\s\\S]*state Idle")),
                 qPrintable(station->Log));
    for (int k = 0; k < airs.size(); ++k) {
        const QVector<qint16> samples = ReadSamples(airs.at(k)).mid(before.at(k));
        const ToneAnalysis::ToneFigures figures = ToneAnalysis::Measure(samples, said);
        qInfo().noquote() << airs.at(k) << LoudMs(samples, said) << "ms:" << figures.Text();
        QVERIFY2(std::abs(figures.Hz - said.Hz) < 5, qPrintable(figures.Text()));
        QVERIFY2(std::abs(LoudMs(samples, said) - 1000) <= 100, qPrintable(figures.Text()));
        QCOMPARE(figures.QuietBlocks, 0);
    }
}

// In Remote the speaker is silent and the parrot answers, but the channel
// still hears the reception.
void TestLinkStation::remoteStationStillSendsReceptions()
{
    StartStation(&A, "KRVA", LinkArguments("A") << "--remote");
    QVERIFY2(WaitForLog(&A, QRegularExpression("Link: connected")), qPrintable(A.Log));
    StartMember();
    QVERIFY2(WaitForLog(&A, QRegularExpression("with 1 member")), qPrintable(A.Log));
    const ToneAnalysis::Tone received{1000, 8000};
    QVERIFY(SimA->Start({"--serial", "KRVA", "--rx", "at=2,len=2,tone=1000,amp=8000,rssi=-60"}));
    QVERIFY2(WaitForLog(&A, QRegularExpression("state Receiving[\\s\\S]*state Idle")),
             qPrintable(A.Log));
    QTRY_COMPARE_WITH_TIMEOUT(Heard.size(), 1, 5000);
    // Voice may still be arriving after the station's log shows Idle, so the length is polled;
    // 1900 ms is 190 of the 200 blocks sent.
    QTRY_VERIFY_WITH_TIMEOUT(LoudMs(Heard.first(), received) >= 1900, 5000);
    ToneAnalysis::VerifyTone(Heard.first(), received);
}

// Without anyone at the station, the link is made again once the server is
// back, and says so.
void TestLinkStation::serverRestartedLinkComesBack()
{
    QVERIFY(SimA->Start({"--serial", "KRVA"}));
    StartStation(&A, "KRVA", LinkArguments("A"));
    QVERIFY2(WaitForLog(&A, QRegularExpression("Link: connected to 127.0.0.1/Root")),
             qPrintable(A.Log));
    // The port is kept because the station goes on trying the same address, so the server has to
    // return there.
    const quint16 port = Server->Port();
    Server->Stop();
    QVERIFY2(WaitForLog(&A, QRegularExpression("Link: not connected to 127.0.0.1:\\d+ \\(.*\\); "
                                               "trying again in \\d+ s")),
             qPrintable(A.Log));
    A.Log.clear();
    QVERIFY2(Server->Start(port), qPrintable(Server->Output()));
    QElapsedTimer back;
    back.start();
    // The wait is twice the default, to leave room for the pause the station makes between
    // attempts.
    QVERIFY2(WaitForLog(&A, QRegularExpression("Link: connected to 127.0.0.1/Root"), 40000),
             qPrintable(A.Log));
    qInfo() << "link back" << back.elapsed() << "ms after the server";
}

// The first connection pins the server's certificate in the settings; a
// server with another is refused, naming both, until the operator accepts
// the new one.
void TestLinkStation::changedCertificateRefusedUntilAccepted()
{
    QVERIFY(SimA->Start({"--serial", "KRVA"}));
    StartStation(&A, "KRVA", LinkArguments("A"));
    QVERIFY2(WaitForLog(&A, QRegularExpression("Link: connected")), qPrintable(A.Log));
    Terminate(&A);
    const QString settingsFile = A.Config + "/Halvorn/KorvelFM.conf";
    const QString pinned =
        QSettings(settingsFile, QSettings::IniFormat).value("Link/pinned").toString();
    // The pin is stored as address and port, a space, then a fingerprint of 64 characters;
    // section(' ', 1) takes what follows the first space.
    QVERIFY2(pinned.startsWith(QString("127.0.0.1:%1 ").arg(Server->Port())), qPrintable(pinned));
    const QString oldPrint = pinned.section(' ', 1);
    QCOMPARE(oldPrint.size(), 64);

    const quint16 port = Server->Port();
    // The assignment destroys the old server before Start asks for its port. The port must stay
    // the same because the pin is stored with it, while the new object is expected to show a
    // different certificate.
    Server = std::make_unique<MumbleServer>();
    QVERIFY2(Server->Start(port), qPrintable(Server->Output()));
    A.Log.clear();
    StartStation(&A, "KRVA", LinkArguments("A"));
    QVERIFY2(WaitForLog(&A, QRegularExpression("Link: the server .* pinned " + oldPrint +
                                               ", shown ([0-9a-f]{64})")),
             qPrintable(A.Log));
    const QString newPrint = QRegularExpression("shown ([0-9a-f]{64})").match(A.Log).captured(1);
    QVERIFY(newPrint != oldPrint);
    // Refusal also means that no connection was reported at any point of this run, which holds
    // only because the log was cleared before the start.
    QVERIFY(!A.Log.contains("Link: connected"));
    Terminate(&A);

    A.Log.clear();
    StartStation(&A, "KRVA", LinkArguments("A") << "--link-accept" << newPrint);
    QVERIFY2(WaitForLog(&A, QRegularExpression("Link: connected")), qPrintable(A.Log));
    Terminate(&A);
    // Accepting replaces the stored pin under the same address, and the settings are read after
    // the station has ended.
    QCOMPARE(QSettings(settingsFile, QSettings::IniFormat).value("Link/pinned").toString(),
             QString("127.0.0.1:%1 %2").arg(port).arg(newPrint));
}

QTEST_GUILESS_MAIN(TestLinkStation)
#include "tst_linkstation.moc"

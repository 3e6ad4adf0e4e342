#include "MumbleServer.h"
#include "Pacer.h"
#include "ToneAnalysis.h"
#include "mumble/CControlFramer.h"
#include "mumble/CMumbleClient.h"
#include "mumble/CMumbleIdentity.h"
#include "mumble/CVoiceDecoder.h"
#include "mumble/CVoiceEncoder.h"
#include "mumble/CVoicePacket.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <memory>
#include <sys/stat.h>

// The link's control channel against Debian's own Mumble server: TLS, the
// certificate it makes, the fingerprint it pins, the channel it joins, and
// what it says when the server refuses it.
class TestMumbleLink : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once before the other slots and runs none of them if it fails.
    void initTestCase();
    // Qt Test runs a slot ending in _data first, then calls its partner once for each row, where
    // QFETCH picks up the columns by name.
    void framerCutsTheStream_data();
    void framerCutsTheStream();
    void identityKeptPrivate();
    void joins_data();
    void joins();
    void refusals_data();
    void refusals();
    void changedCertificateRefused();
    void comesBackAfterServerRestart();
    void numbersRoundTrip_data();
    void numbersRoundTrip();
    void damagedVoiceRefused_data();
    void damagedVoiceRefused();
    void toneThroughTheCodec_data();
    void toneThroughTheCodec();
    void voiceReachesAnotherUser();

private:
    // Starts a client; it is stopped when the test ends.
    CMumbleClient* Client(quint16 port, const QString& channel = QString(),
                          const QString& password = QString(),
                          const QByteArray& fingerprint = QByteArray());

    // Holds the certificate files and is deleted with the test object. Members are destroyed in
    // reverse order, so the client goes before the identity and this folder.
    QTemporaryDir Scratch;
    CMumbleIdentity Identity;
    // Owns the client that Client() handed out last; the pointers the tests hold are only
    // borrowed.
    std::unique_ptr<CMumbleClient> Current;
};

void TestMumbleLink::initTestCase()
{
    QString error;
    QVERIFY2(Identity.LoadOrMake(Scratch.filePath("link.pem"), "T1ST", &error), qPrintable(error));
}

// Assigning the new client destroys the one before it, so a pointer from an earlier call must not
// be used after this one. An empty fingerprint means nothing is pinned yet, and an empty channel
// asks for none in particular.
CMumbleClient* TestMumbleLink::Client(quint16 port, const QString& channel, const QString& password,
                                      const QByteArray& fingerprint)
{
    Current = std::make_unique<CMumbleClient>();
    Current->Start({"127.0.0.1", port, fingerprint}, {"T1ST", password, channel},
                   Identity.Certificate(), Identity.Key());
    return Current.get();
}

void TestMumbleLink::framerCutsTheStream_data()
{
    QTest::addColumn<int>("piece");
    // One and five bytes both cut inside the six bytes of type and length that precede a payload;
    // 1000 is more than the whole stream, so all three messages arrive in one piece.
    QTest::newRow("byte by byte") << 1;
    QTest::newRow("in fives") << 5;
    QTest::newRow("whole") << 1000;
}

// However the socket cuts the bytes, the messages come out whole and in
// order; a length no server may send stops the framer for good.
void TestMumbleLink::framerCutsTheStream()
{
    QFETCH(int, piece);
    const QByteArray stream =
        CControlFramer::Frame(CControlFramer::Ping, "abc") +
        CControlFramer::Frame(CControlFramer::Version, QByteArray()) +
        CControlFramer::Frame(CControlFramer::UserState, QByteArray(300, 'x'));
    CControlFramer framer;
    QList<QPair<quint16, QByteArray>> out;
    for (int at = 0; at < stream.size(); at += piece) {
        framer.Add(stream.mid(at, piece));
        quint16 type = 0;
        QByteArray payload;
        // One piece may complete no message or several, so the framer is drained after every Add.
        // With the whole stream, this inner loop delivers all three in a single pass.
        while (framer.Next(&type, &payload))
            out << qMakePair(type, payload);
    }
    QCOMPARE(out.size(), 3);
    QCOMPARE(out.at(0), qMakePair(quint16(CControlFramer::Ping), QByteArray("abc")));
    QCOMPARE(out.at(1), qMakePair(quint16(CControlFramer::Version), QByteArray()));
    QCOMPARE(out.at(2).second, QByteArray(300, 'x'));

    // Type 3 with a length of 0x7fffffff, about 2 GiB, and one byte of payload. Next() would also
    // return false while merely waiting for more bytes, so Broken() is what tells the refusal
    // apart.
    framer.Add(QByteArray::fromHex("0003"
                                   "7fffffff") +
               "x");
    quint16 type = 0;
    QByteArray payload;
    QVERIFY(!framer.Next(&type, &payload));
    QVERIFY(framer.Broken());
    // A well-formed message after the bad length must not revive the framer, since the place where
    // the next message starts is lost.
    framer.Add(CControlFramer::Frame(CControlFramer::Ping, "abc"));
    QVERIFY(!framer.Next(&type, &payload));
}

// Made once, readable by its owner alone, and the same on the next load.
void TestMumbleLink::identityKeptPrivate()
{
    const QString path = Scratch.filePath("link.pem");
    struct stat status = {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so exactly read
    // and write for the owner is accepted.
    QCOMPARE(status.st_mode & 07777, mode_t(0600));
    CMumbleIdentity again;
    QString error;
    // A different name is passed on purpose: the file already exists, so the certificate must come
    // from it and still carry T1ST.
    QVERIFY(again.LoadOrMake(path, "other", &error));
    QCOMPARE(again.Certificate(), Identity.Certificate());
    QCOMPARE(again.Certificate().subjectInfo(QSslCertificate::CommonName), QStringList{"T1ST"});

    const QString damaged = Scratch.filePath("damaged.pem");
    QFile file(damaged);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("not a certificate");
    file.close();
    // A file that can't be read as an identity is an error that names its path. It must not be
    // replaced by a new certificate, which is why its content is read back below.
    QVERIFY(!again.LoadOrMake(damaged, "T1ST", &error));
    QVERIFY2(error.contains(damaged), qPrintable(error));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("not a certificate"));
}

void TestMumbleLink::joins_data()
{
    QTest::addColumn<QString>("channel");
    // With no channel asked for, the client reports the one the server put it in, which is Root
    // here as well.
    QTest::newRow("the server's channel") << QString();
    QTest::newRow("named") << QStringLiteral("Root");
}

void TestMumbleLink::joins()
{
    QFETCH(QString, channel);
    MumbleServer server;
    QVERIFY2(server.Start(), qPrintable(server.Output()));
    CMumbleClient* client = Client(server.Port(), channel);
    QSignalSpy seen(client, &CMumbleClient::FingerprintSeen);
    QSignalSpy joined(client, &CMumbleClient::Joined);
    QSignalSpy problems(client, &CMumbleClient::Problem);
    QVERIFY2(joined.wait(15000), qPrintable(server.Output()));
    QCOMPARE(joined.first().first().toString(), QStringLiteral("Root"));
    // No fingerprint was pinned, so the client reports the one it saw, once: 64 hex digits for 32
    // bytes.
    QCOMPARE(seen.count(), 1);
    QCOMPARE(seen.first().first().toByteArray().size(), 64);
    QCOMPARE(problems.count(), 0);
}

void TestMumbleLink::refusals_data()
{
    QTest::addColumn<QString>("serverPassword");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QString>("said");
    QTest::addColumn<bool>("joins");

    QTest::newRow("wrong password")
        << "secret"
        << "guess" << QString()
        << "Link: the server's password was not accepted (Link/passwordFile)" << false;
    QTest::newRow("right password") << "secret"
                                    << "secret" << QString() << QString() << true;
    // The user does end up in Root, yet joins is false: Joined stands for reaching the wanted
    // channel, not just for being let in.
    QTest::newRow("no such channel")
        << QString() << QString() << "Nowhere"
        << "Link: the server has no channel \"Nowhere\"; the link stays in \"Root\"" << false;
}

void TestMumbleLink::refusals()
{
    QFETCH(QString, serverPassword);
    QFETCH(QString, password);
    QFETCH(QString, channel);
    QFETCH(QString, said);
    QFETCH(bool, joins);

    MumbleServer server(serverPassword);
    QVERIFY2(server.Start(), qPrintable(server.Output()));
    CMumbleClient* client = Client(server.Port(), channel, password);
    QSignalSpy joined(client, &CMumbleClient::Joined);
    QSignalSpy problems(client, &CMumbleClient::Problem);
    if (joins) {
        QVERIFY(joined.wait(15000));
        QCOMPARE(problems.count(), 0);
        return;
    }
    QVERIFY(problems.wait(15000));
    // The server may add its own words.
    const QString text = problems.first().first().toString();
    QVERIFY2(text.startsWith(said), qPrintable(text));
    // Stays on for another 1.5 seconds, so that a late join or a repeated complaint would show up
    // in the counts.
    QTest::qWait(1500);
    QCOMPARE(joined.count(), 0);
    QCOMPARE(problems.count(), 1);
}

// The fingerprint pinned at the first connection; a server that shows
// another certificate on the same address is refused with both, and the
// client does not try again.
void TestMumbleLink::changedCertificateRefused()
{
    QByteArray first;
    quint16 port = 0;
    {
        MumbleServer server;
        QVERIFY(server.Start());
        port = server.Port();
        CMumbleClient* client = Client(port);
        QSignalSpy seen(client, &CMumbleClient::FingerprintSeen);
        QVERIFY(seen.wait(15000));
        first = seen.first().first().toByteArray();
        // The client has to go before its server does; otherwise it would see the connection drop
        // and could reconnect to the next server on this port.
        Current.reset();
    }
    MumbleServer other;
    // The first server ended with its block, which frees the port. The new one has a different
    // certificate, as the comparison of both fingerprints below confirms.
    QVERIFY2(other.Start(port), qPrintable(other.Output()));
    CMumbleClient* client = Client(port, QString(), QString(), first);
    QSignalSpy joined(client, &CMumbleClient::Joined);
    QSignalSpy problems(client, &CMumbleClient::Problem);
    QVERIFY(problems.wait(15000));
    const QString text = problems.first().first().toString();
    const QRegularExpressionMatch match =
        QRegularExpression("pinned ([0-9a-f]{64}), shown ([0-9a-f]{64})").match(text);
    QVERIFY2(match.hasMatch(), qPrintable(text));
    QCOMPARE(match.captured(1).toLatin1(), first);
    QVERIFY(match.captured(2).toLatin1() != first);

    // Connecting without a pin shows what the server really presents, which proves the "shown"
    // half of the message. This call also destroys the refused client, so only its spies are used
    // from here on.
    CMumbleClient* fresh = Client(port);
    QSignalSpy shown(fresh, &CMumbleClient::FingerprintSeen);
    QVERIFY(shown.wait(15000));
    QCOMPARE(shown.first().first().toByteArray(), match.captured(2).toLatin1());
    QCOMPARE(joined.count(), 0);
}

// The server goes away and comes back with its certificate: the link says
// it was lost and joins again by itself.
void TestMumbleLink::comesBackAfterServerRestart()
{
    MumbleServer server;
    QVERIFY(server.Start());
    CMumbleClient* client = Client(server.Port(), QStringLiteral("Root"));
    QSignalSpy joined(client, &CMumbleClient::Joined);
    QSignalSpy lost(client, &CMumbleClient::Lost);
    QVERIFY(joined.wait(15000));
    server.Stop();
    QVERIFY(lost.wait(15000));
    QVERIFY2(server.Start(server.Port()), qPrintable(server.Output()));
    // This wait needs one further Joined, after the one before the restart, hence the count of 2.
    // It is given longer because the client first has to retry.
    QVERIFY(joined.wait(30000));
    QCOMPARE(joined.count(), 2);
    QVERIFY(client->IsJoined());
}

void TestMumbleLink::numbersRoundTrip_data()
{
    QTest::addColumn<quint64>("value");
    QTest::addColumn<int>("bytes");
    // The values sit on both sides of each change in length: 7, 14, 21 and 28 bits fit in one to
    // four bytes. Beyond that a marker byte comes first, followed by 4 bytes up to 0xFFFFFFFF,
    // making 5, or by 8 bytes, making 9.
    const QList<QPair<quint64, int>> rows{{0, 1},           {0x7F, 1},        {0x80, 2},
                                          {0x3FFF, 2},      {0x4000, 3},      {0x1FFFFF, 3},
                                          {0x200000, 4},    {0xFFFFFFF, 4},   {0x10000000, 5},
                                          {0xFFFFFFFFu, 5}, {0x100000000, 9}, {~quint64(0), 9}};
    for (const auto& row : rows)
        QTest::newRow(qPrintable(QString::number(row.first, 16))) << row.first << row.second;
}

// Each value in its shortest form, read back whole.
void TestMumbleLink::numbersRoundTrip()
{
    QFETCH(quint64, value);
    QFETCH(int, bytes);
    QByteArray out;
    CVoicePacket::WriteNumber(&out, value);
    QCOMPARE(out.size(), bytes);
    int at = 0;
    quint64 read = 0;
    QVERIFY(CVoicePacket::ReadNumber(out, &at, &read));
    QCOMPARE(read, value);
    QCOMPARE(at, bytes);
    // Without its last byte the number must be refused rather than read short; for the one-byte
    // values this leaves an empty buffer.
    out.chop(1);
    at = 0;
    QVERIFY(!CVoicePacket::ReadNumber(out, &at, &read));
}

void TestMumbleLink::damagedVoiceRefused_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::newRow("empty") << QByteArray();
    // The top three bits of the first byte name the codec: 0x80 is Opus, while 0x00 is another
    // one, so the packet is refused even though the rest is well formed.
    QTest::newRow("another codec") << QByteArray::fromHex("000102030461626364");
    QTest::newRow("no session") << QByteArray::fromHex("80");
    QTest::newRow("no sequence") << QByteArray::fromHex("8005");
    QTest::newRow("no length") << QByteArray::fromHex("800501");
    // The length says 4 but only three bytes follow.
    QTest::newRow("shorter than its length") << QByteArray::fromHex("80050104616263");
    QTest::newRow("a negative number") << QByteArray::fromHex("80fc0104616263");
    // After the marker f4 come eight bytes holding 0x100000000, the first value too large for the
    // 32-bit Session. Cutting it down would turn it into session 0.
    QTest::newRow("a session past 32 bits")
        << QByteArray::fromHex("80f400000001000000000104616263ff");
}

void TestMumbleLink::damagedVoiceRefused()
{
    QFETCH(QByteArray, packet);
    CVoicePacket voice;
    QVERIFY(!CVoicePacket::FromServer(packet, &voice));
    // The same but whole is read, where there is a whole form.
    const QByteArray whole = QByteArray::fromHex("8005010461626364");
    QVERIFY(CVoicePacket::FromServer(whole, &voice));
    QCOMPARE(voice.Session, quint32(5));
    QCOMPARE(voice.Sequence, quint64(1));
    QCOMPARE(voice.Opus, QByteArray("abcd"));
    QVERIFY(!voice.Last);
}

void TestMumbleLink::toneThroughTheCodec_data()
{
    QTest::addColumn<int>("senderRate");
    QTest::newRow("another station") << ToneAnalysis::Rate;
    QTest::newRow("a desktop client at 48 kHz") << 48000;
}

// A tone encoded at the sender's rate comes out at the radio's, at its
// frequency and, within what Opus at 24 kbit/s keeps, its level.
void TestMumbleLink::toneThroughTheCodec()
{
    QFETCH(int, senderRate);
    const ToneAnalysis::Tone tone{1000, 8000};
    CVoiceEncoder encoder(senderRate);
    CVoiceDecoder decoder(ToneAnalysis::Rate);
    QVERIFY(encoder.IsValid() && decoder.IsValid());
    // Two seconds of sound, a whole number of packets, so the last Put() below does not read past
    // the end.
    QVector<qint16> sent(2 * senderRate);
    for (int n = 0; n < sent.size(); ++n)
        sent[n] =
            qint16(std::lround(tone.Amplitude * std::sin(2 * M_PI * tone.Hz * n / senderRate)));
    QVector<qint16> heard;
    // A fiftieth of a second, 20 ms: at 48 kHz that is 960 samples, and 100 packets in all.
    const int packet = senderRate / 50;
    for (int at = 0; at < sent.size(); at += packet)
        for (const QByteArray& frame : encoder.Put(sent.constData() + at, packet))
            QVERIFY(decoder.Decode(frame, &heard));
    // Decode() appends to heard, so its size is the total. Up to a tenth may be missing, which
    // leaves room for samples the codec holds back.
    QVERIFY(heard.size() > 2 * ToneAnalysis::Rate * 9 / 10);
    ToneAnalysis::VerifyTone(heard, tone);
    QVERIFY(!decoder.Decode(QByteArray(), &heard));
}

// One user's voice reaches another in the channel through the server,
// marked with the talker's session and its end.
void TestMumbleLink::voiceReachesAnotherUser()
{
    MumbleServer server;
    QVERIFY(server.Start());
    CMumbleIdentity listenerIdentity;
    QString error;
    QVERIFY(listenerIdentity.LoadOrMake(Scratch.filePath("listener.pem"), "L1STEN", &error));
    // Made here and not through Client(), which would destroy it when the talker is created. It
    // has its own name and certificate, so the server sees two users.
    CMumbleClient listener;
    listener.Start({"127.0.0.1", server.Port(), {}}, {"L1STEN", {}, {}},
                   listenerIdentity.Certificate(), listenerIdentity.Key());
    QSignalSpy listenerJoined(&listener, &CMumbleClient::Joined);
    QVERIFY(listenerJoined.wait(15000));
    // Starts only once the listener is in the channel, so no frame can be sent before someone is
    // there to hear it.
    CMumbleClient* talker = Client(server.Port());
    QSignalSpy talkerJoined(talker, &CMumbleClient::Joined);
    QVERIFY(talkerJoined.wait(15000));

    QVector<qint16> heard;
    int lastMarks = 0;
    CVoiceDecoder decoder(ToneAnalysis::Rate);
    connect(&listener, &CMumbleClient::Voice, this,
            [&](quint32, const QByteArray& opus, bool last) {
                decoder.Decode(opus, &heard);
                lastMarks += last ? 1 : 0;
            });
    const ToneAnalysis::Tone tone{700, 6000};
    const QVector<qint16> sent = tone.Samples(2 * ToneAnalysis::Rate);
    CVoiceEncoder encoder(ToneAnalysis::Rate);
    // All frames are encoded beforehand, leaving the loop below only to pace and send them.
    QList<QByteArray> frames;
    for (int at = 0; at < sent.size(); at += 160)
        frames << encoder.Put(sent.constData() + at, 160);
    const Pacer pacer;
    for (int k = 0; k < frames.size(); ++k) {
        pacer.WaitFor(k);
        // Only the final frame carries the end mark, so the listener must count exactly one.
        talker->SendVoice({frames.at(k)}, k == frames.size() - 1);
    }
    // Runs the event loop until the end mark arrives, for at most 10 seconds; the tone is judged
    // only after that.
    QTRY_COMPARE_WITH_TIMEOUT(lastMarks, 1, 10000);
    ToneAnalysis::VerifyTone(heard, tone);
}

// Supplies a main() with a QCoreApplication, enough for sockets and timers without a display.
QTEST_GUILESS_MAIN(TestMumbleLink)
#include "tst_mumblelink.moc"

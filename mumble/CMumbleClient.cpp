/*
 * Keeps an encrypted connection to one server and restores it when it drops. Connect opens the
 * socket, Encrypted compares the certificate's fingerprint and begins the session, and Read feeds
 * bytes through the framer to the session. A drop leads through Dropped to RetryLater, while
 * GiveUp ends the attempts until the next Start. Running says whether to go on; JoinedNow lets
 * voice out and makes Lost come once per join.
 */
#include "mumble/CMumbleClient.h"

#include "mumble/CVoicePacket.h"
#include "mumble/MumbleLogging.h"
#include "platform/CDebugLine.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QRegularExpression>

bool CMumbleClient::ParseServer(const QString& text, Server* server)
{
    // An address with colons needs brackets, or its port could not be told apart: "[::1]:5000"
    // gives ::1 and 5000, while a bare "::1" is refused.
    static const QRegularExpression form(
        QStringLiteral("^(?:\\[([0-9A-Fa-f:.]+)\\]|([^\\s:\\[\\]]+))(?::(\\d{1,5}))?$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return false;
    const uint port = match.captured(3).isEmpty() ? DefaultPort : match.captured(3).toUInt();
    // The pattern admits five digits, so up to 99999; the range is checked before the server is
    // touched.
    if (port == 0 || port > 65535)
        return false;
    server->Host = match.captured(1).isEmpty() ? match.captured(2) : match.captured(1);
    server->Port = quint16(port);
    return true;
}

// Gives the form FingerprintOf makes, 64 lower-case hex digits without colons, so that Encrypted
// can compare the two directly. Anything else gives an empty array.
QByteArray CMumbleClient::ParseFingerprint(const QString& text)
{
    QString hex = text.trimmed().toLower();
    hex.remove(QLatin1Char(':'));
    static const QRegularExpression form(QStringLiteral("^[0-9a-f]{64}$"));
    return form.match(hex).hasMatch() ? hex.toLatin1() : QByteArray();
}

CMumbleClient::CMumbleClient(QObject* parent) : QObject(parent)
{
    PingTimer.setInterval(PingMs);
    RetryTimer.setSingleShot(true);
    connect(&PingTimer, &QTimer::timeout, this, &CMumbleClient::Ping);
    connect(&RetryTimer, &QTimer::timeout, this, &CMumbleClient::Connect);
    connect(&Socket, &QSslSocket::encrypted, this, &CMumbleClient::Encrypted);
    connect(&Socket, &QSslSocket::readyRead, this, &CMumbleClient::Read);
    connect(&Socket, &QSslSocket::disconnected, this, &CMumbleClient::Dropped);
    // A connection attempt that fails never emits disconnected, so it is taken up here. Errors on
    // a socket still connected are left to that signal.
    connect(&Socket, &QAbstractSocket::errorOccurred, this, [this] {
        if (Socket.state() == QAbstractSocket::UnconnectedState)
            Dropped();
    });
    connect(&Protocol, &CMumbleSession::Send, &Socket,
            [this](const QByteArray& frame) { Socket.write(frame); });
    connect(&Protocol, &CMumbleSession::Joined, this, [this](const QString& channel) {
        JoinedNow = true;
        // The delay goes back to its first value only on joining, so a server that accepts
        // connections and then drops them is still tried ever more slowly.
        RetryMs = FirstRetryMs;
        emit Joined(channel);
    });
    connect(&Protocol, &CMumbleSession::Problem, this, &CMumbleClient::SessionProblem);
    connect(&Protocol, &CMumbleSession::Voice, this, &CMumbleClient::Voice);
}

CMumbleClient::~CMumbleClient()
{
    Stop();
}

void CMumbleClient::Start(const Server& server, const CMumbleSession::Settings& settings,
                          const QSslCertificate& certificate, const QSslKey& key)
{
    Stop();
    Target = server;
    Asked = settings;
    Socket.setLocalCertificate(certificate);
    Socket.setPrivateKey(key);
    // The fingerprint decides, not a chain of authorities.
    Socket.setPeerVerifyMode(QSslSocket::VerifyNone);
    Running = true;
    RetryMs = FirstRetryMs;
    Connect();
}

void CMumbleClient::Stop()
{
    // Cleared before the abort, which can emit disconnected at once: Dropped would otherwise plan
    // a retry.
    Running = false;
    RetryTimer.stop();
    PingTimer.stop();
    Socket.abort();
    JoinedNow = false;
}

// Each write costs a TLS record and a system call, far more than the frame.
void CMumbleClient::SendVoice(const QList<QByteArray>& frames, bool last)
{
    // Voice is dropped while too much is unsent, so a stalled connection does not build up old
    // sound.
    if (!JoinedNow || Socket.bytesToWrite() > MaxUnsentBytes)
        return;
    QByteArray out;
    for (int k = 0; k < frames.size(); ++k) {
        const bool end = last && k == frames.size() - 1;
        out += CControlFramer::Frame(CControlFramer::UdpTunnel,
                                     CVoicePacket::FromClient(Sequence, frames.at(k), end));
        // Runs on across calls until the next Connect: three frames from 0 carry 0, 2 and 4, and
        // only the third can bear the end mark.
        Sequence += 2;
    }
    Socket.write(out);
    Socket.flush();
}

QByteArray CMumbleClient::FingerprintOf(const QSslCertificate& certificate)
{
    return certificate.digest(QCryptographicHash::Sha256).toHex();
}

void CMumbleClient::Connect()
{
    if (!Running)
        return;
    // Removes half a message left from the last connection, and the broken state that would refuse
    // all new bytes.
    Framer.Reset();
    JoinedNow = false;
    Sequence = 0;
    CDebugLine(lcMumble) << "link: connecting to" << Target.Host << Target.Port;
    Socket.connectToHostEncrypted(Target.Host, Target.Port);
}

void CMumbleClient::Encrypted()
{
    const QByteArray seen = FingerprintOf(Socket.peerCertificate());
    // With nothing pinned, the first certificate seen is pinned for the reconnections that follow
    // and told to the listener, who may keep it.
    if (Target.Fingerprint.isEmpty()) {
        Target.Fingerprint = seen;
        emit FingerprintSeen(seen);
    } else if (seen != Target.Fingerprint) {
        GiveUp(tr("Link: the server %1 shows another certificate than the one pinned: pinned %2, "
                  "shown %3. Not connected; accept the new one only if the server's owner "
                  "changed it.")
                   .arg(Target.Host, QString::fromLatin1(Target.Fingerprint),
                        QString::fromLatin1(seen)));
        return;
    }
    // Started anew before the pings, or the time since the previous connection would count as
    // silence.
    LastHeard.start();
    PingTimer.start();
    Protocol.Begin(Asked);
}

void CMumbleClient::Read()
{
    LastHeard.start();
    Framer.Add(Socket.readAll());
    quint16 type = 0;
    QByteArray payload;
    // Running is tested before each message, because a message may make the session report a fatal
    // problem; those behind it are then left alone.
    while (Running && Framer.Next(&type, &payload))
        Protocol.Take(type, payload);
    if (Framer.Broken()) {
        emit Problem(tr("The link's server sent a message too large to follow; connecting again"));
        // Running stays true, so the drop that follows plans a new attempt.
        Socket.abort();
    }
}

void CMumbleClient::Dropped()
{
    PingTimer.stop();
    if (JoinedNow) {
        JoinedNow = false;
        emit Lost();
    }
    // May be called twice for one failure, by disconnected and by the error; the active timer
    // keeps the delay from doubling twice.
    if (Running && !RetryTimer.isActive())
        RetryLater();
}

void CMumbleClient::SessionProblem(const QString& text, bool fatal)
{
    if (fatal)
        GiveUp(tr("Link: %1; not tried again until the link is started again").arg(text));
    else
        emit Problem(tr("Link: %1").arg(text));
}

// A server that has not answered three pings is taken for gone.
void CMumbleClient::Ping()
{
    if (LastHeard.isValid() && LastHeard.elapsed() > SilentMs) {
        CDebugLine(lcMumble) << "link: server silent, connecting again";
        // The abort leads to Dropped, which plans the retry.
        Socket.abort();
        return;
    }
    Socket.write(Protocol.PingFrame(quint64(QDateTime::currentMSecsSinceEpoch())));
}

void CMumbleClient::RetryLater()
{
    CDebugLine(lcMumble) << "link: connecting again in" << RetryMs << "ms:" << Socket.errorString();
    emit Waiting(Socket.errorString(), RetryMs);
    RetryTimer.start(RetryMs);
    // Doubles for the next attempt, up to the limit: 1000 ms now means 2000 ms next, if the limit
    // allows.
    RetryMs = qMin(2 * RetryMs, LongestRetryMs);
}

// Not running by the time Problem is told, so that a listener can tell
// this problem from one the client goes on after.
void CMumbleClient::GiveUp(const QString& text)
{
    Running = false;
    emit Problem(text);
    RetryTimer.stop();
    PingTimer.stop();
    Socket.abort();
    // The abort may already have told Lost through Dropped, which clears the flag.
    if (JoinedNow) {
        JoinedNow = false;
        emit Lost();
    }
    // Told last, so that its text remains the final status after Lost.
    emit GaveUp(text);
}

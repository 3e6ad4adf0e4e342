#ifndef CMUMBLECLIENT_H
#define CMUMBLECLIENT_H

#include "mumble/CControlFramer.h"
#include "mumble/CMumbleSession.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTimer>

// The link's connection to a Mumble server: TLS always, the server known by
// the SHA-256 fingerprint of its certificate (servers sign their own, so no
// authority vouches for them). The first connection to a server with no
// fingerprint pinned tells the fingerprint seen, for the owner to pin; a
// server that shows another is refused, naming both, and not tried again
// until the owner starts the client anew. A connection that drops, or that
// stays silent through three pings, is made again after 1 s, 2 s, 4 s ...
// up to half a minute. Owner's thread only.
class CMumbleClient : public QObject
{
    Q_OBJECT

public:
    static constexpr quint16 DefaultPort = 64738;
    static constexpr int PingMs = 15000;
    static constexpr int SilentMs = 3 * PingMs;
    static constexpr int FirstRetryMs = 1000;
    static constexpr int LongestRetryMs = 30000;
    // Voice not yet written to a server that does not read (about ten
    // seconds of it): frames beyond it are dropped.
    static constexpr qint64 MaxUnsentBytes = 64 * 1024;

    struct Server
    {
        QString Host;
        quint16 Port = DefaultPort;
        // Hex, lower case; empty: none pinned yet.
        QByteArray Fingerprint;
    };

    // "HOST", "HOST:PORT" or "[IPV6]:PORT"; false for none of these.
    static bool ParseServer(const QString& text, Server* server);
    // A SHA-256 fingerprint as hex, with or without colons, either case.
    static QByteArray ParseFingerprint(const QString& text);

    explicit CMumbleClient(QObject* parent = nullptr);
    ~CMumbleClient() override;

    void Start(const Server& server, const CMumbleSession::Settings& settings,
               const QSslCertificate& certificate, const QSslKey& key);
    void Stop();
    bool IsJoined() const { return JoinedNow; }
    // Connected or trying to; false once stopped or given up.
    bool IsRunning() const { return Running; }
    // Opus frames of 20 ms to the channel through the control channel's
    // tunnel, in one write; with `last` the final one ends the talk spurt.
    // Nothing while not joined.
    void SendVoice(const QList<QByteArray>& frames, bool last);
    const CMumbleSession& Session() const { return Protocol; }

    static QByteArray FingerprintOf(const QSslCertificate& certificate);

signals:
    void Joined(const QString& channel);
    // A server seen for the first time, to be pinned.
    void FingerprintSeen(const QByteArray& fingerprint);
    void Problem(const QString& text);
    void Lost();
    // Not connected; the next try comes in `ms`.
    void Waiting(const QString& why, int ms);
    // Not tried again until Start: `why` says what the owner may do.
    void GaveUp(const QString& why);
    void Voice(quint32 session, const QByteArray& opus, bool last);

private:
    void Connect();
    void Encrypted();
    void Read();
    void Dropped();
    void SessionProblem(const QString& text, bool fatal);
    void Ping();
    void RetryLater();
    void GiveUp(const QString& text);

    QSslSocket Socket;
    QTimer PingTimer;
    QTimer RetryTimer;
    QElapsedTimer LastHeard;
    CControlFramer Framer;
    CMumbleSession Protocol;
    Server Target;
    CMumbleSession::Settings Asked;
    int RetryMs = FirstRetryMs;
    // Counts the 10 ms frames sent in this connection.
    quint64 Sequence = 0;
    bool Running = false;
    bool JoinedNow = false;
};

#endif

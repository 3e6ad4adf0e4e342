#ifndef CMUMBLESESSION_H
#define CMUMBLESESSION_H

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

// What the link knows of a Mumble server and does in answer to its control
// messages, apart from the connection: the client feeds it each message and
// sends the frames it asks for. It introduces itself, follows the channels
// and users the server tells of, and once the server has synchronised moves
// the link's user into the channel asked for. A server may send anything:
// what does not parse is passed over, and what it tells of is kept within
// bounds. Owner's thread only.
class CMumbleSession : public QObject
{
    Q_OBJECT

public:
    // Far beyond any real server; a server telling of more is not followed.
    static constexpr int MaxChannels = 10000;
    static constexpr int MaxUsers = 10000;
    static constexpr int MaxNameLength = 512;

    struct Settings
    {
        QString User;
        QString Password;
        // Empty: the channel the server puts a newcomer in.
        QString Channel;
    };

    explicit CMumbleSession(QObject* parent = nullptr) : QObject(parent) {}

    // A new connection: everything known of the last one is forgotten, and
    // the introduction goes out.
    void Begin(const Settings& settings);
    void Take(quint16 type, const QByteArray& payload);
    QByteArray PingFrame(quint64 timestamp) const;

    bool Synced() const { return OwnSession != NoSession; }
    // The channel the link's user is in, empty before the server says.
    QString CurrentChannel() const;
    int ChannelCount() const { return Channels.size(); }
    int UserCount() const { return Users.size(); }
    // The other users in the link's channel.
    int Members() const;
    // The name the server gave a user; empty for one it has not told of.
    QString UserName(quint32 session) const { return Users.value(session).Name; }

signals:
    void Send(const QByteArray& frame);
    // In the channel asked for (or the server's, when none was).
    void Joined(const QString& channel);
    // Said once for each thing that went wrong; fatal ones end the session.
    void Problem(const QString& text, bool fatal);
    // Opus data that a talker in the server sent; the last of a
    // transmission is marked.
    void Voice(quint32 session, const QByteArray& opus, bool last);
    // Users came, went or moved, once synchronised.
    void MembersChanged();

private:
    static constexpr quint32 NoSession = 0xFFFFFFFFu;

    struct Channel
    {
        quint32 Parent = 0;
        QString Name;
    };
    struct User
    {
        QString Name;
        quint32 ChannelId = 0;
    };

    void TakeVoice(const QByteArray& payload);
    void TakeReject(const QByteArray& payload);
    void TakeServerSync(const QByteArray& payload);
    void TakeChannelState(const QByteArray& payload);
    void TakeChannelRemove(const QByteArray& payload);
    void TakeUserState(const QByteArray& payload);
    void TakeUserRemove(const QByteArray& payload);
    void TakePermissionDenied(const QByteArray& payload);
    void Join();
    void CheckJoined();
    static QString Bounded(const std::string& text);

    Settings Asked;
    QHash<quint32, Channel> Channels;
    QHash<quint32, User> Users;
    quint32 OwnSession = NoSession;
    // Said once per connection.
    bool JoinedSaid = false;
    bool MissingSaid = false;
};

#endif

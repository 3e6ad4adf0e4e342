/*
 * Turns a server's control messages into tables of channels and users, and answers with frames
 * through the Send signal. Begin clears the tables and sends the introduction, then Take hands
 * each message to its handler. ServerSync gives the link its own session number, which opens the
 * way for voice, the move and member signals. Join only asks for the move; CheckJoined reports it
 * once the server's own messages show the user there.
 */
#include "mumble/CMumbleSession.h"

#include "mumble/CControlFramer.h"
#include "mumble/CVoicePacket.h"
#include "mumble/MumbleControl.pb.h"

#include <QCoreApplication>
#include <QSysInfo>

namespace {

namespace pb = korvelfm::mumble;

// The protocol version the link speaks: 1.3.0, which Debian's server speaks.
constexpr quint32 ProtocolVersion = 1u << 16 | 3u << 8 | 0u;

QByteArray Encoded(const google::protobuf::MessageLite& message)
{
    std::string bytes;
    message.SerializeToString(&bytes);
    return QByteArray(bytes.data(), int(bytes.size()));
}

// False for bytes that do not parse. Optional fields may still be absent after a success, so the
// handlers test has_ before they use an id.
template <typename Message> bool Parse(Message* message, const QByteArray& payload)
{
    return message->ParseFromArray(payload.constData(), payload.size());
}

// The texts name the setting to change where one can help. Other types share the last text, and
// TakeReject adds the server's own reason when it gave one.
QString RejectText(const pb::Reject& reject)
{
    switch (reject.type()) {
    case pb::Reject::WrongServerPW:
        return QCoreApplication::translate(
            "CMumbleSession", "the server's password was not accepted (Link/passwordFile)");
    case pb::Reject::UsernameInUse:
        return QCoreApplication::translate("CMumbleSession",
                                           "the user name is in use on the server (Link/user)");
    case pb::Reject::InvalidUsername:
        return QCoreApplication::translate("CMumbleSession",
                                           "the server does not accept the user name (Link/user)");
    case pb::Reject::ServerFull:
        return QCoreApplication::translate("CMumbleSession", "the server is full");
    default:
        return QCoreApplication::translate("CMumbleSession", "refused by the server");
    }
}

} // namespace

void CMumbleSession::Begin(const Settings& settings)
{
    // All state is reset before the first frame goes out. With OwnSession back at NoSession,
    // Synced() is false until this connection's own ServerSync.
    Asked = settings;
    Channels.clear();
    Users.clear();
    OwnSession = NoSession;
    JoinedSaid = false;
    MissingSaid = false;
    pb::Version version;
    version.set_version(ProtocolVersion);
    version.set_release(("KorvelFM " + QCoreApplication::applicationVersion()).toStdString());
    version.set_os(QSysInfo::productType().toStdString());
    version.set_os_version(QSysInfo::productVersion().toStdString());
    emit Send(CControlFramer::Frame(CControlFramer::Version, Encoded(version)));
    pb::Authenticate authenticate;
    authenticate.set_username(settings.User.toStdString());
    // Without a password the field is left unset rather than sent empty.
    if (!settings.Password.isEmpty())
        authenticate.set_password(settings.Password.toStdString());
    authenticate.set_opus(true);
    emit Send(CControlFramer::Frame(CControlFramer::Authenticate, Encoded(authenticate)));
}

// The messages the session reads, a row each; the rest are passed over.
void CMumbleSession::Take(quint16 type, const QByteArray& payload)
{
    // A further message needs a row here and a handler of the same signature.
    static const struct
    {
        quint16 Type;
        void (CMumbleSession::*Handle)(const QByteArray&);
    } rows[] = {
        {CControlFramer::UdpTunnel, &CMumbleSession::TakeVoice},
        {CControlFramer::Reject, &CMumbleSession::TakeReject},
        {CControlFramer::ServerSync, &CMumbleSession::TakeServerSync},
        {CControlFramer::ChannelState, &CMumbleSession::TakeChannelState},
        {CControlFramer::ChannelRemove, &CMumbleSession::TakeChannelRemove},
        {CControlFramer::UserState, &CMumbleSession::TakeUserState},
        {CControlFramer::UserRemove, &CMumbleSession::TakeUserRemove},
        {CControlFramer::PermissionDenied, &CMumbleSession::TakePermissionDenied},
    };
    for (const auto& row : rows) {
        if (row.Type == type) {
            (this->*row.Handle)(payload);
            return;
        }
    }
}

QByteArray CMumbleSession::PingFrame(quint64 timestamp) const
{
    pb::Ping ping;
    ping.set_timestamp(timestamp);
    return CControlFramer::Frame(CControlFramer::Ping, Encoded(ping));
}

// Also empty when the user's channel is not in the table: value() then gives a default Channel and
// inserts nothing.
QString CMumbleSession::CurrentChannel() const
{
    const auto user = Users.constFind(OwnSession);
    if (user == Users.constEnd())
        return QString();
    return Channels.value(user->ChannelId).Name;
}

int CMumbleSession::Members() const
{
    const auto own = Users.constFind(OwnSession);
    if (own == Users.constEnd())
        return 0;
    int members = 0;
    // Each comparison adds 0 or 1. With the link in channel 5 and others in 5, 5 and 7, the result
    // is 2.
    for (auto user = Users.constBegin(); user != Users.constEnd(); ++user)
        members += user.key() != OwnSession && user->ChannelId == own->ChannelId;
    return members;
}

// Only once synchronised: the talker's name and channel are known then.
void CMumbleSession::TakeVoice(const QByteArray& payload)
{
    CVoicePacket voice;
    if (Synced() && CVoicePacket::FromServer(payload, &voice))
        emit Voice(voice.Session, voice.Opus, voice.Last);
}

void CMumbleSession::TakeReject(const QByteArray& payload)
{
    pb::Reject reject;
    if (!Parse(&reject, payload))
        return;
    // The server's reason is cut to the length limit before it reaches the owner.
    const QString reason = Bounded(reject.reason());
    emit Problem(reason.isEmpty() ? RejectText(reject)
                                  : QStringLiteral("%1: %2").arg(RejectText(reject), reason),
                 true);
}

void CMumbleSession::TakeServerSync(const QByteArray& payload)
{
    pb::ServerSync sync;
    // A session equal to NoSession is refused, since storing it would leave Synced() false.
    if (!Parse(&sync, payload) || !sync.has_session() || sync.session() == NoSession)
        return;
    OwnSession = sync.session();
    // Join asks for the move if one is needed. CheckJoined succeeds at once when no channel was
    // asked for or the user is already there; otherwise the UserState that answers the move brings
    // it about.
    Join();
    CheckJoined();
}

// After the sync, any channel's state, new or changed, makes Join look again, so the move is asked
// for anew while the user is elsewhere.
void CMumbleSession::TakeChannelState(const QByteArray& payload)
{
    pb::ChannelState state;
    if (!Parse(&state, payload) || !state.has_channel_id())
        return;
    // The limit holds back new ids only; channels already known are still updated when the table
    // is full.
    if (!Channels.contains(state.channel_id()) && Channels.size() >= MaxChannels)
        return;
    // Creates the entry if needed. Only fields present in the message are changed, so an update
    // with just a name keeps the parent.
    Channel& channel = Channels[state.channel_id()];
    if (state.has_parent())
        channel.Parent = state.parent();
    if (state.has_name())
        channel.Name = Bounded(state.name());
    // A channel made after the sync may be the one asked for.
    if (Synced())
        Join();
}

void CMumbleSession::TakeChannelRemove(const QByteArray& payload)
{
    pb::ChannelRemove remove;
    // Users still recorded in the removed channel keep its id, and its name then reads as empty.
    if (Parse(&remove, payload) && remove.has_channel_id())
        Channels.remove(remove.channel_id());
}

void CMumbleSession::TakeUserState(const QByteArray& payload)
{
    pb::UserState state;
    if (!Parse(&state, payload) || !state.has_session())
        return;
    // As with channels, a full table still takes changes to users it knows.
    if (!Users.contains(state.session()) && Users.size() >= MaxUsers)
        return;
    User& user = Users[state.session()];
    if (state.has_name())
        user.Name = Bounded(state.name());
    if (state.has_channel_id())
        user.ChannelId = state.channel_id();
    // Before the sync the link's own number is unknown, so its early UserState is only stored and
    // TakeServerSync does the check.
    if (state.session() == OwnSession)
        CheckJoined();
    if (Synced())
        emit MembersChanged();
}

void CMumbleSession::TakeUserRemove(const QByteArray& payload)
{
    pb::UserRemove remove;
    if (!Parse(&remove, payload) || !remove.has_session())
        return;
    // Another user's removal only changes the member count; the link's own is a fatal problem, and
    // no MembersChanged follows it.
    Users.remove(remove.session());
    if (remove.session() != OwnSession) {
        if (Synced())
            emit MembersChanged();
        return;
    }
    const QString reason = Bounded(remove.reason());
    emit Problem(reason.isEmpty() ? tr("removed from the server")
                                  : tr("removed from the server: %1").arg(reason),
                 true);
}

// Not fatal: a refused move, for one, leaves the link connected where it is.
void CMumbleSession::TakePermissionDenied(const QByteArray& payload)
{
    pb::PermissionDenied denied;
    if (!Parse(&denied, payload))
        return;
    const QString reason = Bounded(denied.reason());
    emit Problem(reason.isEmpty() ? tr("the server denied a request (type %1)").arg(denied.type())
                                  : tr("the server denied a request: %1").arg(reason),
                 false);
}

// Into the channel of that name, if the server has one; asked again when a
// channel is made, said once when there is none.
void CMumbleSession::Join()
{
    // Names are compared exactly, case included, and Parent is not looked at, so a nested channel
    // is found by its own name alone.
    if (Asked.Channel.isEmpty() || CurrentChannel() == Asked.Channel)
        return;
    for (auto channel = Channels.constBegin(); channel != Channels.constEnd(); ++channel) {
        if (channel->Name != Asked.Channel)
            continue;
        // Users is not touched here: the user counts as moved only when the server sends the
        // UserState back. Until then a further call sends the request again.
        pb::UserState move;
        move.set_session(OwnSession);
        move.set_channel_id(channel.key());
        emit Send(CControlFramer::Frame(CControlFramer::UserState, Encoded(move)));
        return;
    }
    // Join runs again on later channel states; the flag keeps them from repeating the message
    // until Begin clears it.
    if (MissingSaid)
        return;
    MissingSaid = true;
    emit Problem(tr("the server has no channel \"%1\"; the link stays in \"%2\"")
                     .arg(Asked.Channel, CurrentChannel()),
                 false);
}

void CMumbleSession::CheckJoined()
{
    // Needs the sync and the user's own entry, whichever comes last; both TakeServerSync and
    // TakeUserState call this.
    if (JoinedSaid || !Synced() || !Users.contains(OwnSession))
        return;
    const QString channel = CurrentChannel();
    if (!Asked.Channel.isEmpty() && channel != Asked.Channel)
        return;
    // Set before the signal, so a slot that leads back here does not report the join twice.
    JoinedSaid = true;
    emit Joined(channel);
}

QString CMumbleSession::Bounded(const std::string& text)
{
    // The limit counts UTF-8 bytes, not characters: a 600-byte text keeps its first 512.
    return QString::fromUtf8(text.data(), int(qMin<size_t>(text.size(), MaxNameLength)));
}

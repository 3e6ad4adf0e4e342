#ifndef CCONTROLFRAMER_H
#define CCONTROLFRAMER_H

#include <QByteArray>
#include <QtGlobal>

// The control channel's framing: each message is a 16-bit type and a 32-bit
// length, both big-endian, then that many bytes of protobuf. Bytes come in
// as the socket hands them over; whole messages go out one at a time. A
// length past MaxPayload is a server that cannot be followed: the framer
// then refuses everything, and its owner closes the connection.
class CControlFramer
{
public:
    static constexpr int HeaderSize = 6;
    // Servers refuse larger messages; a longer length is damage or hostility.
    static constexpr qint64 MaxPayload = 8 * 1024 * 1024 - 1;

    enum Type : quint16
    {
        Version = 0,
        UdpTunnel = 1,
        Authenticate = 2,
        Ping = 3,
        Reject = 4,
        ServerSync = 5,
        ChannelRemove = 6,
        ChannelState = 7,
        UserRemove = 8,
        UserState = 9,
        TextMessage = 11,
        PermissionDenied = 12,
        CryptSetup = 15,
        CodecVersion = 21,
        ServerConfig = 24
    };

    static QByteArray Frame(quint16 type, const QByteArray& payload);

    void Add(const QByteArray& bytes);
    // The next whole message, if the bytes held make one.
    bool Next(quint16* type, QByteArray* payload);
    bool Broken() const { return Failed; }
    void Reset();

private:
    QByteArray Held;
    int Start = 0;
    bool Failed = false;
};

#endif

#ifndef CVOICEPACKET_H
#define CVOICEPACKET_H

#include <QByteArray>
#include <QtGlobal>

// One voice packet as the control channel's tunnel carries it (message type
// UDPTunnel): a header byte with the codec and the target, the sender's
// session (from the server only), the sequence number of its first frame,
// then Opus data behind a length whose terminator bit marks the last packet
// of a transmission. Numbers use the protocol's own variable-length form,
// not protobuf's.
class CVoicePacket
{
public:
    static constexpr int OpusCodec = 4;
    // Opus data longer than this cannot be told in the length field.
    static constexpr int MaxOpusBytes = 0x1FFF;

    // To the server: normal talking to the link's channel.
    static QByteArray FromClient(quint64 sequence, const QByteArray& opus, bool last);
    // From the server; false for another codec or a damaged packet.
    static bool FromServer(const QByteArray& packet, CVoicePacket* voice);

    static void WriteNumber(QByteArray* out, quint64 value);
    static bool ReadNumber(const QByteArray& in, int* at, quint64* value);

    quint32 Session = 0;
    quint64 Sequence = 0;
    QByteArray Opus;
    bool Last = false;
};

#endif

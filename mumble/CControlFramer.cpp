#include "mumble/CControlFramer.h"

#include <QtEndian>

QByteArray CControlFramer::Frame(quint16 type, const QByteArray& payload)
{
    QByteArray frame(HeaderSize, '\0');
    qToBigEndian<quint16>(type, frame.data());
    qToBigEndian<quint32>(quint32(payload.size()), frame.data() + 2);
    return frame + payload;
}

void CControlFramer::Add(const QByteArray& bytes)
{
    if (!Failed)
        Held += bytes;
}

// What was taken stays in Held until half of it is spent, so that a burst of
// small messages does not move the rest once per message.
bool CControlFramer::Next(quint16* type, QByteArray* payload)
{
    if (Failed || Held.size() - Start < HeaderSize)
        return false;
    const char* header = Held.constData() + Start;
    const quint32 length = qFromBigEndian<quint32>(header + 2);
    if (length > MaxPayload) {
        Failed = true;
        Held.clear();
        Start = 0;
        return false;
    }
    if (Held.size() - Start - HeaderSize < qint64(length))
        return false;
    *type = qFromBigEndian<quint16>(header);
    *payload = Held.mid(Start + HeaderSize, int(length));
    Start += HeaderSize + int(length);
    if (Start > Held.size() / 2) {
        Held.remove(0, Start);
        Start = 0;
    }
    return true;
}

void CControlFramer::Reset()
{
    Held.clear();
    Start = 0;
    Failed = false;
}

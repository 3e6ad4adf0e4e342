#include "WireMessage.h"

#include "protocol/CFrame.h"

QByteArray WireMessage(int type, int lengthField, int first)
{
    const quint16 header = quint16(type << 13 | lengthField);
    int size = lengthField;
    if (lengthField == 0)
        size = CFrame::BufSize;
    else if (lengthField == 1)
        size = 3;
    QByteArray bytes;
    bytes.append(char(header & 0xFF));
    bytes.append(char(header >> 8));
    for (int at = 2; at < size; ++at)
        bytes.append(char(first + at));
    return bytes;
}

/*
 * Builds test messages byte by byte: type 4 with length field 322 gives the header 0x8142, sent as
 * 42 81, and the first body byte is first + 2.
 */
#include "WireMessage.h"

#include "protocol/CFrame.h"

QByteArray WireMessage(int type, int lengthField, int first)
{
    const quint16 header = quint16(type << 13 | lengthField);
    const int size = CFrame::SizeFor(lengthField);
    QByteArray bytes;
    bytes.append(char(header & 0xFF));
    bytes.append(char(header >> 8));
    for (int at = 2; at < size; ++at)
        bytes.append(char(first + at));
    return bytes;
}

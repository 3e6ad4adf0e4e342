#include "audio/CSoundInput.h"

#include "audio/CSoundCard.h"

CSoundInput::CSoundInput(CSoundCard* card) : QIODevice(card), Card(card) {}

qint64 CSoundInput::readData(char*, qint64)
{
    return 0;
}

// Every byte counts as taken; an odd last byte is dropped.
qint64 CSoundInput::writeData(const char* data, qint64 len)
{
    const auto* bytes = reinterpret_cast<const quint8*>(data);
    for (qint64 k = 0; k + 1 < len; k += 2)
        Card->PutInputSample(qint16(bytes[k] | bytes[k + 1] << 8));
    return len;
}

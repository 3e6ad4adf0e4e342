#include "audio/CSoundOutput.h"

#include "audio/CSoundCard.h"

CSoundOutput::CSoundOutput(CSoundCard* card) : QIODevice(card), Card(card) {}

// Delivers what the ring holds, as many whole samples as fit. An empty ring
// gives nothing rather than made-up silence: QIODevice's own buffer asks for
// 16384 bytes at a time, and silence made here would sit in that buffer ahead
// of the audio that follows, a second of delay. The sound output asks again
// at its next period and plays what it holds meanwhile; it goes idle only
// when that runs out, and picks up again as samples arrive.
qint64 CSoundOutput::readData(char* data, qint64 maxSize)
{
    if (maxSize < 2 || Card->OutputEmpty())
        return 0;
    qint64 n = 0;
    bool becameEmpty = false;
    do {
        const auto sample = quint16(Card->GetOutputSample(&becameEmpty));
        data[2 * n] = char(sample & 0xFF);
        data[2 * n + 1] = char(sample >> 8);
        ++n;
    } while (!becameEmpty && 2 * n + 2 <= maxSize);
    return 2 * n;
}

qint64 CSoundOutput::writeData(const char*, qint64)
{
    return 0;
}

/*
 * Turns the captured bytes into samples for the ring and notes where the last loud one ended.
 */
#include "audio/CBridgeInput.h"

#include <cstdlib>

CBridgeInput::CBridgeInput(QObject* parent) : QIODevice(parent) {}

qint64 CBridgeInput::readData(char*, qint64)
{
    return 0;
}

// Every byte counts as taken; an odd last byte is dropped.
qint64 CBridgeInput::writeData(const char* data, qint64 len)
{
    const auto* bytes = reinterpret_cast<const quint8*>(data);
    qint64 count = Written.load(std::memory_order_relaxed);
    // Stays -1 in a quiet block, which leaves LoudEnd alone. With 100 samples written before and
    // the third one loud, it becomes 103.
    qint64 loudEnd = -1;
    for (qint64 k = 0; k + 1 < len; k += 2) {
        const auto sample = qint16(bytes[k] | bytes[k + 1] << 8);
        Ring.Put(sample);
        if (std::abs(sample) > Threshold)
            loudEnd = count + 1;
        ++count;
    }
    if (loudEnd >= 0)
        LoudEnd.store(loudEnd, std::memory_order_release);
    Written.store(count, std::memory_order_release);
    return len;
}

/*
 * Waits until 20 ms times the index since construction; a late caller returns at once.
 */
#include "PacketClock.h"

#include <QTest>

namespace {
constexpr qint64 PacketMs = 20;
}

PacketClock::PacketClock()
{
    Started.start();
}

void PacketClock::WaitFor(int index) const
{
    const qint64 left = index * PacketMs - Started.elapsed();
    if (left > 0)
        QTest::qWait(int(left));
}

/*
 * Makes a loop wait for each packet's due time: packet 5 at 100 ms.
 */
#include "Pacer.h"

#include <QTest>

namespace {
constexpr qint64 PacketMs = 20;
}

Pacer::Pacer()
{
    Started.start();
}

void Pacer::WaitFor(int index) const
{
    const qint64 left = index * PacketMs - Started.elapsed();
    if (left > 0)
        QTest::qWait(int(left));
}

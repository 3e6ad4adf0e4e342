#include "sim/CFaultInjector.h"

#include "sim/CSimLog.h"
#include "sim/CSimOptions.h"

CFaultInjector::CFaultInjector(const FaultOptions& options, CSimLog* log)
    : Options(options), Log(log), Random(options.Seed)
{
}

void CFaultInjector::Tick(qint64 index)
{
    Streaming = true;
    if (Options.Drop && Periodic(index))
        DropArmed = true;
    if (Options.DropByteTicks.contains(index + 1))
        DropByteArmed = true;
    if (Options.InsertByteTicks.contains(index + 1))
        InsertByteArmed = true;
    const qint64 spell = Options.StopAudioTicks;
    if (spell > 0 && index > 0 && index % spell == 0)
        Log->Event(AudioStoppedAt(index) ? QStringLiteral("fault audio stopped")
                                         : QStringLiteral("fault audio resumed"));
}

void CFaultInjector::StreamStopped()
{
    Streaming = false;
    DropArmed = false;
    DropByteArmed = false;
    InsertByteArmed = false;
}

void CFaultInjector::Distort(QByteArray* bytes)
{
    if (!Streaming)
        return;
    if (DropArmed && bytes->size() >= MinDropSize)
        DropBytes(bytes);
    if (DropByteArmed || InsertByteArmed)
        ChangeOneByte(bytes);
    if (Options.GarbageChance > 0 && Random.generateDouble() < Options.GarbageChance)
        AddGarbage(bytes);
}

bool CFaultInjector::AnswersInfo() const
{
    return !Options.NoInfo;
}

bool CFaultInjector::AudioStoppedAt(qint64 index) const
{
    const qint64 spell = Options.StopAudioTicks;
    return spell > 0 && (index / spell) % 2 == 1;
}

bool CFaultInjector::ZeroLengthAt(qint64 index) const
{
    return Options.ZeroLength && Periodic(index);
}

int CFaultInjector::BurstAt(qint64 index) const
{
    return Periodic(index) ? Options.BurstPackets : 0;
}

bool CFaultInjector::TakeUnplugAt(qint64 index)
{
    if (Unplugged || Options.UnplugTicks == 0 || index + 1 < Options.UnplugTicks)
        return false;
    Unplugged = true;
    return true;
}

bool CFaultInjector::TakeDeafAt(qint64 index)
{
    if (Deaf || Options.DeafTicks == 0 || index + 1 < Options.DeafTicks)
        return false;
    Deaf = true;
    return true;
}

// In the middle of the message, so that its header stays and the host's
// framing is thrown out by one byte from there on.
void CFaultInjector::ChangeOneByte(QByteArray* bytes)
{
    const int size = bytes->size();
    const int at = size / 2;
    if (DropByteArmed) {
        DropByteArmed = false;
        bytes->remove(at, 1);
        Log->Event(QStringLiteral("fault drop-byte at %1 of %2").arg(at).arg(size));
    } else {
        InsertByteArmed = false;
        bytes->insert(at, char(Random.bounded(256)));
        Log->Event(QStringLiteral("fault insert-byte at %1 of %2").arg(at).arg(size));
    }
}

// Due at the last tick of each period, so the first strikes a whole period
// into the stream.
bool CFaultInjector::Periodic(qint64 index) const
{
    return (index + 1) % Options.EveryTicks == 0;
}

void CFaultInjector::AddGarbage(QByteArray* bytes)
{
    const int count = Random.bounded(1, MaxGarbage + 1);
    QByteArray garbage(count, '\0');
    for (char& byte : garbage)
        byte = char(Random.bounded(256));
    bytes->prepend(garbage);
    Log->Event(QStringLiteral("fault garbage %1").arg(count));
}

// The header and the last byte stay: the host learns the length and waits
// for bytes that never come, and takes the next message's bytes instead.
void CFaultInjector::DropBytes(QByteArray* bytes)
{
    DropArmed = false;
    const int size = bytes->size();
    const int count = Random.bounded(1, MaxDropped + 1);
    const int at = Random.bounded(2, size - count);
    bytes->remove(at, count);
    Log->Event(QStringLiteral("fault drop %1 of %2 at %3").arg(count).arg(size).arg(at));
}

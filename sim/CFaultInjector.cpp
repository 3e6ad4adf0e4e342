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
    const qint64 spell = Options.StopAudioTicks;
    if (spell > 0 && index > 0 && index % spell == 0)
        Log->Event(AudioStoppedAt(index) ? QStringLiteral("fault audio stopped")
                                         : QStringLiteral("fault audio resumed"));
}

void CFaultInjector::StreamStopped()
{
    Streaming = false;
    DropArmed = false;
}

void CFaultInjector::Distort(QByteArray* bytes)
{
    if (!Streaming)
        return;
    if (DropArmed && bytes->size() >= MinDropSize)
        DropBytes(bytes);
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

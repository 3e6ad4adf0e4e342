#ifndef CFAULTINJECTOR_H
#define CFAULTINJECTOR_H

#include <QByteArray>
#include <QRandomGenerator>

class CSimLog;
struct FaultOptions;

// Decides when the faults of the --fault-* options strike, and does those
// that act on the wire: random bytes between messages and bytes left out of
// one. The device's behaviour asks at each packet tick for the faults that
// are its own (zero-length messages, bursts, stopped audio, the unplug).
// Apart from unanswered requests, faults strike only while the stream runs,
// so that the host has seen the device start normally first.
class CFaultInjector
{
public:
    static constexpr int MaxGarbage = 16;
    static constexpr int MaxDropped = 8;
    // Room for the most that is dropped between the header and the last byte.
    static constexpr int MinDropSize = MaxDropped + 3;

    CFaultInjector(const FaultOptions& options, CSimLog* log);

    // At each tick of the stream, before its messages go out.
    void Tick(qint64 index);
    void StreamStopped();

    // The bytes of one message on their way to the host.
    void Distort(QByteArray* bytes);

    bool AnswersInfo() const;
    bool AudioStoppedAt(qint64 index) const;
    bool ZeroLengthAt(qint64 index) const;
    int BurstAt(qint64 index) const;
    // True once: at the tick when the dongle is to be unplugged.
    bool TakeUnplugAt(qint64 index);
    // True once: at the tick when the device stops reading the host.
    bool TakeDeafAt(qint64 index);

private:
    bool Periodic(qint64 index) const;
    void AddGarbage(QByteArray* bytes);
    void DropBytes(QByteArray* bytes);
    void ChangeOneByte(QByteArray* bytes);

    const FaultOptions& Options;
    CSimLog* Log;
    QRandomGenerator Random;
    bool Streaming = false;
    bool DropArmed = false;
    bool Unplugged = false;
    bool Deaf = false;
    bool DropByteArmed = false;
    bool InsertByteArmed = false;
};

#endif

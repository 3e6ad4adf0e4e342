#ifndef CAUDIOSTREAM_H
#define CAUDIOSTREAM_H

#include <QObject>
#include <functional>

class QIODevice;

// One direction of sound between the card's rings and a sound device: a
// playback stream reads its bytes from a bridge device, a capture stream
// writes into one. The card opens, reopens and closes it; how it reaches
// the device is the subclass's business.
class CAudioStream : public QObject
{
    Q_OBJECT

public:
    enum class State
    {
        Stopped,
        // Asked for, not yet flowing: a server's stream answers later.
        Opening,
        Active,
        // The device or its server is gone or never came; stays so until
        // the stream is started again.
        Failed,
    };

    using QObject::QObject;

    // Opens anew on the bridge, letting go of whatever ran before.
    virtual void Start(QIODevice* bridge) = 0;
    virtual void Stop() = 0;
    // A paused stream moves no sound; one paused before it opens starts
    // paused.
    virtual void SetPaused(bool paused) = 0;
    virtual State Status() const = 0;
    // Playback: what the device has taken and not played yet; asked by the
    // bridge while it is being read.
    virtual int HeldSamples() const = 0;
    // What went through since the last Start.
    virtual qint64 ProcessedSamples() const = 0;
    // Runs work where it cannot meet a read or write of the bridge.
    virtual void Exclusive(const std::function<void()>& work) { work(); }
    // Called by the playback ring's writer after it has put samples in, on
    // its own thread: a stream without a thread of its own plays them now.
    virtual void Pump() {}

signals:
    void StatusChanged();
};

#endif

#ifndef CLINKAUDIO_H
#define CLINKAUDIO_H

#include "protocol/KorvelProtocol.h"

#include <QObject>
#include <QVector>
#include <mutex>
#include <vector>

// The samples that pass between the radio and the link: what the radio
// receives, for the link's thread to send to the channel as one talk spurt
// per reception, and what the channel says, for the transmitter. The first
// voice of a talk spurt waits a fixed time before it asks for the
// transmitter (a jitter buffer), and the voice keeps it keyed for a tail
// after it runs dry, so that the pauses of a talk spurt do not key it up and
// down.
//
// Threads: Heard, Wants, Fill, Discard, Quiet and Idle on the dispatch
// thread, which alone uses Sending, TailLeft and WaitedSamples; SetActive,
// TakeHeard, PutVoice and EndVoice on the link's thread. Lock guards the
// rest, held for a copy only; nothing is allocated while it is held.
class CLinkAudio : public QObject, private KorvelProtocol
{
    Q_OBJECT

public:
    // Voice comes in bursts: a station writes SendSamples at a time, a
    // phone up to 60 ms, and either may be late. Waiting for a time from the
    // first arrival, rather than for an amount to gather, leaves the same
    // margin whatever the burst.
    static constexpr int WaitSamples = 60 * SampleRate / 1000;
    static constexpr int TailSamples = 500 * SampleRate / 1000;
    // Voice waiting while the radio is busy: the oldest goes beyond it.
    static constexpr int MaxVoiceSamples = 10 * SampleRate;
    // The link's thread is woken for every fourth packet received (80 ms):
    // each of its writes to the server costs more than the sound it carries.
    static constexpr int SendSamples = 4 * PacketSamples;
    // Reception the link's thread has not taken (a stalled connection).
    static constexpr int MaxHeardSamples = 2 * SampleRate;

    explicit CLinkAudio(QObject* parent = nullptr);

    // Dispatch thread: one packet as received, whatever the radio does with
    // it; only while receiving does it go to the channel.
    void Heard(const qint16* samples, int count, bool receiving);
    // The voice asks for the transmitter; asked once a packet, which is how
    // the wait is counted.
    bool Wants();
    // The next samples of the voice for the air; silence where it ran dry.
    void Fill(qint16* samples, int count);
    // The transmitter does not send the voice: a new keying starts with the
    // jitter buffer again.
    void Idle();
    // Drops what waits (a transmission cut by the time-out).
    void Discard();
    // Nothing waits and the talker has finished.
    bool Quiet() const;

    // Link's thread: received samples go to the channel only while active.
    void SetActive(bool on);
    // The samples heard since the last call, and whether the reception
    // ended after them; false when there is neither.
    bool TakeHeard(QVector<qint16>* samples, bool* ended);
    void PutVoice(const qint16* samples, int count);
    // The talker finished: what waits goes out, even below the start level.
    void EndVoice();

signals:
    // Heard has SendSamples or an end for TakeHeard (dispatch thread).
    void HeardReady();

private:
    // A fixed ring: the oldest samples go when it is full.
    struct Ring
    {
        explicit Ring(int size) : Samples(size_t(size)) {}
        void Put(const qint16* samples, int count);
        int Take(qint16* samples, int count);
        std::vector<qint16> Samples;
        int Head = 0;
        int Fill = 0;
    };

    mutable std::mutex Lock;
    Ring HeardRing{MaxHeardSamples};
    Ring VoiceRing{MaxVoiceSamples};
    bool Active = false;
    bool HeardEnded = false;
    bool VoiceEnded = true;
    // Dispatch thread only.
    bool WasReceiving = false;
    bool Sending = false;
    int TailLeft = 0;
    // The most the first voice of a spurt can have waited: it came at some
    // time since the packet before the one that first found it.
    int WaitedSamples = 0;
};

#endif

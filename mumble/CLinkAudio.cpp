/*
 * Passes sound between the dispatch thread and the link's thread through two fixed rings under one
 * lock. Reception enters by Heard, which signals when enough waits or the reception ends, and
 * leaves by TakeHeard. The channel's voice enters by PutVoice and leaves by Fill, once Wants has
 * counted out the wait.
 */
#include "mumble/CLinkAudio.h"

#include <algorithm>

CLinkAudio::CLinkAudio(QObject* parent) : QObject(parent) {}

void CLinkAudio::Ring::Put(const qint16* samples, int count)
{
    const int size = int(Samples.size());
    // Only the newest samples could survive a block longer than the ring, so the earlier ones are
    // skipped.
    if (count > size) {
        samples += count - size;
        count = size;
    }
    for (int k = 0; k < count; ++k)
        Samples[size_t((Head + Fill + k) % size)] = samples[k];
    // With size 10, Head 2, Fill 8 and five new samples, the writes land on 0 to 4 and overwrite
    // the three oldest. Head moves to 5 and Fill stays at 10.
    const int over = std::max(0, Fill + count - size);
    Head = (Head + over) % size;
    Fill = std::min(size, Fill + count);
}

int CLinkAudio::Ring::Take(qint16* samples, int count)
{
    const int size = int(Samples.size());
    const int taken = std::min(count, Fill);
    for (int k = 0; k < taken; ++k)
        samples[k] = Samples[size_t((Head + k) % size)];
    Head = (Head + taken) % size;
    Fill -= taken;
    return taken;
}

void CLinkAudio::Heard(const qint16* samples, int count, bool receiving)
{
    // True for the one packet after receiving stops, so each end is noted once.
    const bool ended = WasReceiving && !receiving;
    WasReceiving = receiving;
    if (!receiving && !ended)
        return;
    {
        std::lock_guard<std::mutex> lock(Lock);
        if (!Active)
            return;
        if (receiving)
            HeardRing.Put(samples, count);
        else
            HeardEnded = true;
        if (receiving && HeardRing.Fill < SendSamples)
            return;
    }
    // Emitted after the lock is released: a directly connected slot that calls TakeHeard would
    // otherwise lock the same mutex twice.
    emit HeardReady();
}

// A talker who has already finished is sent at once: all of it is here.
bool CLinkAudio::Wants()
{
    if (Sending)
        return TailLeft > 0;
    bool waiting;
    bool ended;
    {
        std::lock_guard<std::mutex> lock(Lock);
        waiting = VoiceRing.Fill > 0;
        ended = VoiceEnded;
    }
    if (!waiting) {
        WaitedSamples = 0;
        return false;
    }
    // Counts packets, not samples held: with 20 ms packets and a 60 ms wait, the third call that
    // finds voice says yes.
    WaitedSamples += PacketSamples;
    return WaitedSamples >= WaitSamples || ended;
}

void CLinkAudio::Fill(qint16* samples, int count)
{
    int taken;
    {
        std::lock_guard<std::mutex> lock(Lock);
        taken = VoiceRing.Take(samples, count);
    }
    std::fill(samples + taken, samples + count, qint16(0));
    // The first packet of a keying and any packet with voice restore the whole tail. Silent
    // packets use it up: 500 ms lasts for 25 of 20 ms, then Wants says no.
    if (!Sending || taken > 0)
        TailLeft = TailSamples;
    else
        TailLeft -= count;
    Sending = true;
    WaitedSamples = 0;
}

void CLinkAudio::Idle()
{
    Sending = false;
    TailLeft = 0;
}

void CLinkAudio::Discard()
{
    Idle();
    WaitedSamples = 0;
    std::lock_guard<std::mutex> lock(Lock);
    VoiceRing.Head = 0;
    VoiceRing.Fill = 0;
}

bool CLinkAudio::Quiet() const
{
    std::lock_guard<std::mutex> lock(Lock);
    return VoiceEnded && VoiceRing.Fill == 0;
}

void CLinkAudio::SetActive(bool on)
{
    std::lock_guard<std::mutex> lock(Lock);
    Active = on;
    HeardRing.Head = 0;
    HeardRing.Fill = 0;
    HeardEnded = false;
}

// Only this thread takes from the ring: what it holds can only grow between
// the two locks.
bool CLinkAudio::TakeHeard(QVector<qint16>* samples, bool* ended)
{
    int fill;
    {
        std::lock_guard<std::mutex> lock(Lock);
        fill = HeardRing.Fill;
    }
    // Room is made between the locks, since resize may allocate.
    samples->resize(fill);
    std::lock_guard<std::mutex> lock(Lock);
    samples->resize(HeardRing.Take(samples->data(), fill));
    *ended = HeardEnded;
    HeardEnded = false;
    return !samples->isEmpty() || *ended;
}

void CLinkAudio::PutVoice(const qint16* samples, int count)
{
    std::lock_guard<std::mutex> lock(Lock);
    VoiceRing.Put(samples, count);
    // Without this, Wants would take the new spurt for a finished one and skip its wait.
    VoiceEnded = false;
}

void CLinkAudio::EndVoice()
{
    std::lock_guard<std::mutex> lock(Lock);
    VoiceEnded = true;
}

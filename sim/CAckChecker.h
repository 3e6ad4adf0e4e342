#ifndef CACKCHECKER_H
#define CACKCHECKER_H

// Watches the host's acknowledgements: one after every 51 audio packets that
// the device sent since running started. An acknowledgement cannot come
// before its packet has gone out; one that has not come a while after it
// (packets still in flight and the host's own delay) is missing.
class CAckChecker
{
public:
    static constexpr int Interval = 51;
    static constexpr int LateTolerance = 25;

    void Reset();
    // Counts a packet sent; returns the packet number after which an
    // acknowledgement is now overdue, or 0.
    int PacketSent();
    // Takes an acknowledgement; returns the packet number it belongs after
    // if it came too early, or 0.
    int AckReceived();
    int Sent() const { return SentCount; }

private:
    int SentCount = 0;
    int NextDue = Interval;
};

#endif

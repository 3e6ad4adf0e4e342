#ifndef PACER_H
#define PACER_H

#include <QElapsedTimer>

// Paces a talker's loop at one packet every 20 ms from its start, as a sound
// card does: a loaded machine makes a packet late, never the talker slower,
// which a wait of 20 ms after each send would (and so starve the far end).
// The simulator's CPacketClock keeps the same times for an event loop; a
// talker's loop waits in place.
class Pacer
{
public:
    Pacer();
    // Returns once packet `index` (counted from 0) is due, serving events.
    void WaitFor(int index) const;

private:
    QElapsedTimer Started;
};

#endif

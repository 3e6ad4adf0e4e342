/*
 * Compares a count of packets sent with NextDue, the next packet number owed an acknowledgement.
 * Both a reported miss and a received acknowledgement move that mark on by Interval.
 */
#include "sim/CAckChecker.h"

void CAckChecker::Reset()
{
    SentCount = 0;
    NextDue = Interval;
}

int CAckChecker::PacketSent()
{
    ++SentCount;
    // Packets 52 to 76 are tolerated after the mark 51; packet 77 reports 51 and moves the mark to
    // 102.
    if (SentCount <= NextDue + LateTolerance)
        return 0;
    const int missed = NextDue;
    NextDue += Interval;
    return missed;
}

int CAckChecker::AckReceived()
{
    const int expected = NextDue;
    NextDue += Interval;
    return SentCount < expected ? expected : 0;
}

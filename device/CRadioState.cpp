#include "device/CRadioState.h"

// A run-state report of a running device changes nothing: only the reply to
// a start makes it Idle, and lets the next squelch report tell.
void CRadioState::RunState(quint8 running, bool reply)
{
    if (running == 0) {
        Set(Off);
        Squelch = 0;
        Last = 255;
    } else if (reply) {
        Set(Idle);
        Last = quint8(~Squelch);
    }
}

bool CRadioState::SquelchReport(quint8 squelch)
{
    if (Current == Off || Current == Transmitting)
        return false;
    Squelch = squelch;
    if (squelch == Last)
        return false;
    Last = squelch;
    Set(squelch == 1 ? Receiving : Idle);
    return true;
}

void CRadioState::TxState(quint8 tx)
{
    if (tx == 1) {
        Set(Transmitting);
        Squelch = 0;
        Last = 255;
    } else {
        Set(Idle);
    }
}

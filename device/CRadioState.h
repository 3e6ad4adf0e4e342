#ifndef CRADIOSTATE_H
#define CRADIOSTATE_H

#include "protocol/KorvelProtocol.h"

#include <QtGlobal>
#include <atomic>

// The radio state that the host derives from the device's run state,
// transmit state and squelch reports. The squelch is followed only while the
// radio may receive: the first report after a start or a transmission
// always tells the state, whatever the squelch was before. Written on the
// dispatch thread (and set Off by the GUI thread's Stop and Close), read by
// any thread.
class CRadioState : private KorvelProtocol
{
public:
    char State() const { return Current; }
    void Set(char state) { Current = state; }
    quint8 SquelchStatus() const { return Squelch; }
    quint8 LastSquelch() const { return Last; }

    void RunState(quint8 running, bool reply);
    void TxState(quint8 tx);
    // Whether the report changed the state.
    bool SquelchReport(quint8 squelch);

private:
    std::atomic<char> Current{Off};
    // Dispatch thread only: the squelch last reported, and the one the
    // state follows.
    quint8 Squelch = 0;
    quint8 Last = 1;
};

#endif

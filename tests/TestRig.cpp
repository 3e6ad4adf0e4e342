/*
 * Checks frequencies and passes push-to-talk requests to a real packet router.
 */
#include "TestRig.h"

#include "protocol/KorvelProtocol.h"

bool TestRig::SetFrequency(int hz)
{
    if (hz < 144000000 || hz > 450000000)
        return false;
    // Both limits are valid; a refused frequency leaves Hz unchanged.
    Hz = hz;
    return true;
}

bool TestRig::SetNetworkPtt(bool on)
{
    ++PttCalls;
    const char state = Grant ? KorvelProtocol::Idle : KorvelProtocol::Receiving;
    const bool asAsked = Router->SetPtt(on, CPacketRouter::PttNetwork, state, false).AsAsked;
    Ptt = Router->PttGranted();
    return asAsked;
}

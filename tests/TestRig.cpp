#include "TestRig.h"

bool TestRig::SetFrequency(int hz)
{
    if (hz < 144000000 || hz > 450000000)
        return false;
    Hz = hz;
    return true;
}

bool TestRig::SetNetworkPtt(bool on)
{
    ++PttCalls;
    Ptt = on && Grant;
    return Ptt == on;
}

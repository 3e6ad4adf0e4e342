#include "TestRig.h"

bool TestRig::SetFrequency(int hz)
{
    if (hz < 144000000 || hz > 450000000)
        return false;
    Hz = hz;
    return true;
}

void TestRig::SetPtt(bool on)
{
    ++PttCalls;
    Ptt = on && !RemoteOn && RadioState == 1;
    RadioState = Ptt ? 3 : (RadioState == 3 ? 1 : RadioState);
}

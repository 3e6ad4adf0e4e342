#ifndef TESTRIG_H
#define TESTRIG_H

#include "station/CRigControl.h"

// A station stand-in with the window's push-to-talk rules (only from Idle,
// never in Remote), for the protocol tests that do not need a device.
class TestRig : public CRigControl
{
public:
    bool IsRunning() const override { return Running; }
    int Frequency() const override { return Hz; }
    bool SetFrequency(int hz) override;
    int Squelch() const override { return SquelchDbm; }
    void SetSquelch(int dbm) override { SquelchDbm = dbm; }
    int Rssi() const override { return RssiDbm; }
    char State() const override { return RadioState; }
    bool Remote() const override { return RemoteOn; }
    void SetPtt(bool on) override;
    bool PttGranted() const override { return Ptt; }

    bool Running = true;
    int Hz = 145000000;
    int SquelchDbm = -100;
    int RssiDbm = -120;
    char RadioState = 1;
    bool RemoteOn = false;
    bool Ptt = false;
    int PttCalls = 0;
};

#endif

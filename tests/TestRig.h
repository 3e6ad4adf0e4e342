#ifndef TESTRIG_H
#define TESTRIG_H

#include "device/CKorvelDevice.h"
#include "device/CPacketRouter.h"
#include "station/CRigControl.h"

#include <memory>

// A station stand-in for the protocol tests that do not need a device. Its
// push-to-talk asks the packet router, with the radio idle while Grant
// holds and receiving otherwise.
class TestRig : public CRigControl
{
public:
    bool IsRunning() const override { return Running; }
    bool Remote() const override { return RemoteOn; }
    char State() const override { return RadioState; }
    KorvelInfo Info() const override { return DeviceInfo; }
    int Frequency() const override { return Hz; }
    bool SetFrequency(int hz) override;
    int Squelch() const override { return SquelchDbm; }
    void SetSquelch(int dbm) override { SquelchDbm = dbm; }
    int Rssi() const override { return RssiDbm; }
    bool SetNetworkPtt(bool on) override;
    bool PttGranted() const override { return Ptt; }

    // Held apart, so that a test may start again from a fresh rig.
    std::unique_ptr<CPacketRouter> Router = std::make_unique<CPacketRouter>();

    bool Running = true;
    bool RemoteOn = false;
    char RadioState = KorvelProtocol::Idle;
    KorvelInfo DeviceInfo;
    int Hz = 145000000;
    int SquelchDbm = -100;
    int RssiDbm = -120;
    bool Grant = true;
    bool Ptt = false;
    int PttCalls = 0;
};

#endif

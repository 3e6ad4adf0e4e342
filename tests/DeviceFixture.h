#ifndef DEVICEFIXTURE_H
#define DEVICEFIXTURE_H

#include "LinkFixture.h"

class CKorvelDevice;

// The line of LinkFixture with the device interface on the program's end.
class DeviceFixture : public LinkFixture
{
public:
    using LinkFixture::Open;
    // Opens the port through the device interface, which starts its link.
    bool Open(CKorvelDevice& korvel);
    // The dongle as the program meets it: opened through the interface,
    // started, the device answering run state 1. Checks the start bytes on
    // the line and waits for Idle.
    bool StartDevice(CKorvelDevice& korvel);
};

#endif

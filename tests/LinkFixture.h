#ifndef LINKFIXTURE_H
#define LINKFIXTURE_H

#include "PtyDevice.h"
#include "link/CSerialPort.h"

#include <memory>

class CLink;

// A pseudo-terminal standing in for the dongle and the program's port on its
// line: the set-up of every test that drives a link over a real line (see
// DeviceFixture for the device). A link started here must be closed (or destroyed) before
// the fixture goes: declare it after the fixture.
class LinkFixture
{
public:
    LinkFixture();
    LinkFixture(const LinkFixture&) = delete;
    LinkFixture& operator=(const LinkFixture&) = delete;
    ~LinkFixture();

    // The device's end of the line.
    PtyDevice& Pty() { return *Device; }
    CSerialPort Port;

    // Opens the port on the line with the device's settings and the given
    // read time-out, or with settings of the test's own.
    bool Open(int readTimeout = 1);
    bool Open(const PortSettings& settings);
    // Opens the port and starts the link on it; true when the link runs.
    bool Start(CLink& link, int readTimeout = 1);
    // A new dongle on a line of its own; the old one goes. The port is not
    // touched: it is reopened by the next Open or Start.
    void Replug();

private:
    std::unique_ptr<PtyDevice> Device;
};

#endif

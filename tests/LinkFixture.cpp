/*
 * Joins the program's serial port to a pseudo-terminal and opens it, with a link on top if asked.
 * Each Open gives the port the current device's name again, which is how it finds the new line
 * after Replug.
 */
#include "LinkFixture.h"

#include "link/CLink.h"
#include "protocol/KorvelProtocol.h"

#include <QTest>

LinkFixture::LinkFixture() : Device(std::make_unique<PtyDevice>()) {}

LinkFixture::~LinkFixture() = default;

bool LinkFixture::Open(int readTimeout)
{
    PortSettings settings = KorvelProtocol::DeviceLine;
    settings.ReadTimeout = readTimeout;
    return Open(settings);
}

bool LinkFixture::Open(const PortSettings& settings)
{
    Port.SetPort(Device->Name(), &settings);
    return Device->IsValid() && Port.open(QIODevice::ReadWrite);
}

bool LinkFixture::Start(CLink& link, int readTimeout)
{
    if (!Open(readTimeout))
        return false;
    link.StartLink(&Port);
    return link.IsRunning();
}

void LinkFixture::Replug()
{
    // Destroyed first: assigning the new device straight away would create it while the old one
    // still held its line.
    Device.reset();
    Device = std::make_unique<PtyDevice>();
}

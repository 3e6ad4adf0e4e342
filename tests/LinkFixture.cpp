#include "LinkFixture.h"

#include "device/CKorvelDevice.h"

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

bool LinkFixture::Open(CKorvelDevice& korvel)
{
    Port.SetPort(Device->Name(), &KorvelProtocol::DeviceLine);
    if (!Device->IsValid())
        return false;
    korvel.Open(&Port);
    return Port.isOpen();
}

bool LinkFixture::StartDevice(CKorvelDevice& korvel)
{
    if (!Open(korvel))
        return false;
    korvel.StartDevice();
    const QByteArray start = QByteArray::fromHex("05002a00000500280000050080008d0500180001");
    if (Device->Read(start.size(), 5000) != start ||
        !Device->Write(QByteArray::fromHex("0500180001")))
        return false;
    return QTest::qWaitFor([&] { return korvel.CurrentState() == CKorvelDevice::Idle; }, 5000);
}

void LinkFixture::Replug()
{
    Device.reset();
    Device = std::make_unique<PtyDevice>();
}

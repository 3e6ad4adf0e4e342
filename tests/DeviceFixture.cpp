/*
 * Brings the device interface up over the fixture's pseudo-terminal while the test plays the
 * device. StartDevice opens the port, starts the interface, compares the bytes sent with the
 * expected ones, answers them and waits for Idle.
 */
#include "DeviceFixture.h"

#include "device/CKorvelDevice.h"

#include <QTest>

bool DeviceFixture::Open(CKorvelDevice& korvel)
{
    Port.SetPort(Pty().Name(), &KorvelProtocol::DeviceLine);
    if (!Pty().IsValid())
        return false;
    korvel.Open(&Port);
    return Port.isOpen();
}

bool DeviceFixture::StartDevice(CKorvelDevice& korvel)
{
    if (!Open(korvel))
        return false;
    korvel.StartDevice();
    const QByteArray start = QByteArray::fromHex("05002a00000500280000050080008d0500180001");
    // The answer is written after the start bytes have matched; a wrong or late start returns
    // false with nothing sent back.
    if (Pty().Read(start.size(), 5000) != start || !Pty().Write(QByteArray::fromHex("0500180001")))
        return false;
    // qWaitFor processes events while it waits, so queued work on this thread can still change the
    // state.
    return QTest::qWaitFor([&] { return korvel.CurrentState() == CKorvelDevice::Idle; }, 5000);
}

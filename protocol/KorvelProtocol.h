#ifndef KORVELPROTOCOL_H
#define KORVELPROTOCOL_H

#include "platform/PortSettings.h"

#include <QtGlobal>

// The facts of the dongle's wire protocol in one place: its control items,
// the radio states the host derives from them, the audio packet and the
// serial line. The device interface takes these names as its own.
struct KorvelProtocol
{
    enum ItemCode : quint16
    {
        ItemName = 0x0002,
        ItemVersion = 0x0004,
        ItemStatus = 0x0005,
        ItemRunState = 0x0018,
        ItemSetup28 = 0x0028,
        ItemSetup2A = 0x002A,
        ItemSquelch = 0x0080,
        ItemRssi = 0x0090,
        ItemTxState = 0x0118,
        ItemFrequency = 0x0220,
        ItemDtmf = 0x0406,
    };
    enum RadioState : char
    {
        Off = 0,
        Idle = 1,
        Receiving = 2,
        Transmitting = 3
    };
    static constexpr int SampleRate = 8000;
    static constexpr int PacketSamples = 160;
    static constexpr int PacketsPerSecond = SampleRate / PacketSamples;
    // Header word, then the samples.
    static constexpr int AudioPacketSize = 2 + 2 * PacketSamples;
    // The host acknowledges after every this many audio packets.
    static constexpr int AckInterval = 51;
    static constexpr int MinFrequency = 144000000;
    static constexpr int MaxFrequency = 450000000;
    // Squelch levels in dBm, sent as one signed byte.
    static constexpr int MinSquelch = -128;
    static constexpr int MaxSquelch = -50;
    // 230400 bit/s, 8 data bits, no parity, one stop bit, no flow control,
    // 1 ms read time-out.
    static constexpr PortSettings DeviceLine{230400, 8, 0, 0, 0, 1};
    // The dongle's USB product string, by which the host finds it.
    static constexpr const char* UsbProduct = "Korvel Dongle";
};

#endif

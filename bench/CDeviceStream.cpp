/*
 * Fills a CFrame for each kind of message and copies out its bytes; a reception is these messages
 * strung together.
 */
#include "CDeviceStream.h"

#include "device/CKorvelDevice.h"
#include "protocol/CFrame.h"
#include "protocol/KorvelProtocol.h"
#include "remote/CRemoteHandler.h"

namespace {

QByteArray Bytes(const CFrame& msg)
{
    return QByteArray(reinterpret_cast<const char*>(msg.Buf), msg.LengthField());
}

} // namespace

QByteArray CDeviceStream::AudioPacket(qint16 first)
{
    CFrame msg;
    msg.Begin(CFrame::MsgAudioData);
    // The samples wrap at 16 bits: 32700 + 100 goes out as -32736.
    for (int k = 0; k < KorvelProtocol::PacketSamples; ++k)
        msg.AddWord(quint16(first + k));
    return Bytes(msg);
}

QByteArray CDeviceStream::AudioSamples(const qint16* samples)
{
    CFrame msg;
    msg.Begin(CFrame::MsgAudioData);
    for (int k = 0; k < KorvelProtocol::PacketSamples; ++k)
        msg.AddWord(quint16(samples[k]));
    return Bytes(msg);
}

QByteArray CDeviceStream::RssiReport(qint8 rssi, quint8 squelch)
{
    CFrame msg;
    msg.Begin(CFrame::MsgRequestItem);
    msg.AddWord(CKorvelDevice::ItemRssi);
    // The signed level travels as its two's complement byte: -60 becomes 196.
    msg.AddByte(quint8(rssi));
    msg.AddByte(squelch);
    return Bytes(msg);
}

QByteArray CDeviceStream::RunStateReply(quint8 running)
{
    CFrame msg;
    msg.Begin(CFrame::MsgSetItem);
    msg.AddWord(CKorvelDevice::ItemRunState);
    msg.AddByte(running);
    return Bytes(msg);
}

QByteArray CDeviceStream::Reception(int packets)
{
    QByteArray stream;
    for (int p = 1; p <= packets; ++p) {
        // Starting at p * 160, each packet carries on the ramp of the one before: 160 to 319, then
        // 320 to 479.
        stream += AudioPacket(qint16(p * 160));
        // Twelve packets get reports after the 5th and 10th, 14 messages as in ReceptionMessages.
        if (p % PacketsPerReport == 0)
            stream += RssiReport(-60, 1);
    }
    return stream;
}

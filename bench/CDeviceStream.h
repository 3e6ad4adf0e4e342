#ifndef CDEVICESTREAM_H
#define CDEVICESTREAM_H

#include <QByteArray>
#include <QtGlobal>

// What the device sends, as bytes on the wire, built the way korvel-sim
// builds them.
class CDeviceStream
{
public:
    static constexpr int PacketsPerReport = 5;
    // The line's full rate: 230400 bit/s, ten bits a character.
    static constexpr int LineBytesPerSecond = 23040;
    static constexpr double PacketSeconds = 0.020;

    // 160 samples, each first + k.
    static QByteArray AudioPacket(qint16 first);
    // The packet of these 160 samples.
    static QByteArray AudioSamples(const qint16* samples);
    static QByteArray RssiReport(qint8 rssi, quint8 squelch);
    static QByteArray RunStateReply(quint8 running);
    // A reception as the device streams it: audio packets with an open
    // squelch's signal-strength report after every fifth.
    static QByteArray Reception(int packets);
    static int ReceptionMessages(int packets) { return packets + packets / PacketsPerReport; }
};

#endif

#ifndef CKORVELSIM_H
#define CKORVELSIM_H

#include "protocol/CFrame.h"
#include "sim/CAckChecker.h"
#include "sim/CFaultInjector.h"
#include "sim/CPacketClock.h"
#include "sim/CSimScenario.h"

#include <QFile>
#include <QObject>

class CPtyDevice;
class CSimLog;
class CSimOptions;
class CSimReception;

// The device's behaviour: it answers the host's requests and sets, streams
// audio packets with signal-strength and DTMF reports while running, and
// switches to transmitting while the host sends audio back. The faults that
// the options ask for are injected on the way.
class CKorvelSim : public QObject
{
    Q_OBJECT

public:
    // Signal-strength reports go out after every fifth packet (100 ms).
    static constexpr int RssiEvery = 5;
    // Packet periods without audio from the host that end a transmission:
    // long enough that a host late by a few scheduling slices on a busy
    // machine does not cut its own transmission in two.
    static constexpr int TxHangPackets = 10;
    static constexpr qint64 TxHangNs = TxHangPackets * CPacketClock::PeriodNs;
    static constexpr qint8 DefaultSquelch = -115;

    CKorvelSim(const CSimOptions& options, CPtyDevice* pty, CSimLog* log,
               QObject* parent = nullptr);

    bool OpenRecord(const QString& path, QString* error);

signals:
    // The dongle is to be unplugged; the device has already lost its state.
    void Unplugged();

private slots:
    void Receive(CFrame* msg);
    void Tick(qint64 index);

private:
    void HandleSet(CFrame* msg, quint16 item);
    void HandleRequest(CFrame* msg, quint16 item);
    void HandleAck(CFrame* msg);
    void HandleAudio(const CFrame* msg);
    void SetRunning(bool running);
    void SetTransmitting(bool transmitting);
    bool HostFellSilent(qint64 tick);
    void PowerOff();
    void Stream(qint64 tick);
    void SendAudio(qint64 tick);
    void SendZeroLength(qint64 tick);
    void SendForeign();
    void SendAck();
    void SendDtmf(qint64 tick);
    void SendRssi(qint64 tick);
    bool SquelchOpenAt(qint64 tick) const;
    void SendValue(int type, quint16 item, quint8 value);
    void Send() const;
    const CSimReception* Heard(qint64 tick) const;

    const CSimOptions& Options;
    CPtyDevice* Pty;
    CSimLog* Log;
    CPacketClock Clock;
    CAckChecker Acks;
    // The receptions of the current run: those given with after= start as
    // the run goes.
    CSimScenario Scenario;
    CFaultInjector Faults;
    QFile Record;
    CFrame TxMsg;
    bool Transmitting = false;
    qint64 LastHostAudio = 0;
    qint64 LastHostAudioNs = 0;
    int ZeroLengthCount = 0;
    int ForeignCount = 0;
    qint8 Squelch = DefaultSquelch;
    // The squelch status last reported.
    bool SquelchOpen = false;
};

#endif

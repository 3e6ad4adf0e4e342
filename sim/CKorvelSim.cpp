/*
 * Plays the device's side of the link. Host messages come in through Receive and are answered at
 * once, while the packet clock drives Tick, which sends audio, reports and the faults that are
 * due. Both paths share the transmit state, the squelch level and one TxMsg, which a sender fills
 * completely before it calls Send. Audio from the host turns transmitting on, and Tick turns it
 * off again after a silence. SetRunning starts and stops the clock and resets what belongs to a
 * single run.
 */
#include "sim/CKorvelSim.h"

#include "protocol/KorvelProtocol.h"
#include "sim/CPtyDevice.h"
#include "sim/CSimLog.h"
#include "sim/CSimOptions.h"

#include <iterator>

namespace {

// Well-formed messages that carry nothing for the host: types it does not
// read, of lengths up to the largest, and control messages of items it does
// not know.
struct ForeignShape
{
    // Goes into the top three bits of the 16-bit header, so it has to stay within 0 to 7.
    int Type;
    // The lower 13 bits of the header, which count the two header bytes as well; 0 stands for the
    // largest message.
    int LengthField;
    int Item; // -1: none
};

// SendForeign walks through these in order and then starts over. {5, 2} is a header alone, while
// {6, 1} still takes three bytes, because a field other than 2 has at least one byte after the
// header.
constexpr ForeignShape ForeignShapes[] = {
    {2, 9, -1},
    {5, 2, -1},
    {6, 1, -1},
    {7, 400, -1},
    {CFrame::MsgRequestItem, 5, 0x7FFF},
    {CFrame::MsgSetItem, 6, 0x0033},
    {7, 0, -1},
};

} // namespace

// The options, and the fault options inside them, are held by reference, so the caller's object
// must outlive this one.
CKorvelSim::CKorvelSim(const CSimOptions& options, CPtyDevice* pty, CSimLog* log, QObject* parent)
    : QObject(parent), Options(options), Pty(pty), Log(log), Faults(options.Faults, log)
{
    // The pty keeps a bare pointer to the injector, so it must not send once this object is gone.
    Pty->SetFaults(&Faults);
    connect(Pty, &CPtyDevice::Received, this, &CKorvelSim::Receive);
    connect(&Clock, &CPacketClock::Tick, this, &CKorvelSim::Tick);
}

bool CKorvelSim::OpenRecord(const QString& path, QString* error)
{
    // Without a path Record stays closed, which HandleAudio takes as the sign not to record.
    if (path.isEmpty())
        return true;
    Record.setFileName(path);
    if (Record.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return true;
    *error = QStringLiteral("cannot write the record %1: %2").arg(path, Record.errorString());
    return false;
}

void CKorvelSim::Receive(CFrame* msg)
{
    Log->Host(*msg);
    // Bytes 0 and 1 are the header, so reading starts behind it. The item handlers then get the
    // message with the item number already read and ReadPos at the value.
    msg->ReadPos = 2;
    switch (msg->Type()) {
    case CFrame::MsgSetItem:
        if (msg->CanRead(2))
            HandleSet(msg, msg->ReadWord());
        break;
    case CFrame::MsgRequestItem:
        if (msg->CanRead(2))
            HandleRequest(msg, msg->ReadWord());
        break;
    case CFrame::MsgDataAck:
        HandleAck(msg);
        break;
    case CFrame::MsgAudioData:
        HandleAudio(msg);
        break;
    default:
        break;
    }
}

// Every set is answered with the item's new value, as the device does; the
// host acts only on the run-state reply.
void CKorvelSim::HandleSet(CFrame* msg, quint16 item)
{
    if (item == KorvelProtocol::ItemFrequency) {
        if (!msg->CanRead(4))
            return;
        // The low word comes first: 0x2760 and then 0x08AC give 145500000 Hz. The two reads stand
        // in separate statements because C++ does not fix the order in which the operands of | are
        // evaluated.
        const quint32 low = msg->ReadWord();
        const quint32 hz = low | quint32(msg->ReadWord()) << 16;
        CSimLog::Note(QStringLiteral("frequency %1 Hz").arg(hz));
        TxMsg.Begin(CFrame::MsgSetItem);
        TxMsg.AddWord(item);
        TxMsg.AddLong(hz);
        Send();
        return;
    }
    if (!msg->CanRead(1))
        return;
    const quint8 value = msg->ReadByte();
    switch (item) {
    case KorvelProtocol::ItemRunState:
        // Any value other than 0 is reported back as 1. The reply is queued before the run state
        // changes, and a start while already running is answered too.
        SendValue(CFrame::MsgSetItem, item, value != 0 ? 1 : 0);
        SetRunning(value != 0);
        return;
    case KorvelProtocol::ItemSquelch:
        // The byte is a signed level, so 0x8D means -115. It takes effect when SquelchOpenAt is
        // next asked, at the following tick at the latest while running.
        Squelch = qint8(value);
        CSimLog::Note(QStringLiteral("squelch %1").arg(int(Squelch)));
        break;
    case KorvelProtocol::ItemSetup28:
    case KorvelProtocol::ItemSetup2A:
        CSimLog::Note(QStringLiteral("setup 0x%1 = %2").arg(item, 0, 16).arg(int(value)));
        break;
    default:
        // An item that is not listed gets no reply.
        return;
    }
    SendValue(CFrame::MsgSetItem, item, value);
}

void CKorvelSim::HandleRequest(CFrame* msg, quint16 item)
{
    const bool info = item == KorvelProtocol::ItemName || item == KorvelProtocol::ItemVersion;
    if (info && !Faults.AnswersInfo()) {
        const QByteArray bytes(reinterpret_cast<const char*>(msg->Buf), msg->Size());
        Log->Event(
            QStringLiteral("fault no reply to %1").arg(QString::fromLatin1(bytes.toHex(' '))));
        return;
    }
    // The reply is begun before it is known whether the item can be answered. The returns below
    // leave it unsent, and the next sender starts TxMsg afresh.
    TxMsg.Begin(CFrame::MsgSetItem);
    TxMsg.AddWord(item);
    if (item == KorvelProtocol::ItemName) {
        for (const char ch : Options.Name.toLatin1())
            TxMsg.AddByte(quint8(ch));
        TxMsg.AddByte(0);
    } else if (item == KorvelProtocol::ItemVersion && msg->CanRead(1)) {
        // Selector 0 asks for the boot version and 1 for the application version; a higher one
        // gets no reply.
        const quint8 selector = msg->ReadByte();
        if (selector > 1)
            return;
        TxMsg.AddByte(selector);
        TxMsg.AddWord(selector == 0 ? Options.BootVersion : Options.AppVersion);
    } else if (item == KorvelProtocol::ItemStatus) {
        TxMsg.AddByte(Options.Status);
    } else {
        return;
    }
    Send();
}

void CKorvelSim::HandleAck(CFrame* msg)
{
    // Packets are counted only during a run, so an acknowledgement that arrives after a stop is
    // ignored rather than called early.
    if (!Clock.IsRunning() || !msg->CanRead(1))
        return;
    const quint8 value = msg->ReadByte();
    if (value != 0)
        Log->Event(QStringLiteral("ack-error value %1").arg(value, 2, 16, QLatin1Char('0')));
    // One with a wrong value still counts as the acknowledgement that was due, so it is not
    // reported as missing as well.
    const int expected = Acks.AckReceived();
    if (expected != 0)
        Log->Event(QStringLiteral("ack-error early at packet %1, expected after packet %2")
                       .arg(Acks.Sent())
                       .arg(expected));
}

// The host answers a packet with audio to have it transmitted.
void CKorvelSim::HandleAudio(const CFrame* msg)
{
    // Audio still on its way when the run stopped neither starts a transmission nor reaches the
    // record.
    if (!Clock.IsRunning())
        return;
    // The clock raises its count before a tick is handled, so audio read from within Tick(5) is
    // marked 6. HostFellSilent then sees a negative distance, which cannot count as silence.
    LastHostAudio = Clock.Ticks();
    LastHostAudioNs = Clock.ElapsedNs();
    SetTransmitting(true);
    if (Record.isOpen()) {
        // The integer division drops an odd last byte, so the record keeps whole samples: a
        // message of 323 bytes gives 2 + 160 * 2 = 322, and 320 bytes are written.
        const int samplesEnd = 2 + (msg->Size() - 2) / 2 * 2;
        Record.write(reinterpret_cast<const char*>(msg->Buf + 2), samplesEnd - 2);
        Record.flush();
    }
}

void CKorvelSim::SetRunning(bool running)
{
    // The host counts packets afresh from each start.
    Acks.Reset();
    // A second start during a run restarts the acknowledgement count alone; the clock, the
    // scenario and the transmit state go on.
    if (running == Clock.IsRunning())
        return;
    // Cleared directly and not through SetTransmitting, so no transmit-state report goes out at a
    // start or stop.
    Transmitting = false;
    SquelchOpen = false;
    if (running) {
        // A fresh copy for each run, because Advance works on the scenario as the run goes.
        Scenario = Options.Scenario;
        Clock.Start();
    } else {
        Clock.Stop();
        Faults.StreamStopped();
    }
    CSimLog::Note(running ? QStringLiteral("running") : QStringLiteral("stopped"));
}

void CKorvelSim::SetTransmitting(bool transmitting)
{
    // Each audio message from the host ends up here, but only a change is reported.
    if (transmitting == Transmitting)
        return;
    Transmitting = transmitting;
    SendValue(CFrame::MsgRequestItem, KorvelProtocol::ItemTxState, transmitting ? 1 : 0);
    CSimLog::Note(transmitting ? QStringLiteral("transmitting") : QStringLiteral("receiving"));
}

// A dongle that loses power forgets everything the host set.
void CKorvelSim::PowerOff()
{
    // Stopping the clock also ends the catch-up loop that may be calling Tick. The scenario and
    // SquelchOpen can stay as they are, since SetRunning sets both at the next start.
    Clock.Stop();
    Faults.StreamStopped();
    Acks.Reset();
    Transmitting = false;
    Squelch = DefaultSquelch;
}

void CKorvelSim::Tick(qint64 index)
{
    Faults.Tick(index);
    if (Transmitting && HostFellSilent(index))
        SetTransmitting(false);
    // What was read from the host just now may have stopped the device.
    if (!Clock.IsRunning())
        return;
    // The channel is quiet only if the device neither transmits nor hears a reception, so a
    // transmission ended just above already counts as over.
    Scenario.Advance(index, !Transmitting && !Scenario.ActiveAt(index));
    // The squelch gates the audio, so its opening and closing are reported
    // ahead of the first packet they apply to.
    if (SquelchOpenAt(index) != SquelchOpen)
        SendRssi(index);
    if (!Faults.AudioStoppedAt(index))
        Stream(index);
    // Reports follow ticks 4, 9, 14 and so on, even when a squelch change has already sent one in
    // the same tick.
    if ((index + 1) % RssiEvery == 0)
        SendRssi(index);
    if (Faults.ZeroLengthAt(index))
        SendZeroLength(index);
    if (Options.ForeignEveryTicks > 0 && (index + 1) % Options.ForeignEveryTicks == 0)
        SendForeign();
    SendDtmf(index);
    if (Faults.TakeDeafAt(index)) {
        Log->Event(QStringLiteral("fault deaf"));
        Pty->StopReading();
    }
    // Comes last because PowerOff stops the clock and the run is over; nothing of this tick may be
    // sent after it.
    if (Faults.TakeUnplugAt(index)) {
        Log->Event(QStringLiteral("fault unplugged"));
        PowerOff();
        emit Unplugged();
    }
}

// The tick's packet, and in a burst the extra ones straight after it.
void CKorvelSim::Stream(qint64 tick)
{
    const int burst = Faults.BurstAt(tick);
    if (burst > 0)
        Log->Event(QStringLiteral("fault burst %1").arg(burst));
    // Runs once without a burst and N + 1 times with one. The packets of a burst repeat the same
    // tick's samples, but each adds to the acknowledgement count.
    for (int packet = 0; packet <= burst; ++packet) {
        SendAudio(tick);
        if (Options.AckEveryPacket)
            SendAck();
        const int missed = Acks.PacketSent();
        if (missed != 0)
            Log->Event(QStringLiteral("ack-error expected after packet %1").arg(missed));
    }
}

// The host has let TxHangPackets packets go unanswered, over at least as long
// on the monotonic clock: packets caught up in a burst, or sent just after
// the simulator was paused, leave the host no time to answer. Audio that the
// host sent meanwhile is read first.
bool CKorvelSim::HostFellSilent(qint64 tick)
{
    const auto silent = [this, tick] {
        // Audio marked at tick 30 keeps the transmission up until tick 40 at least, and for no
        // less than 200 ms.
        return tick - LastHostAudio >= TxHangPackets &&
               Clock.ElapsedNs() - LastHostAudioNs >= TxHangNs;
    };
    if (!silent())
        return false;
    // HandleAudio runs from inside this call and moves both marks, so the second check sees any
    // audio that was waiting. A stop read here is why Tick looks at the clock again.
    Pty->ReadHost();
    return silent();
}

void CKorvelSim::SendAudio(qint64 tick)
{
    const CSimReception* reception = Heard(tick);
    TxMsg.Begin(CFrame::MsgAudioData);
    // With nothing heard the packet is filled with zeros, so its length is the same either way.
    for (int n = 0; n < KorvelProtocol::PacketSamples; ++n)
        TxMsg.AddWord(quint16(reception ? reception->Sample(tick, n) : 0));
    Send();
}

// The largest message: a length field of 0 and 8192 bytes after the
// header, by turns a name without its terminating zero and an audio packet.
void CKorvelSim::SendZeroLength(qint64 tick)
{
    // The count is not reset between runs, so the turns carry on where the last run left off.
    const bool name = ZeroLengthCount++ % 2 == 0;
    // The buffer is filled by hand because the field must be 0 whatever the content. The type's
    // three bits are the top ones of the second byte, hence the shift by 5.
    TxMsg.Buf[0] = 0;
    TxMsg.Buf[1] = quint8((name ? CFrame::MsgSetItem : CFrame::MsgAudioData) << 5);
    if (name) {
        TxMsg.Buf[2] = quint8(KorvelProtocol::ItemName);
        TxMsg.Buf[3] = quint8(KorvelProtocol::ItemName >> 8);
        // The added space parts the repeats of the name, and it keeps the text from being empty,
        // which would make the modulo below divide by zero.
        const QByteArray text = Options.Name.toLatin1() + ' ';
        for (int at = 4; at < CFrame::BufSize; ++at)
            TxMsg.Buf[at] = quint8(text.at((at - 4) % text.size()));
    } else {
        const CSimReception* reception = Heard(tick);
        // Runs past one packet's worth of samples, so the reception is asked for values of n up to
        // 4095.
        for (int n = 0; n < (CFrame::BufSize - 2) / 2; ++n) {
            const quint16 sample = quint16(reception ? reception->Sample(tick, n) : 0);
            TxMsg.Buf[2 + 2 * n] = quint8(sample);
            TxMsg.Buf[3 + 2 * n] = quint8(sample >> 8);
        }
    }
    Log->Event(name ? QStringLiteral("fault zero-length name")
                    : QStringLiteral("fault zero-length audio"));
    Send();
}

void CKorvelSim::SendForeign()
{
    const ForeignShape& shape = ForeignShapes[ForeignCount++ % int(std::size(ForeignShapes))];
    // The header goes out low byte first: MsgRequestItem with length 5 is 0x2005, sent as 05 20.
    const quint16 header = quint16(shape.Type << 13 | shape.LengthField);
    TxMsg.Buf[0] = quint8(header);
    TxMsg.Buf[1] = quint8(header >> 8);
    // The filler counts up so that the bytes behind an item number are 1, 2 and so on: at 4 gives
    // 1. An item number overwrites bytes 2 and 3 below.
    for (int at = 2; at < CFrame::SizeFor(shape.LengthField); ++at)
        TxMsg.Buf[at] = quint8(at - 3);
    if (shape.Item >= 0) {
        TxMsg.Buf[2] = quint8(shape.Item);
        TxMsg.Buf[3] = quint8(shape.Item >> 8);
    }
    Send();
}

void CKorvelSim::SendAck()
{
    TxMsg.Begin(CFrame::MsgDataAck);
    TxMsg.AddByte(0);
    Send();
}

void CKorvelSim::SendDtmf(qint64 tick)
{
    // Characters due during a transmission are skipped; they are looked up by tick and not queued
    // here for later.
    if (Transmitting)
        return;
    for (const char ch : Scenario.DtmfAt(tick)) {
        SendValue(CFrame::MsgRequestItem, KorvelProtocol::ItemDtmf, quint8(ch));
        CSimLog::Note(QStringLiteral("DTMF %1").arg(QLatin1Char(ch)));
    }
}

void CKorvelSim::SendRssi(qint64 tick)
{
    const CSimReception* reception = Heard(tick);
    const int rssi = reception ? reception->Rssi() : CSimScenario::NoSignalRssi;
    // Stored where the report is made, so Tick's comparison is always with what the host was last
    // told.
    SquelchOpen = SquelchOpenAt(tick);
    TxMsg.Begin(CFrame::MsgRequestItem);
    TxMsg.AddWord(KorvelProtocol::ItemRssi);
    TxMsg.AddByte(quint8(rssi));
    TxMsg.AddByte(SquelchOpen ? 1 : 0);
    Send();
}

bool CKorvelSim::SquelchOpenAt(qint64 tick) const
{
    const CSimReception* reception = Heard(tick);
    // A signal exactly at the level opens the squelch: at -115, an rssi of -115 opens it and -116
    // does not. Without a reception, or while transmitting, it is closed.
    return reception && reception->Rssi() >= Squelch;
}

// Callers pass MsgSetItem to answer the host and MsgRequestItem for reports that the device makes
// unasked.
void CKorvelSim::SendValue(int type, quint16 item, quint8 value)
{
    TxMsg.Begin(type);
    TxMsg.AddWord(item);
    TxMsg.AddByte(value);
    Send();
}

void CKorvelSim::Send() const
{
    Pty->Send(TxMsg);
}

// A half-duplex radio hears nothing while it transmits.
const CSimReception* CKorvelSim::Heard(qint64 tick) const
{
    return Transmitting ? nullptr : Scenario.ActiveAt(tick);
}

#include "device/CKorvelDevice.h"

#include "audio/CSoundCard.h"
#include "device/DeviceLogging.h"
#include "platform/CDebugLine.h"

#include <QIODevice>
#include <QtEndian>

CKorvelDevice::CKorvelDevice(QObject* parent, CSoundCard* soundCard)
    : QObject(parent), SoundCard(soundCard)
{
    connect(&Link, &CLink::LinkFailed, this, &CKorvelDevice::LinkFailed);
}

// The dispatch thread uses the members below; it must be gone before they are.
CKorvelDevice::~CKorvelDevice()
{
    Close();
    Link.AwaitThreads();
}

// A run-state reply that crossed the Stop may have left the device Idle;
// with the link down there is no radio to key.
void CKorvelDevice::Close()
{
    Link.Close();
    SetState(Off);
    EndPtt();
}

void CKorvelDevice::Open(QIODevice* port)
{
    Port = port;
    if (port->isOpen())
        return;
    if (!port->open(QIODevice::ReadWrite)) {
        CDebugLine(lcDevice) << " Open Failed";
        return;
    }
    CDebugLine(lcDevice) << " Port Open";
    Link.StartLink(port);
}

KorvelInfo CKorvelDevice::Info() const
{
    std::lock_guard<std::mutex> lock(InfoLock);
    return KorvelInfo{DeviceName, BootVersion, AppVersion};
}

void CKorvelDevice::SendSet(quint16 item, quint8 value)
{
    std::lock_guard<std::mutex> lock(TxLock);
    TxMsg.Begin(CFrame::MsgSetItem);
    TxMsg.AddWord(item);
    TxMsg.AddByte(value);
    Link.SendFrame(&TxMsg);
}

void CKorvelDevice::SendRequest(quint16 item)
{
    std::lock_guard<std::mutex> lock(TxLock);
    TxMsg.Begin(CFrame::MsgRequestItem);
    TxMsg.AddWord(item);
    Link.SendFrame(&TxMsg);
}

void CKorvelDevice::SendRequest(quint16 item, quint8 selector)
{
    std::lock_guard<std::mutex> lock(TxLock);
    TxMsg.Begin(CFrame::MsgRequestItem);
    TxMsg.AddWord(item);
    TxMsg.AddByte(selector);
    Link.SendFrame(&TxMsg);
}

void CKorvelDevice::SetFrequency(int hz)
{
    Recorder.SetFrequency(hz);
    std::lock_guard<std::mutex> lock(TxLock);
    TxMsg.Begin(CFrame::MsgSetItem);
    TxMsg.AddWord(ItemFrequency);
    TxMsg.AddLong(quint32(hz));
    Link.SendFrame(&TxMsg);
}

void CKorvelDevice::SetSquelch(int level)
{
    SendSet(ItemSquelch, quint8(level));
}

void CKorvelDevice::RequestInfo()
{
    SendRequest(ItemName);
    SendRequest(ItemVersion, 0);
    SendRequest(ItemVersion, 1);
}

void CKorvelDevice::StartDevice()
{
    SendSet(ItemSetup2A, 0);
    SendSet(ItemSetup28, 0);
    SendSet(ItemSquelch, quint8(-115));
    SendSet(ItemRunState, 1);
    PacketCount = 0;
}

void CKorvelDevice::StopDevice()
{
    SetState(Off);
    SendSet(ItemRunState, 0);
}

void CKorvelDevice::RequestStatus()
{
    SendRequest(ItemStatus);
}

void CKorvelDevice::SendDataAck(quint8 value)
{
    std::lock_guard<std::mutex> lock(TxLock);
    TxMsg.Begin(CFrame::MsgDataAck);
    TxMsg.AddByte(value);
    Link.SendFrame(&TxMsg);
}

// Only from Idle and never in Remote, but a source may join a transmission
// that another one keyed. After a time-out Ctrl must be released before a
// press counts again; the network's latch ended with the transmission.
void CKorvelDevice::SetPtt(int on, PttSource source)
{
    if (RemoteHandler.RemoteMode.load(std::memory_order_relaxed) != 0) {
        EndPtt();
        return;
    }
    if (source == PttOperator && on == 0)
        PttLocked = false;
    else if (source == PttOperator && PttLocked)
        return;
    if (on != 0 && (PttActive != 0 || State == Idle)) {
        PttActive |= source;
        emit StateChanged(Transmitting);
        return;
    }
    // A release shows the state the device is in (Idle after a granted
    // press, Off when the link is down) unless another source still keys.
    PttActive &= ~source;
    emit StateChanged(PttActive != 0 ? char(Transmitting) : State.load());
}

void CKorvelDevice::SetTxTimeout(int seconds)
{
    TxTimeoutPackets.store(qMax(0, seconds) * PacketsPerSecond, std::memory_order_relaxed);
}

int CKorvelDevice::TxTimeout() const
{
    return TxTimeoutPackets.load(std::memory_order_relaxed) / PacketsPerSecond;
}

void CKorvelDevice::ProcessFrame(CFrame* msg)
{
    msg->ReadPos = 4;
    switch (msg->Type()) {
    case CFrame::MsgSetItem:
    case CFrame::MsgRequestItem: {
        // Every control message carries its item code in bytes 2 and 3.
        if (msg->Size() < 4)
            return;
        const quint16 item = quint16(msg->Buf[2] | msg->Buf[3] << 8);
        if (msg->Type() == CFrame::MsgRequestItem)
            ProcessReport(msg, item);
        else
            ProcessReply(msg, item);
        break;
    }
    case CFrame::MsgAudioData:
        ProcessAudioPacket(msg);
        break;
    default:
        break;
    }
}

// Replies and reports too short for the bytes their item needs are ignored.
void CKorvelDevice::ProcessReply(CFrame* msg, quint16 item)
{
    switch (item) {
    case ItemName:
        ProcessName(msg);
        break;
    case ItemVersion:
        if (msg->CanRead(3))
            ProcessVersion(msg);
        break;
    case ItemStatus:
        if (msg->CanRead(1))
            emit NewStatus(msg->ReadByte());
        break;
    case ItemRunState:
        if (msg->CanRead(1))
            ProcessRunState(msg->ReadByte(), true);
        break;
    default:
        break;
    }
}

void CKorvelDevice::ProcessReport(CFrame* msg, quint16 item)
{
    if (!msg->CanRead(1))
        return;
    switch (item) {
    case ItemRunState:
        ProcessRunState(msg->ReadByte(), false);
        break;
    case ItemRssi:
        ProcessRssi(msg);
        break;
    case ItemTxState:
        ProcessTxState(msg->ReadByte());
        break;
    case ItemDtmf: {
        const char ch = char(msg->ReadByte());
        emit NewDTMF(ch);
        RemoteHandler.ProcessDtmf(ch);
        break;
    }
    default:
        break;
    }
}

// A name without its terminating zero inside the message is ignored.
void CKorvelDevice::ProcessName(const CFrame* msg)
{
    const char* text = reinterpret_cast<const char*>(msg->Buf + msg->ReadPos);
    const int room = msg->Size() - msg->ReadPos;
    const int length = int(qstrnlen(text, uint(room)));
    if (length == room)
        return;
    std::lock_guard<std::mutex> lock(InfoLock);
    DeviceName = QString::fromLatin1(text, length);
}

void CKorvelDevice::ProcessVersion(CFrame* msg)
{
    const quint8 selector = msg->ReadByte();
    const float version = float(msg->ReadWord() / 100.0);
    if (selector == 0) {
        std::lock_guard<std::mutex> lock(InfoLock);
        BootVersion = version;
        return;
    }
    {
        std::lock_guard<std::mutex> lock(InfoLock);
        AppVersion = version;
    }
    emit NewInfoData();
}

void CKorvelDevice::ProcessRunState(quint8 running, bool reply)
{
    if (running == 0) {
        SetState(Off);
        SquelchStatus = 0;
        LastSquelch = 255;
    } else if (reply) {
        SetState(Idle);
        LastSquelch = quint8(~SquelchStatus);
    }
    if (!reply)
        CDebugLine(lcDevice) << "Runstate";
    emit StateChanged(State);
}

void CKorvelDevice::ProcessRssi(CFrame* msg)
{
    emit NewRssi(qint8(msg->ReadByte()));
    if (State == Off || State == Transmitting || !msg->CanRead(1))
        return;
    const quint8 squelch = msg->ReadByte();
    SquelchStatus = squelch;
    if (squelch == LastSquelch)
        return;
    LastSquelch = squelch;
    SetState(squelch == 1 ? Receiving : Idle);
    emit StateChanged(State);
}

void CKorvelDevice::ProcessTxState(quint8 tx)
{
    if (tx == 1) {
        CDebugLine(lcDevice) << "Tx";
        SetState(Transmitting);
        SquelchStatus = 0;
        LastSquelch = 255;
    } else {
        CDebugLine(lcDevice) << "Rx";
        SetState(Idle);
    }
    emit StateChanged(State);
}

// The device's packet stream clocks the audio path: each packet puts 160
// samples into the output ring and, while push-to-talk is granted, takes 160
// from the input ring. A packet too short to hold its samples is ignored.
void CKorvelDevice::ProcessAudioPacket(CFrame* msg)
{
    if (msg->Size() < AudioPacketSize)
        return;
    quint8* samples = msg->Buf + 2;
    Recorder.Packet(samples, State);
    const bool ptt = PttActive != 0;
    if (ptt) {
        // Words spoken before the key went down must not go on the air, and
        // a new press is a new transmission with its own time-out.
        if (!PttWasActive) {
            SoundCard->SkipStaleInput();
            TxPackets = 0;
        }
        FillFromInput(samples);
    }
    const int result = ptt ? 2 : RemoteAudio(samples);
    if (result == 2 && MayTransmit(ptt))
        Link.SendFrame(msg);
    else
        CountUnanswered();
    if (result == 1)
        PlaySamples(samples);
    else
        PlaySilence();
    PttWasActive = ptt;
    if (++PacketCount >= AckInterval) {
        PacketCount = 0;
        SendDataAck(0);
    }
}

// The time-out counts the packets sent back since the transmission began,
// each 20 ms on the air.
bool CKorvelDevice::MayTransmit(bool ptt)
{
    const int limit = TxTimeoutPackets.load(std::memory_order_relaxed);
    if (limit > 0 && TxPackets >= limit) {
        TimeOut(ptt);
        return false;
    }
    ++TxPackets;
    UnansweredPackets = 0;
    return true;
}

// The transmission is over once the device has gone back to receive.
void CKorvelDevice::CountUnanswered()
{
    if (UnansweredPackets < TxEndPackets && ++UnansweredPackets == TxEndPackets)
        TxPackets = 0;
}

void CKorvelDevice::TimeOut(bool ptt)
{
    if (ptt) {
        if ((PttActive.exchange(0) & PttOperator) != 0)
            PttLocked = true;
    } else {
        RemoteHandler.EndTransmission();
    }
    CDebugLine(lcDevice) << "Transmit time-out";
    emit TransmitTimedOut();
}

void CKorvelDevice::FillFromInput(quint8* samples)
{
    bool becameEmpty;
    for (int k = 0; k < CRemoteHandler::PacketSamples; ++k)
        qToLittleEndian<qint16>(SoundCard->GetInputSample(&becameEmpty), samples + 2 * k);
}

// The line carries little-endian samples; the remote handler works on
// samples, and what it leaves in them (a playback) goes back on the line.
int CKorvelDevice::RemoteAudio(quint8* samples)
{
    qint16 pcm[CRemoteHandler::PacketSamples];
    for (int k = 0; k < CRemoteHandler::PacketSamples; ++k)
        pcm[k] = qFromLittleEndian<qint16>(samples + 2 * k);
    const int result = RemoteHandler.ProcessAudio(pcm, quint8(State));
    if (result == 2) {
        for (int k = 0; k < CRemoteHandler::PacketSamples; ++k)
            qToLittleEndian<qint16>(pcm[k], samples + 2 * k);
    }
    return result;
}

void CKorvelDevice::PlaySamples(const quint8* samples)
{
    for (int k = 0; k < CRemoteHandler::PacketSamples; ++k)
        SoundCard->PutOutputSample(qFromLittleEndian<qint16>(samples + 2 * k));
    SoundCard->PlayOutput();
}

void CKorvelDevice::PlaySilence()
{
    for (int k = 0; k < CRemoteHandler::PacketSamples; ++k)
        SoundCard->PutOutputSample(0);
    SoundCard->PlayOutput();
}

#include "device/CKorvelInterface.h"

#include "audio/CSoundCard.h"
#include "device/DeviceLogging.h"
#include "platform/CDebugLine.h"

#include <QIODevice>
#include <QtEndian>

CKorvelInterface::CKorvelInterface(QObject* parent, CSoundCard* soundCard)
    : CAscpIOBase(parent), SoundCard(soundCard)
{
}

// The dispatch thread uses the members below; it must be gone before they are.
CKorvelInterface::~CKorvelInterface()
{
    Close();
    AwaitThreads();
}

// A run-state reply that crossed the Stop may have left the device Idle;
// with the link down there is no radio to key.
void CKorvelInterface::Close()
{
    CAscpIOBase::Close();
    SetState(Off);
    EndPtt();
}

void CKorvelInterface::Open(QIODevice* port)
{
    Port = port;
    if (port->isOpen())
        return;
    if (!port->open(QIODevice::ReadWrite)) {
        CDebugLine(lcDevice) << " Open Failed";
        return;
    }
    CDebugLine(lcDevice) << " Port Open";
    StartLink(port);
}

KorvelInfo CKorvelInterface::Info() const
{
    std::lock_guard<std::mutex> lock(InfoLock);
    return KorvelInfo{DeviceName, BootVersion, AppVersion};
}

void CKorvelInterface::SendSet(quint16 item, quint8 value)
{
    std::lock_guard<std::mutex> lock(TxLock);
    TxMsg.Begin(CAscpMsg::MsgSetItem);
    TxMsg.AddWord(item);
    TxMsg.AddByte(value);
    SendAscpMsg(&TxMsg);
}

void CKorvelInterface::SendRequest(quint16 item)
{
    std::lock_guard<std::mutex> lock(TxLock);
    TxMsg.Begin(CAscpMsg::MsgRequestItem);
    TxMsg.AddWord(item);
    SendAscpMsg(&TxMsg);
}

void CKorvelInterface::SendRequest(quint16 item, quint8 selector)
{
    std::lock_guard<std::mutex> lock(TxLock);
    TxMsg.Begin(CAscpMsg::MsgRequestItem);
    TxMsg.AddWord(item);
    TxMsg.AddByte(selector);
    SendAscpMsg(&TxMsg);
}

void CKorvelInterface::SetFrequency(int hz)
{
    Recorder.SetFrequency(hz);
    std::lock_guard<std::mutex> lock(TxLock);
    TxMsg.Begin(CAscpMsg::MsgSetItem);
    TxMsg.AddWord(ItemFrequency);
    TxMsg.AddLong(quint32(hz));
    SendAscpMsg(&TxMsg);
}

void CKorvelInterface::SetSquelch(int level)
{
    SendSet(ItemSquelch, quint8(level));
}

void CKorvelInterface::RequestInfo()
{
    SendRequest(ItemName);
    SendRequest(ItemVersion, 0);
    SendRequest(ItemVersion, 1);
}

void CKorvelInterface::StartDevice()
{
    SendSet(ItemSetup2A, 0);
    SendSet(ItemSetup28, 0);
    SendSet(ItemSquelch, quint8(-115));
    SendSet(ItemRunState, 1);
    PacketCount = 0;
}

void CKorvelInterface::StopDevice()
{
    SetState(Off);
    SendSet(ItemRunState, 0);
}

void CKorvelInterface::RequestStatus()
{
    SendRequest(ItemStatus);
}

void CKorvelInterface::SendDataAck(quint8 value)
{
    std::lock_guard<std::mutex> lock(TxLock);
    TxMsg.Begin(CAscpMsg::MsgDataAck);
    TxMsg.AddByte(value);
    SendAscpMsg(&TxMsg);
}

// Only from Idle and never in Remote, but a source may join a transmission
// that another one keyed. After a time-out Ctrl must be released before a
// press counts again; the network's latch ended with the transmission.
void CKorvelInterface::SetPtt(int on, PttSource source)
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

void CKorvelInterface::SetTxTimeout(int seconds)
{
    TxTimeoutPackets.store(qMax(0, seconds) * PacketsPerSecond, std::memory_order_relaxed);
}

int CKorvelInterface::TxTimeout() const
{
    return TxTimeoutPackets.load(std::memory_order_relaxed) / PacketsPerSecond;
}

void CKorvelInterface::ProcessAscpMsg(CAscpMsg* msg)
{
    msg->ReadPos = 4;
    switch (msg->Type()) {
    case CAscpMsg::MsgSetItem:
    case CAscpMsg::MsgRequestItem: {
        // Every control message carries its item code in bytes 2 and 3.
        if (msg->Size() < 4)
            return;
        const quint16 item = quint16(msg->Buf[2] | msg->Buf[3] << 8);
        if (msg->Type() == CAscpMsg::MsgRequestItem)
            ProcessReport(msg, item);
        else
            ProcessReply(msg, item);
        break;
    }
    case CAscpMsg::MsgAudioData:
        ProcessAudioPacket(msg);
        break;
    default:
        break;
    }
}

// Replies and reports too short for the bytes their item needs are ignored.
void CKorvelInterface::ProcessReply(CAscpMsg* msg, quint16 item)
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

void CKorvelInterface::ProcessReport(CAscpMsg* msg, quint16 item)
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
void CKorvelInterface::ProcessName(const CAscpMsg* msg)
{
    const char* text = reinterpret_cast<const char*>(msg->Buf + msg->ReadPos);
    const int room = msg->Size() - msg->ReadPos;
    const int length = int(qstrnlen(text, uint(room)));
    if (length == room)
        return;
    std::lock_guard<std::mutex> lock(InfoLock);
    DeviceName = QString::fromLatin1(text, length);
}

void CKorvelInterface::ProcessVersion(CAscpMsg* msg)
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

void CKorvelInterface::ProcessRunState(quint8 running, bool reply)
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

void CKorvelInterface::ProcessRssi(CAscpMsg* msg)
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

void CKorvelInterface::ProcessTxState(quint8 tx)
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
void CKorvelInterface::ProcessAudioPacket(CAscpMsg* msg)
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
        SendAscpMsg(msg);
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
bool CKorvelInterface::MayTransmit(bool ptt)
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
void CKorvelInterface::CountUnanswered()
{
    if (UnansweredPackets < TxEndPackets && ++UnansweredPackets == TxEndPackets)
        TxPackets = 0;
}

void CKorvelInterface::TimeOut(bool ptt)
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

void CKorvelInterface::FillFromInput(quint8* samples)
{
    bool becameEmpty;
    for (int k = 0; k < CRemoteHandler::PacketSamples; ++k)
        qToLittleEndian<qint16>(SoundCard->GetInputSample(&becameEmpty), samples + 2 * k);
}

// The line carries little-endian samples; the remote handler works on
// samples, and what it leaves in them (a playback) goes back on the line.
int CKorvelInterface::RemoteAudio(quint8* samples)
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

void CKorvelInterface::PlaySamples(const quint8* samples)
{
    for (int k = 0; k < CRemoteHandler::PacketSamples; ++k)
        SoundCard->PutOutputSample(qFromLittleEndian<qint16>(samples + 2 * k));
    SoundCard->PlayOutput();
}

void CKorvelInterface::PlaySilence()
{
    for (int k = 0; k < CRemoteHandler::PacketSamples; ++k)
        SoundCard->PutOutputSample(0);
    SoundCard->PlayOutput();
}

#include "device/CKorvelDevice.h"

#include "audio/CAudioBridge.h"
#include "audio/CSoundCard.h"
#include "device/DeviceLogging.h"
#include "mumble/CLinkAudio.h"
#include "platform/CDebugLine.h"

#include <QIODevice>

CKorvelDevice::CKorvelDevice(QObject* parent, CSoundCard* soundCard)
    : QObject(parent), SoundCard(soundCard)
{
    connect(&Link, &CLink::LinkFailed, this, &CKorvelDevice::LinkFailed);
    connect(&Router, &CPacketRouter::TransmitTimedOut, this, &CKorvelDevice::TransmitTimedOut);
    connect(&RemoteHandler.Worker(), &CVoiceFileWorker::SaveFailed, this,
            &CKorvelDevice::SaveFailed);
    connect(&Recorder, &CReceptionRecorder::RecordingFailed, this, &CKorvelDevice::SaveFailed);
    connect(&RemoteHandler.Worker(), &CVoiceFileWorker::FileRefused, this,
            &CKorvelDevice::VoiceFileRefused);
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
    Radio.Set(Off);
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

// Each command is built in a frame of its own, so that two senders need no
// lock of the device: the link serialises the writes, which may block.
void CKorvelDevice::SendSet(quint16 item, quint8 value)
{
    CFrame msg;
    msg.Begin(CFrame::MsgSetItem);
    msg.AddWord(item);
    msg.AddByte(value);
    Link.SendFrame(&msg);
}

void CKorvelDevice::SendRequest(quint16 item)
{
    CFrame msg;
    msg.Begin(CFrame::MsgRequestItem);
    msg.AddWord(item);
    Link.SendFrame(&msg);
}

void CKorvelDevice::SendRequest(quint16 item, quint8 selector)
{
    CFrame msg;
    msg.Begin(CFrame::MsgRequestItem);
    msg.AddWord(item);
    msg.AddByte(selector);
    Link.SendFrame(&msg);
}

void CKorvelDevice::SetFrequency(int hz)
{
    Recorder.SetFrequency(hz);
    CFrame msg;
    msg.Begin(CFrame::MsgSetItem);
    msg.AddWord(ItemFrequency);
    msg.AddLong(quint32(hz));
    Link.SendFrame(&msg);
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
    Radio.Set(Off);
    SendSet(ItemRunState, 0);
}

void CKorvelDevice::RequestStatus()
{
    SendRequest(ItemStatus);
}

void CKorvelDevice::SendDataAck(quint8 value)
{
    CFrame msg;
    msg.Begin(CFrame::MsgDataAck);
    msg.AddByte(value);
    Link.SendFrame(&msg);
}

void CKorvelDevice::SetBridge(CAudioBridge* bridge)
{
    Bridge = bridge;
    Router.SetBridge(bridge);
}

void CKorvelDevice::SetVoiceLink(CLinkAudio* link)
{
    VoiceLink = link;
    Router.SetVoiceLink(link);
}

CPacketRouter::PttAnswer CKorvelDevice::SetPtt(int on, PttSource source)
{
    const CPacketRouter::PttAnswer answer =
        Router.SetPtt(on != 0, source, Radio.State(), RemoteOn());
    if (answer.Shown)
        emit StateChanged(Router.ShownState(Radio.State()));
    return answer;
}

void CKorvelDevice::SetRemote(bool on)
{
    RemoteHandler.SetRemote(on);
}

bool CKorvelDevice::RemoteOn() const
{
    return RemoteHandler.IsRemote();
}

void CKorvelDevice::SetMessageFolders(const QString& folder, const QString& otherFolder,
                                      const QString& sharedFolder)
{
    RemoteHandler.SetMessageFolders(folder, otherFolder, sharedFolder);
}

void CKorvelDevice::SetRecordFolder(const QString& folder, qint64 maxBytes)
{
    Recorder.SetFolder(folder, maxBytes);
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
    Radio.RunState(running, reply);
    if (!reply)
        CDebugLine(lcDevice) << "Runstate";
    emit StateChanged(Radio.State());
}

void CKorvelDevice::ProcessRssi(CFrame* msg)
{
    emit NewRssi(qint8(msg->ReadByte()));
    if (msg->CanRead(1) && Radio.SquelchReport(msg->ReadByte()))
        emit StateChanged(Radio.State());
}

void CKorvelDevice::ProcessTxState(quint8 tx)
{
    CDebugLine(lcDevice) << (tx == 1 ? "Tx" : "Rx");
    Radio.TxState(tx);
    emit StateChanged(Radio.State());
}

// The device's packet stream clocks the audio path: each packet puts 160
// samples into the output ring and, while push-to-talk is granted, takes 160
// from the input ring. A packet too short to hold its samples is ignored.
void CKorvelDevice::ProcessAudioPacket(CFrame* msg)
{
    CAudioPacket packet;
    if (!packet.Decode(*msg))
        return;
    const char state = Radio.State();
    Recorder.Packet(packet.Pcm, state);
    // Before the router: in Remote the speaker is silent, but the channel
    // still hears each reception.
    if (VoiceLink)
        VoiceLink->Heard(packet.Pcm, CAudioPacket::Samples, state == Receiving);
    const PacketAction action = Router.Route(&packet, state, &RemoteHandler, SoundCard);
    if (action == PacketAction::Send) {
        packet.Encode(msg);
        Link.SendFrame(msg);
    }
    Play(packet, action);
    if (++PacketCount >= AckInterval) {
        PacketCount = 0;
        SendDataAck(0);
    }
}

// The bridge hears what the speaker does, after it: the speaker's stream is
// pumped first.
void CKorvelDevice::Play(const CAudioPacket& packet, PacketAction action)
{
    static const qint16 Silence[CAudioPacket::Samples] = {};
    const qint16* samples = action == PacketAction::Play ? packet.Pcm : Silence;
    for (int k = 0; k < CAudioPacket::Samples; ++k)
        SoundCard->PutOutputSample(samples[k]);
    SoundCard->PlayOutput();
    if (Bridge)
        Bridge->PutReceived(samples, CAudioPacket::Samples);
}

#include "device/CPacketRouter.h"

#include "audio/CSoundCard.h"
#include "device/DeviceLogging.h"
#include "platform/CDebugLine.h"
#include "remote/CRemoteHandler.h"

// Only from Idle and never in Remote, but a source may join a transmission
// that another one keyed. After a time-out Ctrl must be released before a
// press counts again; the network's latch ended with the transmission, and
// its release with nothing latched changes nothing.
CPacketRouter::PttAnswer CPacketRouter::SetPtt(bool on, PttSource source, char state, bool remote)
{
    if (!on && source == PttNetwork && !PttHeldBy(source))
        return {false, true};
    if (remote) {
        EndPtt();
        return {false, !on, on ? Refusal::Remote : Refusal::None};
    }
    if (source == PttOperator && !on)
        PttLocked = false;
    else if (source == PttOperator && PttLocked)
        return {false, false, Refusal::TimedOut};
    if (on && (PttActive != 0 || state == Idle))
        PttActive |= source;
    else
        PttActive &= ~source;
    const bool asAsked = PttHeldBy(source) == on;
    return {true, asAsked, asAsked ? Refusal::None : Refusal::NotIdle};
}

// A release shows the state the device is in (Idle after a granted press,
// Off when the link is down) unless another source still keys.
char CPacketRouter::ShownState(char state) const
{
    return PttGranted() ? char(Transmitting) : state;
}

void CPacketRouter::SetTxTimeout(int seconds)
{
    TxTimeoutPackets.store(qMax(0, seconds) * PacketsPerSecond, std::memory_order_relaxed);
}

int CPacketRouter::TxTimeout() const
{
    return TxTimeoutPackets.load(std::memory_order_relaxed) / PacketsPerSecond;
}

PacketAction CPacketRouter::Route(CAudioPacket* packet, char state, CRemoteHandler* remote,
                                  CSoundCard* card)
{
    const bool ptt = PttGranted();
    if (ptt) {
        // Words spoken before the key went down must not go on the air, and
        // a new press is a new transmission with its own time-out.
        if (!PttWasActive) {
            card->SkipStaleInput();
            TxPackets = 0;
        }
        FillFromInput(packet, card);
    }
    PttWasActive = ptt;
    const PacketAction action =
        ptt ? PacketAction::Send : remote->ProcessAudio(packet->Pcm, quint8(state));
    if (action == PacketAction::Send && MayTransmit(ptt, remote))
        return PacketAction::Send;
    CountUnanswered();
    return action == PacketAction::Play ? PacketAction::Play : PacketAction::Silence;
}

void CPacketRouter::FillFromInput(CAudioPacket* packet, CSoundCard* card)
{
    bool becameEmpty;
    for (qint16& sample : packet->Pcm)
        sample = card->GetInputSample(&becameEmpty);
}

// The time-out counts the packets sent back since the transmission began,
// each 20 ms on the air.
bool CPacketRouter::MayTransmit(bool ptt, CRemoteHandler* remote)
{
    const int limit = TxTimeoutPackets.load(std::memory_order_relaxed);
    if (limit > 0 && TxPackets >= limit) {
        TimeOut(ptt, remote);
        return false;
    }
    ++TxPackets;
    UnansweredPackets = 0;
    return true;
}

// The transmission is over once the device has gone back to receive.
void CPacketRouter::CountUnanswered()
{
    if (UnansweredPackets < TxEndPackets && ++UnansweredPackets == TxEndPackets)
        TxPackets = 0;
}

void CPacketRouter::TimeOut(bool ptt, CRemoteHandler* remote)
{
    if (ptt) {
        if ((PttActive.exchange(0) & PttOperator) != 0)
            PttLocked = true;
    } else {
        remote->EndTransmission();
    }
    CDebugLine(lcDevice) << "Transmit time-out";
    emit TransmitTimedOut();
}

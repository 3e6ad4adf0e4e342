#include "device/CPacketRouter.h"

#include "audio/CAudioBridge.h"
#include "audio/CSoundCard.h"
#include "device/DeviceLogging.h"
#include "mumble/CLinkAudio.h"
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
    FollowBridge(state, remote);
    FollowLink(state, remote);
    const bool ptt = PttGranted();
    const bool bridgeSends = BridgeSends(ptt);
    const bool linkSends = LinkSends(ptt, bridgeSends);
    if (ptt) {
        // Words spoken before the key went down must not go on the air, and
        // a new press is a new transmission with its own time-out.
        if (!PttWasActive) {
            card->SkipStaleInput();
            TxPackets = 0;
        }
        FillPacket(packet, card, bridgeSends, linkSends);
    }
    if (Bridge && !bridgeSends)
        Bridge->Idle();
    if (VoiceLink && !linkSends)
        VoiceLink->Idle();
    PttWasActive = ptt;
    const PacketAction action =
        ptt ? PacketAction::Send : remote->ProcessAudio(packet->Pcm, quint8(state));
    BridgeSentLast = false;
    if (action == PacketAction::Send && MayTransmit(ptt, remote)) {
        if (bridgeSends || linkSends)
            remote->OthersTransmitted();
        BridgeSentLast = bridgeSends;
        return PacketAction::Send;
    }
    CountUnanswered();
    return action == PacketAction::Play ? PacketAction::Play : PacketAction::Silence;
}

void CPacketRouter::FillPacket(CAudioPacket* packet, CSoundCard* card, bool bridgeSends,
                               bool linkSends)
{
    if (bridgeSends)
        Bridge->Fill(packet->Pcm, CAudioPacket::Samples);
    else if (linkSends)
        VoiceLink->Fill(packet->Pcm, CAudioPacket::Samples);
    else
        FillFromInput(packet, card);
}

void CPacketRouter::FillFromInput(CAudioPacket* packet, CSoundCard* card)
{
    bool becameEmpty;
    for (qint16& sample : packet->Pcm)
        sample = card->GetInputSample(&becameEmpty);
}

// The bridge keys by VOX unless the radio receives, never in Remote, and
// lets go once it has been quiet for its tail. Unlike push-to-talk it may
// key while the device still transmits (the tail of the last transmission,
// the station's identification, which gives way and comes again later): a
// modem's next frame must not be lost to the 200 ms the device takes to go
// back to receive. After a Hamlib client's release the bridge goes on, VOX
// or not, with what was played into it before (at most what it may hold):
// a program releases push-to-talk when its sound has left it, not when it
// has reached the transmitter. A time-out ends both.
void CPacketRouter::FollowBridge(char state, CRemoteHandler* remote)
{
    if (!Bridge)
        return;
    const bool network = PttHeldBy(PttNetwork);
    if (NetworkHeld && !network && BridgeSentLast)
        FinishLeft = CAudioBridge::FinishPackets;
    else if (FinishLeft > 0)
        --FinishLeft;
    NetworkHeld = network;
    const bool wanted = Bridge->VoxWants() || (FinishLeft > 0 && Bridge->SoundPending());
    const bool remoteOn = remote->IsRemote();
    if (PttHeldBy(PttVox)) {
        if (!wanted || remoteOn)
            PttActive &= ~PttVox;
        return;
    }
    if (!wanted) {
        VoxLocked = false;
    } else if (!VoxLocked && !remoteOn && (state == Idle || state == Transmitting)) {
        remote->EndTransmission();
        PttActive |= PttVox;
    }
}

// The link keys only an idle radio, once Remote (or an identification
// outside it) has nothing under way, and lets go after its tail. A transmission that timed out
// keeps it from keying, and drops its voice, until its talker has finished.
void CPacketRouter::FollowLink(char state, CRemoteHandler* remote)
{
    if (!VoiceLink)
        return;
    if (LinkLocked) {
        VoiceLink->Discard();
        LinkLocked = !VoiceLink->Quiet();
        return;
    }
    const bool wanted = VoiceLink->Wants();
    if (PttHeldBy(PttLink)) {
        if (!wanted)
            PttActive &= ~PttLink;
        return;
    }
    if (wanted && state == Idle && !remote->IsBusy())
        PttActive |= PttLink;
}

// The operator's push-to-talk sends the microphone, whoever else keys.
bool CPacketRouter::BridgeSends(bool ptt) const
{
    return ptt && Bridge && Bridge->IsRunning() && !PttHeldBy(PttOperator) &&
           (PttHeldBy(PttNetwork) || PttHeldBy(PttVox));
}

// The link's voice goes out only in a transmission that no one else sends.
bool CPacketRouter::LinkSends(bool ptt, bool bridgeSends) const
{
    return ptt && PttHeldBy(PttLink) && !PttHeldBy(PttOperator) && !bridgeSends;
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
        const int held = PttActive.exchange(0);
        if ((held & PttOperator) != 0)
            PttLocked = true;
        if ((held & PttVox) != 0)
            VoxLocked = true;
        if ((held & PttLink) != 0)
            LinkLocked = true;
    } else {
        remote->EndTransmission();
    }
    CDebugLine(lcDevice) << "Transmit time-out";
    emit TransmitTimedOut();
}

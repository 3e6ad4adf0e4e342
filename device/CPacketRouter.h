#ifndef CPACKETROUTER_H
#define CPACKETROUTER_H

#include "protocol/CAudioPacket.h"
#include "protocol/KorvelProtocol.h"
#include "remote/PacketAction.h"

#include <QObject>
#include <atomic>

class CAudioBridge;
class CLinkAudio;
class CRemoteHandler;
class CSoundCard;

// Decides what becomes of each received audio packet, and owns the rules
// that decide it: who holds push-to-talk and when it is granted, and the
// transmit time-out. The window, the Hamlib session and the tests all ask
// it, so that the rules live here alone.
class CPacketRouter : public QObject, private KorvelProtocol
{
    Q_OBJECT

public:
    using KorvelProtocol::PacketsPerSecond;
    // The device returns to receive once this many packets go unanswered.
    static constexpr int TxEndPackets = 10;
    static constexpr int DefaultTxTimeout = 300;

    // Who asks for push-to-talk: the operator holds it (Ctrl, the PTT
    // button); the network latches it (a Hamlib client's "T 1" until "T 0");
    // the audio bridge holds it while programs play into it (VOX), and to
    // send what was played before a Hamlib client's release; the link
    // holds it while a member of its channel talks.
    enum PttSource
    {
        PttOperator = 1,
        PttNetwork = 2,
        PttVox = 4,
        PttLink = 8
    };

    // Why a press was not granted.
    enum class Refusal
    {
        None,
        Remote,   // Remote serves the channel
        TimedOut, // the operator's press ran into the time-out; release first
        NotIdle   // the radio is off, receiving or transmitting
    };

    // Shown: the radio state to show may have changed. AsAsked: the source
    // now holds push-to-talk or not, as it asked; Why: what refused a press.
    struct PttAnswer
    {
        bool Shown;
        bool AsAsked;
        Refusal Why = Refusal::None;
    };

    // GUI thread. The transmitter is keyed while any source holds
    // push-to-talk; `state` is the radio's, `remote` whether Remote serves
    // the channel.
    PttAnswer SetPtt(bool on, PttSource source, char state, bool remote);
    // Every source lets go (Remote ticked, the link closed).
    void EndPtt() { PttActive = 0; }
    bool PttGranted() const { return PttActive != 0; }
    bool PttHeldBy(PttSource source) const { return (PttActive & source) != 0; }
    // What the radio shows: transmitting while push-to-talk is granted.
    char ShownState(char state) const;

    // Set while the dispatch thread does not run; null for none. While it
    // runs, a transmission that the operator does not key sends the
    // bridge's sound instead of the microphone's, and its VOX keys.
    void SetBridge(CAudioBridge* bridge) { Bridge = bridge; }
    // The same for the link's voice, which goes out when nothing else keys.
    void SetVoiceLink(CLinkAudio* link) { VoiceLink = link; }

    // Longest transmission in seconds, 0 for none; any thread, applies from
    // the next packet.
    void SetTxTimeout(int seconds);
    int TxTimeout() const;

    // Dispatch thread: one packet received in `state`. While push-to-talk
    // is granted its samples are replaced by the input's; otherwise Remote
    // decides. A packet to send that the time-out refuses plays silence.
    PacketAction Route(CAudioPacket* packet, char state, CRemoteHandler* remote, CSoundCard* card);

signals:
    // A transmission ran into the time-out and was cut (dispatch thread).
    void TransmitTimedOut();

private:
    void FillFromInput(CAudioPacket* packet, CSoundCard* card);
    void FollowBridge(char state, CRemoteHandler* remote);
    void FollowLink(char state, CRemoteHandler* remote);
    bool BridgeSends(bool ptt) const;
    bool LinkSends(bool ptt, bool bridgeSends) const;
    void FillPacket(CAudioPacket* packet, CSoundCard* card, bool bridgeSends, bool linkSends);
    bool MayTransmit(bool ptt, CRemoteHandler* remote);
    void CountUnanswered();
    void TimeOut(bool ptt, CRemoteHandler* remote);

    // The sources (PttSource bits) that hold push-to-talk granted: set and
    // cleared by the GUI thread, all cleared by the dispatch thread's
    // time-out.
    std::atomic<int> PttActive{0};
    // Set by the dispatch thread when the operator's push-to-talk timed out,
    // cleared by the GUI thread's release of Ctrl: until then a press is
    // refused.
    std::atomic<bool> PttLocked{false};
    CAudioBridge* Bridge = nullptr;
    CLinkAudio* VoiceLink = nullptr;
    // Dispatch thread only: set when the link's transmission timed out,
    // cleared once its talker has finished; until then the link does not
    // key and its voice is dropped.
    bool LinkLocked = false;
    // Dispatch thread only: set when VOX's transmission timed out, cleared
    // once the bridge has been quiet for its tail; until then VOX does not
    // key.
    bool VoxLocked = false;
    // Dispatch thread only: the last packet sent the bridge's sound; whether
    // the network held push-to-talk at the last packet; packets left to
    // send what was played before the network's release.
    bool BridgeSentLast = false;
    bool NetworkHeld = false;
    int FinishLeft = 0;
    // Packets; 0 for no limit.
    std::atomic<int> TxTimeoutPackets{DefaultTxTimeout * PacketsPerSecond};
    // Dispatch thread only: whether the last packet was keyed, packets sent
    // back in the transmission under way, and packets not sent back since
    // its last one.
    bool PttWasActive = false;
    int TxPackets = 0;
    int UnansweredPackets = TxEndPackets;
};

#endif

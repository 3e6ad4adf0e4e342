#ifndef CKORVELDEVICE_H
#define CKORVELDEVICE_H

#include "link/CFrameSink.h"
#include "link/CLink.h"
#include "protocol/KorvelProtocol.h"
#include "remote/CReceptionRecorder.h"
#include "remote/CRemoteHandler.h"

#include <QString>
#include <atomic>
#include <mutex>

class CSoundCard;

// What the device has told about itself, handed to the GUI thread as one copy.
struct KorvelInfo
{
    QString DeviceName;
    float BootVersion = 0.0f;
    float AppVersion = 0.0f;
};

// The Korvel device: its commands, the handling of its replies and reports
// with the radio state, and the audio packet exchange. It speaks the
// protocol, so the protocol's names are its own. It holds the link over the
// port and takes the frames the link receives, on the link's thread.
class CKorvelDevice : public QObject, public CFrameSink, public KorvelProtocol
{
    Q_OBJECT

public:
    static constexpr int PacketsPerSecond = SampleRate / PacketSamples;
    // The device returns to receive once this many packets go unanswered.
    static constexpr int TxEndPackets = 10;
    static constexpr int DefaultTxTimeout = 300;

    // Who asks for push-to-talk: the operator holds it (Ctrl, the PTT
    // button); the network latches it (a Hamlib client's "T 1" until "T 0").
    enum PttSource
    {
        PttOperator = 1,
        PttNetwork = 2
    };

    CKorvelDevice(QObject* parent, CSoundCard* soundCard);
    ~CKorvelDevice() override;

    // Opens the port, unless it is open already, and starts the link on it.
    void Open(QIODevice* port);
    // Starts the link on a port that the caller has opened.
    void StartLink(QIODevice* port) { Link.StartLink(port); }
    void Close();
    bool IsRunning() const { return Link.IsRunning(); }
    bool HasFailed() const { return Link.HasFailed(); }
    void ProcessFrame(CFrame* msg) override;

    void SetFrequency(int hz);
    void SetSquelch(int level);
    void RequestInfo();
    void StartDevice();
    void StopDevice();
    void RequestStatus();
    void SendDataAck(quint8 value);
    // The transmitter is keyed while any source holds push-to-talk. GUI
    // thread.
    void SetPtt(int on, PttSource source = PttOperator);
    // Every source lets go (Remote ticked, the link closed).
    void EndPtt() { PttActive = 0; }
    // Longest transmission in seconds, 0 for none; any thread, applies from
    // the next packet.
    void SetTxTimeout(int seconds);
    int TxTimeout() const;

    KorvelInfo Info() const;
    char CurrentState() const { return State; }
    int PttGranted() const { return PttActive != 0 ? 1 : 0; }
    bool PttHeldBy(PttSource source) const { return (PttActive & source) != 0; }

    CRemoteHandler RemoteHandler;
    // Fed every audio packet on the dispatch thread; the station sets its
    // folder (empty: off).
    CReceptionRecorder Recorder;

signals:
    void NewStatus(quint8 status);
    void NewInfoData();
    void NewRssi(int rssi);
    void NewDTMF(char ch);
    void StateChanged(char state);
    // A transmission ran into the time-out and was cut (dispatch thread).
    void TransmitTimedOut();
    // The port failed while the link ran; see CLink::LinkFailed.
    void LinkFailed();

private:
    friend class TestKorvelState;

    void SendSet(quint16 item, quint8 value);
    void SendRequest(quint16 item);
    void SendRequest(quint16 item, quint8 selector);
    void ProcessReply(CFrame* msg, quint16 item);
    void ProcessReport(CFrame* msg, quint16 item);
    void ProcessName(const CFrame* msg);
    void ProcessVersion(CFrame* msg);
    void ProcessRunState(quint8 running, bool reply);
    void ProcessRssi(CFrame* msg);
    void ProcessTxState(quint8 tx);
    void ProcessAudioPacket(CFrame* msg);
    void FillFromInput(quint8* samples);
    int RemoteAudio(quint8* samples);
    void PlaySamples(const quint8* samples);
    void PlaySilence();
    bool MayTransmit(bool ptt);
    void CountUnanswered();
    void TimeOut(bool ptt);
    void SetState(char state) { State = state; }

    // Guards the device information between the dispatch thread that writes
    // it and the GUI thread that shows it.
    mutable std::mutex InfoLock;
    QString DeviceName;
    float BootVersion = 0.0f;
    float AppVersion = 0.0f;
    QIODevice* Port = nullptr;
    CSoundCard* SoundCard;
    // Held from building a command to writing it: commands come from the GUI
    // thread and acknowledgements from the dispatch thread.
    std::mutex TxLock;
    CFrame TxMsg;
    // The sources (PttSource bits) that hold push-to-talk granted: set and
    // cleared by the GUI thread, all cleared by the dispatch thread's
    // time-out.
    std::atomic<int> PttActive{0};
    // Reset by StartDevice on the GUI thread while the dispatch thread may
    // already count the packets of a running device.
    std::atomic<int> PacketCount{0};
    quint8 SquelchStatus = 0;
    quint8 LastSquelch = 1;
    std::atomic<char> State{Off};
    bool PttWasActive = false;
    // Packets; 0 for no limit.
    std::atomic<int> TxTimeoutPackets{DefaultTxTimeout * PacketsPerSecond};
    // Set by the dispatch thread when the operator's push-to-talk timed out,
    // cleared by the GUI thread's release of Ctrl: until then a press is
    // refused.
    std::atomic<bool> PttLocked{false};
    // Dispatch thread only: packets sent back in the transmission under way,
    // and packets not sent back since its last one.
    int TxPackets = 0;
    int UnansweredPackets = TxEndPackets;
    // Last, so that it goes first: its thread uses everything above.
    CLink Link{this, this};
};

#endif

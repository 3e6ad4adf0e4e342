#ifndef CKORVELDEVICE_H
#define CKORVELDEVICE_H

#include "device/CPacketRouter.h"
#include "device/CRadioState.h"
#include "link/CFrameSink.h"
#include "link/CLink.h"
#include "protocol/CAudioPacket.h"
#include "protocol/KorvelProtocol.h"
#include "remote/CReceptionRecorder.h"
#include "remote/CRemoteHandler.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <mutex>

class CAudioBridge;
class CLinkAudio;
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
    using PttSource = CPacketRouter::PttSource;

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
    // GUI thread; the router's rule decides, and answers whether the source
    // now holds push-to-talk or not, as it asked, and if not, why.
    CPacketRouter::PttAnswer SetPtt(int on, PttSource source = CPacketRouter::PttOperator);
    // Every source lets go (Remote ticked, the link closed).
    void EndPtt() { Router.EndPtt(); }
    // The audio bridge that hears every packet and may key and feed a
    // transmission; set while the link does not run, null for none.
    void SetBridge(CAudioBridge* bridge);
    // The link to a voice channel that hears every reception and may key
    // and feed a transmission; set while the link does not run.
    void SetVoiceLink(CLinkAudio* link);
    // Longest transmission in seconds, 0 for none; any thread, applies from
    // the next packet.
    void SetTxTimeout(int seconds) { Router.SetTxTimeout(seconds); }
    int TxTimeout() const { return Router.TxTimeout(); }

    // Remote and the reception recorder. The settings are taken by the
    // dispatch thread at its next packet; the message folders (with a
    // trailing '/'; the other and the shared prompts' empty for none) are
    // set while the link does not run.
    void ConfigureRemote(RemoteSettings settings) { RemoteHandler.Configure(std::move(settings)); }
    void SetMessageFolders(const QString& folder, const QString& otherFolder,
                           const QString& sharedFolder = QString());
    void SetRemote(bool on);
    bool RemoteOn() const;
    QStringList MissingPrompts() const { return RemoteHandler.MissingPrompts(); }
    QStringList UnusablePrompts() const { return RemoteHandler.UnusablePrompts(); }
    // An empty folder turns recording off.
    void SetRecordFolder(const QString& folder, qint64 maxBytes);
    // What Remote is doing, for those who watch it (fuzzers, benchmarks);
    // on the dispatch thread, or while it does not run.
    RemoteState Remote() const { return RemoteHandler.State(); }
    // Blocks until the voice file work handed over so far is done (tests).
    void WaitFilesIdle() { RemoteHandler.WaitFilesIdle(); }

    KorvelInfo Info() const;
    char CurrentState() const { return Radio.State(); }
    int PttGranted() const { return Router.PttGranted() ? 1 : 0; }
    bool PttHeldBy(PttSource source) const { return Router.PttHeldBy(source); }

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
    // A voice message or a reception recording could not be saved (on the
    // file threads).
    void SaveFailed(const QString& text);
    // A voice file that is there but cannot be played, with the reason
    // (file thread).
    void VoiceFileRefused(const QString& text);

private:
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
    void Play(const CAudioPacket& packet, PacketAction action);

    // Guards the device information between the dispatch thread that writes
    // it and the GUI thread that shows it.
    mutable std::mutex InfoLock;
    QString DeviceName;
    float BootVersion = 0.0f;
    float AppVersion = 0.0f;
    QIODevice* Port = nullptr;
    CSoundCard* SoundCard;
    CAudioBridge* Bridge = nullptr;
    CLinkAudio* VoiceLink = nullptr;
    CRemoteHandler RemoteHandler;
    // Fed every audio packet on the dispatch thread.
    CReceptionRecorder Recorder;
    CRadioState Radio;
    CPacketRouter Router;
    // Reset by StartDevice on the GUI thread while the dispatch thread may
    // already count the packets of a running device.
    std::atomic<int> PacketCount{0};
    // Last, so that it goes first: its thread uses everything above.
    CLink Link{this, this};
};

#endif

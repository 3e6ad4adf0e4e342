#ifndef CSTATION_H
#define CSTATION_H

#include "device/CPacketRouter.h"
#include "link/CSerialPort.h"
#include "protocol/KorvelProtocol.h"
#include "station/CRigControl.h"
#include "station/CStationSettings.h"
#include "station/StationOptions.h"

#include <QAudioDeviceInfo>
#include <QList>
#include <QObject>
#include <QSet>
#include <QSettings>
#include <QString>
#include <QTimer>

class CAudioBridge;
class CDongleId;
class CKorvelDevice;
class CRigctlServer;
class CStationLink;
class CSoundCard;
struct KorvelInfo;

// The station without a face: the serial port, the device interface, the
// sound card and Remote, with the frequency, squelch and sound device
// choices. The window and the headless mode both drive one of these and show
// what it reports, and so do Hamlib clients through the control server it
// owns. Lives on, and is used from, the GUI (main) thread only.
class CStation : public QObject, public CRigControl
{
    Q_OBJECT

public:
    explicit CStation(QObject* parent = nullptr);
    ~CStation() override;

    // The one settings file, which the window's geometry shares; a
    // profile's own (CProfile) beside the plain one.
    static QSettings SettingsStore();
    // Where SettingsStore keeps its file, found without reading it.
    static QString SettingsFile();
    // Where the voice messages are when no folder is set.
    static QString DefaultMessageFolder();
    // Where files missing from the message folder are read from, with a
    // trailing '/', for a chosen folder (empty: none chosen); empty for
    // nowhere else.
    static QString OtherMessageFolder(const QString& chosen);
    // The prompts installed with the program, with a trailing '/'; empty
    // when there are none.
    static QString SharedPromptFolder();
    // Where the voice messages are read and saved in this run.
    QString MessageFolder() const;
    // Frequency, squelch, Remote and message folder, for the start-up line.
    QString Summary() const;
    void ReadSettings();
    void WriteSettings() const;
    // False when the settings file is something a save could harm; the
    // settings then stay as they are for this run.
    bool SettingsUsable() const { return SettingsRefusal.isEmpty(); }
    void ApplyOptions(const StationOptions& options);

    // Start opens the link (and, Remote off, the sound card); with
    // keepLooking a missing dongle is looked for again until it is there.
    void Start(bool keepLooking = false);
    void Stop();
    bool IsRunning() const override { return Running; }
    // What the station is doing, in the operator's words: "Stopped",
    // "Running <port>" or "Waiting for the dongle".
    const QString& RunState() const { return RunText; }

    int Frequency() const override { return FrequencyHz; }
    bool SetFrequency(int hz) override;
    int Squelch() const override { return SquelchLevel; }
    void SetSquelch(int dbm) override;
    bool Remote() const override { return RemoteServes; }
    void SetRemote(bool on);
    // The operator's push-to-talk (Ctrl, the PTT button): held while on;
    // answers what refused a press.
    CPacketRouter::Refusal SetPtt(bool on);
    bool SetNetworkPtt(bool on) override;
    bool PttGranted() const override;
    bool OperatorPtt() const;
    bool NetworkPtt() const;
    char State() const override { return RadioState; }
    int Rssi() const override { return LastRssi; }
    KorvelInfo Info() const override;

    // The position in the sound card's list of the device that Start opens,
    // or -1 with no devices; lists the devices if they never were.
    int SoundDevicePosition(bool input);
    // Positions in the sound card's lists as last listed.
    void SetSoundDevices(int inIndex, int outIndex);

    // The time-out, identification, parrot limits and PIN in force; setting
    // them (the Setup > Station dialog) also makes them the stored ones.
    const CStationSettings& Limits() const { return StationLimits; }
    void SetLimits(const CStationSettings& limits);

    CKorvelDevice* Device() const { return DeviceInterface; }
    CSoundCard* SoundCard() const { return Sound; }
    CAudioBridge* Bridge() const { return AudioBridge; }
    CStationLink* VoiceLink() const { return Link; }
    CRigctlServer* ControlServer() const { return RigctlServer; }

signals:
    void StatusMessage(const QString& text, int timeoutMs);
    void StateChanged(char state);
    void InfoChanged();
    void NewRssi(int rssi);
    void DtmfReceived(char ch);
    void FrequencyChanged(int hz);
    void SquelchChanged(int dbm);
    void RemoteChanged(bool on);
    void RunningChanged(bool running);
    void RunStateChanged(const QString& text);
    // A Hamlib client keyed the transmitter, or its latch ended.
    void NetworkPttChanged(bool keyed);
    // What the link to a voice server does, in the operator's words.
    void LinkStatusChanged(const QString& text);

private slots:
    void DeviceStateChanged(char state);
    void DeviceRssi(int rssi);
    void LookAgain();
    void LinkLost();
    void TransmitTimedOut();
    void SoundLost(bool lost);
    void BridgeLost(bool lost);

private:
    static constexpr int DefaultSquelch = -110;

    enum class Found
    {
        Port,
        NoDevice,
        Failed,
        // Another opener holds the port.
        Held
    };

    // A sound device as chosen: by name, which wins while that device is
    // there, and by position in the card's list. Settings written before the
    // names were kept hold a position in Qt's full list of devices instead
    // (OldIndex), which is turned into a name once the devices are listed.
    struct SoundChoice
    {
        int Index = 0;
        QString Name;
        bool OldIndex = false;
    };

    void LogReports();
    Found ConnectDevice(bool quiet);
    Found OpenPort(const QString& name, bool quiet);
    Found ShowMissing(const CDongleId& id, bool quiet);
    QString WaitingText() const;
    static QString HeldText(const CDongleId& id, const QString& port);
    void SendStartSequence();
    void StartSound();
    void ShowOnce(const QString& why, bool quiet);
    void ShowFailure(const char* text);
    void SetRunning(bool running);
    void SetRunState(const QString& text);
    void ShowState(char state);
    SoundChoice& Choice(bool input) { return input ? SndIn : SndOut; }
    const SoundChoice& Choice(bool input) const { return input ? SndIn : SndOut; }
    void TakeOldIndex(bool input, const QList<QAudioDeviceInfo>& devices);
    void ReportGoneDevice(bool input, int index);
    void ApplyLimitOptions(const StationOptions& options);
    void UseLimits();
    bool CheckSettingsFile();
    void UseMessageFolders();
    void ReportMissingPrompts();
    void ReportRefusedPin();
    void ConfigureControlServer();
    void UseBridge();
    void UseLink();
    void StorePin(const QString& pinned);
    void FollowPtt();

    CSerialPort SerialPort;
    CSoundCard* Sound;
    // Made before the device interface and deleted after it: the dispatch
    // thread feeds it.
    CAudioBridge* AudioBridge;
    // The same.
    CStationLink* Link;
    CKorvelDevice* DeviceInterface;
    // Deleted before the rest: the network's push-to-talk ends with it.
    CRigctlServer* RigctlServer;
    // Looks for a dongle that was not there at a Start that keeps looking,
    // or that went while running.
    QTimer LookTimer;
    bool Running = false;
    QString RunText = QStringLiteral("Stopped");
    bool SoundStarted = false;
    // Start was called: the bridge and the link follow their settings from
    // then on, until the station goes.
    bool Started = false;
    char RadioState = KorvelProtocol::Off;
    int LastRssi = -128;
    int FrequencyHz = 146000000;
    int SquelchLevel = DefaultSquelch;
    bool RemoteServes = false;
    // Last written to the log.
    char LoggedState = -1;
    // Last told by NetworkPttChanged.
    bool NetworkKeyed = false;
    SoundChoice SndIn;
    SoundChoice SndOut;
    // The failure told last while the station keeps looking: each is said
    // once, not every second.
    QString LastFailure;
    QString SettingsRefusal;
    // Settings keys given for this run only.
    QSet<QString> Overridden;
    // The limits in force, and those stored: options change only the first.
    // They also say where the control server listens.
    CStationSettings StationLimits;
    CStationSettings StoredLimits;
};

#endif

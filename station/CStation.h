#ifndef CSTATION_H
#define CSTATION_H

#include "device/KorvelProtocol.h"
#include "link/QSerialPort.h"
#include "station/StationOptions.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

class CKorvelInterface;
class CSoundCard;
struct KorvelInfo;

// The station without a face: the serial port, the device interface, the
// sound card and Remote, with the frequency, squelch and sound device
// choices. The window and the headless mode both drive one of these and show
// what it reports. Lives on, and is used from, the GUI (main) thread only.
class CStation : public QObject
{
    Q_OBJECT

public:
    explicit CStation(QObject* parent = nullptr);
    ~CStation() override;

    void ReadSettings();
    void WriteSettings() const;
    void ApplyOptions(const StationOptions& options);

    // Start opens the link (and, Remote off, the sound card); with
    // keepLooking a missing dongle is looked for again until it is there.
    void Start(bool keepLooking = false);
    void Stop();
    bool IsRunning() const { return Running; }

    int Frequency() const { return FrequencyHz; }
    bool SetFrequency(int hz);
    int Squelch() const { return SquelchLevel; }
    void SetSquelch(int dbm);
    bool Remote() const { return RemoteState != 0; }
    // The Remote check box's state: 0 off, 2 ticked.
    void SetRemoteState(int state);
    int RemoteCheckState() const { return RemoteState; }
    void SetPtt(bool on);
    bool PttGranted() const;
    char State() const { return RadioState; }
    int Rssi() const { return LastRssi; }
    KorvelInfo Info() const;

    int SoundInIndex() const { return SndInIndex; }
    int SoundOutIndex() const { return SndOutIndex; }
    void SetSoundDevices(int inIndex, int outIndex);

    CKorvelInterface* Device() const { return DeviceInterface; }
    CSoundCard* SoundCard() const { return Sound; }

signals:
    void StatusMessage(const QString& text, int timeoutMs);
    void StateChanged(char state);
    void InfoChanged();
    void RssiChanged(int rssi);
    void DtmfReceived(char ch);
    void FrequencyChanged(int hz);
    void SquelchChanged(int dbm);
    void RemoteChanged(bool on);
    void RunningChanged(bool running);

private slots:
    void DeviceStateChanged(char state);
    void DeviceRssi(int rssi);
    void LookAgain();

private:
    enum class Found
    {
        Port,
        NoDevice,
        Failed
    };

    Found ConnectDevice(bool quiet);
    void SendStartSequence();
    void StartSound();
    void ShowFailure(const char* text);
    void SetRunning(bool running);
    void ShowState(char state);
    int ResolveSoundDevice(bool input) const;

    QSerialPort SerialPort;
    CSoundCard* Sound;
    CKorvelInterface* DeviceInterface;
    // Looks for a dongle that was not there at a Start that keeps looking.
    QTimer LookTimer;
    bool Running = false;
    bool SoundStarted = false;
    char RadioState = KorvelProtocol::Off;
    int LastRssi = -128;
    int FrequencyHz = 146000000;
    int SquelchLevel = -110;
    int RemoteState = 0;
    int SndInIndex = 0;
    int SndOutIndex = 0;
    QString SndInName;
    QString SndOutName;
    // Settings keys given for this run only.
    QSet<QString> Overridden;
};

#endif

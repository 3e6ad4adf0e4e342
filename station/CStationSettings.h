#ifndef CSTATIONSETTINGS_H
#define CSTATIONSETTINGS_H

#include "remote/CRemoteHandler.h"

#include <QString>

class QSettings;

// What makes an unattended station safe and legal: the transmit time-out,
// the Morse identification, the parrot's limits and the DTMF PIN; where
// voice messages and reception recordings live (settings group "Station");
// where the Hamlib control server listens (group "Network"); which
// dongle the station opens (group "Device"); the audio bridge ("Bridge")
// and the link to a voice server ("Link"). Each field
// is a row of CSettingTable, which gives its key, default and limits; every
// value is held inside its limits.
class CStationSettings
{
public:
    static constexpr int MaxPinLength = 8;

    // The defaults.
    CStationSettings();

    int TxTimeout; // s, 0: none
    QString Callsign;
    double IdentInterval; // min
    int IdentWpm;
    int IdentTone;   // Hz
    int ParrotMax;   // s
    int RepeatDelay; // ms
    QString DtmfPin;
    // Voice messages; empty: the program's folder.
    QString MessageDir;
    // Reception recordings; empty: none kept.
    QString RecordDir;
    int RecordMaxMB;
    // 0: no control server.
    int RigctlPort;
    QString RigctlAddress;
    // A CDongleId's text; empty: the first dongle no other station holds.
    QString DeviceId;
    // The audio bridge's devices on the sound server, and what keys the
    // transmitter through them besides a Hamlib client (group "Bridge").
    bool BridgeEnabled;
    bool BridgeVox;
    int BridgeVoxTail; // ms
    // The link to a Mumble server (group "Link"); an empty server: no link.
    QString LinkServer;
    QString LinkChannel;
    // Empty: the callsign, else "KorvelFM", with a profile's name added.
    QString LinkUser;
    QString LinkPasswordFile;
    // "HOST:PORT FINGERPRINT": the server's certificate as first seen.
    QString LinkPinned;
    // For this run: a fingerprint the operator accepts in place of the
    // pinned one.
    QString LinkAccept;

    // A value missing or not a number keeps its default, one out of range
    // is brought inside it.
    void Read(const QSettings& settings);
    // The keys the program changes; the "Network" and "Device" groups are
    // the operator's.
    void Write(QSettings& settings) const;
    void Bound();
    // Takes from `other` the values of the rows with `use`.
    void Take(const CStationSettings& other, int use);
    // A PIN holds up to MaxPinLength of the DTMF keys 0-9 and A-D ('*'
    // starts a command, '#' is kept out of PINs). Why `pin` is refused,
    // empty when it is not. A refused PIN is never cut to fit: in force it
    // locks message recording rather than leaving it open.
    static QString PinProblem(const QString& pin);
    static bool IsValidPin(const QString& pin) { return PinProblem(pin).isEmpty(); }
    // In the packet units of the remote handler, with the Morse rendered.
    RemoteSettings Remote() const;

    bool operator==(const CStationSettings& other) const;
    bool operator!=(const CStationSettings& other) const { return !(*this == other); }
};

#endif

#ifndef CSTATIONSETTINGS_H
#define CSTATIONSETTINGS_H

#include "remote/CRemoteHandler.h"

#include <QString>

class QSettings;

// What makes an unattended station safe and legal: the transmit time-out,
// the Morse identification, the parrot's limits and the DTMF PIN; and where
// voice messages and reception recordings live. Kept in
// the settings group "Station"; every value is held inside its limits.
class CStationSettings
{
public:
    static constexpr int MaxTxTimeout = 3600;       // s
    static constexpr double MinIdentInterval = 0.1; // min
    static constexpr double MaxIdentInterval = 60;
    static constexpr int MinParrotMax = 1; // s
    static constexpr int MaxParrotMax = 250;
    static constexpr int MaxRepeatDelay = 10000; // ms
    static constexpr int MaxPinLength = 8;
    static constexpr int MaxRecordMB = 1000000;

    int TxTimeout = 300;
    QString Callsign;
    double IdentInterval = 10;
    int IdentWpm = 20;
    int IdentTone = 800;
    int ParrotMax = 250;
    int RepeatDelay = 0;
    QString DtmfPin;
    // Voice messages; empty: the program's folder.
    QString MessageDir;
    // Reception recordings; empty: none kept.
    QString RecordDir;
    int RecordMaxMB = 500;

    // Reads the group "Station"; a value missing or not a number keeps its
    // default, one out of range is brought inside it.
    void Read(QSettings& settings);
    void Write(QSettings& settings) const;
    void Bound();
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

#ifndef STATIONOPTIONS_H
#define STATIONOPTIONS_H

#include <QString>
#include <optional>

// Values given on the command line for one run. Each one set wins over the
// stored setting and is never written back.
struct StationOptions
{
    std::optional<int> Frequency;
    std::optional<int> Squelch;
    std::optional<bool> Remote;
    std::optional<QString> SoundIn;
    std::optional<QString> SoundOut;
    std::optional<QString> MessageDir;
    // The unattended station's limits (group "Station").
    std::optional<int> TxTimeout;
    std::optional<QString> Callsign;
    std::optional<double> IdentInterval;
    std::optional<int> IdentWpm;
    std::optional<int> IdentTone;
    std::optional<int> ParrotMax;
    std::optional<int> RepeatDelay;
    std::optional<QString> DtmfPin;
    std::optional<QString> RecordDir;
    std::optional<int> RigctlPort;
    std::optional<QString> RigctlAddress;
};

#endif

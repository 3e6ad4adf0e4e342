#ifndef STATIONOPTIONS_H
#define STATIONOPTIONS_H

#include <QMap>
#include <QString>
#include <QVariant>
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
    // Rows of CSettingTable by key ("Station/txTimeout"), each value checked
    // by its row.
    QMap<QString, QVariant> Settings;
};

#endif

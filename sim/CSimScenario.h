#ifndef CSIMSCENARIO_H
#define CSIMSCENARIO_H

#include "sim/CSimReception.h"

#include <QVector>

// The receptions the device will hear, from --rx options, a scenario file
// (one reception per line, blank lines and lines starting with '#' skipped)
// or the demo. Where receptions overlap, the first one given is heard.
class CSimScenario
{
public:
    static constexpr int NoSignalRssi = -120;
    static const char* const DemoReception;

    bool Add(const QString& text, QString* error);
    bool Load(const QString& path, QString* error);

    const CSimReception* ActiveAt(qint64 tick) const;
    QByteArray DtmfAt(qint64 tick) const;
    // Called for every packet before it is made, quiet when the device
    // neither hears a reception nor transmits: starts the first reception
    // that waits (after=) once the one before it has ended and the channel
    // has been quiet long enough.
    void Advance(qint64 tick, bool quiet);

private:
    QVector<CSimReception> Receptions;
    qint64 QuietTicks = 0;
};

#endif

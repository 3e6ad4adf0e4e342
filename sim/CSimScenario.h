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

private:
    QVector<CSimReception> Receptions;
};

#endif

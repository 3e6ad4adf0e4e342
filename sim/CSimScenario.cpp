#include "sim/CSimScenario.h"

#include <QFile>
#include <QTextStream>

const char* const CSimScenario::DemoReception =
    "at=1 len=2 every=5 tone=1000 amp=8000 rssi=-70 dtmf=123# dtmf-at=0.5 dtmf-gap=0.3";

bool CSimScenario::Add(const QString& text, QString* error)
{
    CSimReception reception;
    if (!reception.Parse(text, error))
        return false;
    Receptions.append(reception);
    return true;
}

bool CSimScenario::Load(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    QTextStream in(&file);
    for (int number = 1; !in.atEnd(); ++number) {
        const QString line = in.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (!Add(line, error)) {
            *error = QStringLiteral("%1:%2: %3").arg(path).arg(number).arg(*error);
            return false;
        }
    }
    return true;
}

const CSimReception* CSimScenario::ActiveAt(qint64 tick) const
{
    for (const CSimReception& reception : Receptions) {
        if (reception.IsOnAt(tick))
            return &reception;
    }
    return nullptr;
}

QByteArray CSimScenario::DtmfAt(qint64 tick) const
{
    QByteArray due;
    for (const CSimReception& reception : Receptions)
        due += reception.DtmfAt(tick);
    return due;
}

void CSimScenario::Advance(qint64 tick, bool quiet)
{
    QuietTicks = quiet ? QuietTicks + 1 : 0;
    for (int i = 0; i < Receptions.size(); ++i) {
        CSimReception& reception = Receptions[i];
        if (!reception.IsWaiting())
            continue;
        const bool previousEnded =
            i == 0 || (!Receptions.at(i - 1).IsWaiting() && tick >= Receptions.at(i - 1).EndTick());
        if (previousEnded && QuietTicks >= reception.QuietTicksBefore())
            reception.StartAt(tick);
        return;
    }
}

#include "station/CStationSettings.h"

#include "remote/CMorseIdent.h"
#include "station/StationLogging.h"

#include <QSettings>
#include <cmath>

namespace {
constexpr int PacketsPerSecond = CRemoteHandler::PacketsPerSecond;

template <typename T> T Number(const QSettings& settings, const char* key, T fallback)
{
    bool ok = false;
    const QVariant value = settings.value(QLatin1String(key));
    const double number = value.toDouble(&ok);
    // Bounded before the conversion, which a huge number would overflow.
    return ok && std::isfinite(number) ? T(qBound(-1e9, number, 1e9)) : fallback;
}
} // namespace

void CStationSettings::Read(QSettings& settings)
{
    settings.beginGroup(QStringLiteral("Station"));
    TxTimeout = Number(settings, "txTimeout", TxTimeout);
    Callsign = settings.value(QStringLiteral("callsign"), Callsign).toString();
    IdentInterval = Number(settings, "identInterval", IdentInterval);
    IdentWpm = Number(settings, "identWpm", IdentWpm);
    IdentTone = Number(settings, "identTone", IdentTone);
    ParrotMax = Number(settings, "parrotMax", ParrotMax);
    RepeatDelay = Number(settings, "repeatDelay", RepeatDelay);
    DtmfPin = settings.value(QStringLiteral("dtmfPin"), DtmfPin).toString();
    MessageDir = settings.value(QStringLiteral("messageDir"), MessageDir).toString();
    RecordDir = settings.value(QStringLiteral("recordDir"), RecordDir).toString();
    RecordMaxMB = Number(settings, "recordMaxMB", RecordMaxMB);
    settings.endGroup();
    Bound();
}

void CStationSettings::Write(QSettings& settings) const
{
    settings.beginGroup(QStringLiteral("Station"));
    settings.setValue(QStringLiteral("txTimeout"), TxTimeout);
    settings.setValue(QStringLiteral("callsign"), Callsign);
    settings.setValue(QStringLiteral("identInterval"), IdentInterval);
    settings.setValue(QStringLiteral("identWpm"), IdentWpm);
    settings.setValue(QStringLiteral("identTone"), IdentTone);
    settings.setValue(QStringLiteral("parrotMax"), ParrotMax);
    settings.setValue(QStringLiteral("repeatDelay"), RepeatDelay);
    settings.setValue(QStringLiteral("dtmfPin"), DtmfPin);
    settings.setValue(QStringLiteral("messageDir"), MessageDir);
    settings.setValue(QStringLiteral("recordDir"), RecordDir);
    settings.setValue(QStringLiteral("recordMaxMB"), RecordMaxMB);
    settings.endGroup();
}

void CStationSettings::Bound()
{
    TxTimeout = qBound(0, TxTimeout, MaxTxTimeout);
    Callsign = CMorseIdent::Clean(Callsign);
    IdentInterval = qBound(MinIdentInterval, IdentInterval, MaxIdentInterval);
    IdentWpm = qBound(CMorseIdent::MinWpm, IdentWpm, CMorseIdent::MaxWpm);
    IdentTone = qBound(CMorseIdent::MinToneHz, IdentTone, CMorseIdent::MaxToneHz);
    ParrotMax = qBound(MinParrotMax, ParrotMax, MaxParrotMax);
    RepeatDelay = qBound(0, RepeatDelay, MaxRepeatDelay);
    DtmfPin = DtmfPin.trimmed().toUpper();
    RecordMaxMB = qBound(1, RecordMaxMB, MaxRecordMB);
}

QString CStationSettings::PinProblem(const QString& pin)
{
    for (const QChar ch : pin) {
        const bool key = (ch >= QLatin1Char('0') && ch <= QLatin1Char('9')) ||
                         (ch >= QLatin1Char('A') && ch <= QLatin1Char('D'));
        if (!key)
            return QStringLiteral("\"%1\" is not one of the keys 0-9 and A-D").arg(ch);
    }
    if (pin.size() > MaxPinLength)
        return QStringLiteral("longer than %1 keys").arg(MaxPinLength);
    return QString();
}

RemoteSettings CStationSettings::Remote() const
{
    RemoteSettings remote;
    remote.ParrotMaxSamples = ParrotMax * CMorseIdent::Rate;
    // Rounded up: the answer never starts early.
    remote.RepeatDelayPackets = (RepeatDelay * PacketsPerSecond + 999) / 1000;
    remote.IdentIntervalPackets = std::llround(IdentInterval * 60 * PacketsPerSecond);
    remote.Ident = CMorseIdent::Render(Callsign, IdentWpm, IdentTone);
    remote.PinRefused = !IsValidPin(DtmfPin);
    if (!remote.PinRefused)
        remote.Pin = DtmfPin;
    return remote;
}

bool CStationSettings::operator==(const CStationSettings& other) const
{
    return TxTimeout == other.TxTimeout && Callsign == other.Callsign &&
           IdentInterval == other.IdentInterval && IdentWpm == other.IdentWpm &&
           IdentTone == other.IdentTone && ParrotMax == other.ParrotMax &&
           RepeatDelay == other.RepeatDelay && DtmfPin == other.DtmfPin &&
           MessageDir == other.MessageDir && RecordDir == other.RecordDir &&
           RecordMaxMB == other.RecordMaxMB;
}

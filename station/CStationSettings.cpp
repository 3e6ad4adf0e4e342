/*
 * Sets, reads, writes, bounds and compares the settings by walking the rows of one table, so those
 * operations name no field. Read takes in every row before it bounds them all, while Write stores
 * the rows marked as written. Remote converts seconds, milliseconds and minutes into the samples
 * and packets of the remote handler and checks the PIN on the way.
 */
#include "station/CStationSettings.h"

#include "protocol/KorvelProtocol.h"
#include "remote/CMorseIdent.h"
#include "station/CSettingTable.h"

#include <cmath>

namespace {
} // namespace

CStationSettings::CStationSettings()
{
    // The header gives the number fields no initial value, so one without a row in the table would
    // stay uninitialised.
    for (const CSettingRow& row : CSettingTable::Rows())
        row.SetDefault(this);
}

void CStationSettings::Read(const QSettings& settings)
{
    for (const CSettingRow& row : CSettingTable::Rows())
        row.Read(settings, this);
    Bound();
}

void CStationSettings::Write(QSettings& settings) const
{
    for (const CSettingRow& row : CSettingTable::Rows())
        if (row.Has(CSettingRow::Written))
            row.Write(&settings, *this);
}

void CStationSettings::Bound()
{
    for (const CSettingRow& row : CSettingTable::Rows())
        row.Bound(this);
}

void CStationSettings::Take(const CStationSettings& other, int use)
{
    for (const CSettingRow& row : CSettingTable::Rows())
        if (row.Has(CSettingRow::Use(use)))
            row.Set(this, row.Value(other));
}

QString CStationSettings::PinProblem(const QString& pin)
{
    for (const QChar ch : pin) {
        const bool key = (ch >= QLatin1Char('0') && ch <= QLatin1Char('9')) ||
                         (ch >= QLatin1Char('A') && ch <= QLatin1Char('D'));
        if (!key)
            return QStringLiteral("\"%1\" is not one of the keys 0-9 and A-D").arg(ch);
    }
    // Checked after the keys, so a PIN that is too long and also holds a wrong key is reported for
    // the key.
    if (pin.size() > MaxPinLength)
        return QStringLiteral("longer than %1 keys").arg(MaxPinLength);
    return QString();
}

// The repeat delay rounds up in whole numbers: a product of 1000 gives 1 packet, 1001 gives (1001
// + 999) / 1000 = 2.
RemoteSettings CStationSettings::Remote() const
{
    RemoteSettings remote;
    remote.ParrotMaxSamples = ParrotMax * CMorseIdent::Rate;
    // Rounded up: the answer never starts early.
    remote.RepeatDelayPackets = (RepeatDelay * KorvelProtocol::PacketsPerSecond + 999) / 1000;
    // Minutes become seconds, then packets, rounded to the nearest because the interval may be a
    // fraction: 0.5 is 30 s of packets.
    remote.IdentIntervalPackets =
        std::llround(IdentInterval * 60 * KorvelProtocol::PacketsPerSecond);
    remote.Ident = CMorseIdent::Render(Callsign, IdentWpm, IdentTone);
    // An empty PIN passes the check and is handed on. A refused one is left out and leaves just
    // the flag to tell the two cases apart.
    remote.PinRefused = !IsValidPin(DtmfPin);
    if (!remote.PinRefused)
        remote.Pin = DtmfPin;
    return remote;
}

bool CStationSettings::operator==(const CStationSettings& other) const
{
    for (const CSettingRow& row : CSettingTable::Rows())
        if (!row.Equal(*this, other))
            return false;
    return true;
}

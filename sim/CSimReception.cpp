#include "sim/CSimReception.h"
#include "protocol/KorvelProtocol.h"

#include <QFile>
#include <QRegularExpression>
#include <QtEndian>
#include <cmath>

namespace {

bool ToTicks(const QString& value, qint64* ticks)
{
    bool ok = false;
    const double seconds = value.toDouble(&ok);
    if (!ok || seconds < 0)
        return false;
    *ticks = qRound64(seconds * KorvelProtocol::PacketsPerSecond);
    return true;
}

bool ToInt(const QString& value, int low, int high, int* result)
{
    bool ok = false;
    const int number = value.toInt(&ok);
    if (!ok || number < low || number > high)
        return false;
    *result = number;
    return true;
}

} // namespace

bool CSimReception::Parse(const QString& text, QString* error)
{
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    const QStringList pairs = text.split(separators, Qt::SkipEmptyParts);
    for (const QString& pair : pairs) {
        const int equals = pair.indexOf(QLatin1Char('='));
        if (equals <= 0) {
            *error = QStringLiteral("expected key=value, got \"%1\"").arg(pair);
            return false;
        }
        if (!Set(pair.left(equals), pair.mid(equals + 1), error))
            return false;
    }
    if (LengthTicks < 0)
        LengthTicks = FromFile ? (FileSamples.size() + KorvelProtocol::PacketSamples - 1) /
                                     KorvelProtocol::PacketSamples
                               : KorvelProtocol::PacketsPerSecond;
    if (!Check(error))
        return false;
    if (AfterTicks >= 0)
        StartTick = -1;
    return true;
}

bool CSimReception::Set(const QString& key, const QString& value, QString* error)
{
    bool ok = false;
    if (key == QLatin1String("at")) {
        ok = ToTicks(value, &StartTick);
        StartGiven = true;
    } else if (key == QLatin1String("after"))
        ok = ToTicks(value, &AfterTicks);
    else if (key == QLatin1String("len"))
        ok = ToTicks(value, &LengthTicks);
    else if (key == QLatin1String("every"))
        ok = ToTicks(value, &EveryTicks);
    else if (key == QLatin1String("tone")) {
        ToneHz = value.toDouble(&ok);
        ok = ok && ToneHz >= 0 && ToneHz <= KorvelProtocol::SampleRate / 2;
    } else if (key == QLatin1String("amp"))
        ok = ToInt(value, 0, 32767, &Amplitude);
    else if (key == QLatin1String("file"))
        return LoadFile(value, error);
    else if (key == QLatin1String("rssi"))
        ok = ToInt(value, -128, 127, &RssiValue);
    else if (key == QLatin1String("dtmf")) {
        Dtmf = value.toLatin1();
        ok = QRegularExpression(QStringLiteral("^[0-9A-D*#]+$")).match(value).hasMatch();
    } else if (key == QLatin1String("dtmf-at"))
        ok = ToTicks(value, &DtmfTick);
    else if (key == QLatin1String("dtmf-gap"))
        ok = ToTicks(value, &DtmfGapTicks);
    else {
        *error = QStringLiteral("unknown key \"%1\"").arg(key);
        return false;
    }
    if (!ok)
        *error = QStringLiteral("bad value \"%1\" for %2").arg(value, key);
    return ok;
}

bool CSimReception::LoadFile(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    const QByteArray bytes = file.readAll();
    FileSamples.resize(bytes.size() / 2);
    for (int i = 0; i < FileSamples.size(); ++i)
        FileSamples[i] = qFromLittleEndian<qint16>(bytes.constData() + 2 * i);
    FromFile = true;
    return true;
}

bool CSimReception::Check(QString* error) const
{
    if (LengthTicks == 0)
        *error = QStringLiteral("a reception needs a length of at least one packet");
    else if (AfterTicks >= 0 && (StartGiven || EveryTicks != 0))
        *error = QStringLiteral("after= goes with neither at= nor every=");
    else if (EveryTicks != 0 && EveryTicks <= LengthTicks)
        *error = QStringLiteral("every= must be longer than len=");
    else if (EveryTicks != 0 && !Dtmf.isEmpty() &&
             DtmfTick + (Dtmf.size() - 1) * DtmfGapTicks >= EveryTicks)
        *error = QStringLiteral("the DTMF characters must fit within every=");
    else
        return true;
    return false;
}

qint64 CSimReception::Into(qint64 tick) const
{
    if (IsWaiting() || tick < StartTick)
        return -1;
    const qint64 into = tick - StartTick;
    return EveryTicks > 0 ? into % EveryTicks : into;
}

bool CSimReception::IsOnAt(qint64 tick) const
{
    const qint64 into = Into(tick);
    return into >= 0 && into < LengthTicks;
}

qint16 CSimReception::Sample(qint64 tick, int n) const
{
    const qint64 index = Into(tick) * KorvelProtocol::PacketSamples + n;
    if (FromFile)
        return index < FileSamples.size() ? FileSamples[int(index)] : 0;
    const double phase = 2.0 * M_PI * ToneHz * double(index) / KorvelProtocol::SampleRate;
    return qint16(std::lround(Amplitude * std::sin(phase)));
}

QByteArray CSimReception::DtmfAt(qint64 tick) const
{
    const qint64 into = Into(tick);
    QByteArray due;
    for (int i = 0; into >= 0 && i < Dtmf.size(); ++i) {
        if (DtmfTick + i * DtmfGapTicks == into)
            due.append(Dtmf.at(i));
    }
    return due;
}

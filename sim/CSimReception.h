#ifndef CSIMRECEPTION_H
#define CSIMRECEPTION_H

#include <QByteArray>
#include <QString>
#include <QVector>

// One scripted reception, written as key=value pairs separated by commas or
// spaces, times in seconds from the start of running:
//   at=1.5 len=2 tone=1000 amp=8000 rssi=-70 dtmf=12# dtmf-at=0.5 every=5
// or, instead of at=, after=S: it starts once the reception given before it
// has ended and the channel has then been quiet for S seconds.
// Times are kept in packets of 20 ms, the device's own clock.
class CSimReception
{
public:
    bool Parse(const QString& text, QString* error);

    // Whether the reception is on during packet `tick`.
    bool IsOnAt(qint64 tick) const;
    // A reception given with after= waits until the scenario starts it.
    bool IsWaiting() const { return StartTick < 0; }
    qint64 QuietTicksBefore() const { return AfterTicks; }
    void StartAt(qint64 tick) { StartTick = tick; }
    // The packet after the first occurrence, once started.
    qint64 EndTick() const { return StartTick + LengthTicks; }
    // Sample n of the packet `tick`, counted from the start of this occurrence.
    qint16 Sample(qint64 tick, int n) const;
    int Rssi() const { return RssiValue; }
    // The DTMF characters that the device reports at packet `tick`.
    QByteArray DtmfAt(qint64 tick) const;

private:
    bool Set(const QString& key, const QString& value, QString* error);
    bool LoadFile(const QString& path, QString* error);
    bool Check(QString* error) const;
    // Packets since the start of the occurrence that `tick` falls in, or -1
    // before the first.
    qint64 Into(qint64 tick) const;

    qint64 StartTick = 0;
    bool StartGiven = false;
    // Quiet packets before the start, for after=; -1 for at=.
    qint64 AfterTicks = -1;
    qint64 LengthTicks = -1;
    qint64 EveryTicks = 0;
    double ToneHz = 1000.0;
    int Amplitude = 8000;
    QVector<qint16> FileSamples;
    bool FromFile = false;
    int RssiValue = -60;
    QByteArray Dtmf;
    qint64 DtmfTick = 0;
    qint64 DtmfGapTicks = 10;
};

#endif

#ifndef CSIMOPTIONS_H
#define CSIMOPTIONS_H

#include "protocol/CFrame.h"
#include "sim/CSimScenario.h"

#include <QList>
#include <QString>
#include <QStringList>

class QCommandLineParser;

// The faults to inject (--fault-*); all off by default. Times are kept in
// packets of 20 ms, the device's own clock.
struct FaultOptions
{
    // Chance, per message while streaming, of random bytes before it.
    double GarbageChance = 0.0;
    bool ZeroLength = false;
    bool Drop = false;
    // Extra audio packets in each burst.
    int BurstPackets = 0;
    // Period of the zero-length messages, the drops and the bursts.
    qint64 EveryTicks = 50;
    // Streaming time before the unplug, and the time unplugged.
    qint64 UnplugTicks = 0;
    // Length of the alternate spells of audio and no audio.
    qint64 StopAudioTicks = 0;
    bool NoInfo = false;
    // Streaming time after which the device reads nothing more from the host.
    qint64 DeafTicks = 0;
    // Streaming times at which one byte is left out of, or added into, the
    // next message to the host.
    QList<qint64> DropByteTicks;
    QList<qint64> InsertByteTicks;
    quint32 Seed = 1;
};

// The simulator's command line.
class CSimOptions
{
public:
    // False when the program should end at once, with ExitCode: after
    // --help, or on a bad option (reported on standard error).
    bool Parse(const QStringList& arguments);
    int ExitCode() const { return Exit; }

    QString Root;
    // -1: the first number free under the root.
    int TtyNumber = -1;
    // The USB serial number; empty: "KRV" and the tty number in five digits.
    QString Serial;
    static constexpr int SerialMax = 64;
    bool DriverBound = true;
    // The name fills a name reply of the longest stated length at most, with
    // its header, item code and zero byte.
    static constexpr int NameMax = CFrame::LengthMask - 5;
    QString Name = QStringLiteral("Korvel Dongle");
    quint16 BootVersion = 100;
    quint16 AppVersion = 102;
    quint8 Status = 0;
    QString LogPath;
    QString RecordPath;
    CSimScenario Scenario;
    // Messages the device may send and the host passes over: a data
    // acknowledgement after every audio packet, and every ForeignEveryTicks
    // packets (0: never) one of a type or item the host does not read.
    bool AckEveryPacket = false;
    qint64 ForeignEveryTicks = 0;
    FaultOptions Faults;

private:
    bool Fail(const QString& text);
    static bool ValidSerial(const QString& serial);
    bool ParseNumbers(const QCommandLineParser& parser);
    bool ParseScenario(const QCommandLineParser& parser);
    bool ParseForeign(const QCommandLineParser& parser);
    bool ParseFaults(const QCommandLineParser& parser);
    bool ParseFaultTimes(const QCommandLineParser& parser);
    bool ParseFaultTime(const QCommandLineParser& parser, const QString& name, qint64* ticks);
    bool ParseFaultTimeList(const QCommandLineParser& parser, const QString& name,
                            QList<qint64>* ticks);

    int Exit = 0;
};

#endif

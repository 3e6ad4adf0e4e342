#ifndef CBRIDGEDEVICES_H
#define CBRIDGEDEVICES_H

#include <QByteArray>
#include <QList>
#include <QString>

class CPulseSession;

// The audio bridge's two devices on the sound server: the source
// korvelfm_rx, a pipe source that the program writes received audio into,
// and the sink korvelfm_tx, a null sink whose monitor the program records
// to transmit. Each module carries its maker's process id in a property,
// so that one left by a run that has died is told from one another running
// KorvelFM holds: the first is removed, the second left alone.
// Owner's thread only; each call is one bounded exchange with the server.
class CBridgeDevices
{
public:
    static constexpr int TimeoutMs = 2000;
    // "korvelfm_rx" and "korvelfm_tx"; a profile's name goes between
    // (korvelfm_NAME_rx), so that stations side by side each have their own.
    static QByteArray ReceiveName();
    static QByteArray TransmitName();
    // The null sink's monitor, which the transmit path records.
    static QByteArray TransmitMonitor();

    enum class Outcome
    {
        Made,
        // Another KorvelFM that is running holds the devices.
        Taken,
        // No server answered, or it would not make them.
        Failed,
    };

    // Removes what a dead run left, then makes both devices at the format of
    // the dongle, the pipe source reading from pipePath.
    Outcome Make(const QString& pipePath, int sampleRate);
    // Removes the devices this process made.
    void Remove();
    // The process that holds the devices after a Taken.
    qint64 Holder() const { return HolderPid; }

private:
    struct Module
    {
        quint32 Index;
        qint64 Owner;
    };

    static bool Find(CPulseSession* session, QList<Module>* modules);
    static bool Alive(qint64 pid);

    // Whether Make may have left devices of ours.
    bool Present = false;
    qint64 HolderPid = 0;
};

#endif

#ifndef CPTYDEVICE_H
#define CPTYDEVICE_H

#include "protocol/CFrame.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class CFaultInjector;
class QSocketNotifier;

// The device's end of the serial line: the master side of a pseudo-terminal.
// Bytes from the host are cut into messages by their headers; messages to
// the host are queued while the host does not read, up to a bound beyond
// which they are dropped, as a real converter's buffer would overflow.
class CPtyDevice : public QObject
{
    Q_OBJECT

public:
    static constexpr int MaxPending = 65536;

    explicit CPtyDevice(QObject* parent = nullptr);
    ~CPtyDevice() override;

    // Open may follow Close: a new pseudo-terminal, as for a dongle plugged
    // in again.
    bool Open(QString* error);
    // The line goes: the host's end hangs up, queued replies are lost.
    void Close();
    // Faults to put into the bytes as they go out; none without.
    void SetFaults(CFaultInjector* faults) { Faults = faults; }
    // The path that the host opens, e.g. /dev/pts/3.
    const QString& SlavePath() const { return SlaveName; }

    void Send(const CFrame& msg);
    // A hung device: the host's bytes are read no more, until Close.
    void StopReading();

signals:
    // The message is valid only during the call.
    void Received(CFrame* msg);

public slots:
    // Takes what the host has written, without waiting for more.
    void ReadHost();

private slots:
    void WritePending();

private:
    void Take(quint8 byte);
    void Flush();

    int Master = -1;
    // Held open so that the line stays up while the host has it closed.
    int Slave = -1;
    QString SlaveName;
    QSocketNotifier* ReadNotifier = nullptr;
    QSocketNotifier* WriteNotifier = nullptr;
    CFrame RxMsg;
    int RxCount = 0;
    CFaultInjector* Faults = nullptr;
    QByteArray Pending;
    bool Overflowing = false;
    bool Deaf = false;
};

#endif

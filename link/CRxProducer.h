#ifndef CRXPRODUCER_H
#define CRXPRODUCER_H

#include "link/CLinkPort.h"

#include <QThread>
#include <atomic>

class CAscpIOBase;

// The receive thread: moves raw bytes from the port into the link's ring.
// It ends when the link stops, or at the first failed read, which it reports
// to the link once.
class CRxProducer : public QThread
{
    Q_OBJECT

public:
    // Bytes asked for per read: a read returns as soon as bytes are there,
    // so one read takes a whole audio packet when it has arrived.
    static constexpr int ChunkSize = 1024;

    CRxProducer(const CLinkPort& port, CAscpIOBase* link);

    // Ends the loop at its next test without touching the port, for a link
    // that restarts on a port that has been reopened meanwhile.
    void Retire() { Retired = true; }

protected:
    void run() override;

private:
    void Failed();

    const CLinkPort RxPort;
    CAscpIOBase* Link;
    std::atomic<bool> Retired{false};
};

#endif

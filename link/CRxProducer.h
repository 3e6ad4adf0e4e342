#ifndef CRXPRODUCER_H
#define CRXPRODUCER_H

#include <QThread>
#include <atomic>

class QIODevice;
class CAscpIOBase;

// The receive thread: moves raw bytes from the port into the link's ring.
class CRxProducer : public QThread
{
    Q_OBJECT

public:
    CRxProducer(QIODevice* port, CAscpIOBase* link);

    // Ends the loop at its next test without touching the port, for a link
    // that restarts on a port that has been reopened meanwhile.
    void Retire() { Retired = true; }

protected:
    void run() override;

private:
    int ErrorPause() const;

    QIODevice* RxPort;
    CAscpIOBase* Link;
    std::atomic<bool> Retired{false};
};

#endif

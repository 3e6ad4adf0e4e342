#include "link/CRxProducer.h"

#include "link/CAscpIOBase.h"
#include "link/QSerialPort.h"
#include "platform/CDebugLine.h"
#include "platform/ThreadSanitizer.h"

namespace {
// How long a quiet line is watched before the loop looks at its stop flag
// again. Bytes end the wait at once; only stopping takes up to this long.
constexpr int QuietWait = 50;
} // namespace

CRxProducer::CRxProducer(QIODevice* port, CAscpIOBase* link) : RxPort(port), Link(link) {}

void CRxProducer::run()
{
    char chunk[32];
    while (!Link->IsStopping() && !Retired) {
        // A closed port fails at once, without QIODevice's warning.
        const bool wasOpen = RxPort->isOpen();
        const qint64 count = wasOpen ? RxPort->read(chunk, sizeof chunk) : -1;
        if (count > 0) {
            Link->StoreReceived(chunk, int(count));
        } else if (count == 0) {
            // Read after read on a quiet line would wake the thread a
            // thousand times a second for nothing: wait for the line instead.
            RxPort->waitForReadyRead(QuietWait);
        } else {
            // Only a port that failed in this read and did not close itself
            // needs closing: a closed one may be reopened by a restart while
            // this thread still runs, and must then be left alone.
            if (wasOpen && RxPort->isOpen())
                RxPort->close();
            CDebugLine() << "rxerror";
            // A dead port fails at once; without a pause the loop would spin.
            Link->PauseUnlessStopping(ErrorPause());
        }
    }
    if (!Retired) {
        RxPort->close();
        CDebugLine() << " Closed port";
    }
    ThreadSanitizer::ThreadEnds(this);
}

// One read time-out of the port, as a quiet line would have taken.
int CRxProducer::ErrorPause() const
{
    const auto* serial = qobject_cast<const QSerialPort*>(RxPort);
    return serial ? serial->ReadTimeout() : 1;
}

#include "moc_CRxProducer.cpp"

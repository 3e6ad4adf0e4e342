#include "link/CRxProducer.h"

#include "link/CAscpIOBase.h"
#include "link/QSerialPort.h"
#include "platform/CDebugLine.h"

CRxProducer::CRxProducer(QIODevice* port, CAscpIOBase* link) : RxPort(port), Link(link)
{
}

void CRxProducer::run()
{
    char chunk[32];
    while (!Link->IsStopping() && !Retired) {
        const qint64 count = RxPort->read(chunk, sizeof chunk);
        if (count > 0) {
            Link->StoreReceived(chunk, int(count));
        } else if (count < 0) {
            RxPort->close();
            CDebugLine() << "rxerror";
            // A dead port fails at once; without a pause the loop would spin.
            Link->PauseUnlessStopping(ErrorPause());
        }
    }
    if (Retired)
        return;
    RxPort->close();
    CDebugLine() << " Closed port";
}

// One read time-out of the port, as a quiet line would have taken.
int CRxProducer::ErrorPause() const
{
    const auto* serial = qobject_cast<const QSerialPort*>(RxPort);
    return serial ? serial->ReadTimeout() : 1;
}

#include "link/CRxProducer.h"

#include "link/CAscpIOBase.h"
#include "platform/CDebugLine.h"
#include "platform/ThreadSanitizer.h"

namespace {
// How long a quiet line is watched before the loop looks at its stop flag
// again. Bytes end the wait at once; only stopping takes up to this long.
constexpr int QuietWait = 50;
} // namespace

CRxProducer::CRxProducer(const CLinkPort& port, CAscpIOBase* link) : RxPort(port), Link(link) {}

// After a read that took everything there was, the thread waits for the line
// rather than reading again: one wake-up per burst of bytes.
void CRxProducer::run()
{
    char chunk[ChunkSize];
    bool failed = false;
    while (!Link->IsStopping() && !Retired) {
        const qint64 count = RxPort.Read(chunk, sizeof chunk);
        if (count < 0) {
            failed = true;
            break;
        }
        if (count > 0)
            Link->StoreReceived(chunk, int(count));
        if (count < qint64(sizeof chunk))
            RxPort.WaitForBytes(QuietWait);
    }
    // A read that fails because Close took the port away is the normal end.
    if (failed && !Link->IsStopping())
        Failed();
    else if (!Retired) {
        RxPort.Drop();
        CDebugLine() << " Closed port";
    }
    ThreadSanitizer::ThreadEnds(this);
}

// One line per failure, however the thread learnt of it; a port reopened by
// a restart meanwhile is left alone.
void CRxProducer::Failed()
{
    if (Retired || Link->IsStopping())
        return;
    if (RxPort.IsOpen())
        RxPort.Drop();
    if (Link->ReadFailed())
        CDebugLine() << "rxerror";
}

#include "moc_CRxProducer.cpp"

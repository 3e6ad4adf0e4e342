#ifndef CCOUNTINGINTERFACE_H
#define CCOUNTINGINTERFACE_H

#include "device/CKorvelDevice.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

// The device interface, counting the messages it has handled so that a
// benchmark can wait for the dispatch thread to finish a stream.
class CCountingInterface : public CKorvelDevice
{
public:
    using CKorvelDevice::CKorvelDevice;

    void ProcessFrame(CFrame* msg) override;
    qint64 Handled() const { return HandledCount.load(); }
    // False if the count was not reached in time.
    bool WaitForHandled(qint64 count, int timeoutMs);

private:
    std::atomic<qint64> HandledCount{0};
    std::atomic<qint64> Wanted{-1};
    std::mutex Lock;
    std::condition_variable Reached;
};

#endif

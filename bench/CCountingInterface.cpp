/*
 * Counts each message after the base class has handled it, and wakes a waiter when its count is
 * reached.
 */
#include "CCountingInterface.h"

#include <chrono>

void CCountingInterface::ProcessFrame(CFrame* msg)
{
    CKorvelDevice::ProcessFrame(msg);
    const qint64 handled = ++HandledCount;
    if (handled == Wanted.load()) {
        // Under the lock, the notify cannot fall between the waiter's check and its sleep.
        std::lock_guard<std::mutex> lock(Lock);
        Reached.notify_all();
    }
}

bool CCountingInterface::WaitForHandled(qint64 count, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(Lock);
    Wanted = count;
    return Reached.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [this, count] { return HandledCount.load() >= count; });
}

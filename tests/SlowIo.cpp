/*
 * Stands in front of the C library's read and fdatasync and holds up calls on matching files
 * before passing them on. SlowIoSet chooses the files and the delay, and SlowIoRelease opens the
 * gate for the waiting calls. Lock guards the settings; the counters are atomic, so a test can
 * poll them while calls wait.
 */
#include "SlowIo.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

std::mutex Lock;
std::condition_variable Released;
std::string Match;
int DelayMs = 0;
bool Open = false;
std::atomic<int> Waiting{0};
std::atomic<int> Slowed{0};
std::atomic<bool> Active{false};

bool Matches(int fd)
{
    char link[64];
    char path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    // readlink adds no ending zero, so one byte is kept for it.
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    if (n <= 0)
        return false;
    path[n] = 0;
    std::lock_guard<std::mutex> hold(Lock);
    return !Match.empty() && std::strstr(path, Match.c_str()) != nullptr;
}

void Slow(int fd)
{
    // Active is tested first, sparing other calls the path lookup and the lock while this is off.
    if (!Active.load() || !Matches(fd))
        return;
    ++Waiting;
    {
        std::unique_lock<std::mutex> hold(Lock);
        if (DelayMs < 0)
            Released.wait(hold, [] { return Open; });
        else
            Released.wait_for(hold, std::chrono::milliseconds(DelayMs), [] { return Open; });
    }
    --Waiting;
    ++Slowed;
}

template <typename F> F Next(const char* name)
{
    // RTLD_NEXT skips this library's own definition, which would otherwise call itself.
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

void SlowIoSet(const char* match, int delayMs)
{
    {
        std::lock_guard<std::mutex> hold(Lock);
        Match = match ? match : "";
        DelayMs = delayMs;
        Open = false;
    }
    Slowed = 0;
    Active = delayMs != 0 && !Match.empty();
}

void SlowIoRelease()
{
    {
        std::lock_guard<std::mutex> hold(Lock);
        Open = true;
    }
    Released.notify_all();
}

int SlowIoWaiting()
{
    return Waiting.load();
}

int SlowIoSlowed()
{
    return Slowed.load();
}

ssize_t read(int fd, void* buffer, size_t count)
{
    static const auto next = Next<ssize_t (*)(int, void*, size_t)>("read");
    Slow(fd);
    return next(fd, buffer, count);
}

int fdatasync(int fd)
{
    static const auto next = Next<int (*)(int)>("fdatasync");
    Slow(fd);
    return next(fd);
}
}

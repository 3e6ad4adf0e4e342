/*
 * Takes signals out of their usual asynchronous delivery: the chosen set is blocked, and a
 * descriptor watched by the event loop yields them as records. Signals builds the set for both
 * steps, and the same choice must be passed to each, since a signal that is not blocked still
 * takes its usual effect. ReadSignal then turns each record into Ended or HangUp.
 */
#include "platform/CSignalWatcher.h"

#include <QSocketNotifier>
#include <csignal>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

sigset_t Signals(CSignalWatcher::Watched watched)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGHUP);
    if (watched != CSignalWatcher::Watched::HangUp) {
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
    }
    return set;
}

} // namespace

void CSignalWatcher::BlockSignals(Watched watched)
{
    const sigset_t set = Signals(watched);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A reader of our standard output or error that went away must not end
    // us: the simulator's entries must be removed, the station stopped.
    std::signal(SIGPIPE, SIG_IGN);
}

CSignalWatcher::CSignalWatcher(Watched watched, QObject* parent) : QObject(parent), Kind(watched)
{
    const sigset_t set = Signals(watched);
    Fd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (Fd < 0)
        return;
    Notifier = new QSocketNotifier(Fd, QSocketNotifier::Read, this);
    connect(Notifier, &QSocketNotifier::activated, this, &CSignalWatcher::ReadSignal);
}

CSignalWatcher::~CSignalWatcher()
{
    if (Fd >= 0)
        ::close(Fd);
}

void CSignalWatcher::ReadSignal()
{
    signalfd_siginfo info{};
    // The descriptor is non-blocking, so the loop ends at the read that finds no signal pending.
    while (::read(Fd, &info, sizeof info) == ssize_t(sizeof info)) {
        if (info.ssi_signo == SIGHUP && Kind != Watched::Ending)
            emit HangUp();
        else
            emit Ended(int(info.ssi_signo));
    }
}

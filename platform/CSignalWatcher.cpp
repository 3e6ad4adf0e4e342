#include "platform/CSignalWatcher.h"

#include <QSocketNotifier>
#include <csignal>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

sigset_t EndingSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

} // namespace

void CSignalWatcher::BlockSignals()
{
    const sigset_t set = EndingSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A reader of our standard output that went away must not end us
    // before the entries are removed.
    std::signal(SIGPIPE, SIG_IGN);
}

CSignalWatcher::CSignalWatcher(QObject* parent) : QObject(parent)
{
    const sigset_t set = EndingSignals();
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
    while (::read(Fd, &info, sizeof info) == ssize_t(sizeof info))
        emit Ended(int(info.ssi_signo));
}

/*
 * Forks a child that gives up root, runs the work and sends its text back through a pipe.
 */
#include "RunAsNobody.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uid_t Nobody = 65534;

[[noreturn]] void RunChild(const std::function<int(QByteArray*)>& work, int fd)
{
    // The groups go first: once the user is nobody, the process may no longer change them.
    if (::setresgid(Nobody, Nobody, Nobody) != 0 || ::setgroups(0, nullptr) != 0 ||
        ::setresuid(Nobody, Nobody, Nobody) != 0)
        ::_exit(100);
    QByteArray text;
    const int code = work(&text);
    const bool told = ::write(fd, text.constData(), size_t(text.size())) == text.size();
    ::_exit(told ? code : 101);
}

} // namespace

int RunAsNobody(const std::function<int(QByteArray* output)>& work, QByteArray* output)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        RunChild(work, fds[1]);
    }
    ::close(fds[1]);
    output->clear();
    char chunk[256];
    // Reads to the end before waitpid; a child whose text overfills the pipe would otherwise block
    // for ever.
    for (ssize_t got; child > 0 && (got = ::read(fds[0], chunk, sizeof chunk)) > 0;)
        output->append(chunk, int(got));
    ::close(fds[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

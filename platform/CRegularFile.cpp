#include "platform/CRegularFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString Name(const QString& path)
{
    return QFileInfo(path).fileName();
}

QString SystemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString Because(const QString& path, int error)
{
    return Name(path) + QLatin1String(": ") + SystemError(error);
}

QString KindOf(mode_t mode)
{
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("not a regular file");
}

QString NotRegular(const QString& path, mode_t mode)
{
    return Name(path) + QLatin1String(" is ") + KindOf(mode) +
           QLatin1String(", not a regular file");
}

QByteArray Native(const QString& path)
{
    return QFile::encodeName(path);
}

} // namespace

int CRegularFile::OpenForReading(const QString& path, QString* why)
{
    return OpenChecked(path, O_RDONLY, why);
}

int CRegularFile::OpenForAppending(const QString& path, QString* why)
{
    return OpenChecked(path, O_WRONLY | O_APPEND | O_CREAT, why);
}

// The type is checked before the open, so that a FIFO is never opened, and
// again on the descriptor, so that a node swapped in between is refused
// (the non-blocking open cannot hang on it meanwhile). Only a missing file
// may be created.
int CRegularFile::OpenChecked(const QString& path, int flags, QString* why)
{
    struct stat st
    {
    };
    if (::stat(Native(path).constData(), &st) != 0) {
        if (errno != ENOENT || !(flags & O_CREAT)) {
            *why = Because(path, errno);
            return -1;
        }
    } else if (!S_ISREG(st.st_mode)) {
        *why = NotRegular(path, st.st_mode);
        return -1;
    }
    const int fd =
        ::open(Native(path).constData(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) {
        *why = Because(path, errno);
        return -1;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = NotRegular(path, st.st_mode);
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// A link is followed to its final target, which is what gets replaced; a
// link that leads nowhere is refused rather than creating a file wherever
// it points. A file with other hard links is refused too: replacing it
// would silently split it from its other names, and writing it in place
// would change files elsewhere that are not ours.
CRegularFile::SavePlan CRegularFile::PlanSave(const QString& path)
{
    SavePlan plan;
    plan.Target = path;
    struct stat st
    {
    };
    if (::lstat(Native(path).constData(), &st) != 0) {
        if (errno != ENOENT)
            plan.Refusal = Because(path, errno);
        return plan;
    }
    if (S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (!::realpath(Native(path).constData(), resolved)) {
            plan.Refusal = errno == ENOENT ? Name(path) + QLatin1String(" is a link to nothing")
                                           : Because(path, errno);
            return plan;
        }
        plan.Target = QFile::decodeName(resolved);
        if (::stat(resolved, &st) != 0) {
            plan.Refusal = Because(path, errno);
            return plan;
        }
    }
    if (!S_ISREG(st.st_mode))
        plan.Refusal = NotRegular(plan.Target, st.st_mode);
    else if (st.st_nlink > 1)
        plan.Refusal = Name(plan.Target) + QLatin1String(" has other hard links");
    plan.Exists = true;
    return plan;
}

bool CRegularFile::Save(const QString& path, const char* bytes, qint64 size, QString* why)
{
    const SavePlan plan = PlanSave(path);
    if (!plan.Allowed()) {
        *why = plan.Refusal;
        return false;
    }
    const QFileInfo target(plan.Target);
    QString temp;
    const int fd = CreateTemporary(target.absolutePath(), target.fileName(), &temp, why);
    if (fd < 0) {
        const bool folderClosed = errno == EACCES || errno == EPERM || errno == EROFS;
        return plan.Exists && folderClosed && SaveInPlace(plan, bytes, size, why);
    }
    if (!WriteAll(fd, bytes, size, why)) {
        ::close(fd);
        ::unlink(Native(temp).constData());
        return false;
    }
    return Commit(fd, temp, plan, why);
}

int CRegularFile::CreateTemporary(const QString& folder, const QString& name, QString* tempPath,
                                  QString* why)
{
    QByteArray pattern = Native(folder + QLatin1String("/.") + name + QLatin1String(".XXXXXX"));
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        *why = Name(folder) + QLatin1String(": ") + SystemError(error);
        errno = error;
        return -1;
    }
    ::fchmod(fd, 0644);
    *tempPath = QFile::decodeName(pattern);
    return fd;
}

// The target is looked at once more just before the rename, so that a node
// put in its place since the plan is not replaced.
bool CRegularFile::Commit(int fd, const QString& tempPath, const SavePlan& plan, QString* why)
{
    const QByteArray temp = Native(tempPath);
    const QByteArray target = Native(plan.Target);
    struct stat st
    {
    };
    bool ok = ::fdatasync(fd) == 0;
    if (!ok)
        *why = Because(plan.Target, errno);
    if (ok && ::lstat(target.constData(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            *why = NotRegular(plan.Target, st.st_mode);
            ok = false;
        } else {
            ::fchmod(fd, st.st_mode & 07777);
        }
    }
    if (::close(fd) != 0 && ok) {
        *why = Because(plan.Target, errno);
        ok = false;
    }
    if (ok && ::rename(temp.constData(), target.constData()) != 0) {
        *why = Because(plan.Target, errno);
        ok = false;
    }
    if (!ok)
        ::unlink(temp.constData());
    return ok;
}

bool CRegularFile::WriteAll(int fd, const char* bytes, qint64 size, QString* why)
{
    while (size > 0) {
        const ssize_t done = ::write(fd, bytes, size_t(size));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0) {
            *why = done < 0 ? SystemError(errno) : QStringLiteral("nothing written");
            return false;
        }
        bytes += done;
        size -= done;
    }
    return true;
}

// The folder may not be written but the file may: the old content goes
// before the new is complete, which is the price of keeping the file.
bool CRegularFile::SaveInPlace(const SavePlan& plan, const char* bytes, qint64 size, QString* why)
{
    const int fd = ::open(Native(plan.Target).constData(),
                          O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *why = Because(plan.Target, errno);
        return false;
    }
    struct stat st
    {
    };
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!ok)
        *why = NotRegular(plan.Target, st.st_mode);
    if (ok && st.st_nlink > 1) {
        *why = Name(plan.Target) + QLatin1String(" has other hard links");
        ok = false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (ok && ::ftruncate(fd, 0) != 0) {
        *why = Because(plan.Target, errno);
        ok = false;
    }
    ok = ok && WriteAll(fd, bytes, size, why);
    if (ok && ::fdatasync(fd) != 0) {
        *why = Because(plan.Target, errno);
        ok = false;
    }
    ::close(fd);
    return ok;
}

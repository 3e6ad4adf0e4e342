#include "audio/CBridgePipe.h"

#include "protocol/KorvelProtocol.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr int PipeBytes = 16384;
// Packets come every 20 ms; a pause several times that is between receptions.
constexpr auto Pause = std::chrono::milliseconds(100);
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "the pipe carries s16le as the host has it");
} // namespace

CBridgePipe::~CBridgePipe()
{
    Close();
}

// The read end opens first: a pipe's write end opened without waiting
// needs a reader already there. Something else at path than a pipe is
// refused, so that no file is ever written through it.
bool CBridgePipe::Open(const QString& path)
{
    Close();
    std::lock_guard<std::mutex> lock(Lock);
    const QByteArray name = QFile::encodeName(path);
    DropEnd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (DropEnd >= 0 && ::fcntl(DropEnd, F_GETPIPE_SZ) >= 0)
        WriteEnd = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (WriteEnd < 0) {
        if (DropEnd >= 0)
            ::close(DropEnd);
        DropEnd = -1;
        return false;
    }
    ::fcntl(WriteEnd, F_SETPIPE_SZ, PipeBytes);
    return true;
}

void CBridgePipe::Close()
{
    std::lock_guard<std::mutex> lock(Lock);
    for (int* end : {&WriteEnd, &DropEnd}) {
        if (*end >= 0)
            ::close(*end);
        *end = -1;
    }
}

void CBridgePipe::Put(const qint16* samples, int count)
{
    std::unique_lock<std::mutex> lock(Lock, std::try_to_lock);
    if (!lock.owns_lock() || WriteEnd < 0)
        return;
    if (Resumes()) {
        static const qint16 silence[KorvelProtocol::PacketSamples] = {};
        Write(silence, KorvelProtocol::PacketSamples);
    }
    Write(samples, count);
}

bool CBridgePipe::Resumes()
{
    const auto now = std::chrono::steady_clock::now();
    const bool resumes = now - LastPut > Pause;
    LastPut = now;
    return resumes;
}

// A packet is far below PIPE_BUF, so each write goes in whole or not at all.
void CBridgePipe::Write(const qint16* samples, int count)
{
    const auto bytes = size_t(count) * sizeof(qint16);
    if (::write(WriteEnd, samples, bytes) >= 0 || errno != EAGAIN)
        return;
    // Still full after that: the server took nothing, and this packet
    // is the one lost.
    if (DropOldest(int(bytes)) && ::write(WriteEnd, samples, bytes) < 0)
        return;
}

bool CBridgePipe::DropOldest(int bytes)
{
    char dropped[PipeBytes];
    return ::read(DropEnd, dropped, size_t(qMin(bytes, PipeBytes))) > 0;
}

/*
 * Writes silence and tone bursts to a playback stream in 5 ms blocks from a worker thread, and
 * stores when each burst is due at the sink. Once the server's buffer is full, the blocking write
 * paces the loop.
 */
#include "CSourcePlayer.h"

#include "CBenchClock.h"

#include <cmath>
#include <pulse/simple.h>

namespace {
constexpr int Rate = 8000;
constexpr int Block = 40; // 5 ms
constexpr int BurstSamples = 800;
} // namespace

CSourcePlayer::CSourcePlayer(const QString& sink, int periodMs) : Sink(sink), PeriodMs(periodMs) {}

CSourcePlayer::~CSourcePlayer()
{
    Stop();
}

bool CSourcePlayer::Start()
{
    const pa_sample_spec format{PA_SAMPLE_S16LE, Rate, 1};
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    // 40 ms: a player thread a little late must not leave gaps in the
    // source; the onsets allow for what the server holds.
    attr.tlength = Block * 2 * 8;
    attr.prebuf = uint32_t(-1);
    attr.minreq = Block * 2;
    attr.fragsize = uint32_t(-1);
    const QByteArray device = Sink.toUtf8();
    pa_simple* stream =
        pa_simple_new(nullptr, "korvel bench", PA_STREAM_PLAYBACK, device.constData(), "player",
                      &format, nullptr, &attr, nullptr);
    if (!stream)
        return false;
    Thread = std::thread([this, stream] { Run(stream); });
    return true;
}

void CSourcePlayer::Stop()
{
    Stopping = true;
    if (Thread.joinable())
        Thread.join();
}

QVector<qint64> CSourcePlayer::Onsets() const
{
    std::lock_guard<std::mutex> lock(Lock);
    return Played;
}

void CSourcePlayer::Run(void* handle)
{
    auto* stream = static_cast<pa_simple*>(handle);
    // In samples: 1000 ms make 8000, with the burst at 4000 to 4799. Below 200 ms the second half
    // of the period could not hold a whole burst.
    const qint64 period = qint64(PeriodMs) * Rate / 1000;
    qint16 samples[Block];
    for (qint64 at = 0; !Stopping; at += Block) {
        const qint64 phase = at % period;
        for (int k = 0; k < Block; ++k) {
            const qint64 inBurst = phase + k - period / 2;
            // A cosine starts at its peak, so the burst's first sample is already loud, where a
            // sine would start at 0.
            samples[k] = inBurst >= 0 && inBurst < BurstSamples
                             ? qint16(8000 * std::cos(2 * M_PI * 1000 * inBurst / Rate))
                             : qint16(0);
        }
        // The burst starts half a period in, at a block's first sample.
        if (phase == period / 2) {
            // Asked before the write, the latency covers only what is queued ahead of this block.
            const qint64 due =
                CBenchClock::Now() + qint64(pa_simple_get_latency(stream, nullptr)) * 1000;
            std::lock_guard<std::mutex> lock(Lock);
            Played << due;
        }
        if (pa_simple_write(stream, samples, sizeof samples, nullptr) < 0)
            break;
    }
    pa_simple_free(stream);
}

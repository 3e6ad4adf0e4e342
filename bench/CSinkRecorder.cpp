/*
 * Reads a record stream in 5 ms blocks on a worker thread, runs every sample through the tone
 * check and stores the time of each onset. Start opens the stream and Stop joins the worker; the
 * lock covers the onsets and the check, which the getters may read meanwhile.
 */
#include "CSinkRecorder.h"

#include "CBenchClock.h"

#include <cstdlib>
#include <pulse/simple.h>

namespace {
constexpr int Rate = 8000;
constexpr int Block = 40; // 5 ms
} // namespace

CSinkRecorder::CSinkRecorder(const QString& source, int burstSamples, bool atHandOver)
    : Source(source), AtHandOver(atHandOver), Check(burstSamples)
{
}

CSinkRecorder::~CSinkRecorder()
{
    Stop();
}

bool CSinkRecorder::Start()
{
    const pa_sample_spec format{PA_SAMPLE_S16LE, Rate, 1};
    pa_buffer_attr attr;
    // The value -1 leaves a setting to the server. For recording, fragsize is what matters: 80
    // bytes, or 40 samples.
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(-1);
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = Block * 2;
    const QByteArray device = Source.toUtf8();
    pa_simple* stream = pa_simple_new(nullptr, "korvel bench", PA_STREAM_RECORD, device.constData(),
                                      "recorder", &format, nullptr, &attr, nullptr);
    if (!stream)
        return false;
    // From here the worker owns the stream, and Run frees it.
    Thread = std::thread([this, stream] { Run(stream); });
    return true;
}

void CSinkRecorder::Stop()
{
    // Run looks at the flag between blocks, so the join waits for a read in progress.
    Stopping = true;
    if (Thread.joinable())
        Thread.join();
}

QVector<qint64> CSinkRecorder::Onsets() const
{
    std::lock_guard<std::mutex> lock(Lock);
    return Found;
}

int CSinkRecorder::Glitches() const
{
    std::lock_guard<std::mutex> lock(Lock);
    return Check.Glitches();
}

int CSinkRecorder::Bursts() const
{
    std::lock_guard<std::mutex> lock(Lock);
    return Check.Bursts();
}

void CSinkRecorder::Run(void* handle)
{
    auto* stream = static_cast<pa_simple*>(handle);
    qint16 samples[Block];
    while (!Stopping) {
        if (pa_simple_read(stream, samples, sizeof samples, nullptr) < 0)
            break;
        const qint64 now = CBenchClock::Now();
        const qint64 latencyNs =
            AtHandOver ? 0 : qint64(pa_simple_get_latency(stream, nullptr)) * 1000;
        std::lock_guard<std::mutex> lock(Lock);
        for (int k = 0; k < Block; ++k) {
            // An onset at k = 0 has 39 samples after it, 4.875 ms; with 2 ms of latency it is
            // dated 6.875 ms before now.
            if (Check.Add(samples[k]))
                Found << now - (AtHandOver ? 0
                                           : latencyNs + qint64(Block - 1 - k) * 1000000000 / Rate);
        }
        Recorded += Block;
    }
    pa_simple_free(stream);
}

#include "CSinkRecorder.h"

#include "CBenchClock.h"

#include <cstdlib>
#include <pulse/simple.h>

namespace {
constexpr int Rate = 8000;
constexpr int Block = 40; // 5 ms
constexpr int Loud = 2000;
constexpr int QuietBefore = 400;
} // namespace

CSinkRecorder::CSinkRecorder(const QString& source) : Source(source) {}

CSinkRecorder::~CSinkRecorder()
{
    Stop();
}

bool CSinkRecorder::Start()
{
    const pa_sample_spec format{PA_SAMPLE_S16LE, Rate, 1};
    pa_buffer_attr attr;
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
    Thread = std::thread([this, stream] { Run(stream); });
    return true;
}

void CSinkRecorder::Stop()
{
    Stopping = true;
    if (Thread.joinable())
        Thread.join();
}

QVector<qint64> CSinkRecorder::Onsets() const
{
    std::lock_guard<std::mutex> lock(Lock);
    return Found;
}

void CSinkRecorder::Run(void* handle)
{
    auto* stream = static_cast<pa_simple*>(handle);
    qint16 samples[Block];
    int quiet = 0;
    while (!Stopping) {
        if (pa_simple_read(stream, samples, sizeof samples, nullptr) < 0)
            break;
        const qint64 now = CBenchClock::Now();
        const pa_usec_t latency = pa_simple_get_latency(stream, nullptr);
        for (int k = 0; k < Block; ++k) {
            if (std::abs(samples[k]) < Loud) {
                ++quiet;
                continue;
            }
            if (quiet >= QuietBefore) {
                const qint64 at =
                    now - qint64(latency) * 1000 - qint64(Block - 1 - k) * 1000000000 / Rate;
                std::lock_guard<std::mutex> lock(Lock);
                Found << at;
            }
            quiet = 0;
        }
        Recorded += Block;
    }
    pa_simple_free(stream);
}

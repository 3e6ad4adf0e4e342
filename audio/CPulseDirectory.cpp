/*
 * Connects to the PulseAudio server, asks for its default devices and its lists of sinks and
 * sources, and leaves the answers in the directory's public fields. Read drives the exchange on
 * the calling thread: WaitReady and Ask turn the loop through Iterate, and the reply callbacks run
 * inside those turns, so the fields and the reply count need no lock. One clock started in Read
 * bounds connecting and asking together.
 */
#include "audio/CPulseDirectory.h"

#include <QElapsedTimer>
#include <pulse/pulseaudio.h>

namespace {

// The replies of one Read, filled by libpulse's callbacks.
struct Replies
{
    CPulseDirectory* Directory;
    // Requests not yet answered: Ask raises it per request, the end of each reply lowers it.
    int Pending = 0;
};

void ServerInfo(pa_context*, const pa_server_info* info, void* data)
{
    auto* replies = static_cast<Replies*>(data);
    // A failed request brings no info but still counts as answered, or Ask would wait out the
    // time.
    if (info) {
        replies->Directory->DefaultSink = QString::fromUtf8(info->default_sink_name);
        replies->Directory->DefaultSource = QString::fromUtf8(info->default_source_name);
    }
    --replies->Pending;
}

void Describe(Replies* replies, const char* name, const char* description, int eol)
{
    // A list calls back once per entry with eol 0, then once with eol non-zero for its end or an
    // error; two sinks make three calls but count down once.
    if (eol) {
        --replies->Pending;
        return;
    }
    if (name && description)
        replies->Directory->Descriptions.insert(QString::fromUtf8(name),
                                                QString::fromUtf8(description));
}

void SinkInfo(pa_context*, const pa_sink_info* info, int eol, void* data)
{
    Describe(static_cast<Replies*>(data), info ? info->name : nullptr,
             info ? info->description : nullptr, eol);
}

void SourceInfo(pa_context*, const pa_source_info* info, int eol, void* data)
{
    Describe(static_cast<Replies*>(data), info ? info->name : nullptr,
             info ? info->description : nullptr, eol);
}

// One pass of the loop, waiting no longer than what is left of the time.
bool Iterate(pa_mainloop* loop, const QElapsedTimer& clock)
{
    const qint64 left = CPulseDirectory::TimeoutMs - clock.elapsed();
    // The loop takes microseconds: 120 ms into the 500, 380 are left and 380000 is passed.
    if (left <= 0 || pa_mainloop_prepare(loop, int(left * 1000)) < 0)
        return false;
    return pa_mainloop_poll(loop) >= 0 && pa_mainloop_dispatch(loop) >= 0;
}

bool WaitReady(pa_mainloop* loop, pa_context* context, const QElapsedTimer& clock)
{
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(context);
        if (state == PA_CONTEXT_READY)
            return true;
        if (!PA_CONTEXT_IS_GOOD(state) || !Iterate(loop, clock))
            return false;
    }
}

bool Ask(pa_mainloop* loop, pa_context* context, Replies* replies, const QElapsedTimer& clock)
{
    const pa_operation* operations[] = {
        pa_context_get_server_info(context, ServerInfo, replies),
        pa_context_get_sink_info_list(context, SinkInfo, replies),
        pa_context_get_source_info_list(context, SourceInfo, replies),
    };
    for (const pa_operation* operation : operations) {
        if (!operation)
            return false;
        // Letting go of the reference does not cancel the request, and its callback cannot run
        // before Iterate below, so the count is raised in time.
        pa_operation_unref(const_cast<pa_operation*>(operation));
        ++replies->Pending;
    }
    while (replies->Pending > 0) {
        if (!Iterate(loop, clock))
            return false;
    }
    return true;
}

} // namespace

bool CPulseDirectory::Read()
{
    Descriptions.clear();
    DefaultSink.clear();
    DefaultSource.clear();
    QElapsedTimer clock;
    clock.start();
    pa_mainloop* loop = pa_mainloop_new();
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "KorvelFM devices");
    Replies replies{this};
    const bool read = context &&
                      pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
                      WaitReady(loop, context, clock) && Ask(loop, context, &replies, clock);
    if (context) {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
    pa_mainloop_free(loop);
    if (!read) {
        // A failure midway may have left some answers in place.
        Descriptions.clear();
        DefaultSink.clear();
        DefaultSource.clear();
    }
    return read;
}

#include "audio/CPulseStream.h"

#include <QIODevice>
#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

namespace {

// A playback stream that could not fill the server's buffer while the
// server is not playing asks its bridge again after this long: a server
// that waits for its buffer to fill asks for nothing more meanwhile.
constexpr pa_usec_t RetryUsec = 10000;

// The device's own format, the only one the rings carry.
bool Plain16Bit(const QAudioFormat& format)
{
    return format.sampleSize() == 16 && format.sampleType() == QAudioFormat::SignedInt &&
           format.byteOrder() == QAudioFormat::LittleEndian && format.sampleRate() > 0 &&
           format.channelCount() > 0;
}

pa_buffer_attr Unset()
{
    const auto any = uint32_t(-1);
    return pa_buffer_attr{any, any, any, any, any};
}

void Done(pa_operation* operation)
{
    if (operation)
        pa_operation_unref(operation);
}

} // namespace

CPulseStream::CPulseStream(bool playback, const QByteArray& device, const QAudioFormat& format,
                           int bufferMs, QObject* parent)
    : CAudioStream(parent), Playback(playback), Device(device), Format(format),
      BufferBytes(format.bytesForDuration(qint64(bufferMs) * 1000))
{
}

CPulseStream::~CPulseStream()
{
    Stop();
}

// The connection is made on the loop's thread; Status tells when the stream
// flows or has failed.
void CPulseStream::Start(QIODevice* bridge)
{
    Stop();
    Bridge = bridge;
    Processed = 0;
    Current = State::Opening;
    Loop = pa_threaded_mainloop_new();
    Context = Loop ? pa_context_new(pa_threaded_mainloop_get_api(Loop), "KorvelFM") : nullptr;
    if (!Context || !Plain16Bit(Format)) {
        SetStatus(State::Failed);
        return;
    }
    pa_context_set_state_callback(Context, OnContextState, this);
    if (pa_context_connect(Context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        pa_threaded_mainloop_start(Loop) < 0)
        SetStatus(State::Failed);
}

// Returns once the loop's thread has ended: no callback can reach the
// bridge after it.
void CPulseStream::Stop()
{
    if (Loop) {
        pa_threaded_mainloop_lock(Loop);
        Release();
        pa_threaded_mainloop_unlock(Loop);
        pa_threaded_mainloop_stop(Loop);
        pa_threaded_mainloop_free(Loop);
        Loop = nullptr;
    }
    Bridge = nullptr;
    Current = State::Stopped;
}

void CPulseStream::Release()
{
    if (Retry) {
        pa_threaded_mainloop_get_api(Loop)->time_free(Retry);
        Retry = nullptr;
    }
    if (Stream) {
        pa_stream_set_state_callback(Stream, nullptr, nullptr);
        pa_stream_set_write_callback(Stream, nullptr, nullptr);
        pa_stream_set_read_callback(Stream, nullptr, nullptr);
        pa_stream_set_started_callback(Stream, nullptr, nullptr);
        pa_stream_set_underflow_callback(Stream, nullptr, nullptr);
        pa_stream_disconnect(Stream);
        pa_stream_unref(Stream);
        Stream = nullptr;
    }
    if (Context) {
        pa_context_set_state_callback(Context, nullptr, nullptr);
        pa_context_disconnect(Context);
        pa_context_unref(Context);
        Context = nullptr;
    }
}

// A stream not yet open is corked as it opens.
void CPulseStream::SetPaused(bool paused)
{
    Exclusive([this, paused] {
        Paused = paused;
        if (Stream && pa_stream_get_state(Stream) == PA_STREAM_READY)
            Done(pa_stream_cork(Stream, paused, nullptr, nullptr));
    });
}

void CPulseStream::Exclusive(const std::function<void()>& work)
{
    if (!Loop) {
        work();
        return;
    }
    pa_threaded_mainloop_lock(Loop);
    work();
    pa_threaded_mainloop_unlock(Loop);
}

// Asked from inside Feed, on the loop's thread: the server's buffer less
// its room.
int CPulseStream::HeldSamples() const
{
    if (!Stream || pa_stream_get_state(Stream) != PA_STREAM_READY)
        return 0;
    const pa_buffer_attr* attr = pa_stream_get_buffer_attr(Stream);
    const size_t room = pa_stream_writable_size(Stream);
    if (!attr || room == size_t(-1) || room >= attr->tlength)
        return 0;
    return int((attr->tlength - room) / size_t(Format.bytesPerFrame()));
}

void CPulseStream::SetStatus(State state)
{
    if (Current.exchange(state) != state)
        QMetaObject::invokeMethod(this, &CAudioStream::StatusChanged, Qt::QueuedConnection);
}

void CPulseStream::OnContextState(pa_context* context, void* self)
{
    auto* stream = static_cast<CPulseStream*>(self);
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_READY)
        stream->OpenStream();
    else if (!PA_CONTEXT_IS_GOOD(state))
        stream->SetStatus(State::Failed);
}

void CPulseStream::OnStreamState(pa_stream* handle, void* self)
{
    auto* stream = static_cast<CPulseStream*>(self);
    const pa_stream_state_t state = pa_stream_get_state(handle);
    if (state == PA_STREAM_READY)
        stream->SetStatus(State::Active);
    else if (!PA_STREAM_IS_GOOD(state))
        stream->SetStatus(State::Failed);
}

// Playback asks the server for 10 ms top-ups of its buffer, as often as a
// sound output fed by a timer would look; capture for 10 ms blocks, with
// the source's latency cut to match.
void CPulseStream::OpenStream()
{
    Playing = false;
    const pa_sample_spec sampleFormat{PA_SAMPLE_S16LE, uint32_t(Format.sampleRate()),
                                      uint8_t(Format.channelCount())};
    Stream = pa_stream_new(Context, Playback ? "KorvelFM playback" : "KorvelFM capture",
                           &sampleFormat, nullptr);
    if (!Stream) {
        SetStatus(State::Failed);
        return;
    }
    pa_stream_set_state_callback(Stream, OnStreamState, this);
    const char* device = Device.isEmpty() ? nullptr : Device.constData();
    const auto corked = Paused ? PA_STREAM_START_CORKED : PA_STREAM_NOFLAGS;
    pa_buffer_attr attr = Unset();
    int result;
    if (Playback) {
        attr.tlength = uint32_t(BufferBytes);
        attr.minreq = uint32_t(BufferBytes / 4);
        pa_stream_set_write_callback(Stream, OnWritable, this);
        pa_stream_set_started_callback(Stream, OnStarted, this);
        pa_stream_set_underflow_callback(Stream, OnUnderflow, this);
        result = pa_stream_connect_playback(Stream, device, &attr, corked, nullptr, nullptr);
    } else {
        attr.fragsize = uint32_t(BufferBytes);
        pa_stream_set_read_callback(Stream, OnReadable, this);
        result = pa_stream_connect_record(Stream, device, &attr,
                                          pa_stream_flags_t(corked | PA_STREAM_ADJUST_LATENCY));
    }
    if (result < 0)
        SetStatus(State::Failed);
}

void CPulseStream::OnWritable(pa_stream*, size_t, void* self)
{
    static_cast<CPulseStream*>(self)->Feed();
}

void CPulseStream::OnRetry(pa_mainloop_api*, pa_time_event*, const timeval*, void* self)
{
    static_cast<CPulseStream*>(self)->Feed();
}

void CPulseStream::OnStarted(pa_stream*, void* self)
{
    static_cast<CPulseStream*>(self)->Playing = true;
}

void CPulseStream::OnUnderflow(pa_stream*, void* self)
{
    auto* stream = static_cast<CPulseStream*>(self);
    stream->Playing = false;
    stream->Feed();
}

void CPulseStream::OnReadable(pa_stream*, size_t, void* self)
{
    static_cast<CPulseStream*>(self)->Take();
}

// Writes what the bridge hands over into the server's own memory, whole
// frames only.
void CPulseStream::Feed()
{
    if (!Stream || pa_stream_get_state(Stream) != PA_STREAM_READY)
        return;
    size_t room = pa_stream_writable_size(Stream);
    if (room == size_t(-1))
        return;
    room -= room % size_t(Format.bytesPerFrame());
    qint64 written = 0;
    void* data = nullptr;
    if (room > 0 && pa_stream_begin_write(Stream, &data, &room) == 0 && data) {
        room -= room % size_t(Format.bytesPerFrame());
        written = qMax<qint64>(0, Bridge->read(static_cast<char*>(data), qint64(room)));
        if (written > 0)
            pa_stream_write(Stream, data, size_t(written), nullptr, 0, PA_SEEK_RELATIVE);
        else
            pa_stream_cancel_write(Stream);
    }
    Processed += written / Format.bytesPerFrame();
    if (Playing || qint64(room) == written)
        return;
    const pa_usec_t when = pa_rtclock_now() + RetryUsec;
    if (Retry)
        pa_context_rttime_restart(Context, Retry, when);
    else
        Retry = pa_context_rttime_new(Context, when, OnRetry, this);
}

// Holes in the capture (a source that dropped out) are skipped.
void CPulseStream::Take()
{
    const void* data = nullptr;
    size_t bytes = 0;
    while (Stream && pa_stream_peek(Stream, &data, &bytes) == 0 && bytes > 0) {
        if (data) {
            Bridge->write(static_cast<const char*>(data), qint64(bytes));
            Processed += qint64(bytes) / Format.bytesPerFrame();
        }
        pa_stream_drop(Stream);
    }
}

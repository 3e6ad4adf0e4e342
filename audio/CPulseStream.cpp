#include "audio/CPulseStream.h"

#include <QElapsedTimer>
#include <QIODevice>
#include <pulse/pulseaudio.h>

namespace {

// The longest Start waits for a playback stream to open.
constexpr qint64 OpenTimeoutMs = 500;
// The most rounds of libpulse's loop one pump makes: the server sends a few
// messages per packet.
constexpr int MaxRounds = 32;
// How much the server plays before it tells of its new room.
constexpr qint64 RequestUsec = 10000;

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

void CPulseStream::Start(QIODevice* bridge)
{
    Stop();
    Bridge = bridge;
    Processed = 0;
    Current = State::Opening;
    if (Playback)
        StartPlayback();
    else
        StartCapture();
}

bool CPulseStream::Connect(pa_mainloop_api* api)
{
    Context = pa_context_new(api, "KorvelFM");
    if (!Context || !Plain16Bit(Format))
        return false;
    pa_context_set_state_callback(Context, OnContextState, this);
    return pa_context_connect(Context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
}

// The connection is made on the loop's thread; Status tells when the stream
// flows or has failed.
void CPulseStream::StartCapture()
{
    Loop = pa_threaded_mainloop_new();
    if (!Loop || !Connect(pa_threaded_mainloop_get_api(Loop)) ||
        pa_threaded_mainloop_start(Loop) < 0)
        SetStatus(State::Failed);
}

void CPulseStream::StartPlayback()
{
    std::lock_guard<std::mutex> lock(PlaybackLock);
    PumpedLoop = pa_mainloop_new();
    if (!PumpedLoop || !Connect(pa_mainloop_get_api(PumpedLoop)))
        SetStatus(State::Failed);
    else
        AwaitOpen();
}

// A pumped stream moves only when samples come, so its few exchanges with
// the server to open are waited for here, a bounded time: a server that
// does not answer fails the stream as one that is gone does.
void CPulseStream::AwaitOpen()
{
    QElapsedTimer waited;
    waited.start();
    while (Current == State::Opening) {
        const qint64 left = OpenTimeoutMs - waited.elapsed();
        if (left <= 0 || pa_mainloop_prepare(PumpedLoop, int(left * 1000)) < 0 ||
            pa_mainloop_poll(PumpedLoop) < 0 || pa_mainloop_dispatch(PumpedLoop) < 0)
            SetStatus(State::Failed);
    }
}

// Returns once nothing of the stream can reach the bridge any more.
void CPulseStream::Stop()
{
    if (Playback)
        StopPlayback();
    else
        StopCapture();
    Current = State::Stopped;
}

void CPulseStream::StopCapture()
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
}

void CPulseStream::StopPlayback()
{
    std::lock_guard<std::mutex> lock(PlaybackLock);
    if (PumpedLoop) {
        Release();
        pa_mainloop_free(PumpedLoop);
        PumpedLoop = nullptr;
    }
    Bridge = nullptr;
}

void CPulseStream::Release()
{
    if (Stream) {
        pa_stream_set_state_callback(Stream, nullptr, nullptr);
        pa_stream_set_read_callback(Stream, nullptr, nullptr);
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
    if (Playback) {
        std::lock_guard<std::mutex> lock(PlaybackLock);
        work();
    } else if (Loop) {
        pa_threaded_mainloop_lock(Loop);
        work();
        pa_threaded_mainloop_unlock(Loop);
    } else {
        work();
    }
}

// Takes the server's news (its room, a lost connection), hands the server
// what the bridge gives, and sends it in one more round, without waiting for
// anything. A pump that meets the owner's thread starting or stopping the
// stream is skipped rather than held up: the next packet pumps again.
// Capture has no pumped loop and ignores pumps.
void CPulseStream::Pump()
{
    std::unique_lock<std::mutex> lock(PlaybackLock, std::try_to_lock);
    if (!lock.owns_lock() || !PumpedLoop || Current != State::Active)
        return;
    TakeNews();
    Feed();
    if (pa_mainloop_iterate(PumpedLoop, 0, nullptr) < 0)
        SetStatus(State::Failed);
}

// libpulse takes one message of the server per round of its loop: the
// rounds go on while there is news, at most a bounded number of them.
void CPulseStream::TakeNews()
{
    for (int round = 0; round < MaxRounds; ++round) {
        const int handled = pa_mainloop_iterate(PumpedLoop, 0, nullptr);
        if (handled < 0)
            SetStatus(State::Failed);
        if (handled <= 0)
            return;
    }
}

// Asked from inside Feed, under PlaybackLock: the server's buffer less its
// room.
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

// Playback learns of its room every 10 ms (read at the next pump), so the
// room it sees is never more than that behind; capture asks for its blocks
// with the source's latency cut to match.
void CPulseStream::OpenStream()
{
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
        attr.minreq = uint32_t(Format.bytesForDuration(RequestUsec));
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
    const size_t frame = size_t(Format.bytesPerFrame());
    size_t room = pa_stream_writable_size(Stream);
    if (room == size_t(-1) || room < frame)
        return;
    void* data = nullptr;
    if (pa_stream_begin_write(Stream, &data, &room) < 0 || !data)
        return;
    room -= room % frame;
    const qint64 written = qMax<qint64>(0, Bridge->read(static_cast<char*>(data), qint64(room)));
    if (written == 0) {
        pa_stream_cancel_write(Stream);
        return;
    }
    pa_stream_write(Stream, data, size_t(written), nullptr, 0, PA_SEEK_RELATIVE);
    Processed += written / qint64(frame);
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

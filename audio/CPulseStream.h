#ifndef CPULSESTREAM_H
#define CPULSESTREAM_H

#include "audio/CAudioStream.h"

#include <QAudioFormat>
#include <QByteArray>
#include <atomic>

struct pa_context;
struct pa_mainloop_api;
struct pa_stream;
struct pa_threaded_mainloop;
struct pa_time_event;
struct timeval;

// One stream on the sound server, through libpulse. Qt's own PulseAudio
// plug-in tries its connection once more a few seconds after losing it and
// then never again, so sound stayed away after a longer server restart;
// this stream only fails, and is started anew for as long as it takes.
//
// Threads: the public calls run on the owner's thread. libpulse's loop runs
// on a thread of its own from Start to Stop; its callbacks, and through them
// the bridge's reads or writes, run there under the loop's lock, which the
// owner's calls take as well. Current and Processed are atomic for Status
// and ProcessedSamples; StatusChanged is queued to the owner's thread.
class CPulseStream : public CAudioStream
{
    Q_OBJECT

public:
    // An empty device name is the server's default device.
    CPulseStream(bool playback, const QByteArray& device, const QAudioFormat& format, int bufferMs,
                 QObject* parent);
    ~CPulseStream() override;

    void Start(QIODevice* bridge) override;
    void Stop() override;
    void SetPaused(bool paused) override;
    State Status() const override { return Current; }
    int HeldSamples() const override;
    qint64 ProcessedSamples() const override { return Processed; }
    void Exclusive(const std::function<void()>& work) override;

private:
    static void OnContextState(pa_context* context, void* self);
    static void OnStreamState(pa_stream* stream, void* self);
    static void OnWritable(pa_stream* stream, size_t bytes, void* self);
    static void OnStarted(pa_stream* stream, void* self);
    static void OnUnderflow(pa_stream* stream, void* self);
    static void OnReadable(pa_stream* stream, size_t bytes, void* self);
    static void OnRetry(pa_mainloop_api* api, pa_time_event* event, const timeval* when,
                        void* self);
    void OpenStream();
    void Feed();
    void Take();
    void SetStatus(State state);
    void Release();

    const bool Playback;
    const QByteArray Device;
    const QAudioFormat Format;
    const int BufferBytes;
    // Owner's thread while the loop is stopped, the loop's lock while it
    // runs.
    QIODevice* Bridge = nullptr;
    pa_threaded_mainloop* Loop = nullptr;
    pa_context* Context = nullptr;
    pa_stream* Stream = nullptr;
    pa_time_event* Retry = nullptr;
    bool Paused = false;
    // Whether the server plays the stream; it asks for more by itself then.
    bool Playing = false;
    std::atomic<State> Current{State::Stopped};
    std::atomic<qint64> Processed{0};
};

#endif

#ifndef CPULSESTREAM_H
#define CPULSESTREAM_H

#include "audio/CAudioStream.h"

#include <QAudioFormat>
#include <QByteArray>
#include <atomic>
#include <mutex>

struct pa_context;
struct pa_mainloop;
struct pa_mainloop_api;
struct pa_stream;
struct pa_threaded_mainloop;

// One stream on the sound server, through libpulse. Qt's own PulseAudio
// plug-in tries its connection once more a few seconds after losing it and
// then never again, so sound stayed away after a longer server restart;
// this stream only fails, and is started anew for as long as it takes.
//
// Threads: the public calls but Pump run on the owner's thread. Capture
// runs libpulse's loop on a thread of its own from Start to Stop; its
// callbacks, and through them the bridge's writes, run there under the
// loop's lock, which the owner's calls take as well. Playback has no thread:
// its ring's writer pumps it after each packet, which reads the bridge and
// writes to the server at once (a thread woken for the server's requests
// cost about a third of the program's wake-ups while it listened); Start
// waits for it to open, and everything that touches its loop holds
// PlaybackLock. Current and Processed are atomic for Status and
// ProcessedSamples; StatusChanged is queued to the owner's thread.
class CPulseStream : public CAudioStream
{
    Q_OBJECT

public:
    // An empty device name is the server's default device. Playback holds
    // at most bufferMs ahead of the sink; capture comes in blocks of it.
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
    void Pump() override;

private:
    static void OnContextState(pa_context* context, void* self);
    static void OnStreamState(pa_stream* stream, void* self);
    static void OnReadable(pa_stream* stream, size_t bytes, void* self);
    bool Connect(pa_mainloop_api* api);
    void StartCapture();
    void StartPlayback();
    void AwaitOpen();
    void StopCapture();
    void StopPlayback();
    void TakeNews();
    void OpenStream();
    void Feed();
    void Take();
    void SetStatus(State state);
    void Release();

    const bool Playback;
    const QByteArray Device;
    const QAudioFormat Format;
    const int BufferBytes;
    // Owner's thread while no loop runs; then the capture loop's lock, or
    // PlaybackLock.
    QIODevice* Bridge = nullptr;
    pa_threaded_mainloop* Loop = nullptr;
    pa_mainloop* PumpedLoop = nullptr;
    pa_context* Context = nullptr;
    pa_stream* Stream = nullptr;
    bool Paused = false;
    std::mutex PlaybackLock;
    std::atomic<State> Current{State::Stopped};
    std::atomic<qint64> Processed{0};
};

#endif

#ifndef CSOUNDCARD_H
#define CSOUNDCARD_H

#include "audio/CSampleFifo.h"

#include <QAudio>
#include <QAudioDeviceInfo>
#include <QAudioFormat>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QTimer>

class CAudioStream;
class CSoundInput;
class CSoundOutput;

// The PC side of the audio path: lists the sound devices, runs one input and
// one output, and holds the two sample rings between them and the device
// interface. A sound server that goes away costs the sound, not the card:
// a stream that fails is opened again, less and less often, until the
// server is back.
//
// Threads: everything but the ring operations runs on the GUI thread. The
// dispatch thread calls GetInputSample, SkipStaleInput and PutOutputSample
// only. The other end of each ring is its stream's: the GUI thread for a
// sound card reached through Qt, libpulse's thread for the sound server,
// where the GUI thread's own touches of that end go through the stream's
// Exclusive.
class CSoundCard : public QObject
{
    Q_OBJECT

public:
    // What a transmission starts with: two capture blocks, so that the first
    // packets of 20 ms each find their samples.
    static constexpr int FreshInputSamples = 240;
    // The streams' buffers: playback holds 40 ms ahead of the sink, a
    // capture block is 10 ms.
    static constexpr int OutputBufferMs = 40;
    static constexpr int InputBufferMs = 10;
    // The least that the output ring and the server's playback buffer hold
    // together once playing, as the output's pulls see it. The output tops
    // the server's buffer up every 10 ms once a period's room is free, so it
    // holds 30 ms when a pull comes, and the ring from nothing to a period,
    // by where the pulls fall between packets: the target is half a period
    // above the 30 ms, so that no pull phase needs correcting, and a packet
    // that comes late draws on the server's 30 ms. Playing starts from 15 ms
    // in the ring: the server itself waits for its buffer to fill before it
    // plays.
    static constexpr int OutputTargetSamples = (OutputBufferMs - 5) * 8;
    static constexpr int OutputStartSamples = 120;
    // Waits between attempts to reopen a failed stream, doubling up to the
    // longest.
    static constexpr int FirstReopenMs = 250;
    static constexpr int LongestReopenMs = 4000;

    explicit CSoundCard(QObject* parent);
    ~CSoundCard() override;

    // Lists the devices anew. Start lists them only when they were never
    // listed: the indexes it takes are positions in the lists last shown.
    void RefreshDevices();
    // Lists the devices if they were never listed: listing takes tens of
    // milliseconds, too long for every Start.
    void ListDevicesOnce();
    int Start(int inputIndex, const QAudioFormat& inputFormat, int outputIndex,
              const QAudioFormat& outputFormat);
    void Stop();
    bool IsRunning() const { return Running; }
    // Whether the input captures (the default) or stands paused: an idle
    // capture stream costs about a third of the program's wake-ups while
    // it listens. Going on again starts the input ring with silence, so
    // that nothing from before the pause is taken for fresh sound.
    void SetCapturing(bool on);

    void PutInputSample(qint16 sample);
    qint16 GetInputSample(bool* becameEmpty);
    void PutOutputSample(qint16 sample);
    qint16 GetOutputSample(bool* becameEmpty);
    // For the rings' readers.
    bool InputEmpty() const;
    bool OutputEmpty() const;
    int OutputFill() const;
    int InputFill() const;
    void KeepNewestOutput(int count);
    // Moves the input read index to just behind the capture, so that a
    // transmission starts with fresh audio.
    void SkipStaleInput();
    // The running streams, for a look at how they fare; null when a
    // direction is not open.
    const CAudioStream* InputAudio() const { return AudioInput; }
    const CAudioStream* OutputAudio() const { return AudioOutput; }

    // The devices a user can choose: the sound server's first, its default
    // device at the head, then the sound cards that ALSA reaches directly;
    // ALSA's plug-in devices are left out. Each with its description.
    QList<QAudioDeviceInfo> InputDevices;
    QList<QAudioDeviceInfo> OutputDevices;
    QStringList InputDescriptions;
    QStringList OutputDescriptions;

signals:
    // A stream failed (lost == true) or is playing or capturing again.
    void SoundLost(bool lost);

private:
    static QAudioDeviceInfo PickDevice(const QList<QAudioDeviceInfo>& devices, int index);
    CAudioStream* NewStream(bool playback, const QAudioDeviceInfo& device,
                            const QAudioFormat& format, int bufferMs);
    void OpenOutput();
    void DeleteAudioObjects();
    void OnAudioState();
    void Reopen();

    CAudioStream* AudioOutput = nullptr;
    CAudioStream* AudioInput = nullptr;
    CSoundOutput* OutputStream = nullptr;
    CSoundInput* InputStream = nullptr;
    CSampleFifo InFifo;
    CSampleFifo OutFifo;
    QTimer ReopenTimer;
    int ReopenDelayMs = FirstReopenMs;
    bool Listed = false;
    bool Running = false;
    bool Lost = false;
    bool Capturing = true;
};

#endif

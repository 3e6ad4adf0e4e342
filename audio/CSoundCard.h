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
#include <mutex>

class CAudioStream;
class CSoundInput;
class CSoundOutput;

// The PC side of the audio path: lists the sound devices, runs one input and
// one output, and holds the two sample rings between them and the device
// interface. A sound server that goes away costs the sound, not the card:
// a stream that fails is opened again, less and less often, until the
// server is back.
//
// Threads: everything but the ring operations and PlayOutput runs on the
// GUI thread. The dispatch thread calls GetInputSample, SkipStaleInput,
// PutOutputSample and PlayOutput only. The other end of the input ring is
// its stream's: the GUI thread for a sound card reached through Qt,
// libpulse's thread for the sound server, where the GUI thread's own
// touches of that end go through the stream's Exclusive. The output ring is
// read by the GUI thread for a sound card reached through Qt, and by the
// dispatch thread itself (in PlayOutput) for the sound server. PumpLock
// keeps the output stream that PlayOutput pumps alive while it does.
class CSoundCard : public QObject
{
    Q_OBJECT

public:
    // What a transmission starts with: two capture blocks, so that the first
    // packets of 20 ms each find their samples.
    static constexpr int FreshInputSamples = 240;
    // Capture blocks are 10 ms; playback holds 40 ms ahead of the sink.
    static constexpr int InputBufferMs = 10;
    static constexpr int OutputBufferMs = 40;
    // The output's target is the least that the output ring and the sound
    // output's buffer hold together once playing, as the output's pulls see
    // it; playing starts from the start level in the ring.
    // Qt's output (ALSA's cards) pulls every 10 ms once a period's room is
    // free, so its buffer holds 30 ms when a pull comes, and the ring from
    // nothing to a period, by where the pulls fall between packets: the
    // target is half a period above the 30 ms, so that no pull phase needs
    // correcting, and a packet that comes late draws on the buffer's 30 ms.
    // It starts from 15 ms: the sound output itself waits for its buffer to
    // fill.
    static constexpr int OutputTargetSamples = (OutputBufferMs - 5) * 8;
    static constexpr int OutputStartSamples = 120;
    // The sound server's stream is pulled as each packet comes, so a pull
    // finds the new packet in the ring beside what the server still holds.
    // The target, 45 ms, leaves at least 20 ms for the next packet to come
    // late (a USB serial chip alone may hold bytes back for 16 ms); the
    // first sample of a packet waits about 25 ms. The start level is a
    // packet less: the server starts playing once the next packet has
    // nearly filled its buffer, within 5 ms of the target.
    static constexpr int ServerOutputTargetSamples = 45 * 8;
    static constexpr int ServerOutputStartSamples = ServerOutputTargetSamples - 160;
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
    // After a packet's samples went in: a sound server's stream plays them
    // now, on the caller's thread.
    void PlayOutput();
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
    bool WaitsForServer(const QAudioDeviceInfo& device) const;
    static QAudioDeviceInfo PickDevice(const QList<QAudioDeviceInfo>& devices, int index);
    CAudioStream* NewStream(bool playback, const QAudioDeviceInfo& device,
                            const QAudioFormat& format);
    void StartOutput(const QAudioDeviceInfo& device, const QAudioFormat& format);
    void OpenOutput();
    void DeleteAudioObjects();
    void OnAudioState();
    void Reopen();

    // Replaced only under PumpLock, which PlayOutput holds while it pumps.
    CAudioStream* AudioOutput = nullptr;
    CAudioStream* AudioInput = nullptr;
    CSoundOutput* OutputStream = nullptr;
    CSoundInput* InputStream = nullptr;
    std::mutex PumpLock;
    CSampleFifo InFifo;
    CSampleFifo OutFifo;
    QTimer ReopenTimer;
    int ReopenDelayMs = FirstReopenMs;
    bool Listed = false;
    // Whether a sound server answered when the devices were last listed.
    bool ServerAnswered = false;
    bool Running = false;
    bool Lost = false;
    bool Capturing = true;
};

#endif

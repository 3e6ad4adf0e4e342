#ifndef CQTAUDIOSTREAM_H
#define CQTAUDIOSTREAM_H

#include "audio/CAudioStream.h"

#include <QAudioDeviceInfo>
#include <QAudioFormat>

class QAudioInput;
class QAudioOutput;

// A stream through Qt's audio classes, for the sound cards that ALSA reaches
// directly. Everything runs on the owner's thread, the bridge's reads and
// writes included.
class CQtAudioStream : public CAudioStream
{
    Q_OBJECT

public:
    CQtAudioStream(bool playback, const QAudioDeviceInfo& device, const QAudioFormat& format,
                   int bufferMs, QObject* parent);
    ~CQtAudioStream() override;

    void Start(QIODevice* bridge) override;
    void Stop() override;
    void SetPaused(bool paused) override;
    State Status() const override;
    int HeldSamples() const override;
    qint64 ProcessedSamples() const override;

private:
    void Release();

    const bool Playback;
    const QAudioDeviceInfo Device;
    const QAudioFormat Format;
    const int BufferMs;
    QAudioInput* Input = nullptr;
    QAudioOutput* Output = nullptr;
    bool Paused = false;
};

#endif

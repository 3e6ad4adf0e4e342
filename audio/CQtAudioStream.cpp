#include "audio/CQtAudioStream.h"

#include <QAudioInput>
#include <QAudioOutput>

namespace {

// An underrun is the normal pause of an output whose ring ran dry; the
// other errors leave the stream stopped for good.
template <class Audio> CAudioStream::State StatusOf(const Audio* audio)
{
    if (audio->error() != QAudio::NoError && audio->error() != QAudio::UnderrunError)
        return CAudioStream::State::Failed;
    return audio->state() == QAudio::StoppedState ? CAudioStream::State::Stopped
                                                  : CAudioStream::State::Active;
}

} // namespace

CQtAudioStream::CQtAudioStream(bool playback, const QAudioDeviceInfo& device,
                               const QAudioFormat& format, int bufferMs, QObject* parent)
    : CAudioStream(parent), Playback(playback), Device(device), Format(format), BufferMs(bufferMs)
{
}

CQtAudioStream::~CQtAudioStream()
{
    Release();
}

void CQtAudioStream::Start(QIODevice* bridge)
{
    Release();
    const int bytes = Format.bytesForDuration(BufferMs * 1000);
    if (Playback) {
        Output = new QAudioOutput(Device, Format, this);
        Output->setBufferSize(bytes);
        // Qt's low-latency category: the output is fed every 10 ms, not 20.
        Output->setCategory(QStringLiteral("game"));
        connect(Output, &QAudioOutput::stateChanged, this, &CAudioStream::StatusChanged);
        Output->start(bridge);
    } else {
        Input = new QAudioInput(Device, Format, this);
        Input->setBufferSize(bytes);
        connect(Input, &QAudioInput::stateChanged, this, &CAudioStream::StatusChanged);
        Input->start(bridge);
    }
    if (Paused)
        SetPaused(true);
}

void CQtAudioStream::Stop()
{
    if (Input)
        Input->stop();
    if (Output)
        Output->stop();
}

// Stopped before they go: Qt's PulseAudio output, deleted while active,
// runs a feed already queued by its stream after it has let the stream go,
// and libpulse aborts the program.
void CQtAudioStream::Release()
{
    if (Input)
        Input->disconnect(this);
    if (Output)
        Output->disconnect(this);
    Stop();
    delete Input;
    Input = nullptr;
    delete Output;
    Output = nullptr;
}

void CQtAudioStream::SetPaused(bool paused)
{
    Paused = paused;
    if (Input)
        paused ? Input->suspend() : Input->resume();
    if (Output)
        paused ? Output->suspend() : Output->resume();
}

CAudioStream::State CQtAudioStream::Status() const
{
    if (Input)
        return StatusOf(Input);
    return Output ? StatusOf(Output) : State::Stopped;
}

// What the output's buffer holds is its size less its room.
int CQtAudioStream::HeldSamples() const
{
    return Output ? (Output->bufferSize() - Output->bytesFree()) / Format.bytesPerFrame() : 0;
}

qint64 CQtAudioStream::ProcessedSamples() const
{
    const qint64 usecs = Input ? Input->processedUSecs() : Output ? Output->processedUSecs() : 0;
    return usecs * Format.sampleRate() / 1000000;
}

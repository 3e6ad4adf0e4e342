#include "audio/CSoundCard.h"

#include "audio/AudioLogging.h"
#include "audio/CPulseDirectory.h"
#include "audio/CPulseStream.h"
#include "audio/CQtAudioStream.h"
#include "audio/CSoundInput.h"
#include "audio/CSoundOutput.h"
#include "platform/CDebugLine.h"

namespace {

const QString AlsaRealm = QStringLiteral("alsa");

// ALSA lists its plug-ins ("default", "pulse", "jack", "speex" ...) beside the
// cards; only a name bound to a card is a device. Reaching the sound server
// through ALSA's plug-in also trips an assertion inside ALSA when the server
// goes away.
bool Choosable(const QAudioDeviceInfo& device)
{
    return device.realm() != AlsaRealm || device.deviceName().contains(QLatin1String("CARD="));
}

// The sound server's devices are reached through its own library, so that
// a stream outlives any restart of the server; ALSA's cards through Qt.
bool OnSoundServer(const QAudioDeviceInfo& device)
{
    return device.realm() != AlsaRealm;
}

// Two devices of one description (two sinks of one kind) are told apart by
// their names.
void TellApart(const QList<QAudioDeviceInfo>& devices, QStringList* descriptions)
{
    const QStringList plain = *descriptions;
    for (int k = 0; k < plain.size(); ++k) {
        if (plain.count(plain[k]) > 1 && plain[k] != devices[k].deviceName())
            (*descriptions)[k] = plain[k] + " (" + devices[k].deviceName() + ")";
    }
}

void List(QAudio::Mode mode, const CPulseDirectory& directory, QList<QAudioDeviceInfo>* devices,
          QStringList* descriptions)
{
    const QString& serverDefault =
        mode == QAudio::AudioInput ? directory.DefaultSource : directory.DefaultSink;
    QList<QAudioDeviceInfo> server, cards;
    for (const QAudioDeviceInfo& device : QAudioDeviceInfo::availableDevices(mode)) {
        if (!Choosable(device))
            continue;
        if (!OnSoundServer(device))
            cards << device;
        else if (device.deviceName() == serverDefault)
            server.prepend(device);
        else
            server << device;
    }
    *devices = server + cards;
    descriptions->clear();
    for (const QAudioDeviceInfo& device : qAsConst(*devices))
        *descriptions << directory.Descriptions.value(device.deviceName(), device.deviceName());
    TellApart(*devices, descriptions);
}

bool Failed(const CAudioStream* stream)
{
    return stream && stream->Status() == CAudioStream::State::Failed;
}

// A direction that is not open counts as up.
bool Up(const CAudioStream* stream)
{
    return !stream || stream->Status() == CAudioStream::State::Active;
}

} // namespace

CSoundCard::CSoundCard(QObject* parent) : QObject(parent)
{
    ReopenTimer.setSingleShot(true);
    connect(&ReopenTimer, &QTimer::timeout, this, &CSoundCard::Reopen);
}

// Deleting an audio object ends its activity; none may outlive the rings
// that its stream serves.
CSoundCard::~CSoundCard()
{
    ReopenTimer.stop();
    DeleteAudioObjects();
}

// Each stream stops before the bridge it serves goes.
void CSoundCard::DeleteAudioObjects()
{
    delete AudioInput;
    AudioInput = nullptr;
    {
        std::lock_guard<std::mutex> lock(PumpLock);
        delete AudioOutput;
        AudioOutput = nullptr;
    }
    delete InputStream;
    InputStream = nullptr;
    delete OutputStream;
    OutputStream = nullptr;
}

void CSoundCard::RefreshDevices()
{
    CPulseDirectory directory;
    ServerAnswered = directory.Read();
    List(QAudio::AudioInput, directory, &InputDevices, &InputDescriptions);
    List(QAudio::AudioOutput, directory, &OutputDevices, &OutputDescriptions);
    Listed = true;
}

void CSoundCard::ListDevicesOnce()
{
    if (!Listed)
        RefreshDevices();
}

// A stored index may name a device that is gone: the head of the list, the
// sound server's default device where there is one, stands in; with an
// empty list the direction stays unopened, unless it waits for the server
// (see WaitsForServer).
QAudioDeviceInfo CSoundCard::PickDevice(const QList<QAudioDeviceInfo>& devices, int index)
{
    if (index >= 0 && index < devices.size())
        return devices.at(index);
    return devices.isEmpty() ? QAudioDeviceInfo() : devices.first();
}

// Nothing listed because no sound server answered (a station started before
// the server at boot): the direction opens the server's default device all
// the same, a null device's empty name, and that stream fails and reopens
// like one whose server went away until the server is there.
bool CSoundCard::WaitsForServer(const QAudioDeviceInfo& device) const
{
    return device.isNull() && !ServerAnswered;
}

// One set of streams at a time: a Start while running keeps the running set.
// The set of an earlier run, stopped by now, goes before the new one opens.
int CSoundCard::Start(int inputIndex, const QAudioFormat& inputFormat, int outputIndex,
                      const QAudioFormat& outputFormat)
{
    if (Running)
        return 0;
    ListDevicesOnce();
    DeleteAudioObjects();
    const QAudioDeviceInfo input = PickDevice(InputDevices, inputIndex);
    const QAudioDeviceInfo output = PickDevice(OutputDevices, outputIndex);
    if (!input.isNull() || WaitsForServer(input)) {
        InputStream = new CSoundInput(this);
        InputStream->open(QIODevice::WriteOnly | QIODevice::Unbuffered);
        AudioInput = NewStream(false, input, inputFormat);
        AudioInput->SetPaused(!Capturing);
        AudioInput->Start(InputStream);
    }
    if (!output.isNull() || WaitsForServer(output))
        StartOutput(output, outputFormat);
    Running = true;
    Lost = false;
    ReopenDelayMs = FirstReopenMs;
    return 0;
}

CAudioStream* CSoundCard::NewStream(bool playback, const QAudioDeviceInfo& device,
                                    const QAudioFormat& format)
{
    const int bufferMs = playback ? OutputBufferMs : InputBufferMs;
    CAudioStream* stream;
    if (OnSoundServer(device))
        stream = new CPulseStream(playback, device.deviceName().toUtf8(), format, bufferMs, this);
    else
        stream = new CQtAudioStream(playback, device, format, bufferMs, this);
    connect(stream, &CAudioStream::StatusChanged, this, &CSoundCard::OnAudioState);
    return stream;
}

void CSoundCard::StartOutput(const QAudioDeviceInfo& device, const QAudioFormat& format)
{
    const bool pumped = OnSoundServer(device);
    OutputStream = new CSoundOutput(this, pumped ? ServerOutputStartSamples : OutputStartSamples,
                                    pumped ? ServerOutputTargetSamples : OutputTargetSamples);
    OutputStream->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    {
        std::lock_guard<std::mutex> lock(PumpLock);
        AudioOutput = NewStream(true, device, format);
    }
    OutputStream->SetHeld([stream = AudioOutput] { return stream->HeldSamples(); });
    OpenOutput();
}

// The bridge starts from the newest samples whenever the output opens; the
// stream stops first, so that no pull meets the bridge while it is reset.
void CSoundCard::OpenOutput()
{
    AudioOutput->Stop();
    OutputStream->Rebuffer();
    AudioOutput->Start(OutputStream);
}

// The silence goes in behind whatever the ring held, as the stream's own
// writes would.
void CSoundCard::SetCapturing(bool on)
{
    if (on == Capturing)
        return;
    Capturing = on;
    if (!AudioInput)
        return;
    if (on) {
        AudioInput->Exclusive([this] {
            for (int k = 0; k < FreshInputSamples; ++k)
                InFifo.Put(0);
        });
    }
    AudioInput->SetPaused(!on);
}

// A stream that fails while the card runs has lost its device or its
// server; both directions are looked at when the timer fires. The news that
// the sound is back waits until every open stream flows again.
void CSoundCard::OnAudioState()
{
    if (!Running)
        return;
    if (Failed(AudioInput) || Failed(AudioOutput)) {
        if (!Lost) {
            Lost = true;
            CDebugLine(lcAudio) << "sound lost";
            emit SoundLost(true);
        }
        if (!ReopenTimer.isActive()) {
            ReopenTimer.start(ReopenDelayMs);
            ReopenDelayMs = qMin(2 * ReopenDelayMs, LongestReopenMs);
        }
        return;
    }
    if (!Lost || !Up(AudioInput) || !Up(AudioOutput))
        return;
    Lost = false;
    ReopenDelayMs = FirstReopenMs;
    CDebugLine(lcAudio) << "sound back";
    emit SoundLost(false);
}

void CSoundCard::Reopen()
{
    if (!Running)
        return;
    if (Failed(AudioInput))
        AudioInput->Start(InputStream);
    if (Failed(AudioOutput))
        OpenOutput();
    OnAudioState();
}

// Each stream stops before its bridge closes, so that nothing captured or
// pulled meets a closed bridge.
void CSoundCard::Stop()
{
    ReopenTimer.stop();
    Running = false;
    if (InputStream && InputStream->isOpen()) {
        if (AudioInput)
            AudioInput->Stop();
        InputStream->close();
        CDebugLine(lcAudio) << "soundin stop";
    }
    if (OutputStream && OutputStream->isOpen()) {
        if (AudioOutput)
            AudioOutput->Stop();
        OutputStream->close();
        CDebugLine(lcAudio) << "soundout stop";
    }
}

void CSoundCard::PutInputSample(qint16 sample)
{
    InFifo.Put(sample);
}

qint16 CSoundCard::GetInputSample(bool* becameEmpty)
{
    return InFifo.Get(becameEmpty);
}

void CSoundCard::PutOutputSample(qint16 sample)
{
    OutFifo.Put(sample);
}

void CSoundCard::PlayOutput()
{
    std::lock_guard<std::mutex> lock(PumpLock);
    if (AudioOutput)
        AudioOutput->Pump();
}

qint16 CSoundCard::GetOutputSample(bool* becameEmpty)
{
    return OutFifo.Get(becameEmpty);
}

bool CSoundCard::InputEmpty() const
{
    return InFifo.IsEmpty();
}

bool CSoundCard::OutputEmpty() const
{
    return OutFifo.IsEmpty();
}

int CSoundCard::OutputFill() const
{
    return OutFifo.Fill();
}

int CSoundCard::InputFill() const
{
    return InFifo.Fill();
}

void CSoundCard::KeepNewestOutput(int count)
{
    OutFifo.KeepNewest(count);
}

void CSoundCard::SkipStaleInput()
{
    InFifo.KeepNewest(FreshInputSamples);
}

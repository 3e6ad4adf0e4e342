#include "audio/CSoundCard.h"

#include "audio/CPulseDirectory.h"
#include "audio/CSoundInput.h"
#include "audio/CSoundOutput.h"
#include "platform/CDebugLine.h"

#include <QAudioInput>
#include <QAudioOutput>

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
        if (device.realm() == AlsaRealm)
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

// An underrun is the normal pause of an output whose ring ran dry; the
// other errors leave the stream stopped for good.
template <class Audio> bool Failed(const Audio* audio)
{
    return audio && audio->error() != QAudio::NoError && audio->error() != QAudio::UnderrunError;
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

// Stopped before they go: Qt's PulseAudio output, deleted while active,
// runs a feed already queued by its stream after it has let the stream go,
// and libpulse aborts the program.
void CSoundCard::DeleteAudioObjects()
{
    if (AudioInput)
        AudioInput->stop();
    if (AudioOutput)
        AudioOutput->stop();
    delete AudioInput;
    AudioInput = nullptr;
    delete AudioOutput;
    AudioOutput = nullptr;
    delete InputStream;
    InputStream = nullptr;
    delete OutputStream;
    OutputStream = nullptr;
}

void CSoundCard::RefreshDevices()
{
    CPulseDirectory directory;
    directory.Read();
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
// empty list the direction stays unopened.
QAudioDeviceInfo CSoundCard::PickDevice(const QList<QAudioDeviceInfo>& devices, int index)
{
    if (index >= 0 && index < devices.size())
        return devices.at(index);
    return devices.isEmpty() ? QAudioDeviceInfo() : devices.first();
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
    InputFormat = inputFormat;
    OutputFormat = outputFormat;
    InputDevice = PickDevice(InputDevices, inputIndex);
    OutputDevice = PickDevice(OutputDevices, outputIndex);
    if (!InputDevice.isNull()) {
        InputStream = new CSoundInput(this);
        InputStream->open(QIODevice::WriteOnly | QIODevice::Unbuffered);
        OpenInput();
    }
    if (!OutputDevice.isNull()) {
        OutputStream = new CSoundOutput(this, OutputStartSamples, OutputTargetSamples);
        OutputStream->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        OpenOutput();
    }
    Running = true;
    Lost = false;
    ReopenDelayMs = FirstReopenMs;
    return 0;
}

void CSoundCard::OpenInput()
{
    AudioInput = new QAudioInput(InputDevice, InputFormat, this);
    AudioInput->setBufferSize(InputFormat.bytesForDuration(InputBufferMs * 1000));
    connect(AudioInput, &QAudioInput::stateChanged, this, &CSoundCard::OnAudioState);
    AudioInput->start(InputStream);
}

void CSoundCard::OpenOutput()
{
    AudioOutput = new QAudioOutput(OutputDevice, OutputFormat, this);
    AudioOutput->setBufferSize(OutputFormat.bytesForDuration(OutputBufferMs * 1000));
    // Qt's low-latency category: the output is fed every 10 ms, not 20.
    AudioOutput->setCategory(QStringLiteral("game"));
    connect(AudioOutput, &QAudioOutput::stateChanged, this, &CSoundCard::OnAudioState);
    OutputStream->Rebuffer();
    AudioOutput->start(OutputStream);
}

void CSoundCard::CloseInput()
{
    AudioInput->disconnect(this);
    AudioInput->stop();
    delete AudioInput;
    AudioInput = nullptr;
}

void CSoundCard::CloseOutput()
{
    AudioOutput->disconnect(this);
    AudioOutput->stop();
    delete AudioOutput;
    AudioOutput = nullptr;
}

// A stream that stops with an error while the card runs has lost its device
// or its server. Both directions are looked at when the timer fires.
void CSoundCard::OnAudioState()
{
    const bool failed = Failed(AudioInput) || Failed(AudioOutput);
    if (!Running || !failed || ReopenTimer.isActive())
        return;
    if (!Lost) {
        Lost = true;
        CDebugLine() << "sound lost";
        emit SoundLost(true);
    }
    ReopenTimer.start(ReopenDelayMs);
    ReopenDelayMs = qMin(2 * ReopenDelayMs, LongestReopenMs);
}

void CSoundCard::Reopen()
{
    if (!Running)
        return;
    if (Failed(AudioInput)) {
        CloseInput();
        OpenInput();
    }
    if (Failed(AudioOutput)) {
        CloseOutput();
        OpenOutput();
    }
    if (Failed(AudioInput) || Failed(AudioOutput)) {
        OnAudioState();
        return;
    }
    // A stream that failed while opening and then came up by itself left a
    // reopen pending: it would only tell the news twice.
    ReopenTimer.stop();
    ReopenDelayMs = FirstReopenMs;
    if (!Lost)
        return;
    Lost = false;
    CDebugLine() << "sound back";
    emit SoundLost(false);
}

// The input is stopped before its stream closes, so that no captured block
// meets a closed stream; the output stream closes before its audio object
// stops.
void CSoundCard::Stop()
{
    ReopenTimer.stop();
    Running = false;
    if (InputStream && InputStream->isOpen()) {
        if (AudioInput)
            AudioInput->stop();
        InputStream->close();
        CDebugLine() << "soundin stop";
    }
    if (OutputStream && OutputStream->isOpen()) {
        OutputStream->close();
        if (AudioOutput)
            AudioOutput->stop();
        CDebugLine() << "soundout stop";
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

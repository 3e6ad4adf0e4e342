#include "audio/CSoundCard.h"

#include "audio/CSoundInput.h"
#include "audio/CSoundOutput.h"
#include "platform/CDebugLine.h"

#include <QAudioInput>
#include <QAudioOutput>

CSoundCard::CSoundCard(QObject* parent) : QObject(parent) {}

// Deleting an audio object ends its activity; no audio object of an earlier
// Start may outlive the rings that its stream serves.
CSoundCard::~CSoundCard()
{
    delete AudioInput;
    delete AudioOutput;
    delete InputStream;
    delete OutputStream;
    DeleteAudioChildren();
}

void CSoundCard::DeleteAudioChildren()
{
    qDeleteAll(findChildren<QAudioInput*>(QString(), Qt::FindDirectChildrenOnly));
    qDeleteAll(findChildren<QAudioOutput*>(QString(), Qt::FindDirectChildrenOnly));
}

void CSoundCard::RefreshDevices()
{
    InputDevices = QAudioDeviceInfo::availableDevices(QAudio::AudioInput);
    OutputDevices = QAudioDeviceInfo::availableDevices(QAudio::AudioOutput);
}

// A stored index may name a device that is gone; the system's default device
// of that direction stands in, and without one the direction stays unopened.
QAudioDeviceInfo CSoundCard::PickDevice(const QList<QAudioDeviceInfo>& devices, int index,
                                        QAudio::Mode mode)
{
    if (index >= 0 && index < devices.size())
        return devices.at(index);
    return mode == QAudio::AudioInput ? QAudioDeviceInfo::defaultInputDevice()
                                      : QAudioDeviceInfo::defaultOutputDevice();
}

// Neither the state nor the error of the audio objects is looked at: a device
// that refuses the format leaves the card started with no samples flowing.
int CSoundCard::Start(int inputIndex, const QAudioFormat& inputFormat, int outputIndex,
                      const QAudioFormat& outputFormat)
{
    RefreshDevices();
    InputFormat = inputFormat;
    OutputFormat = outputFormat;
    InputDevice = PickDevice(InputDevices, inputIndex, QAudio::AudioInput);
    OutputDevice = PickDevice(OutputDevices, outputIndex, QAudio::AudioOutput);
    AudioInput = InputDevice.isNull() ? nullptr : new QAudioInput(InputDevice, InputFormat, this);
    AudioOutput =
        OutputDevice.isNull() ? nullptr : new QAudioOutput(OutputDevice, OutputFormat, this);
    InputStream = AudioInput ? new CSoundInput(this) : nullptr;
    OutputStream = AudioOutput ? new CSoundOutput(this) : nullptr;
    StartInput();
    StartOutput();
    return 0;
}

void CSoundCard::StartInput()
{
    if (!AudioInput)
        return;
    InputStream->open(QIODevice::WriteOnly);
    AudioInput->start(InputStream);
}

void CSoundCard::StartOutput()
{
    if (!AudioOutput)
        return;
    OutputStream->open(QIODevice::ReadOnly);
    AudioOutput->start(OutputStream);
}

// The input is stopped before its stream closes, so that no captured block
// meets a closed stream; the output stream closes before its audio object
// stops.
void CSoundCard::Stop()
{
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

void CSoundCard::SkipStaleInput()
{
    InFifo.KeepNewest(FreshInputSamples);
}

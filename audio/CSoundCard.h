#ifndef CSOUNDCARD_H
#define CSOUNDCARD_H

#include "audio/CSampleFifo.h"

#include <QAudioDeviceInfo>
#include <QAudioFormat>
#include <QList>
#include <QObject>

class QAudioInput;
class QAudioOutput;
class CSoundInput;
class CSoundOutput;

// The PC side of the audio path: enumerates the sound devices, runs one
// input and one output, and holds the two sample rings between them and the
// device interface.
class CSoundCard : public QObject
{
    Q_OBJECT

public:
    // What a transmission starts with: 60 ms, enough to ride out the blocks
    // of about 50 ms in which the sound input delivers, so that the first
    // packets of 20 ms each find their samples.
    static constexpr int FreshInputSamples = 480;

    explicit CSoundCard(QObject* parent);
    ~CSoundCard() override;

    void RefreshDevices();
    int Start(int inputIndex, const QAudioFormat& inputFormat, int outputIndex,
              const QAudioFormat& outputFormat);
    void Stop();

    void PutInputSample(qint16 sample);
    qint16 GetInputSample(bool* becameEmpty);
    void PutOutputSample(qint16 sample);
    qint16 GetOutputSample(bool* becameEmpty);
    // For the output ring's reader, the sound output.
    bool InputEmpty() const;
    bool OutputEmpty() const;
    // Moves the input read index to just behind the capture, so that a
    // transmission starts with fresh audio.
    void SkipStaleInput();

    QList<QAudioDeviceInfo> InputDevices;
    QList<QAudioDeviceInfo> OutputDevices;

private:
    static QAudioDeviceInfo PickDevice(const QList<QAudioDeviceInfo>& devices, int index,
                                       QAudio::Mode mode);
    void StartInput();
    void StartOutput();
    void DeleteAudioChildren();

    QAudioDeviceInfo InputDevice;
    QAudioDeviceInfo OutputDevice;
    QAudioFormat InputFormat;
    QAudioFormat OutputFormat;
    QAudioOutput* AudioOutput = nullptr;
    QAudioInput* AudioInput = nullptr;
    CSoundOutput* OutputStream = nullptr;
    CSoundInput* InputStream = nullptr;
    CSampleFifo InFifo;
    CSampleFifo OutFifo;
};

#endif

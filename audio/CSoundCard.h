#ifndef CSOUNDCARD_H
#define CSOUNDCARD_H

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
    // Moves the input read index to just behind the capture, so that a
    // transmission starts with fresh audio.
    void SkipStaleInput();

    QList<QAudioDeviceInfo> InputDevices;
    QList<QAudioDeviceInfo> OutputDevices;
};

#endif

#include "remote/CRemoteHandler.h"

#include "platform/CDebugLine.h"

#include <QFile>
#include <QSaveFile>

// Not cleared: its pages are touched only once Remote mode records or loads.
CRemoteHandler::CRemoteHandler() : RecBuffer(new qint16[BufferSamples]) {}

int CRemoteHandler::ProcessAudio(qint16* samples, quint8 state)
{
    if (state == Off) {
        ResetAll();
        return 0;
    }
    if (RemoteMode.load(std::memory_order_relaxed) == RemoteOn)
        return ProcessRemote(samples, state);
    switch (state) {
    case Idle:
        ClearFlags();
        return 0;
    case Transmitting:
        return 0;
    default:
        return 1;
    }
}

int CRemoteHandler::ProcessRemote(qint16* samples, quint8 state)
{
    switch (state) {
    case Idle:
        if (Recording)
            EndReception();
        return Playing ? PlaybackStep(samples, state) : 0;
    case Receiving:
        Record(samples);
        return 0;
    case Transmitting:
        return Playing ? PlaybackStep(samples, state) : 1;
    default:
        return 1;
    }
}

void CRemoteHandler::ResetAll()
{
    Position = 0;
    Length = 0;
    StarPending = 0;
    ClearFlags();
}

void CRemoteHandler::ClearFlags()
{
    Recording = false;
    Playing = false;
    SaveRecording = false;
    PlayMessage = false;
    PromptThenSave = false;
}

// A new reception starts at 0, so that nothing left in the buffer by an
// earlier playback is sent ahead of it.
void CRemoteHandler::Record(const qint16* samples)
{
    if (!Recording)
        Position = 0;
    Recording = true;
    for (int k = 0; k < PacketSamples; ++k) {
        if (Position < MaxSamples)
            RecBuffer[Position++] = samples[k];
    }
}

// The recording is saved before any file is loaded over it, and a prompt
// replaces a message loaded before it.
void CRemoteHandler::EndReception()
{
    Recording = false;
    Playing = true;
    Length = Position;
    Position = 0;
    if (SaveRecording)
        SaveToFile(MessageFile);
    if (PlayMessage && !LoadFromFile(MessageFile)) {
        PromptFile = MessageDir + QLatin1String("p2.bin");
        LoadFromFile(PromptFile);
    }
    if (PromptThenSave)
        LoadFromFile(PromptFile);
}

// At least one sample goes out per step. Position never passes MaxSamples,
// and after the first copy Position + k stays below an end that does not
// either, so every copy stays inside the buffer.
int CRemoteHandler::PlaybackStep(qint16* samples, quint8 state)
{
    const int end = qMin(Length, MaxSamples);
    for (int k = 0; k < PacketSamples; ++k) {
        samples[k] = RecBuffer[Position + k];
        if (Position + k + 1 >= end) {
            EndPlayback(state);
            return 2;
        }
    }
    Position += PacketSamples;
    return 2;
}

// A prompt counts as heard only if the device really transmitted it; then
// the caller's next transmission is the message to keep.
void CRemoteHandler::EndPlayback(quint8 state)
{
    Recording = false;
    Playing = false;
    Position = 0;
    if (state != Transmitting) {
        Length = 0;
        return;
    }
    if (PromptThenSave) {
        SaveRecording = true;
        PromptThenSave = false;
    }
}

// The new message is written beside the old one and renamed over it only
// when complete, so a crash or a failed or short write leaves the old
// message whole. A recording too short to keep still replaces it: that is
// how a message is erased.
void CRemoteHandler::SaveToFile(QString name)
{
    SaveRecording = false;
    QSaveFile file(name);
    // Unbuffered, so that a short write shows in its result, not at commit.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return;
    if (Length >= MinSavedSamples && Length <= MaxSavedSamples) {
        const qint64 bytes = 2 * qint64(Length);
        if (file.write(reinterpret_cast<const char*>(RecBuffer.get()), bytes) != bytes)
            return;
    }
    file.commit();
}

bool CRemoteHandler::LoadFromFile(QString name)
{
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    if (size < MinFileBytes || size > MaxFileBytes)
        return false;
    if (file.read(reinterpret_cast<char*>(RecBuffer.get()), size) < size)
        return false;
    Playing = true;
    Recording = false;
    Length = qint32(size / 2);
    Position = 0;
    PlayMessage = false;
    return true;
}

void CRemoteHandler::ProcessDtmf(char ch)
{
    if (ch == 0)
        return;
    CDebugLine() << "DTMF = " << ch;
    const bool digit = ch >= '0' && ch <= '9';
    if (StarPending == 0) {
        if (digit) {
            MessageFile = DigitFile(ch);
            PlayMessage = true;
        } else if (ch == '*') {
            StarPending = 1;
        }
    } else {
        if (digit) {
            MessageFile = DigitFile(ch);
            PromptThenSave = true;
            PromptFile = MessageDir + QLatin1String("p1.bin");
        }
        StarPending = 0;
    }
    SaveRecording = false;
}

QString CRemoteHandler::DigitFile(char digit) const
{
    return MessageDir + QLatin1Char(digit) + QLatin1String(".bin");
}

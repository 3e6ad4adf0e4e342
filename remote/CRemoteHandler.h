#ifndef CREMOTEHANDLER_H
#define CREMOTEHANDLER_H

#include "device/KorvelProtocol.h"

#include <QString>
#include <atomic>
#include <memory>

// Remote operation: records each reception and sends it back when it ends,
// and plays or records the voice message files that DTMF digits select.
// Runs on the dispatch thread; only RemoteMode is written from elsewhere.
class CRemoteHandler : private KorvelProtocol
{
public:
    static constexpr int MaxSamples = 2000000;
    static constexpr int PacketSamples = KorvelProtocol::PacketSamples;
    // Room for one packet past a full recording, so a playback step may
    // always copy a sample at Position.
    static constexpr int BufferSamples = MaxSamples + PacketSamples;
    // A file plays if it lasts half a second, up to the largest recording
    // the buffer holds, so every message the program saves loads back.
    static constexpr qint64 MinFileBytes = 8000;
    static constexpr qint64 MaxFileBytes = 2 * qint64(MaxSamples);
    // A recording under one second is not kept: its message file is emptied.
    // The upper figure never bites: a recording holds at most MaxSamples.
    static constexpr int MinSavedSamples = 8000;
    static constexpr int MaxSavedSamples = 3999999;
    // The Remote check box's ticked state.
    static constexpr quint8 RemoteOn = 2;

    CRemoteHandler();

    // What the caller does with the packet: 0 play silence, 1 play the
    // received samples, 2 send the packet (with the samples written into it).
    int ProcessAudio(qint16* samples, quint8 state);
    void ProcessDtmf(char ch);
    void SaveToFile(QString name);
    bool LoadFromFile(QString name);

    bool Recording = false;
    bool Playing = false;
    bool SaveRecording = false;
    bool PlayMessage = false;
    bool PromptThenSave = false;
    qint32 StarPending = 0;
    // Position and Length never exceed MaxSamples; BufferSamples long.
    std::unique_ptr<qint16[]> RecBuffer;
    qint32 Position = 0;
    qint32 Length = 0;
    std::atomic<quint8> RemoteMode{0};
    // The folder of the voice message files, with a trailing '/'.
    QString MessageDir;
    QString MessageFile;
    QString PromptFile;

private:
    int ProcessRemote(qint16* samples, quint8 state);
    void ResetAll();
    void ClearFlags();
    void Record(const qint16* samples);
    void EndReception();
    int PlaybackStep(qint16* samples, quint8 state);
    void EndPlayback(quint8 state);
    QString DigitFile(char digit) const;
};

#endif

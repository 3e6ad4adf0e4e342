#ifndef CREMOTEHANDLER_H
#define CREMOTEHANDLER_H

#include "device/KorvelProtocol.h"
#include "remote/CVoiceFile.h"
#include "remote/CVoiceFileWorker.h"

#include <QString>
#include <atomic>
#include <memory>

// Remote operation: records each reception and sends it back when it ends,
// and plays or records the voice message files that DTMF digits select.
// Runs on the dispatch thread; only RemoteMode is written from elsewhere.
// The files are read and written by FileWorker: a recording is handed over
// to be saved, and a playback from a file starts at the first packet after
// the load has finished (the link goes on meanwhile).
class CRemoteHandler : private KorvelProtocol
{
public:
    static constexpr int MaxSamples = 2000000;
    static constexpr int PacketSamples = KorvelProtocol::PacketSamples;
    // Room for one packet past a full recording, so a playback step may
    // always copy a sample at Position.
    static constexpr int BufferSamples = MaxSamples + PacketSamples;
    static constexpr qint64 MinFileBytes = CVoiceFile::MinBytes;
    static constexpr qint64 MaxFileBytes = CVoiceFile::MaxBytes;
    static_assert(MaxFileBytes == 2 * qint64(MaxSamples), "every saved message loads back");
    // A recording under one second is not kept: its message file is emptied.
    // The upper figure never bites: a recording holds at most MaxSamples.
    static constexpr int MinSavedSamples = 8000;
    static constexpr int MaxSavedSamples = 3999999;
    // The Remote check box's ticked state.
    static constexpr quint8 RemoteOn = 2;

    CRemoteHandler();
    // The worker finishes what it was given (a save is not lost) before the
    // buffers it may be loading into go.
    ~CRemoteHandler();

    // What the caller does with the packet: 0 play silence, 1 play the
    // received samples, 2 send the packet (with the samples written into it).
    int ProcessAudio(qint16* samples, quint8 state);
    void ProcessDtmf(char ch);
    // Hands the recording over to be written to `name`.
    void SaveToFile(QString name);
    // Asks for the files that replace the recording at the end of a
    // reception (a message, its fallback, a prompt); false when an earlier
    // load is still running, and then the recording plays.
    bool LoadFromFile(QString message, QString prompt);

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
    // A load has been asked for and its result not yet taken: nothing plays.
    bool Loading = false;
    CVoiceFileWorker FileWorker;

private:
    int ProcessRemote(qint16* samples, quint8 state);
    void ResetAll();
    void ClearFlags();
    void Record(const qint16* samples);
    void EndReception();
    void FinishLoad();
    int PlaybackStep(qint16* samples, quint8 state);
    void EndPlayback(quint8 state);
    QString DigitFile(char digit) const;

    // Where the worker loads files; swapped with RecBuffer when a load
    // succeeds. Belongs to the worker while LoadTicket is unfinished.
    std::unique_ptr<qint16[]> LoadBuffer;
    quint32 LoadTicket = 0;
};

#endif

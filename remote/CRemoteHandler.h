#ifndef CREMOTEHANDLER_H
#define CREMOTEHANDLER_H

#include "protocol/KorvelProtocol.h"
#include "remote/CVoiceFile.h"
#include "remote/CVoiceFileWorker.h"
#include "remote/PacketAction.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

// The operator's limits and identification for Remote operation, in the
// units of the packet clock (one packet = 160 samples = 20 ms).
struct RemoteSettings
{
    // Recordings are cut here; at most CRemoteHandler::MaxSamples.
    int ParrotMaxSamples = 2000000;
    // Idle packets after a reception before the answer starts.
    int RepeatDelayPackets = 0;
    // Packets from one identification (or from Remote starting) to the next.
    qint64 IdentIntervalPackets = 10 * 60 * 50;
    // The callsign in Morse; empty: no identification.
    std::vector<qint16> Ident;
    // Digits that must follow '*' before a message digit; empty: none.
    QString Pin;
    // The PIN set could not be used: recording stays locked.
    bool PinRefused = false;
};

// What Remote is doing with the channel. Recording: a reception is being
// recorded. Loading: files to answer with are being read; nothing plays.
// Waiting: the answer is set up and the repeat delay runs. Playing: the
// answer (the recording, or the message or prompt loaded) goes out.
// Identifying: the callsign goes out in Morse.
enum class RemotePhase
{
    Idle,
    Recording,
    Loading,
    Waiting,
    Playing,
    Identifying
};

// A copy of Remote's state, for those who watch it.
struct RemoteState
{
    RemotePhase Phase = RemotePhase::Idle;
    // A playback is set up: waiting, playing or identifying, or one of
    // these that a reception interrupted and a transmit packet would go on
    // with.
    bool PlaybackSetUp = false;
    // What the end of the reception does: save it to MessageFile, and
    // answer with MessageFile, or with PromptFile (which comes last and
    // wins) and then save the next reception if the prompt went out.
    bool SaveRecording = false;
    bool PlayMessage = false;
    bool PromptThenSave = false;
    QString MessageFile;
    QString PromptFile;
    // '*' and the characters keyed after it, while a command is being keyed.
    qint32 StarPending = 0;
    // In the recording or playback buffer; never above MaxSamples.
    qint32 Position = 0;
    qint32 Length = 0;
    // Wrong PINs have locked recording.
    bool PinLocked = false;
};

// Remote operation: records each reception and sends it back when it ends,
// plays or records the voice message files that DTMF digits select, and
// identifies the station in Morse. Runs on the dispatch thread; SetRemote
// and Configure come from the GUI thread. The phase changes in Enter only.
// The files are read and written by the worker: a recording is handed over
// to be saved, and a playback from a file starts at the first packet after
// the load has finished (the link goes on meanwhile).
//
// Time is the device's packet clock: packets come every 20 ms while the
// device runs, they are what the station transmits by, and they make every
// delay an exact packet count. A stopped device stops the clock too, and
// with it anything the clock would have started.
class CRemoteHandler : private KorvelProtocol
{
public:
    static constexpr int MaxSamples = 2000000;
    using KorvelProtocol::PacketSamples;
    // Room for one packet past a full recording, so a playback step may
    // always copy a sample at Position.
    static constexpr int BufferSamples = MaxSamples + PacketSamples;
    static constexpr qint64 MinFileBytes = CVoiceFile::MinBytes;
    static constexpr qint64 MaxFileBytes = CVoiceFile::MaxBytes;
    static_assert(MaxFileBytes == 2 * qint64(MaxSamples), "every saved message loads back");
    // A recording under one second is not kept: its message file is emptied.
    static constexpr int MinSavedSamples = SampleRate;
    using KorvelProtocol::PacketsPerSecond;
    // Idle channel an identification waits for, so that it does not key up
    // in the pause between two overs.
    static constexpr int IdentQuietPackets = PacketsPerSecond;
    // Wrong PINs in a row that lock recording, and for how long.
    static constexpr int MaxWrongPins = 3;
    static constexpr int PinLockMinutes = 10;
    static constexpr int PinLockPackets = PinLockMinutes * 60 * PacketsPerSecond;

    CRemoteHandler();
    // The worker finishes what it was given (a save is not lost) before the
    // buffers it may be loading into go.
    ~CRemoteHandler();

    PacketAction ProcessAudio(qint16* samples, quint8 state);
    void ProcessDtmf(char ch);
    // Any thread: Remote serves the channel from the next packet.
    void SetRemote(bool on) { RemoteOn.store(on, std::memory_order_relaxed); }
    bool IsRemote() const { return RemoteOn.load(std::memory_order_relaxed); }
    // The folder of the voice message files, with a trailing '/': where they
    // are saved, and looked for first; where a file missing from it is read
    // from, and the prompts installed with the program, played when neither
    // folder has its own; each with a trailing '/', empty for none. Set while
    // the dispatch thread does not run.
    void SetMessageFolders(const QString& folder, const QString& otherFolder,
                           const QString& sharedPromptFolder = QString());
    // Hands the recording over to be written to `name`.
    void SaveToFile(QString name);
    // Any thread. The dispatch thread takes them at its next packet or DTMF
    // character; the settings they replace are freed by the next call.
    void Configure(RemoteSettings settings);
    // Ends a playback that has run into the transmit time-out, as the end of
    // its samples in state 3 would.
    void EndTransmission();
    // The audio bridge or the link sent a packet: the station then
    // identifies as Remote does, once the interval has passed and the
    // channel has been idle.
    void OthersTransmitted();
    // Dispatch thread: Remote has a reception, an answer or an
    // identification under way, or its repeat delay runs.
    bool IsBusy() const;
    // The prompt files that are not there.
    QStringList MissingPrompts() const;
    // Why each prompt file that is there cannot be played (its header or
    // size, judged without converting it).
    QStringList UnusablePrompts() const;
    // Thread: the one that feeds the handler (the dispatch thread), or any
    // while none does.
    RemoteState State() const;
    // Its signals may be connected from any thread.
    const CVoiceFileWorker& Worker() const { return FileWorker; }
    // Blocks until the file work posted so far is done.
    void WaitFilesIdle() { FileWorker.WaitIdle(); }

private:
    void Enter(RemotePhase next);
    bool PlaybackSetUp() const;
    bool Identifying() const;
    void TakeSettings();
    void FollowRemote();
    PacketAction ProcessRemote(qint16* samples, quint8 state);
    PacketAction ProcessLocal(qint16* samples, quint8 state);
    PacketAction IdleStep(qint16* samples);
    bool IdentDue(bool transmitted) const;
    PacketAction StartIdent(qint16* samples);
    void KeyCommand(char ch);
    void JudgeCommand(char last);
    void ArmRecording(char digit);
    void WrongPin();
    void CountDownPinLock();
    void EndOver();
    void ResetAll();
    void ClearFlags();
    void Record(const qint16* samples);
    void EndReception();
    // False when an earlier load is still running: then the recording plays.
    bool LoadFromFile(QString message, QString prompt);
    RemotePhase AnswerPhase() const;
    void FinishLoad();
    PacketAction PlaybackStep(qint16* samples, quint8 state);
    void EndPlayback(quint8 state);
    QString DigitFile(char digit) const;
    QString PromptPath(const char* name) const;
    // What is answered, and how long it plays.
    void LogAnswer(const char* what) const;

    std::atomic<bool> RemoteOn{false};
    // Set by SetMessageFolders while the dispatch thread does not run; read
    // by it, and by the GUI thread for the prompt checks.
    QString MessageDir;
    QString OtherMessageDir;
    QString SharedPromptDir;
    CVoiceFileWorker FileWorker;
    // Dispatch thread only, from here to the settings.
    RemotePhase Phase = RemotePhase::Idle;
    // While Recording: the phase the reception interrupted, Idle for none.
    RemotePhase Interrupted = RemotePhase::Idle;
    bool SaveRecording = false;
    bool PlayMessage = false;
    bool PromptThenSave = false;
    QString MessageFile;
    QString PromptFile;
    qint32 StarPending = 0;
    // Position and Length never exceed MaxSamples; BufferSamples long.
    std::unique_ptr<qint16[]> RecBuffer;
    qint32 Position = 0;
    qint32 Length = 0;
    // Where the worker loads files; swapped with RecBuffer when a load
    // succeeds. Belongs to the worker while LoadTicket is unfinished.
    std::unique_ptr<qint16[]> LoadBuffer;
    quint32 LoadTicket = 0;
    // Handed over from Configure: Pending under SettingsLock, SettingsChanged
    // tells the dispatch thread to swap it with Active without taking the lock
    // on every packet.
    std::mutex SettingsLock;
    RemoteSettings Pending;
    std::atomic<bool> SettingsChanged{false};
    // Dispatch thread only, from here on.
    RemoteSettings Active;
    bool WasRemote = false;
    qint64 Clock = 0;
    qint64 LastIdentAt = 0;
    bool TransmittedSinceIdent = false;
    // Outside Remote.
    bool OthersSentSinceIdent = false;
    int QuietPackets = 0;
    // Idle packets still to pass before the answer; counts on while a file
    // loads.
    int DelayLeft = 0;
    // A '*' command was keyed in this over: the rest of the over is not
    // heard as DTMF commands.
    bool CommandKeyed = false;
    // Every PIN character keyed so far in the command was right.
    bool PinMatches = true;
    int WrongPins = 0;
    // Packets until recording unlocks; 0: not locked.
    int PinLockLeft = 0;
};

#endif

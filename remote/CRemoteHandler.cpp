#include "remote/CRemoteHandler.h"

#include "platform/CDebugLine.h"
#include "remote/RemoteLogging.h"

#include <algorithm>

// Not cleared: their pages are touched only once Remote mode records or loads.
CRemoteHandler::CRemoteHandler()
    : RecBuffer(new qint16[BufferSamples]), LoadBuffer(new qint16[BufferSamples])
{
}

CRemoteHandler::~CRemoteHandler()
{
    FileWorker.WaitIdle();
}

namespace {
const char* PhaseName(RemotePhase phase)
{
    switch (phase) {
    case RemotePhase::Recording:
        return "recording";
    case RemotePhase::Loading:
        return "loading";
    case RemotePhase::Waiting:
        return "waiting";
    case RemotePhase::Playing:
        return "playing";
    case RemotePhase::Identifying:
        return "identifying";
    default:
        return "idle";
    }
}
} // namespace

// Every phase change, and nothing else, goes through here. A reception
// remembers the playback it interrupted; any other change forgets it.
void CRemoteHandler::Enter(RemotePhase next)
{
    if (next == Phase)
        return;
    Interrupted = next == RemotePhase::Recording && PlaybackSetUp() ? Phase : RemotePhase::Idle;
    CDebugLine(lcRemote) << "phase" << PhaseName(Phase) << "->" << PhaseName(next);
    Phase = next;
}

bool CRemoteHandler::PlaybackSetUp() const
{
    const RemotePhase phase = Phase == RemotePhase::Recording ? Interrupted : Phase;
    return phase == RemotePhase::Waiting || phase == RemotePhase::Playing ||
           phase == RemotePhase::Identifying;
}

bool CRemoteHandler::Identifying() const
{
    return Phase == RemotePhase::Identifying ||
           (Phase == RemotePhase::Recording && Interrupted == RemotePhase::Identifying);
}

RemoteState CRemoteHandler::State() const
{
    RemoteState state;
    state.Phase = Phase;
    state.PlaybackSetUp = PlaybackSetUp();
    state.SaveRecording = SaveRecording;
    state.PlayMessage = PlayMessage;
    state.PromptThenSave = PromptThenSave;
    state.MessageFile = MessageFile;
    state.PromptFile = PromptFile;
    state.StarPending = StarPending;
    state.Position = Position;
    state.Length = Length;
    state.PinLocked = PinLockLeft > 0;
    return state;
}

void CRemoteHandler::SetMessageFolders(const QString& folder, const QString& otherFolder,
                                       const QString& sharedPromptFolder)
{
    MessageDir = folder;
    OtherMessageDir = otherFolder;
    SharedPromptDir = sharedPromptFolder;
}

PacketAction CRemoteHandler::ProcessAudio(qint16* samples, quint8 state)
{
    TakeSettings();
    CountDownPinLock();
    FollowRemote();
    if (state == Off) {
        ResetAll();
        return PacketAction::Silence;
    }
    if (IsRemote())
        return ProcessRemote(samples, state);
    return ProcessLocal(samples, state);
}

// Outside Remote only an identification, after the transmissions of the
// bridge or the link, is ever sent from here.
PacketAction CRemoteHandler::ProcessLocal(qint16* samples, quint8 state)
{
    ++Clock;
    if (Phase == RemotePhase::Identifying)
        return PlaybackStep(samples, state);
    switch (state) {
    case Idle:
        ClearFlags();
        ++QuietPackets;
        return IdentDue(OthersSentSinceIdent) ? StartIdent(samples) : PacketAction::Silence;
    case Transmitting:
        QuietPackets = 0;
        return PacketAction::Silence;
    default:
        QuietPackets = 0;
        return PacketAction::Play;
    }
}

void CRemoteHandler::Configure(RemoteSettings settings)
{
    settings.ParrotMaxSamples = qBound(PacketSamples, settings.ParrotMaxSamples, MaxSamples);
    settings.RepeatDelayPackets = qMax(0, settings.RepeatDelayPackets);
    settings.IdentIntervalPackets = qMax(qint64(1), settings.IdentIntervalPackets);
    if (settings.Ident.size() > size_t(MaxSamples))
        settings.Ident.resize(size_t(MaxSamples));
    std::lock_guard<std::mutex> lock(SettingsLock);
    Pending = std::move(settings);
    SettingsChanged.store(true, std::memory_order_release);
}

// Swapping leaves the old settings in Pending, for the GUI thread to free:
// nothing is allocated or freed here.
void CRemoteHandler::TakeSettings()
{
    if (!SettingsChanged.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> lock(SettingsLock);
    std::swap(Active, Pending);
    SettingsChanged.store(false, std::memory_order_relaxed);
}

// The identification interval runs from the moment Remote starts.
void CRemoteHandler::FollowRemote()
{
    const bool on = IsRemote();
    if (on && !WasRemote) {
        Clock = 0;
        LastIdentAt = 0;
        TransmittedSinceIdent = false;
        QuietPackets = 0;
    }
    WasRemote = on;
}

PacketAction CRemoteHandler::ProcessRemote(qint16* samples, quint8 state)
{
    ++Clock;
    if (Phase == RemotePhase::Loading && state != Receiving)
        FinishLoad();
    switch (state) {
    case Idle:
        return IdleStep(samples);
    case Receiving:
        QuietPackets = 0;
        Record(samples);
        return PacketAction::Silence;
    case Transmitting:
        QuietPackets = 0;
        return PlaybackSetUp() ? PlaybackStep(samples, state) : PacketAction::Play;
    default:
        return PacketAction::Play;
    }
}

// A finished reception is answered once the repeat delay has passed on an
// idle channel; with nothing to answer, an identification may be due.
PacketAction CRemoteHandler::IdleStep(qint16* samples)
{
    if (Phase == RemotePhase::Recording)
        EndReception();
    if (DelayLeft > 0) {
        --DelayLeft;
        QuietPackets = 0;
        return PacketAction::Silence;
    }
    if (PlaybackSetUp()) {
        QuietPackets = 0;
        return PlaybackStep(samples, Idle);
    }
    ++QuietPackets;
    return IdentDue(TransmittedSinceIdent) ? StartIdent(samples) : PacketAction::Silence;
}

void CRemoteHandler::OthersTransmitted()
{
    if (IsRemote())
        TransmittedSinceIdent = true;
    else
        OthersSentSinceIdent = true;
}

bool CRemoteHandler::IsBusy() const
{
    return Phase != RemotePhase::Idle || DelayLeft > 0 || PlaybackSetUp();
}

bool CRemoteHandler::IdentDue(bool transmitted) const
{
    return !Active.Ident.empty() && Phase != RemotePhase::Loading && transmitted &&
           Clock - LastIdentAt >= Active.IdentIntervalPackets && QuietPackets >= IdentQuietPackets;
}

// The identification goes out as a playback of its own, through the buffer
// that the parrot plays from: no recording is waiting to be played now.
PacketAction CRemoteHandler::StartIdent(qint16* samples)
{
    std::copy(Active.Ident.begin(), Active.Ident.end(), RecBuffer.get());
    Length = int(Active.Ident.size());
    Position = 0;
    Enter(RemotePhase::Identifying);
    LastIdentAt = Clock;
    TransmittedSinceIdent = false;
    OthersSentSinceIdent = false;
    QuietPackets = 0;
    qCInfo(lcRemote) << "identification sent";
    return PlaybackStep(samples, Idle);
}

void CRemoteHandler::EndTransmission()
{
    if (PlaybackSetUp())
        EndPlayback(Transmitting);
}

namespace {
const char* const Prompts[] = {"p1.bin", "p2.bin"};
} // namespace

QStringList CRemoteHandler::MissingPrompts() const
{
    QStringList missing;
    for (const char* name : Prompts) {
        if (!CVoiceFile::IsPresent(PromptPath(name)))
            missing << QLatin1String(name);
    }
    return missing;
}

QStringList CRemoteHandler::UnusablePrompts() const
{
    QStringList unusable;
    for (const char* name : Prompts) {
        const QString path = PromptPath(name);
        QString why;
        if (CVoiceFile::IsPresent(path) && !CVoiceFile::Check(path, &why))
            unusable << why;
    }
    return unusable;
}

QString CRemoteHandler::PromptPath(const char* name) const
{
    return CVoiceFile::Locate(CVoiceFile::Locate(MessageDir + QLatin1String(name), OtherMessageDir),
                              SharedPromptDir);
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
    Enter(RemotePhase::Idle);
    DelayLeft = 0;
    SaveRecording = false;
    PlayMessage = false;
    PromptThenSave = false;
    CommandKeyed = false;
}

// A new reception starts at 0, so that nothing left in the buffer by an
// earlier playback is sent ahead of it, and gives up a load under way (the
// files are asked for again when it ends). Past the longest recording
// allowed the rest of the reception is dropped.
void CRemoteHandler::Record(const qint16* samples)
{
    if (Phase != RemotePhase::Recording) {
        Position = 0;
        Enter(RemotePhase::Recording);
    }
    for (int k = 0; k < PacketSamples; ++k) {
        if (Position < Active.ParrotMaxSamples)
            RecBuffer[Position++] = samples[k];
    }
}

// The recording is saved before any file is loaded over it, and a prompt
// replaces a message loaded before it.
void CRemoteHandler::EndReception()
{
    EndOver();
    DelayLeft = Active.RepeatDelayPackets;
    Length = Position;
    Position = 0;
    if (SaveRecording)
        SaveToFile(MessageFile);
    const bool loading =
        (PlayMessage || PromptThenSave) && LoadFromFile(PlayMessage ? MessageFile : QString(),
                                                        PromptThenSave ? PromptFile : QString());
    Enter(loading ? RemotePhase::Loading : AnswerPhase());
    if (!loading)
        LogAnswer("parrot answer");
}

// The answer waits out what is left of the repeat delay.
RemotePhase CRemoteHandler::AnswerPhase() const
{
    return DelayLeft > 0 ? RemotePhase::Waiting : RemotePhase::Playing;
}

void CRemoteHandler::LogAnswer(const char* what) const
{
    qCInfo(lcRemote).noquote() << what
                               << QString::number(double(Length) / SampleRate, 'f', 1) + 's';
}

// A load that was given up (the device went off, a new reception began)
// still holds LoadBuffer until it finishes; meanwhile the recording plays
// and the files are asked for again at the end of the next reception.
bool CRemoteHandler::LoadFromFile(QString message, QString prompt)
{
    if (LoadTicket != 0 && !FileWorker.LoadFinished(LoadTicket))
        return false;
    CVoiceFileWorker::LoadRequest request;
    request.Ticket = ++LoadTicket;
    request.Buffer = LoadBuffer.get();
    request.Message = message;
    request.Fallback = MessageDir + QLatin1String("p2.bin");
    request.Prompt = prompt;
    request.OtherFolder = OtherMessageDir;
    request.SharedFolder = SharedPromptDir;
    FileWorker.PostLoad(std::move(request));
    return true;
}

// If nothing loaded, the recording (untouched, in RecBuffer) plays.
void CRemoteHandler::FinishLoad()
{
    CVoiceFileWorker::LoadResult result;
    if (!FileWorker.TakeLoad(LoadTicket, &result))
        return;
    Enter(AnswerPhase());
    Position = 0;
    if (result.MessageFailed)
        PromptFile = MessageDir + QLatin1String("p2.bin");
    if (result.Samples < 0) {
        LogAnswer("parrot answer");
        return;
    }
    RecBuffer.swap(LoadBuffer);
    Length = result.Samples;
    PlayMessage = false;
    LogAnswer("voice file played");
}

// At least one sample goes out per step. Position never passes MaxSamples,
// and after the first copy Position + k stays below an end that does not
// either, so every copy stays inside the buffer.
PacketAction CRemoteHandler::PlaybackStep(qint16* samples, quint8 state)
{
    if (!Identifying())
        TransmittedSinceIdent = true;
    if (Phase == RemotePhase::Waiting)
        Enter(RemotePhase::Playing);
    const int end = qMin(Length, MaxSamples);
    for (int k = 0; k < PacketSamples; ++k) {
        samples[k] = RecBuffer[Position + k];
        if (Position + k + 1 >= end) {
            EndPlayback(state);
            return PacketAction::Send;
        }
    }
    Position += PacketSamples;
    return PacketAction::Send;
}

// A prompt counts as heard only if the device really transmitted it; then
// the caller's next transmission is the message to keep. An identification
// is no prompt.
void CRemoteHandler::EndPlayback(quint8 state)
{
    const bool identified = Identifying();
    Enter(RemotePhase::Idle);
    Position = 0;
    if (identified)
        return;
    if (state != Transmitting) {
        Length = 0;
        return;
    }
    if (PromptThenSave) {
        SaveRecording = true;
        PromptThenSave = false;
    }
}

// A recording too short to keep still replaces the message: that is how a
// message is erased.
void CRemoteHandler::SaveToFile(QString name)
{
    SaveRecording = false;
    const bool keep = Length >= MinSavedSamples;
    FileWorker.PostSave(name, RecBuffer.get(), keep ? Length : 0);
}

// One '*' command an over: what follows it in the same over is not heard as
// a command or a message digit, so nothing tells where a command ended.
void CRemoteHandler::ProcessDtmf(char ch)
{
    if (ch == 0)
        return;
    TakeSettings();
    CDebugLine(lcRemote) << "DTMF = " << ch;
    SaveRecording = false;
    if (StarPending > 0) {
        KeyCommand(ch);
    } else if (CommandKeyed) {
        return;
    } else if (ch >= '0' && ch <= '9') {
        MessageFile = DigitFile(ch);
        PlayMessage = true;
    } else if (ch == '*') {
        StarPending = 1;
        PinMatches = true;
        CommandKeyed = true;
    }
}

// A command is '*', as many characters as the PIN has, then the message
// digit. Nothing is judged before its last character: a wrong PIN character
// gets the same answer wherever it is.
void CRemoteHandler::KeyCommand(char ch)
{
    const int at = StarPending - 1;
    if (at < Active.Pin.size()) {
        PinMatches = PinMatches && ch == Active.Pin.at(at).toLatin1();
        ++StarPending;
        return;
    }
    StarPending = 0;
    JudgeCommand(ch);
}

// Every attempt that does not record, locked or wrong, is answered alike:
// the over is parroted as if no command had been keyed.
void CRemoteHandler::JudgeCommand(char last)
{
    const bool digit = last >= '0' && last <= '9';
    if (Active.Pin.isEmpty() && !Active.PinRefused) {
        if (digit)
            ArmRecording(last);
        return;
    }
    if (PinLockLeft > 0) {
        CDebugLine(lcRemote) << "DTMF PIN not tried: recording locked";
        return;
    }
    if (!PinMatches || !digit || Active.PinRefused) {
        WrongPin();
        return;
    }
    WrongPins = 0;
    ArmRecording(last);
}

void CRemoteHandler::ArmRecording(char digit)
{
    MessageFile = DigitFile(digit);
    PromptThenSave = true;
    PromptFile = MessageDir + QLatin1String("p1.bin");
}

void CRemoteHandler::WrongPin()
{
    CDebugLine(lcRemote) << "DTMF PIN wrong";
    if (++WrongPins < MaxWrongPins)
        return;
    WrongPins = 0;
    PinLockLeft = PinLockPackets;
    CDebugLine(lcRemote) << "DTMF PIN wrong " << MaxWrongPins << " times: recording locked for "
                         << PinLockMinutes << " minutes";
}

// On the packet clock: a stopped device holds the lock where it is.
void CRemoteHandler::CountDownPinLock()
{
    if (PinLockLeft > 0 && --PinLockLeft == 0)
        CDebugLine(lcRemote) << "DTMF recording unlocked";
}

// An unfinished command told nothing and goes with its over.
void CRemoteHandler::EndOver()
{
    StarPending = 0;
    CommandKeyed = false;
}

QString CRemoteHandler::DigitFile(char digit) const
{
    return MessageDir + QLatin1Char(digit) + QLatin1String(".bin");
}

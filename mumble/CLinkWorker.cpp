/*
 * Ties the server connection to the audio rings. Ask leaves a setup, StartAsked connects with it,
 * and from then on the client's signals drive the work. Received sound goes from SendHeard through
 * the encoder to the client; incoming voice goes from TakeVoice through the decoder to the ring.
 * One talker holds the transmitter until their last frame, a second's silence, a lost connection,
 * or a stop or new start.
 */
#include "mumble/CLinkWorker.h"

#include "mumble/CLinkAudio.h"

CLinkWorker::CLinkWorker(CLinkAudio* audio, int sampleRate)
    : Audio(audio), Encoder(sampleRate), Decoder(sampleRate), EndSilence(sampleRate / 50, 0)
{
    // The connection is queued whenever the emitting thread is not this object's own, so after the
    // move SendHeard runs on the link's thread although Heard emits on the dispatch thread.
    connect(Audio, &CLinkAudio::HeardReady, this, &CLinkWorker::SendHeard);
}

CLinkWorker::~CLinkWorker() = default;

void CLinkWorker::Ask(const Setup& setup)
{
    std::lock_guard<std::mutex> lock(AskedLock);
    Asked = setup;
}

void CLinkWorker::StartAsked()
{
    Setup setup;
    {
        // Only the copy is made under the lock, so Ask never waits for a connection to start. Of
        // several setups asked before this runs, the last one counts.
        std::lock_guard<std::mutex> lock(AskedLock);
        setup = Asked;
    }
    Start(setup);
}

void CLinkWorker::Start(const Setup& setup)
{
    MakeClient();
    // Set before Show, because Address reads it.
    Target = setup.Server;
    EndTalker();
    Show(tr("Link: connecting to %1").arg(Address()));
    Client->Start(setup.Server, setup.Session, setup.Certificate, setup.Key);
}

void CLinkWorker::Stop()
{
    if (!Client)
        return;
    Client->Stop();
    Audio->SetActive(false);
    EndTalker();
    // Forgotten so that the next start tells its status even if the text is the same as before.
    LastStatus.clear();
}

void CLinkWorker::MakeClient()
{
    if (Client)
        return;
    // Made here rather than in the constructor, which runs on another thread: sockets and timers
    // must be used on the thread they belong to.
    Client = std::make_unique<CMumbleClient>();
    TalkerTimer = std::make_unique<QTimer>();
    TalkerTimer->setSingleShot(true);
    TalkerTimer->setInterval(TalkerGoneMs);
    connect(TalkerTimer.get(), &QTimer::timeout, this, &CLinkWorker::EndTalker);
    const CMumbleClient* client = Client.get();
    connect(client, &CMumbleClient::Joined, this, &CLinkWorker::Joined);
    connect(client, &CMumbleClient::FingerprintSeen, this, &CLinkWorker::FingerprintSeen);
    // What ends the link is told by its status alone.
    connect(client, &CMumbleClient::Problem, this, [this](const QString& text) {
        if (Client->IsRunning())
            emit Said(text);
    });
    connect(client, &CMumbleClient::Waiting, this, &CLinkWorker::ShowWaiting);
    connect(client, &CMumbleClient::GaveUp, this, &CLinkWorker::ShowGaveUp);
    connect(client, &CMumbleClient::Voice, this, &CLinkWorker::TakeVoice);
    connect(client, &CMumbleClient::Lost, this, [this] {
        Audio->SetActive(false);
        // The lost connection will bring no last frame, so the talker is released now instead of
        // when the timer runs out.
        EndTalker();
    });
    connect(&client->Session(), &CMumbleSession::MembersChanged, this, &CLinkWorker::ShowMembers);
}

// A reception's frames go out as they are complete; its end goes out as the
// last frame, with a packet of silence to complete it.
void CLinkWorker::SendHeard()
{
    bool ended = false;
    if (!Client || !Audio->TakeHeard(&HeardSamples, &ended))
        return;
    QList<QByteArray> frames = Encoder.Put(HeardSamples.constData(), HeardSamples.size());
    if (ended) {
        frames += Encoder.Put(EndSilence.constData(), EndSilence.size());
        Encoder.Reset();
    }
    Client->SendVoice(frames, ended);
}

void CLinkWorker::TakeVoice(quint32 session, const QByteArray& opus, bool last)
{
    if (HasTalker && session != Talker) {
        if (!DroppedSaid.contains(session)) {
            DroppedSaid.insert(session);
            emit Said(
                tr("Link: %1 talked over %2 and was not transmitted")
                    .arg(Client->Session().UserName(session), Client->Session().UserName(Talker)));
        }
        // The end of a dropped spurt clears the mark, so the member's next dropped spurt is said
        // again.
        if (last)
            DroppedSaid.remove(session);
        return;
    }
    if (!HasTalker) {
        HasTalker = true;
        Talker = session;
        DroppedSaid.remove(session);
        Decoder.Reset();
    }
    VoiceSamples.clear();
    // A packet that does not decode adds no sound, but still counts as a sign of life for the
    // talker below.
    if (Decoder.Decode(opus, &VoiceSamples))
        Audio->PutVoice(VoiceSamples.constData(), VoiceSamples.size());
    // Starting a running timer restarts it, so the time counts from the latest packet.
    if (last)
        EndTalker();
    else
        TalkerTimer->start();
}

void CLinkWorker::EndTalker()
{
    if (TalkerTimer)
        TalkerTimer->stop();
    HasTalker = false;
    // Marks the voice as finished so that a remainder shorter than the jitter wait still goes out.
    Audio->EndVoice();
}

void CLinkWorker::Joined()
{
    Audio->SetActive(true);
    // A reception cut off by a lost connection never reaches the reset in SendHeard, so the
    // encoder starts afresh here.
    Encoder.Reset();
    ShowMembers();
}

void CLinkWorker::ShowMembers()
{
    // Members can change while the join is still under way; the connecting status stays until it
    // is done.
    if (!Client->IsJoined())
        return;
    const int members = Client->Session().Members();
    Show(tr("Link: connected to %1/%2 with %3")
             .arg(Target.Host, Client->Session().CurrentChannel(),
                  members == 1 ? tr("1 member") : tr("%1 members").arg(members)));
}

void CLinkWorker::ShowWaiting(const QString& why, int ms)
{
    // Rounds up to whole seconds: 1500 ms is shown as 2 s, and a short wait never as 0 s.
    Show(tr("Link: not connected to %1 (%2); trying again in %3 s")
             .arg(Address(), why)
             .arg((ms + 999) / 1000));
}

void CLinkWorker::ShowGaveUp(const QString& why)
{
    Audio->SetActive(false);
    Show(why);
}

void CLinkWorker::Show(const QString& status)
{
    // A member change may leave count and channel as they were; the operator is not told the same
    // twice.
    if (status == LastStatus)
        return;
    LastStatus = status;
    emit StatusChanged(status);
}

QString CLinkWorker::Address() const
{
    return QStringLiteral("%1:%2").arg(Target.Host).arg(Target.Port);
}

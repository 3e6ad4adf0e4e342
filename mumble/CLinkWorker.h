#ifndef CLINKWORKER_H
#define CLINKWORKER_H

#include "mumble/CMumbleClient.h"
#include "mumble/CVoiceDecoder.h"
#include "mumble/CVoiceEncoder.h"

#include <QObject>
#include <QSet>
#include <QTimer>
#include <QVector>
#include <memory>
#include <mutex>

class CLinkAudio;

// The link's work, on the link's own thread so that nothing the server does
// touches the packet path: the connection, the encoding of each reception
// into one talk spurt, and the decoding of the one talker the transmitter
// carries. A member who talks while another is carried is dropped, said
// once for each of their talk spurts. What the link is doing is told in
// the operator's words by StatusChanged.
//
// Made on the owner's thread and moved to the link's; every call after that
// but Ask is queued to it.
class CLinkWorker : public QObject
{
    Q_OBJECT

public:
    // A talker silent this long has finished, whether or not the end of
    // their talk spurt came.
    static constexpr int TalkerGoneMs = 1000;

    struct Setup
    {
        CMumbleClient::Server Server;
        CMumbleSession::Settings Session;
        QSslCertificate Certificate;
        QSslKey Key;
    };

    CLinkWorker(CLinkAudio* audio, int sampleRate);
    ~CLinkWorker() override;

    // Any thread: what the next StartAsked connects with. Handed over under
    // a lock rather than inside a queued call, so that the sanitizer sees
    // it pass from one thread to the other.
    void Ask(const Setup& setup);
    Q_INVOKABLE void StartAsked();
    Q_INVOKABLE void Stop();

signals:
    void StatusChanged(const QString& text);
    void FingerprintSeen(const QByteArray& fingerprint);
    // A line for the log.
    void Said(const QString& text);

private:
    void Start(const Setup& setup);
    void MakeClient();
    void SendHeard();
    void TakeVoice(quint32 session, const QByteArray& opus, bool last);
    void EndTalker();
    void Joined();
    void ShowMembers();
    void ShowWaiting(const QString& why, int ms);
    void ShowGaveUp(const QString& why);
    void Show(const QString& status);
    QString Address() const;

    CLinkAudio* const Audio;
    std::mutex AskedLock;
    Setup Asked;
    CVoiceEncoder Encoder;
    CVoiceDecoder Decoder;
    // Made on the link's thread, at the first Start.
    std::unique_ptr<CMumbleClient> Client;
    std::unique_ptr<QTimer> TalkerTimer;
    CMumbleClient::Server Target;
    QString LastStatus;
    bool HasTalker = false;
    quint32 Talker = 0;
    // Talkers dropped in their current talk spurt, said already.
    QSet<quint32> DroppedSaid;
    QVector<qint16> HeardSamples;
    QVector<qint16> VoiceSamples;
    // A packet of silence that completes a reception's last frame.
    const QVector<qint16> EndSilence;
};

#endif

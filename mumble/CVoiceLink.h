#ifndef CVOICELINK_H
#define CVOICELINK_H

#include "mumble/CLinkAudio.h"
#include "mumble/CLinkWorker.h"

#include <QObject>
#include <QThread>

// The station's link to a Mumble channel: receptions go to the channel and
// the channel's voice waits in Audio() for the transmitter. The work runs
// on a thread of its own (CLinkWorker). Owner's (GUI) thread, but Audio,
// which the dispatch thread uses.
class CVoiceLink : public QObject
{
    Q_OBJECT

public:
    CVoiceLink(int sampleRate, QObject* parent = nullptr);
    // Stops the link and waits for its thread.
    ~CVoiceLink() override;

    // Connects, and keeps connecting while the server is away.
    void Start(const CLinkWorker::Setup& setup);
    void Stop();
    bool IsOn() const { return On; }
    CLinkAudio* Audio() { return &Samples; }
    // The last StatusChanged.
    const QString& Status() const { return LastStatus; }

signals:
    void StatusChanged(const QString& text);
    // The server's fingerprint, seen at a first connection, to be pinned.
    void FingerprintSeen(const QByteArray& fingerprint);
    void Said(const QString& text);

private:
    CLinkAudio Samples;
    QThread Thread;
    // Lives on Thread; deleted there when it finishes.
    CLinkWorker* Worker;
    QString LastStatus;
    bool On = false;
};

#endif

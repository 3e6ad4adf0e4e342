#include "mumble/CVoiceLink.h"

CVoiceLink::CVoiceLink(int sampleRate, QObject* parent)
    : QObject(parent), Worker(new CLinkWorker(&Samples, sampleRate))
{
    Thread.setObjectName(QStringLiteral("link"));
    Worker->moveToThread(&Thread);
    connect(&Thread, &QThread::finished, Worker, &QObject::deleteLater);
    // What the worker said before a Stop may arrive after it.
    connect(Worker, &CLinkWorker::StatusChanged, this, [this](const QString& text) {
        if (!On)
            return;
        LastStatus = text;
        emit StatusChanged(text);
    });
    connect(Worker, &CLinkWorker::FingerprintSeen, this, &CVoiceLink::FingerprintSeen);
    connect(Worker, &CLinkWorker::Said, this, &CVoiceLink::Said);
    Thread.start();
}

// The worker, deleted on its own thread as that ends, must not reach back
// into the samples it was connected to.
CVoiceLink::~CVoiceLink()
{
    Stop();
    Samples.disconnect(Worker);
    Thread.quit();
    Thread.wait();
}

void CVoiceLink::Start(const CLinkWorker::Setup& setup)
{
    On = true;
    Worker->Ask(setup);
    QMetaObject::invokeMethod(Worker, "StartAsked");
}

// Blocking: once it returns the link sends nothing more.
void CVoiceLink::Stop()
{
    if (!On)
        return;
    On = false;
    QMetaObject::invokeMethod(Worker, "Stop", Qt::BlockingQueuedConnection);
    LastStatus.clear();
}

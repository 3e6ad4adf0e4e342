/*
 * Runs file loads and saves one at a time, in the order posted, on a single thread. Posting queues
 * a job under Lock and wakes Run, which does the work with Lock released. A load answers through
 * Result, published by Finished; there is room for one, so a load must be taken before the next is
 * posted. Saves go through the one SaveBuffer, which SaveBusy guards, and failures go out as
 * signals.
 */
#include "remote/CVoiceFileWorker.h"

#include "platform/CDebugLine.h"
#include "remote/CVoiceFile.h"
#include "remote/RemoteLogging.h"

#include <QFileInfo>

#include <algorithm>

// Thread is declared last, so everything Run touches is built before it starts.
CVoiceFileWorker::CVoiceFileWorker()
    : SaveBuffer(new qint16[CVoiceFile::MaxBytes / 2]), Thread([this] { Run(); })
{
}

CVoiceFileWorker::~CVoiceFileWorker()
{
    {
        // Set under Lock, so Run cannot miss the wake-up between testing Ending and going to
        // sleep.
        std::lock_guard<std::mutex> hold(Lock);
        Ending = true;
    }
    Wake.notify_one();
    Thread.join();
}

void CVoiceFileWorker::PostLoad(LoadRequest request)
{
    Job job;
    job.Load = std::move(request);
    {
        std::lock_guard<std::mutex> hold(Lock);
        Jobs.push_back(std::move(job));
    }
    Wake.notify_one();
}

bool CVoiceFileWorker::LoadFinished(quint32 ticket) const
{
    // Only the load finished last matches. Finished starts at 0, so ticket 0 counts as finished
    // before any load has run.
    return Finished.load(std::memory_order_acquire) == ticket;
}

bool CVoiceFileWorker::TakeLoad(quint32 ticket, LoadResult* result) const
{
    if (!LoadFinished(ticket))
        return false;
    *result = Result;
    return true;
}

// The copy is what lets the recording be played back, or overwritten by
// the next reception, while it is being written.
bool CVoiceFileWorker::PostSave(const QString& path, const qint16* samples, int count)
{
    if (SaveBusy.load(std::memory_order_acquire)) {
        ReportSave(path, QStringLiteral("the previous message is still being written"));
        return false;
    }
    // Keeps the copy within SaveBuffer, which holds 2,000,000 samples.
    count = std::clamp(count, 0, int(CVoiceFile::MaxBytes / 2));
    std::copy(samples, samples + count, SaveBuffer.get());
    SaveBusy.store(true, std::memory_order_relaxed);
    Job job;
    job.Save = true;
    job.SavePath = path;
    job.SaveCount = count;
    {
        std::lock_guard<std::mutex> hold(Lock);
        Jobs.push_back(std::move(job));
    }
    Wake.notify_one();
    return true;
}

void CVoiceFileWorker::WaitIdle()
{
    std::unique_lock<std::mutex> hold(Lock);
    // Busy covers the job that has left the queue but is still being done.
    Idle.wait(hold, [this] { return Jobs.empty() && !Busy; });
}

void CVoiceFileWorker::Run()
{
    std::unique_lock<std::mutex> hold(Lock);
    for (;;) {
        Wake.wait(hold, [this] { return Ending || !Jobs.empty(); });
        // Awake with an empty queue can only mean Ending; jobs still queued at that point are done
        // first.
        if (Jobs.empty())
            return;
        const Job job = std::move(Jobs.front());
        Jobs.pop_front();
        Busy = true;
        hold.unlock();
        Do(job);
        hold.lock();
        Busy = false;
        if (Jobs.empty())
            Idle.notify_all();
    }
}

void CVoiceFileWorker::Do(const Job& job)
{
    if (job.Save)
        DoSave(job.SavePath, job.SaveCount);
    else
        DoLoad(job.Load);
}

// The same order as when the files were read in place: the message, else
// the fallback; then the prompt over it.
void CVoiceFileWorker::DoLoad(const LoadRequest& request)
{
    LoadResult result;
    const auto load = [&](const QString& path) { return LoadOne(path, request); };
    if (!request.Message.isEmpty()) {
        result.Samples = load(request.Message);
        if (result.Samples < 0) {
            result.MessageFailed = true;
            result.Samples = load(request.Fallback);
        }
    }
    if (!request.Prompt.isEmpty()) {
        const QString& prompt = result.MessageFailed ? request.Fallback : request.Prompt;
        // The prompt is read into the same buffer from its start: after a message of 40000
        // samples, a prompt of 12000 leaves Samples at 12000.
        const int samples = load(prompt);
        if (samples >= 0)
            result.Samples = samples;
    }
    // Result must be complete before the ticket is stored, because the poster reads it as soon as
    // it sees the ticket.
    Result = result;
    Finished.store(request.Ticket, std::memory_order_release);
}

// A file that is not there is no fault (a digit without a message plays
// p2.bin); one that is there and does not play is said once.
int CVoiceFileWorker::LoadOne(const QString& path, const LoadRequest& request)
{
    // The inner call settles between the message folder and OtherFolder; SharedFolder is tried
    // only when both lack the file.
    const QString located =
        CVoiceFile::Locate(CVoiceFile::Locate(path, request.OtherFolder), request.SharedFolder);
    QString why;
    const int samples = CVoiceFile::Load(located, request.Buffer, &why);
    if (samples >= 0)
        Refused.remove(located);
    else if (CVoiceFile::IsPresent(located))
        ReportRefused(located, why);
    return samples;
}

void CVoiceFileWorker::ReportRefused(const QString& path, const QString& why)
{
    const auto known = Refused.constFind(path);
    if (known != Refused.constEnd() && known.value() == why)
        return;
    Refused.insert(path, why);
    const QString text = QLatin1String("Voice file not played: ") + why;
    CDebugLine(lcRemote) << text;
    emit FileRefused(text);
}

void CVoiceFileWorker::DoSave(const QString& path, int count)
{
    QString why;
    if (!CVoiceFile::Save(path, SaveBuffer.get(), count, &why))
        ReportSave(path, why);
    else if (count > 0)
        qCInfo(lcRemote).noquote() << "message saved:" << path;
    else
        qCInfo(lcRemote).noquote() << "message erased:" << path;
    // Cleared after a failure too, or every later save would be turned away; it comes last because
    // the poster may then overwrite SaveBuffer.
    SaveBusy.store(false, std::memory_order_release);
}

void CVoiceFileWorker::ReportSave(const QString& path, const QString& why)
{
    const QString text = QLatin1String("Message ") + QFileInfo(path).fileName() +
                         QLatin1String(" not saved: ") + why;
    CDebugLine(lcRemote) << "voice file not saved " << text;
    emit SaveFailed(text);
}

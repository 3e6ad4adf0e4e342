#ifndef CVOICEFILEWORKER_H
#define CVOICEFILEWORKER_H

#include <QHash>
#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

// Reads and writes the voice files on a thread of its own, so that a slow
// disk never holds up the dispatch thread, which posts the work at the end
// of a reception and picks up a finished load at a later packet.
//
// Threads: Post* and TakeLoad are called by one thread (the dispatch
// thread); the work runs on the worker's thread. The queue is guarded by
// Lock. A load's buffer and result belong to the worker from PostLoad until
// Finished carries its ticket (release/acquire), then to the poster. The
// save buffer belongs to the poster while SaveBusy is false, then to the
// worker until it clears SaveBusy (release/acquire).
class CVoiceFileWorker : public QObject
{
    Q_OBJECT

public:
    struct LoadRequest
    {
        quint32 Ticket = 0;
        // MaxBytes / 2 samples, written only by the worker until finished.
        qint16* Buffer = nullptr;
        // The message to try first, empty for none; when it does not load,
        // Fallback is tried in its place. Then the prompt, empty for none,
        // which replaces whatever loaded before it (Fallback stands in for
        // it too when the message failed).
        QString Message;
        QString Fallback;
        QString Prompt;
        // Where a file that the message folder lacks is looked for (see
        // CVoiceFile::Locate); empty for nowhere else.
        QString OtherFolder;
        // Last, the prompts that came with the program; empty for none.
        QString SharedFolder;
    };
    struct LoadResult
    {
        // Samples loaded, -1 when nothing loaded.
        int Samples = -1;
        bool MessageFailed = false;
    };

    CVoiceFileWorker();
    // Finishes the work already posted (a save is not dropped), then ends.
    ~CVoiceFileWorker() override;

    void PostLoad(LoadRequest request);
    bool LoadFinished(quint32 ticket) const;
    bool TakeLoad(quint32 ticket, LoadResult* result) const;

    // Hands over `count` samples to be written to `path`; false (reported
    // through SaveFailed) when the previous save has not finished.
    bool PostSave(const QString& path, const qint16* samples, int count);

    // Blocks until everything posted so far is done.
    void WaitIdle();

signals:
    // A message that could not be stored, as a text for the status bar.
    // Emitted on the worker's or the posting thread.
    void SaveFailed(const QString& text);
    // A voice file that is there but cannot be played, with the reason;
    // once until it plays or its reason changes. Emitted on the worker's
    // thread.
    void FileRefused(const QString& text);

private:
    struct Job
    {
        bool Save = false;
        LoadRequest Load;
        QString SavePath;
        int SaveCount = 0;
    };

    void Run();
    void Do(const Job& job);
    void DoLoad(const LoadRequest& request);
    void DoSave(const QString& path, int count);
    void ReportSave(const QString& path, const QString& why);
    int LoadOne(const QString& path, const LoadRequest& request);
    void ReportRefused(const QString& path, const QString& why);

    std::unique_ptr<qint16[]> SaveBuffer;
    std::atomic<bool> SaveBusy{false};
    std::atomic<quint32> Finished{0};
    LoadResult Result;
    // Worker thread only: the reason last reported for each file refused.
    QHash<QString, QString> Refused;

    std::mutex Lock;
    std::condition_variable Wake;
    std::condition_variable Idle;
    std::deque<Job> Jobs;
    bool Busy = false;
    bool Ending = false;
    std::thread Thread;
};

#endif

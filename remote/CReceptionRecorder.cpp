/*
 * Writes receptions to WAV files without making the thread that delivers packets wait for the
 * disk. Packet turns the radio state into Start, Audio and End slots in a ring with one writer and
 * one reader; the worker in Run empties it through Drain and Handle, which open, extend and close
 * the file held in Current. Packet advances Head and the worker advances Tail, while Lock covers
 * the folder, the size limit and the worker's wake-up and idle flags. A recording stays under a
 * temporary name, listed in the folder's index, until Finish commits it.
 */
#include "remote/CReceptionRecorder.h"

#include "platform/CDebugLine.h"
#include "platform/CRegularFile.h"
#include "remote/CRecordIndex.h"
#include "remote/RemoteLogging.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtEndian>
#include <algorithm>

#include <chrono>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr quint8 Receiving = 2;
constexpr int Rate = 8000;

// Uses lstat, so a symbolic link whose target is gone still counts as a taken name.
bool Exists(const QString& path)
{
    struct stat st
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// A second reception in the same second gets "-1", "-2"...
QString FreeName(const QString& folder, const QString& stem)
{
    QString path = folder + QLatin1Char('/') + stem + QLatin1String(".wav");
    for (int n = 1; Exists(path); ++n)
        path = folder + QLatin1Char('/') + stem + QLatin1Char('-') + QString::number(n) +
               QLatin1String(".wav");
    return path;
}

} // namespace

// The recording under way: its temporary file and where it goes at the end.
struct CReceptionRecorder::Open
{
    int Fd = -1;
    SNDFILE* Sound = nullptr;
    QString Temp;
    // Folder and limit are copied when the reception starts, so a later SetFolder applies from the
    // next reception on.
    QString Folder;
    QString Stem;
    qint64 MaxBytes = 0;
};

CReceptionRecorder::CReceptionRecorder() : Ring(new std::array<Slot, RingSlots>) {}

CReceptionRecorder::~CReceptionRecorder()
{
    // Switched off first, so that new calls of Packet add nothing while the worker is being
    // stopped.
    Enabled.store(false, std::memory_order_relaxed);
    StopThread();
}

void CReceptionRecorder::SetFolder(const QString& folder, qint64 maxBytes)
{
    {
        // Held only for the two assignments: StopThread takes the same lock, and the worker needs
        // it to finish.
        std::lock_guard<std::mutex> hold(Lock);
        FolderPath = folder;
        MaxBytes = maxBytes;
    }
    Enabled.store(!folder.isEmpty(), std::memory_order_relaxed);
    if (folder.isEmpty())
        StopThread();
    else
        StartThread();
}

QString CReceptionRecorder::Folder() const
{
    std::lock_guard<std::mutex> hold(Lock);
    return FolderPath;
}

void CReceptionRecorder::StartThread()
{
    // A mere change of folder finds the thread running and leaves it alone.
    if (!Thread.joinable())
        Thread = std::thread([this] { Run(); });
}

void CReceptionRecorder::StopThread()
{
    if (!Thread.joinable())
        return;
    {
        // The worker tests Ending and goes to sleep under this lock, so the notification cannot
        // fall between the two and be missed.
        std::lock_guard<std::mutex> hold(Lock);
        Ending = true;
    }
    Wake.notify_one();
    Thread.join();
    // Reset for the next StartThread; after the join no worker is left to read it.
    Ending = false;
}

// A reception starts only with room for its end, and its packets leave
// that room free, so a full ring costs packets, never the end of a file.
void CReceptionRecorder::Packet(const qint16* samples, char state)
{
    if (!Enabled.load(std::memory_order_relaxed)) {
        // No End is queued here. The recording under way is closed by Finish when the worker
        // stops.
        InReception = false;
        return;
    }
    if (quint8(state) != Receiving) {
        if (InReception && !Skipping) {
            // The result needs no null check: Start is queued only with 3 slots free and Audio
            // only with 2, so either leaves at least one for this End.
            Claim(1)->What = End;
            Publish();
        }
        InReception = false;
        return;
    }
    if (!InReception) {
        InReception = true;
        // Room for Start, one packet and End. Without it the whole reception is skipped, even if
        // the ring empties meanwhile, so no file begins in the middle.
        Slot* start = Claim(3);
        Skipping = start == nullptr;
        if (start) {
            start->What = Start;
            start->StartMs = QDateTime::currentMSecsSinceEpoch();
            start->Hz = Frequency.load(std::memory_order_relaxed);
            Publish();
        }
    }
    if (Skipping)
        return;
    // One slot for this packet and one kept for End. A dropped packet shortens the recording by 20
    // ms, but the file goes on.
    Slot* slot = Claim(2);
    if (!slot) {
        Dropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    slot->What = Audio;
    std::copy(samples, samples + KorvelProtocol::PacketSamples, slot->Samples);
    Publish();
}

CReceptionRecorder::Slot* CReceptionRecorder::Claim(int needFree)
{
    const quint32 head = Head.load(std::memory_order_relaxed);
    // The acquire pairs with the release in Drain: a slot counted as free is one the worker has
    // finished reading.
    const quint32 used = head - Tail.load(std::memory_order_acquire);
    if (RingSlots - used < quint32(needFree))
        return nullptr;
    return &(*Ring)[head % RingSlots];
}

void CReceptionRecorder::Publish()
{
    // The release makes the slot's contents visible before the new Head. A plain load and store is
    // enough, as only Packet's thread changes Head.
    Head.store(Head.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

void CReceptionRecorder::WaitIdle()
{
    std::unique_lock<std::mutex> hold(Lock);
    Wake.notify_one();
    // Returns once the published slots have been handled. A reception that has not ended is still
    // open then.
    Idle.wait(hold, [this] {
        return !Draining &&
               Head.load(std::memory_order_acquire) == Tail.load(std::memory_order_acquire);
    });
}

// The dispatch thread does not wake the worker (that would cost it a
// system call per packet); the worker looks every 100 ms, well inside the
// 20 s the ring holds.
void CReceptionRecorder::Run()
{
    std::unique_lock<std::mutex> hold(Lock);
    for (;;) {
        Draining = true;
        // Released while draining, because Begin takes the lock itself and callers of SetFolder
        // should not wait for file work.
        hold.unlock();
        Drain();
        hold.lock();
        Draining = false;
        Idle.notify_all();
        if (Ending)
            break;
        Wake.wait_for(hold, std::chrono::milliseconds(100));
    }
    hold.unlock();
    // Closes and keeps a recording whose End never came because recording was switched off during
    // the reception.
    Finish();
}

bool CReceptionRecorder::Drain()
{
    bool any = false;
    for (;;) {
        const quint32 tail = Tail.load(std::memory_order_relaxed);
        if (tail == Head.load(std::memory_order_acquire))
            return any;
        Handle((*Ring)[tail % RingSlots]);
        // Moved on only after Handle returns, or Packet could overwrite the slot while it is being
        // written to the file.
        Tail.store(tail + 1, std::memory_order_release);
        any = true;
    }
}

void CReceptionRecorder::Handle(const Slot& slot)
{
    switch (slot.What) {
    case Start:
        Finish();
        Begin(slot);
        break;
    case Audio:
        // Current is null after a failed start or write; the remaining packets of that reception
        // are then ignored.
        if (Current &&
            sf_write_short(Current->Sound, slot.Samples, KorvelProtocol::PacketSamples) !=
                KorvelProtocol::PacketSamples)
            Fail(QString::fromUtf8(sf_strerror(Current->Sound)));
        break;
    case End:
        Finish();
        break;
    }
}

void CReceptionRecorder::Begin(const Slot& slot)
{
    auto open = std::make_unique<Open>();
    {
        std::lock_guard<std::mutex> hold(Lock);
        open->Folder = FolderPath;
        open->MaxBytes = MaxBytes;
    }
    // Recording may have been switched off after this Start was queued.
    if (open->Folder.isEmpty())
        return;
    // UTC keeps names in order when local time shifts. StartMs 0 at 145500000 Hz gives
    // "19700101-000000Z-145500000".
    open->Stem = QDateTime::fromMSecsSinceEpoch(slot.StartMs, Qt::UTC)
                     .toString(QStringLiteral("yyyyMMdd-HHmmss'Z'-")) +
                 QString::number(slot.Hz);
    QString why;
    QDir().mkpath(open->Folder);
    // Must come before the new temporary file exists, so that only files of earlier runs are
    // leftovers.
    CleanOnce(open->Folder);
    open->Fd = CRegularFile::CreateTemporary(open->Folder, open->Stem + QLatin1String(".wav"),
                                             &open->Temp, &why);
    if (open->Fd < 0) {
        // Fail reports and cleans up through Current, so the unfinished recording is handed over
        // first.
        Current = std::move(open);
        Fail(why);
        return;
    }
    CRecordIndex index(open->Folder);
    // Listed and saved before any audio is written, so that a run killed later leaves a file
    // CleanOnce can find.
    index.AddTemporary(open->Temp);
    if (!index.Save(&why)) {
        Current = std::move(open);
        Fail(why);
        return;
    }
    SF_INFO info{};
    info.samplerate = Rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    // SF_FALSE keeps sf_close from closing the descriptor, which Commit or Discard still uses
    // afterwards.
    open->Sound = sf_open_fd(open->Fd, SFM_WRITE, &info, SF_FALSE);
    Current = std::move(open);
    if (!Current->Sound)
        Fail(QString::fromUtf8(sf_strerror(nullptr)));
}

// sf_close completes the header; only then is the file renamed into place.
void CReceptionRecorder::Finish()
{
    if (!Current)
        return;
    const std::unique_ptr<Open> open = std::move(Current);
    if (!open->Sound || sf_close(open->Sound) != 0) {
        if (open->Fd >= 0)
            Discard(*open);
        return;
    }
    const QString path = FreeName(open->Folder, open->Stem);
    QString why;
    CRecordIndex index(open->Folder);
    const bool committed =
        CRegularFile::Commit(open->Fd, open->Temp, CRegularFile::PlanSave(path), &why);
    if (committed)
        index.Finished(open->Temp, path);
    else
        index.Forget(open->Temp);
    // Comes after Finished, so the new recording is already listed when the size limit is applied.
    index.Prune(open->MaxBytes);
    QString listWhy;
    // A failure here is only logged, since the recording's own outcome is already settled.
    if (!index.Save(&listWhy))
        CDebugLine(lcRemote) << "recordings list not saved " << listWhy;
    if (!committed) {
        const QString text = QLatin1String("Reception not recorded: ") + why;
        CDebugLine(lcRemote) << "reception not recorded " << text;
        emit RecordingFailed(text);
        return;
    }
    qCInfo(lcRemote).noquote() << "reception recorded:" << path;
    // Emitted on the worker's thread, so with Qt's default connection a receiver living in another
    // thread gets it through its event loop.
    emit RecordingSaved(path);
}

// The temporary file goes, and with it its line in the list.
void CReceptionRecorder::Discard(const Open& open)
{
    ::close(open.Fd);
    ::unlink(QFile::encodeName(open.Temp).constData());
    CRecordIndex index(open.Folder);
    index.Forget(open.Temp);
    QString why;
    index.Save(&why);
}

// A run killed while recording left its temporary file; it goes when the
// folder is first written to again.
void CReceptionRecorder::CleanOnce(const QString& folder)
{
    if (folder == Cleaned)
        return;
    CRecordIndex index(folder);
    index.RemoveLeftovers();
    QString why;
    // Remembered only once the list is saved; otherwise the next reception tries the clean-up
    // again.
    if (index.Save(&why))
        Cleaned = folder;
}

// Reported once; the rest of the reception is not written.
void CReceptionRecorder::Fail(const QString& why)
{
    const QString text = QLatin1String("Reception not recorded: ") + why;
    CDebugLine(lcRemote) << "reception not recorded " << text;
    emit RecordingFailed(text);
    // Closed before Discard, because sf_close may still write the header through the descriptor
    // that Discard closes.
    if (Current->Sound)
        sf_close(Current->Sound);
    if (Current->Fd >= 0)
        Discard(*Current);
    Current.reset();
}

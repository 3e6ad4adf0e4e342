#ifndef CRECEPTIONRECORDER_H
#define CRECEPTIONRECORDER_H

#include "protocol/KorvelProtocol.h"

#include <QObject>
#include <QString>

#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

// Keeps every reception (squelch open to close) as an 8 kHz mono 16-bit WAV
// file named by its UTC start time and the frequency, e.g.
// "20261215-101502Z-145500000.wav", written atomically by a thread of its
// own; the oldest recordings go when the folder passes its size cap: only
// those it wrote, as its list there (CRecordIndex) knows them.
//
// Threads: Packet runs on the dispatch thread and only copies the packet
// into a fixed ring (single producer, single consumer, release/acquire
// indexes: nothing allocated, nothing locked). The worker thread empties
// the ring and does all file work. SetFolder, SetFrequency and the
// destructor run on the owner's (GUI) thread; Folder and MaxBytes are
// guarded by Lock, the rest of the worker's state is the worker's own.
class CReceptionRecorder : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 DefaultMaxMB = 500;

    CReceptionRecorder();
    // Finishes the recording under way and what the ring holds.
    ~CReceptionRecorder() override;

    // An empty folder turns recording off.
    void SetFolder(const QString& folder, qint64 maxBytes);
    QString Folder() const;
    void SetFrequency(int hz) { Frequency.store(hz, std::memory_order_relaxed); }

    // Dispatch thread: one audio packet's samples and the radio state it
    // arrived in.
    void Packet(const qint16* samples, char state);

    // Blocks until what Packet handed over so far is on disk (tests).
    void WaitIdle();
    // Packets not recorded because the ring was full (a disk too slow).
    quint64 DroppedPackets() const { return Dropped.load(std::memory_order_relaxed); }

signals:
    // Emitted on the worker thread.
    void RecordingFailed(const QString& text);
    void RecordingSaved(const QString& path);

private:
    enum Kind : quint8
    {
        Start,
        Audio,
        End
    };
    struct Slot
    {
        Kind What = Audio;
        qint64 StartMs = 0;
        int Hz = 0;
        qint16 Samples[KorvelProtocol::PacketSamples];
    };
    // 20 s of packets: a disk may stall that long before a packet is lost.
    static constexpr quint32 RingSlots = 1024;

    Slot* Claim(int needFree);
    void Publish();
    void Run();
    bool Drain();
    void Handle(const Slot& slot);
    void Begin(const Slot& slot);
    void Finish();
    void Fail(const QString& why);
    void CleanOnce(const QString& folder);
    void StartThread();
    void StopThread();

    // Dispatch thread only.
    bool InReception = false;
    bool Skipping = false;

    std::unique_ptr<std::array<Slot, RingSlots>> Ring;
    std::atomic<quint32> Head{0};
    std::atomic<quint32> Tail{0};
    std::atomic<bool> Enabled{false};
    std::atomic<int> Frequency{0};
    std::atomic<quint64> Dropped{0};

    mutable std::mutex Lock;
    std::condition_variable Wake;
    std::condition_variable Idle;
    QString FolderPath;
    qint64 MaxBytes = DefaultMaxMB * 1024 * 1024;
    bool Ending = false;
    bool Draining = false;
    std::thread Thread;

    // Worker thread only.
    struct Open;
    void Discard(const Open& open);
    std::unique_ptr<Open> Current;
    // The folder whose leftovers have been removed in this run.
    QString Cleaned;
};

#endif

#ifndef CAUDIOBRIDGE_H
#define CAUDIOBRIDGE_H

#include "audio/CBridgeDevices.h"
#include "audio/CBridgeInput.h"
#include "audio/CBridgePipe.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <atomic>

class CPulseStream;

// The dongle's audio as two sound devices for other programs: every packet
// received goes to korvelfm_rx as the speaker gets it, and what programs
// play into korvelfm_tx waits in a ring for the transmitter, which VOX or
// a Hamlib client keys (the packet router decides).
//
// A sound server that goes away takes the devices with it: the bridge then
// makes them again, at growing intervals, until the server is back.
//
// Threads: Start, Stop and the devices on the owner's (GUI) thread; the
// capture of korvelfm_tx on libpulse's thread (see CBridgeInput); every
// other call on the dispatch thread. Running, VoxOn and TailSamples are
// atomic for it; Sending is the dispatch thread's alone.
class CAudioBridge : public QObject
{
    Q_OBJECT

public:
    // Capture blocks of korvelfm_tx's monitor.
    static constexpr int CaptureMs = 40;
    // A transmission starts once the ring holds three capture blocks, so
    // that a block coming up to two blocks late (a busy machine) leaves no
    // gap on the air: a modem's frame with a gap is lost whole.
    static constexpr int StartSamples = 3 * CaptureMs * 8;
    // What the bridge may still hold of sound played before a release: the
    // start level and a block on its way, in packets.
    static constexpr int FinishPackets = (StartSamples + CaptureMs * 8) / 160 + 1;
    // Kept between transmissions: sound played just before the key went
    // down (a modem's first flags) goes out with it.
    static constexpr int PreRollSamples = 160;

    explicit CAudioBridge(int sampleRate, QObject* parent);
    ~CAudioBridge() override;

    // Tries again at most this long after a failed attempt.
    static constexpr int LongestRetryMs = 30000;

    // Makes the devices; why it could not, empty when it did.
    QString Start();
    void Stop();
    bool IsRunning() const { return Running.load(std::memory_order_acquire); }
    // Any thread; applies from the next packet.
    void SetVox(bool on, int tailMs);

    // Dispatch thread.
    void PutReceived(const qint16* samples, int count);
    // Sound above the threshold waits to be sent, or was sent less than the
    // tail ago, and VOX is on.
    bool VoxWants() const;
    // Sound above the threshold waits to be sent, VOX or not.
    bool SoundPending() const;
    // The next samples of the ring for the air; silence while it fills to
    // its start level.
    void Fill(qint16* samples, int count);
    // Between transmissions: only the pre-roll is kept.
    void Idle();

signals:
    // The devices went with the sound server (true), or are back (false).
    void DevicesLost(bool lost);

private:
    static constexpr int FirstRetryMs = 1000;

    QString Make();
    void Unmake();
    qint64 Position() const;
    void StartCapture();
    void CaptureChanged();
    void Retry();

    const int SampleRate;
    CBridgeDevices Devices;
    CBridgePipe Pipe;
    CBridgeInput Input{nullptr};
    CPulseStream* Capture = nullptr;
    std::atomic<bool> Running{false};
    std::atomic<bool> VoxOn{true};
    std::atomic<int> TailSamples{2000};
    bool Sending = false;
    // Owner's thread: the devices lost and being made again.
    QTimer RetryTimer;
    int RetryMs = FirstRetryMs;
    // The last attempt found the devices held by another running station.
    bool HeldByOther = false;
};

#endif

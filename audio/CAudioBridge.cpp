#include "audio/CAudioBridge.h"

#include "audio/AudioLogging.h"
#include "audio/CPulseStream.h"
#include "platform/CDebugLine.h"

#include <QAudioFormat>
#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

namespace {

// Where the server makes the pipe: the user's runtime folder, which the
// server of the user's session shares.
QString PipePath()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return folder + QStringLiteral("/korvelfm-bridge-%1").arg(QCoreApplication::applicationPid());
}

QAudioFormat Mono16(int sampleRate)
{
    QAudioFormat format;
    format.setCodec(QStringLiteral("audio/pcm"));
    format.setSampleRate(sampleRate);
    format.setSampleSize(16);
    format.setSampleType(QAudioFormat::SignedInt);
    format.setByteOrder(QAudioFormat::LittleEndian);
    format.setChannelCount(1);
    return format;
}

} // namespace

CAudioBridge::CAudioBridge(int sampleRate, QObject* parent)
    : QObject(parent), SampleRate(sampleRate)
{
    Input.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    RetryTimer.setSingleShot(true);
    connect(&RetryTimer, &QTimer::timeout, this, &CAudioBridge::Retry);
}

CAudioBridge::~CAudioBridge()
{
    Stop();
}

// A server that is not there yet (a station started before it) is waited
// for as one that went away; devices another station holds are not.
QString CAudioBridge::Start()
{
    if (IsRunning() || RetryTimer.isActive())
        return QString();
    const QString problem = Make();
    if (!problem.isEmpty() && !HeldByOther) {
        RetryMs = FirstRetryMs;
        RetryTimer.start(RetryMs);
    }
    return problem;
}

QString CAudioBridge::Make()
{
    HeldByOther = false;
    const QString path = PipePath();
    switch (Devices.Make(path, SampleRate)) {
    case CBridgeDevices::Outcome::Taken:
        HeldByOther = true;
        return tr("Audio bridge off: its sound devices belong to KorvelFM process %1")
            .arg(Devices.Holder());
    case CBridgeDevices::Outcome::Failed:
        return tr("Audio bridge waiting: the sound server did not make its devices; trying "
                  "again until it does");
    case CBridgeDevices::Outcome::Made:
        break;
    }
    if (!Pipe.Open(path)) {
        Devices.Remove();
        return tr("Audio bridge off: cannot open %1").arg(path);
    }
    StartCapture();
    Running.store(true, std::memory_order_release);
    CDebugLine(lcAudio) << "bridge on";
    return QString();
}

void CAudioBridge::StartCapture()
{
    Capture = new CPulseStream(false, CBridgeDevices::TransmitMonitor(), Mono16(SampleRate),
                               CaptureMs, this);
    // Queued: the stream is deleted in answer.
    connect(Capture, &CAudioStream::StatusChanged, this, &CAudioBridge::CaptureChanged,
            Qt::QueuedConnection);
    Capture->Start(&Input);
}

// The capture of korvelfm_tx fails when the sink goes, with its server or
// alone: what is left of the devices goes too, and they are made again.
void CAudioBridge::CaptureChanged()
{
    if (!IsRunning() || !Capture || Capture->Status() != CAudioStream::State::Failed)
        return;
    Unmake();
    CDebugLine(lcAudio) << "bridge lost";
    emit DevicesLost(true);
    RetryMs = FirstRetryMs;
    RetryTimer.start(RetryMs);
}

void CAudioBridge::Retry()
{
    if (!Make().isEmpty()) {
        RetryMs = qMin(2 * RetryMs, LongestRetryMs);
        RetryTimer.start(RetryMs);
        return;
    }
    CDebugLine(lcAudio) << "bridge back";
    emit DevicesLost(false);
}

// The devices go last: a program still playing or recording loses them
// only once nothing of ours uses them.
void CAudioBridge::Stop()
{
    RetryTimer.stop();
    if (!IsRunning())
        return;
    Unmake();
    CDebugLine(lcAudio) << "bridge off";
}

void CAudioBridge::Unmake()
{
    Running.store(false, std::memory_order_release);
    delete Capture;
    Capture = nullptr;
    Pipe.Close();
    Devices.Remove();
}

void CAudioBridge::SetVox(bool on, int tailMs)
{
    VoxOn.store(on, std::memory_order_relaxed);
    TailSamples.store(int(qint64(tailMs) * SampleRate / 1000), std::memory_order_relaxed);
}

void CAudioBridge::PutReceived(const qint16* samples, int count)
{
    if (IsRunning())
        Pipe.Put(samples, count);
}

// Where the dispatch thread reads in the stream of samples written.
qint64 CAudioBridge::Position() const
{
    const qint64 written = Input.Written.load(std::memory_order_acquire);
    return written - Input.Ring.Fill();
}

bool CAudioBridge::VoxWants() const
{
    if (!IsRunning() || !VoxOn.load(std::memory_order_relaxed))
        return false;
    const qint64 loudEnd = Input.LoudEnd.load(std::memory_order_acquire);
    return loudEnd > Position() - TailSamples.load(std::memory_order_relaxed);
}

bool CAudioBridge::SoundPending() const
{
    return IsRunning() && Input.LoudEnd.load(std::memory_order_acquire) > Position();
}

// A ring that runs dry mid-way fills to its start level again.
void CAudioBridge::Fill(qint16* samples, int count)
{
    if (!Sending && Input.Ring.Fill() < StartSamples) {
        std::fill(samples, samples + count, qint16(0));
        return;
    }
    Sending = true;
    bool becameEmpty = false;
    for (int k = 0; k < count; ++k)
        samples[k] = Input.Ring.Get(&becameEmpty);
    if (becameEmpty)
        Sending = false;
}

void CAudioBridge::Idle()
{
    Sending = false;
    Input.Ring.KeepNewest(PreRollSamples);
}

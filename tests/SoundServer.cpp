/*
 * Wraps the PulseAudio command line tools, so that tests can play and record raw sound through
 * processes they own. Play and Record return once the tool has started; EndRecording stops a
 * recorder and hands over what it captured.
 */
#include "SoundServer.h"

namespace SoundServer {

const QString InSink = QStringLiteral("korvel_in");
const QString OutSink = QStringLiteral("korvel_out");
const char NotRunning[] = "no sound server: PULSE_SERVER is not set (scripts/sound-server start "
                          "DIR, then source DIR/env)";

bool Running()
{
    // An empty variable counts as not set.
    return !qEnvironmentVariableIsEmpty("PULSE_SERVER");
}

bool IsPipeWire()
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("info")});
    return pactl.waitForFinished(10000) && pactl.readAllStandardOutput().contains("PipeWire");
}

QStringList PulseArgs(const QString& mode, const QString& device)
{
    // At 8000 mono samples of 2 bytes a second, 20 ms is 160 samples or 320 bytes.
    return {mode,           "--device=" + device, "--raw", "--format=s16le", "--rate=8000",
            "--channels=1", "--latency-msec=20"};
}

int IndexOf(const QList<QAudioDeviceInfo>& devices, const QString& name)
{
    for (int k = 0; k < devices.size(); ++k) {
        if (devices.at(k).deviceName() == name)
            return k;
    }
    return -1;
}

bool Play(QProcess& player, const QString& sink, const QByteArray& samples)
{
    player.start("pacat", PulseArgs("--playback", sink));
    if (!player.waitForStarted())
        return false;
    player.write(samples);
    // Ends pacat's input once the buffered samples are written, so that it can finish.
    player.closeWriteChannel();
    return true;
}

bool Record(QProcess& recorder, const QString& source)
{
    recorder.start("parec", PulseArgs("--record", source));
    return recorder.waitForStarted();
}

QByteArray EndRecording(QProcess& recorder)
{
    recorder.terminate();
    if (!recorder.waitForFinished(5000)) {
        recorder.kill();
        recorder.waitForFinished(5000);
    }
    // QProcess keeps the output it has collected, so it can be read after the end.
    return recorder.readAllStandardOutput();
}

} // namespace SoundServer

#ifndef SOUNDSERVER_H
#define SOUNDSERVER_H

#include <QAudioDeviceInfo>
#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>

// The test sound server of scripts/sound-server: the tests play into
// korvel_in, whose monitor the program captures, and record the monitor of
// korvel_out, where the program plays.
namespace SoundServer {

extern const QString InSink;
extern const QString OutSink;
// Why a test that needs the server is skipped without it.
extern const char NotRunning[];

bool Running();
// PipeWire's PulseAudio server rather than PulseAudio.
bool IsPipeWire();
// The arguments of pacat and parec for a raw stream at the device's format.
QStringList PulseArgs(const QString& mode, const QString& device);
// The position of the device of that name in a list, or -1.
int IndexOf(const QList<QAudioDeviceInfo>& devices, const QString& name);

// pacat playing the raw samples into a sink; it ends when they are played.
bool Play(QProcess& player, const QString& sink, const QByteArray& samples);
// parec recording a source until it is ended with EndRecording.
bool Record(QProcess& recorder, const QString& source);
QByteArray EndRecording(QProcess& recorder);

} // namespace SoundServer

#endif

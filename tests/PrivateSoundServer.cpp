/*
 * Runs the sound server script on one folder, and points a program's environment at the socket and
 * cookie in that folder.
 */
#include "PrivateSoundServer.h"

#include <QProcess>

PrivateSoundServer::~PrivateSoundServer()
{
    Run("stop");
}

bool PrivateSoundServer::Run(const char* action)
{
    QProcess script;
    script.setProcessChannelMode(QProcess::ForwardedChannels);
    script.start(QStringLiteral(KORVEL_SOUND_SERVER), {QString::fromLatin1(action), Dir});
    return script.waitForFinished(60000) && script.exitCode() == 0;
}

QProcessEnvironment PrivateSoundServer::Environment() const
{
    // A copy is changed, so the test's own process keeps the sound server it runs with.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), Dir + QStringLiteral("/runtime"));
    env.insert(QStringLiteral("PULSE_SERVER"),
               QStringLiteral("unix:") + Dir + QStringLiteral("/runtime/native"));
    env.insert(QStringLiteral("PULSE_COOKIE"), Dir + QStringLiteral("/cookie"));
    return env;
}

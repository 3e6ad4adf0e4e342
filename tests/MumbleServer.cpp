/*
 * Runs a real murmurd on the loopback address for tests, with its settings file and database in
 * Dir. Start chooses a port, writes the settings, launches the process and tries connections until
 * one succeeds. Stop ends the process, and both Stop and Output add what it has printed to Said.
 */
#include "MumbleServer.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

MumbleServer::MumbleServer(const QString& password) : Password(password)
{
    // Started as root, murmurd goes on as its own user, who must write here.
    QFile::setPermissions(Dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                          QFileDevice::WriteOther | QFileDevice::ExeOther);
}

MumbleServer::~MumbleServer()
{
    Stop();
}

bool MumbleServer::Start(quint16 port)
{
    if (port == 0) {
        // Listening without a port number makes the system pick a free one. The probe closes at
        // the end of this block, which leaves the port for murmurd.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        port = probe.serverPort();
    }
    ListenPort = port;
    QFile ini(Dir.filePath("murmur.ini"));
    if (!ini.open(QIODevice::WriteOnly))
        return false;
    ini.write(QStringLiteral("database=%1\nhost=127.0.0.1\nport=%2\nserverpassword=%3\n"
                             "welcometext=KorvelFM test\nusers=20\nlogfile=\npidfile=\n")
                  .arg(Dir.filePath("murmur.sqlite"))
                  .arg(port)
                  .arg(Password)
                  .toUtf8());
    // Closed before the launch, so that the buffered text is in the file when murmurd reads it.
    ini.close();
    Process.setProcessChannelMode(QProcess::MergedChannels);
    Process.start(QStringLiteral("murmurd"), {"-ini", ini.fileName(), "-fg"});
    if (!Process.waitForStarted(10000))
        return false;
    QDeadlineTimer deadline(20000);
    // A started process does not yet listen, so connections are tried for up to 20 s; the loop
    // ends early if murmurd exits.
    while (!deadline.hasExpired() && Process.state() == QProcess::Running) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        if (probe.waitForConnected(200))
            return true;
        QThread::msleep(100);
    }
    // The process may still be running here; Stop, called by the destructor at the latest, ends
    // it.
    return false;
}

void MumbleServer::Stop()
{
    if (Process.state() == QProcess::NotRunning)
        return;
    Process.terminate();
    if (!Process.waitForFinished(5000)) {
        Process.kill();
        Process.waitForFinished(5000);
    }
    Said += QString::fromLocal8Bit(Process.readAll());
}

QString MumbleServer::Output()
{
    // readAll() empties the process's buffer, so the text is appended to Said to keep what earlier
    // calls took.
    Said += QString::fromLocal8Bit(Process.readAll());
    return Said;
}

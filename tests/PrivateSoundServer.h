#ifndef PRIVATESOUNDSERVER_H
#define PRIVATESOUNDSERVER_H

#include <QProcessEnvironment>
#include <QString>

// A sound server of scripts/sound-server in a folder of the test's, apart
// from the one the test runs with, so that the test may take it away and
// bring it back. Stopped when it goes.
class PrivateSoundServer
{
public:
    explicit PrivateSoundServer(const QString& dir) : Dir(dir) {}
    ~PrivateSoundServer();
    PrivateSoundServer(const PrivateSoundServer&) = delete;
    PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

    // "start" or "stop"; true when the script succeeded.
    bool Run(const char* action);
    // The system's environment with this server as the sound server.
    QProcessEnvironment Environment() const;

private:
    QString Dir;
};

#endif

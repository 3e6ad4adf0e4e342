#ifndef MUMBLESERVER_H
#define MUMBLESERVER_H

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// murmurd, the Mumble server that Debian ships, on a free localhost port
// with a folder of its own for its database and the certificate it makes
// itself on first start: a new folder, a new certificate.
class MumbleServer
{
public:
    explicit MumbleServer(const QString& password = QString());
    ~MumbleServer();
    MumbleServer(const MumbleServer&) = delete;
    MumbleServer& operator=(const MumbleServer&) = delete;

    // Starts it on `port` (0: a free one) and waits until it listens.
    bool Start(quint16 port = 0);
    void Stop();
    quint16 Port() const { return ListenPort; }
    QString Output();

private:
    QTemporaryDir Dir;
    QString Password;
    QProcess Process;
    quint16 ListenPort = 0;
    QString Said;
};

#endif

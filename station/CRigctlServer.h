#ifndef CRIGCTLSERVER_H
#define CRIGCTLSERVER_H

#include <QHostAddress>
#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <map>
#include <memory>

class CRigControl;
class CRigctlSession;
class QTcpServer;
class QTcpSocket;

Q_DECLARE_LOGGING_CATEGORY(lcRigctl)

// A rigctld-compatible control server for Hamlib clients. Runs on the GUI
// thread beside the station it drives; every field belongs to that thread.
// Hostile clients are bounded: at most MaxClients at once (more are closed
// on arrival), a line longer than MaxLine ends its connection, and so does a
// client that lets more than MaxPending reply bytes pile up unread.
class CRigctlServer : public QObject
{
    Q_OBJECT

public:
    static constexpr int MaxClients = 8;
    static constexpr int MaxLine = 1024;
    static constexpr qint64 MaxPending = 256 * 1024;

    explicit CRigctlServer(CRigControl& rig, QObject* parent = nullptr);
    ~CRigctlServer() override;

    // The settings' form: port 0 turns the server off; an address that is
    // not an IP address, or a port outside 1-65535, is refused (false).
    bool Configure(int port, const QString& address);
    // Port 0 lets the system choose (see Port()).
    bool Listen(const QHostAddress& address, quint16 port);
    void Close();
    bool IsListening() const;
    quint16 Port() const;
    QHostAddress Address() const;
    QString ErrorString() const;
    int ClientCount() const { return int(Sessions.size()); }

signals:
    void ClientCountChanged(int count);

private slots:
    void OnNewConnection();

private:
    void OnReadyRead(QTcpSocket* socket);
    void Drop(QTcpSocket* socket);

    CRigControl& Rig;
    QTcpServer* Server;
    std::map<QTcpSocket*, std::unique_ptr<CRigctlSession>> Sessions;
};

#endif

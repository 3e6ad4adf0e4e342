#ifndef CRIGCTLSERVER_H
#define CRIGCTLSERVER_H

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <map>
#include <memory>

class CRigControl;
class CRigctlSession;
class QTcpServer;
class QTcpSocket;

// A rigctld-compatible control server for Hamlib clients. Runs on the GUI
// thread beside the station it drives; every field belongs to that thread.
// Hostile clients are bounded: at most MaxClients at once, a line longer
// than MaxLine ends its connection, and so does a client that lets more
// than MaxPending reply bytes pile up unread. Silent clients cannot crowd
// the others out: one that has sent nothing for the idle limit is closed,
// and a newcomer finding every place taken takes the place of one that has
// never sent anything (the oldest), or else of the one silent longest.
class CRigctlServer : public QObject
{
    Q_OBJECT

public:
    static constexpr int MaxClients = 8;
    static constexpr int MaxLine = 1024;
    static constexpr qint64 MaxPending = 256 * 1024;
    static constexpr std::chrono::milliseconds IdleLimit = std::chrono::minutes(10);
    // How often a port that another program holds is tried again.
    static constexpr std::chrono::milliseconds RetryInterval = std::chrono::seconds(10);

    explicit CRigctlServer(CRigControl& rig, QObject* parent = nullptr,
                           std::chrono::milliseconds idleLimit = IdleLimit,
                           std::chrono::milliseconds retryInterval = RetryInterval);
    ~CRigctlServer() override;

    // The settings' form: port 0 turns the server off; an address that is
    // not an IP address, or a port outside 1-65535, is refused (false).
    bool Configure(int port, const QString& address);
    // Port 0 lets the system choose (see Port()). False when it cannot
    // listen now; a port in use is then tried again until it is free.
    bool Listen(const QHostAddress& address, quint16 port);
    void Close();
    bool IsListening() const;
    quint16 Port() const;
    QHostAddress Address() const;
    QString ErrorString() const;
    int ClientCount() const { return int(Clients.size()); }

signals:
    void ClientCountChanged(int count);

private slots:
    void OnNewConnection();

private:
    struct Client
    {
        std::unique_ptr<CRigctlSession> Session;
        qint64 HeardMs = 0; // Clock's time of its last bytes, or of its arrival
        bool Spoke = false;
    };

    void RetryListen();
    void OnReadyRead(QTcpSocket* socket);
    void MakeRoom();
    void CloseIdleClients();
    void Drop(QTcpSocket* socket);

    CRigControl& Rig;
    QTcpServer* Server;
    std::map<QTcpSocket*, Client> Clients;
    const qint64 IdleLimitMs;
    QElapsedTimer Clock;
    // Fires when the longest-silent client may have reached the idle limit.
    QTimer IdleTimer;
    // Runs while a port in use waits to be free.
    QTimer RetryTimer;
    QHostAddress WantedAddress;
    quint16 WantedPort = 0;
};

#endif

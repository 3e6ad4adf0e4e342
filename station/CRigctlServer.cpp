/*
 * Serves rigctl clients over TCP, one line in and one reply out, with a session of its own for
 * each connection. Configure checks the settings and hands over to Listen, which starts from a
 * closed server and leaves a retry timer running when the port is taken. New connections enter the
 * Clients map, and bytes that arrive there are cut into lines, run by the session and answered.
 * Every end of a connection, whether by quit, limit, silence, hang-up or Close, goes through Drop,
 * which keeps the map and the announced count in step.
 */
#include "station/CRigctlServer.h"

#include "station/CRigControl.h"
#include "station/CRigctlSession.h"
#include "station/StationLogging.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <utility>
#include <vector>

CRigctlServer::CRigctlServer(CRigControl& rig, QObject* parent, std::chrono::milliseconds idleLimit,
                             std::chrono::milliseconds retryInterval)
    : QObject(parent), Rig(rig), Server(new QTcpServer(this)), IdleLimitMs(idleLimit.count())
{
    Clock.start();
    IdleTimer.setSingleShot(true);
    RetryTimer.setInterval(retryInterval);
    connect(Server, &QTcpServer::newConnection, this, &CRigctlServer::OnNewConnection);
    connect(&IdleTimer, &QTimer::timeout, this, &CRigctlServer::CloseIdleClients);
    connect(&RetryTimer, &QTimer::timeout, this, &CRigctlServer::RetryListen);
}

CRigctlServer::~CRigctlServer()
{
    Close();
}

// An empty address means loopback, so other machines get in only when an address is given. A
// refused setting also ends a server that was running. Port 0 stops here and never reaches Listen,
// where it would mean a port chosen by the system.
bool CRigctlServer::Configure(int port, const QString& address)
{
    if (port == 0) {
        Close();
        return true;
    }
    const QHostAddress host(address.isEmpty() ? QStringLiteral("127.0.0.1") : address);
    if (host.isNull() || port < 1 || port > 65535) {
        qCWarning(lcRigctl).noquote()
            << "rigctl server not started: bad address or port" << address << port;
        Close();
        return false;
    }
    // The range check above makes the cast exact; unchecked, 65536 would wrap to 0.
    return Listen(host, quint16(port));
}

bool CRigctlServer::Listen(const QHostAddress& address, quint16 port)
{
    Close();
    if (!Server->listen(address, port)) {
        const bool taken = Server->serverError() == QAbstractSocket::AddressInUseError;
        qCWarning(lcRigctl).noquote()
            << "rigctl server cannot listen on" << address.toString() << port
            << Server->errorString()
            << (taken ? QStringLiteral("(trying again every %1 s)")
                            .arg(RetryTimer.intervalAsDuration().count() / 1000.0)
                      : QString());
        // Only a port in use is retried; after other errors the server stays down until the next
        // call.
        if (taken) {
            WantedAddress = address;
            WantedPort = port;
            RetryTimer.start();
        }
        return false;
    }
    qCInfo(lcRigctl).noquote() << "rigctl server listening on" << address.toString() << Port();
    return true;
}

// Quiet until it succeeds: the failure was told once.
void CRigctlServer::RetryListen()
{
    if (!Server->listen(WantedAddress, WantedPort))
        return;
    RetryTimer.stop();
    qCInfo(lcRigctl).noquote() << "rigctl server listening on" << WantedAddress.toString() << Port()
                               << "(the port is free again)";
}

// Ends every connection. With no server left no client could send "T 0",
// so the network's push-to-talk ends too.
void CRigctlServer::Close()
{
    // Read before anything is closed, since both tests are false afterwards. Closing a server that
    // never ran thus leaves the push-to-talk alone.
    const bool served = Server->isListening() || !Clients.empty();
    RetryTimer.stop();
    IdleTimer.stop();
    Server->close();
    // Drop erases the entry it is given, so the loop ends.
    while (!Clients.empty())
        Drop(Clients.begin()->first);
    if (served)
        Rig.SetNetworkPtt(false);
}

bool CRigctlServer::IsListening() const
{
    return Server->isListening();
}

quint16 CRigctlServer::Port() const
{
    return Server->serverPort();
}

QHostAddress CRigctlServer::Address() const
{
    return Server->serverAddress();
}

QString CRigctlServer::ErrorString() const
{
    return Server->errorString();
}

void CRigctlServer::OnNewConnection()
{
    while (QTcpSocket* socket = Server->nextPendingConnection()) {
        if (int(Clients.size()) >= MaxClients)
            MakeRoom();
        // Room for four full lines; beyond that Qt stops reading and TCP holds the client back. It
        // must stay above MaxLine, or OnReadyRead could not notice an overlong line without an
        // end.
        socket->setReadBufferSize(4 * MaxLine);
        Clients.emplace(socket, Client{std::make_unique<CRigctlSession>(Rig), Clock.elapsed()});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { OnReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { Drop(socket); });
        qCInfo(lcRigctl).noquote()
            << "rigctl client connected from" << socket->peerAddress().toString();
        emit ClientCountChanged(ClientCount());
    }
    // A running timer is left as it is: it is set for an earlier client, and CloseIdleClients then
    // works out the next time.
    if (!IdleTimer.isActive())
        IdleTimer.start(int(IdleLimitMs));
}

// Connections that only wait give way first, so a client that talks keeps
// its place against any number of them; among talkers, the one silent
// longest goes.
void CRigctlServer::MakeRoom()
{
    // False sorts before true, so a client that arrived at 5000 ms and never spoke goes before one
    // that spoke at 1000 ms.
    const auto rank = [](const Client& client) {
        return std::make_pair(client.Spoke, client.HeardMs);
    };
    const auto silent =
        std::min_element(Clients.begin(), Clients.end(), [&rank](const auto& a, const auto& b) {
            return rank(a.second) < rank(b.second);
        });
    qCWarning(lcRigctl) << "rigctl clients at the limit of" << MaxClients
                        << "; closing the one silent for"
                        << (Clock.elapsed() - silent->second.HeardMs) / 1000.0 << "s";
    Drop(silent->first);
}

// With a limit of 600000 ms and clients last heard at 100000 and 400000, a run at 700000 closes
// the first and starts the timer again for 300000 ms.
void CRigctlServer::CloseIdleClients()
{
    const qint64 now = Clock.elapsed();
    std::vector<QTcpSocket*> idle;
    qint64 nextDue = -1;
    for (const auto& [socket, client] : Clients) {
        const qint64 due = client.HeardMs + IdleLimitMs;
        if (due <= now)
            idle.push_back(socket);
        else if (nextDue < 0 || due < nextDue)
            nextDue = due;
    }
    // Closed in a second pass, because Drop erases from the map the first loop walks.
    for (QTcpSocket* socket : idle) {
        qCInfo(lcRigctl) << "rigctl client silent for" << IdleLimitMs / 1000.0 << "s, closed";
        Drop(socket);
    }
    if (nextDue >= 0)
        IdleTimer.start(int(nextDue - now));
}

void CRigctlServer::OnReadyRead(QTcpSocket* socket)
{
    const auto found = Clients.find(socket);
    if (found == Clients.end())
        return;
    found->second.HeardMs = Clock.elapsed();
    found->second.Spoke = true;
    CRigctlSession& session = *found->second.Session;
    while (socket->canReadLine()) {
        // One byte more than MaxLine leaves room for the newline, so 1024 bytes plus their end
        // still pass.
        const QByteArray line = socket->readLine(MaxLine + 1);
        if (!line.endsWith('\n')) {
            qCWarning(lcRigctl) << "rigctl client sent a line over" << MaxLine << "bytes";
            Drop(socket);
            return;
        }
        socket->write(session.Execute(line));
        // Tested after the write, so the reply to quit is queued before Drop flushes it. Drop
        // destroys the session, hence the return.
        if (session.QuitRequested() || socket->bytesToWrite() > MaxPending) {
            Drop(socket);
            return;
        }
    }
    // A line still without its end is kept, up to the limit.
    if (socket->bytesAvailable() > MaxLine) {
        qCWarning(lcRigctl) << "rigctl client sent a line over" << MaxLine << "bytes";
        Drop(socket);
    }
}

void CRigctlServer::Drop(QTcpSocket* socket)
{
    const auto found = Clients.find(socket);
    if (found == Clients.end())
        return;
    // Erased first: closing may re-enter here. A client's push-to-talk
    // outlives it, as with rigctld.
    Clients.erase(found);
    // Cuts the socket's signals to this server, so its hang-up does not call back here.
    socket->disconnect(this);
    socket->flush();
    socket->disconnectFromHost();
    // Deferred, as Drop may be running inside a signal of this very socket.
    socket->deleteLater();
    qCInfo(lcRigctl) << "rigctl client gone";
    emit ClientCountChanged(ClientCount());
}

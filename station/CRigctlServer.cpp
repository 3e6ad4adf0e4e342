#include "station/CRigctlServer.h"

#include "station/CRigControl.h"
#include "station/CRigctlSession.h"

#include <QTcpServer>
#include <QTcpSocket>

Q_LOGGING_CATEGORY(lcRigctl, "korvel.rigctl")

CRigctlServer::CRigctlServer(CRigControl& rig, QObject* parent)
    : QObject(parent), Rig(rig), Server(new QTcpServer(this))
{
    connect(Server, &QTcpServer::newConnection, this, &CRigctlServer::OnNewConnection);
}

CRigctlServer::~CRigctlServer()
{
    Close();
}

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
    return Listen(host, quint16(port));
}

bool CRigctlServer::Listen(const QHostAddress& address, quint16 port)
{
    Close();
    if (!Server->listen(address, port)) {
        qCWarning(lcRigctl).noquote() << "rigctl server cannot listen on" << address.toString()
                                      << port << Server->errorString();
        return false;
    }
    qCInfo(lcRigctl).noquote() << "rigctl server listening on" << address.toString() << Port();
    return true;
}

// Ends every connection. With no server left no client could send "T 0",
// so the network's push-to-talk ends too.
void CRigctlServer::Close()
{
    const bool served = Server->isListening() || !Sessions.empty();
    Server->close();
    while (!Sessions.empty())
        Drop(Sessions.begin()->first);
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
        if (int(Sessions.size()) >= MaxClients) {
            qCWarning(lcRigctl) << "rigctl client refused: already" << MaxClients << "clients";
            socket->abort();
            socket->deleteLater();
            continue;
        }
        socket->setReadBufferSize(4 * MaxLine);
        Sessions.emplace(socket, std::make_unique<CRigctlSession>(Rig));
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { OnReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { Drop(socket); });
        qCInfo(lcRigctl).noquote()
            << "rigctl client connected from" << socket->peerAddress().toString();
        emit ClientCountChanged(ClientCount());
    }
}

void CRigctlServer::OnReadyRead(QTcpSocket* socket)
{
    const auto found = Sessions.find(socket);
    if (found == Sessions.end())
        return;
    CRigctlSession& session = *found->second;
    while (socket->canReadLine()) {
        const QByteArray line = socket->readLine(MaxLine + 1);
        if (!line.endsWith('\n')) {
            qCWarning(lcRigctl) << "rigctl client sent a line over" << MaxLine << "bytes";
            Drop(socket);
            return;
        }
        socket->write(session.Execute(line));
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
    const auto found = Sessions.find(socket);
    if (found == Sessions.end())
        return;
    // Erased first: closing may re-enter here. A client's push-to-talk
    // outlives it, as with rigctld.
    Sessions.erase(found);
    socket->disconnect(this);
    socket->flush();
    socket->disconnectFromHost();
    socket->deleteLater();
    qCInfo(lcRigctl) << "rigctl client gone";
    emit ClientCountChanged(ClientCount());
}

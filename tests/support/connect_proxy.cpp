#include "support/connect_proxy.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <memory>
#include <stdexcept>

namespace zorvik::test {

ConnectProxy::ConnectProxy(QObject* parent) : QObject(parent), _server(new QTcpServer(this)) {
    // Port 0 lets the system pick a free port, which proxy() reads back from the server.
    if (!_server->listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("proxy cannot listen on loopback");
    // Drains every pending connection on each signal, since several may be queued before it fires.
    connect(_server, &QTcpServer::newConnection, this, [this] {
        while (_server->hasPendingConnections()) serve(_server->nextPendingConnection());
    });
}

ConnectProxy::~ConnectProxy() {
    _server->close();
}

void ConnectProxy::route(const QString& name, quint16 port) {
    // Stored lowercased because serve() lowercases the requested host before looking it up, which
    // makes matching ignore case.
    _routes.insert(name.toLower(), port);
}

QNetworkProxy ConnectProxy::proxy() const {
    return QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), _server->serverPort());
}

void ConnectProxy::serve(QTcpSocket* client) {
    client->setParent(this);
    auto head = std::make_shared<QByteArray>();
    // Shared by the handlers below: null means the request head is still being read, and once set,
    // readyRead tunnels and disconnect also closes upstream.
    auto upstream = std::make_shared<QTcpSocket*>(nullptr);
    connect(client, &QTcpSocket::disconnected, client, [client, upstream] {
        if (*upstream) (*upstream)->disconnectFromHost();
        client->deleteLater();
    });
    const auto refuse = [client](const QByteArray& status) {
        client->write("HTTP/1.1 " + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        client->disconnectFromHost();
    };
    connect(client, &QTcpSocket::readyRead, this, [this, client, head, upstream, refuse] {
        if (*upstream) {
            // Tunnelling: the bytes go through unchanged.
            if ((*upstream)->state() == QAbstractSocket::ConnectedState) (*upstream)->write(client->readAll());
            return;
        }
        head->append(client->readAll());
        // Nothing is parsed until the blank line ending the head has arrived; partial heads keep
        // accumulating across reads.
        const qsizetype end = head->indexOf("\r\n\r\n");
        if (end < 0) return;
        const QList<QByteArray> requestLine = head->left(head->indexOf("\r\n")).split(' ');
        if (requestLine.value(0) != "CONNECT") {
            refuse("405 Method Not Allowed");
            return;
        }
        const QByteArray target = requestLine.value(1);
        _connects.append(target);
        // The host is everything before the last colon, so "repo.test:443" looks up "repo.test";
        // the port the client asked for is ignored in favour of the routed one.
        const QString name = QString::fromLatin1(target.left(target.lastIndexOf(':'))).toLower();
        if (!_routes.contains(name)) {
            refuse("404 Not Found");
            return;
        }
        auto* server = new QTcpSocket(client);
        *upstream = server;
        // Bytes that arrived after the head in the same read are kept and sent upstream only once
        // it connects, before anything read later.
        const QByteArray early = head->mid(end + 4);
        auto established = std::make_shared<bool>(false);
        connect(server, &QTcpSocket::connected, client, [client, server, early, established] {
            *established = true;
            client->write("HTTP/1.1 200 Connection established\r\n\r\n");
            if (!early.isEmpty()) server->write(early);
            if (client->bytesAvailable() > 0) server->write(client->readAll());
        });
        connect(server, &QTcpSocket::readyRead, client, [client, server] { client->write(server->readAll()); });
        connect(server, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
        // Whether the 200 reply has gone out decides the outcome: a failed connect can still be
        // refused with a status, a broken tunnel can only be closed.
        connect(server, &QTcpSocket::errorOccurred, client, [client, established, refuse](QAbstractSocket::SocketError) {
            if (*established) {
                client->disconnectFromHost();
            } else {
                refuse("503 Service Unavailable");
            }
        });
        server->connectToHost(QHostAddress::LocalHost, _routes.value(name));
    });
}

}  // namespace zorvik::test

#pragma once

// A server on loopback that takes every connection and never answers, so that a
// transfer to it is still running when the test looks.

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <vector>

namespace zorvik::test {

class SilentServer {
public:
    SilentServer() {
        listening_ = server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                ++connections;
                sockets_.push_back(socket);
                QObject::connect(socket, &QTcpSocket::disconnected, &server_, [this] { ++closed; });
            }
        });
    }
    bool isListening() const { return listening_; }
    int port() const { return server_.serverPort(); }
    int connections = 0;
    // Connections the client closed.
    int closed = 0;

private:
    QTcpServer server_;
    std::vector<QTcpSocket*> sockets_;
    bool listening_ = false;
};

}  // namespace zorvik::test

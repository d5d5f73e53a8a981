#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QNetworkProxy>
#include <QObject>
#include <QString>

class QTcpServer;
class QTcpSocket;

namespace zorvik::test {

// A small HTTP CONNECT proxy on 127.0.0.1 and a free port, on the caller's event
// loop. It gives made-up host names to loopback servers: a CONNECT to a known name
// (at any port) is tunnelled to 127.0.0.1 and that name's port; an unknown name is
// answered 404 (the client reports an unknown host), a refused connection 503.
// Set proxy() on the client under test; no name resolution or root is needed.
class ConnectProxy : public QObject {
    Q_OBJECT
public:
    explicit ConnectProxy(QObject* parent = nullptr);
    ~ConnectProxy() override;

    // Sends CONNECTs to `name` (compared without regard to letter case) to this port.
    void route(const QString& name, quint16 port);
    QNetworkProxy proxy() const;
    // Every CONNECT target received, "host:port" as the client wrote it.
    QList<QByteArray> connects() const { return _connects; }

private:
    void serve(QTcpSocket* client);

    QTcpServer* _server;
    QHash<QString, quint16> _routes;
    QList<QByteArray> _connects;
};

}  // namespace zorvik::test

#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslConfiguration>
#include <QString>

#include <functional>

class QSslServer;

namespace zorvik::test {

// A small HTTPS/1.1 server in process on 127.0.0.1 and a free port, running on the
// caller's event loop, with a certificate for "localhost" from the test program's
// TestCa; every request is answered by the handler, then the connection is closed.
class LoopbackHttpsServer : public QObject {
    Q_OBJECT
public:
    struct Response {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        bool silent = false;  // accept the request and never answer
    };
    using Handler = std::function<Response(const QByteArray& method, const QByteArray& path)>;

    explicit LoopbackHttpsServer(Handler handler, QObject* parent = nullptr);
    ~LoopbackHttpsServer() override;

    quint16 port() const;
    // "localhost:<port>"
    QString authority() const;
    // Client settings that trust the test CA and nothing else.
    QSslConfiguration clientConfiguration() const;

    QList<QByteArray> requestedPaths() const { return requestedPaths_; }

private:
    void serve(class QSslSocket* socket);

    Handler handler_;
    QSslServer* server_;
    QList<QByteArray> requestedPaths_;
};

}  // namespace zorvik::test

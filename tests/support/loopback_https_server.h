#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>

#include <functional>

class QSslServer;

namespace zorvik::test {

// A certificate authority and a server certificate for "localhost" and 127.0.0.1,
// made once per test process with the openssl program.
struct TestCertificates {
    QSslCertificate ca;
    QSslCertificate server;
    QSslKey serverKey;

    static const TestCertificates& get();
};

// A small HTTPS/1.1 server on 127.0.0.1 and a free port, running on the caller's event
// loop; every request is answered by the handler, then the connection is closed.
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
    // "127.0.0.1:<port>"
    QString authority() const;
    // Client settings that trust the test authority and nothing else.
    QSslConfiguration clientConfiguration() const;

    QList<QByteArray> requestedPaths() const { return requestedPaths_; }

private:
    void serve(class QSslSocket* socket);

    Handler handler_;
    QSslServer* server_;
    QList<QByteArray> requestedPaths_;
};

// A loopback port on which nothing listens (bound, then released).
quint16 unusedLoopbackPort();

}  // namespace zorvik::test

#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QSslServer;

namespace zorvik::test {

class TestCa;

// A small HTTPS/1.1 server in process on 127.0.0.1 and a free port, running on the
// caller's event loop, with a certificate for "localhost" (and any further names)
// from the test program's TestCa or another one; every request is answered by the
// handler, then the connection is closed.
class LoopbackHttpsServer : public QObject {
    Q_OBJECT
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    struct Request {
        QByteArray method;
        QByteArray path;  // the request target as sent: path and query
        Headers headers;  // as sent, in order
        QByteArray body;  // as long as Content-Length says
        // The first header of that name, compared without regard to letter case.
        std::optional<QByteArray> header(const QByteArray& name) const;
    };

    struct Response {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        bool silent = false;  // accept the request and never answer
        Headers headers;      // further headers, after the standard ones
        // The body goes out in pieces of this many bytes, one per interval; 0 sends it at once.
        int trickleBytes = 0;
        int trickleIntervalMs = 0;
        // Send the head and this many bytes of the body, then nothing more (the
        // connection stays open). Content-Length still announces the whole body.
        std::optional<qsizetype> stallAfter;
    };
    using Handler = std::function<Response(const QByteArray& method, const QByteArray& path)>;
    using RequestHandler = std::function<Response(const Request& request)>;

    struct Options {
        QStringList alsoNames;       // further DNS names of the certificate
        const TestCa* ca = nullptr;  // another authority than the test program's
    };

    explicit LoopbackHttpsServer(Handler handler, QObject* parent = nullptr);
    LoopbackHttpsServer(RequestHandler handler, const Options& options, QObject* parent = nullptr);
    ~LoopbackHttpsServer() override;

    quint16 port() const;
    // "localhost:<port>"
    QString authority() const;
    // Client settings that trust the test program's CA and nothing else.
    QSslConfiguration clientConfiguration() const { return trustingTestCa(); }
    static QSslConfiguration trustingTestCa();

    QList<QByteArray> requestedPaths() const { return requestedPaths_; }
    // Every request received, in order.
    QList<Request> requests() const { return requests_; }

private:
    void serve(class QSslSocket* socket);
    void answer(class QSslSocket* socket, const Request& request);

    RequestHandler handler_;
    QSslServer* server_;
    QList<QByteArray> requestedPaths_;
    QList<Request> requests_;
};

}  // namespace zorvik::test

/*
 * Serves scripted HTTPS answers to tests on a loopback port, on the Qt event loop. Each connection
 * reads one request, records it and passes it to the handler. It then writes the handler's
 * Response whole, stalled, trickled or not at all. Certificates come from a test CA made once per
 * program and are cached per name set, and trustingTestCa gives clients the matching trust.
 */
#include "support/loopback_https_server.h"

#include "support/loopback_servers.h"

#include <QFile>
#include <QMap>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>

#include <memory>
#include <stdexcept>

namespace zorvik::test {

namespace {

QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + path.toStdString());
    return file.readAll();
}

// One authority per test program, made on first use.
const TestCa& testCa() {
    static const TestCa ca;
    return ca;
}

// Issued once per authority and set of names for the whole test program.
const TestCa::Issued& certificateFor(const TestCa& ca, const QStringList& alsoNames) {
    static QMap<QString, TestCa::Issued> issued;
    // The key joins the CA file with the names in their given order, so "a,b" and "b,a" get two
    // certificates.
    const QString key = ca.certificateFile() + u'|' + alsoNames.join(u',');
    auto it = issued.find(key);
    if (it == issued.end()) it = issued.insert(key, ca.issue(QStringLiteral("localhost"), alsoNames));
    return *it;
}

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    // Codes not listed get a generic phrase, e.g. "HTTP/1.1 418 Status".
    default: return "Status";
    }
}

}  // namespace

// Answers the first header whose name matches regardless of case, or nullopt when none does.
std::optional<QByteArray> LoopbackHttpsServer::Request::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    }
    return std::nullopt;
}

// Adapts a handler that sees only method and path to the full Request form, with default options.
LoopbackHttpsServer::LoopbackHttpsServer(Handler handler, QObject* parent)
    : LoopbackHttpsServer([handler = std::move(handler)](const Request& r) { return handler(r.method, r.path); },
                          Options{}, parent) {}

LoopbackHttpsServer::LoopbackHttpsServer(RequestHandler handler, const Options& options, QObject* parent)
    : QObject(parent), handler_(std::move(handler)), server_(new QSslServer(this)) {
    // options.ca, when given, replaces the shared test authority; the certificate names localhost
    // plus alsoNames.
    const TestCa::Issued& issued = certificateFor(options.ca ? *options.ca : testCa(), options.alsoNames);
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(QSslCertificate(readFile(issued.certificateFile), QSsl::Pem));
    config.setPrivateKey(QSslKey(readFile(issued.keyFile), QSsl::Ec, QSsl::Pem));
    // VerifyNone here means the server asks for no client certificate.
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    server_->setSslConfiguration(config);
    if (!server_->listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("cannot listen on loopback");
    // Announced once the handshake is done (newConnection comes before it).
    connect(server_, &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (server_->hasPendingConnections()) {
            auto* socket = qobject_cast<QSslSocket*>(server_->nextPendingConnection());
            if (socket) serve(socket);
        }
    });
}

LoopbackHttpsServer::~LoopbackHttpsServer() {
    server_->close();
}

quint16 LoopbackHttpsServer::port() const {
    return server_->serverPort();
}

QString LoopbackHttpsServer::authority() const {
    return QStringLiteral("localhost:%1").arg(port());
}

QSslConfiguration LoopbackHttpsServer::trustingTestCa() {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    // setCaCertificates replaces the default roots, so such a client trusts only the shared test
    // CA, not a server built with another options.ca.
    config.setCaCertificates(QSslCertificate::fromPath(testCa().certificateFile(), QSsl::Pem));
    return config;
}

void LoopbackHttpsServer::serve(QSslSocket* socket) {
    socket->setParent(this);
    // The buffer and the answered flag are shared by every onData call for this socket, because a
    // request may arrive over several reads.
    auto buffer = std::make_shared<QByteArray>();
    auto answered = std::make_shared<bool>(false);
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    const auto onData = [this, socket, buffer, answered] {
        buffer->append(socket->readAll());
        if (*answered) return;
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        if (end < 0) return;
        // Lines are split on LF and trimmed, which drops the CR; header lines with no colon, or
        // one at the start, are skipped.
        const QList<QByteArray> lines = buffer->left(end).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        Request request;
        request.method = requestLine.value(0);
        request.path = requestLine.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0) request.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
        }
        const qsizetype length = request.header("Content-Length").value_or("0").toLongLong();
        // E.g. with end = 100 and Content-Length 20, parsing waits until the buffer holds 124
        // bytes; later bytes are kept but never parsed, since answered stays true.
        if (buffer->size() < end + 4 + length) return;  // the body is still coming
        request.body = buffer->mid(end + 4, length);
        *answered = true;
        requestedPaths_.append(request.path);
        requests_.append(request);
        answer(socket, request);
    };
    connect(socket, &QSslSocket::readyRead, this, onData);
    // The request may have come with the end of the handshake, before anyone listened.
    if (socket->bytesAvailable() > 0) onData();
}

void LoopbackHttpsServer::answer(QSslSocket* socket, const Request& request) {
    const Response response = handler_(request);
    // A silent response writes nothing and leaves the connection open.
    if (response.silent) return;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) +
                      "\r\nContent-Type: " + response.contentType +
                      "\r\nContent-Length: " + QByteArray::number(response.body.size()) + "\r\nConnection: close\r\n";
    for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
    head += "\r\n";
    // A stall sends the head and the first stallAfter body bytes, then neither writes nor
    // disconnects.
    if (response.stallAfter) {
        socket->write(head + response.body.left(*response.stallAfter));
        return;
    }
    socket->write(head);
    auto sent = std::make_shared<qsizetype>(0);
    if (response.trickleBytes <= 0) {
        // Fed as the socket drains: handing TLS a large body at once makes OpenSSL
        // grow its buffer step by step, copying it each time.
        constexpr qsizetype piece = 64 * 1024;
        const auto feed = [socket, sent, body = response.body] {
            // Writes only while less than one piece is pending, and sent grows by whole pieces.
            // For a 150 KiB body, sent reaches 192 KiB after the third, 22 KiB write, and the >=
            // check then disconnects. An empty body disconnects at once.
            while (*sent < body.size() && socket->encryptedBytesToWrite() + socket->bytesToWrite() < piece) {
                socket->write(body.mid(*sent, piece));
                *sent += piece;
            }
            if (*sent >= body.size()) socket->disconnectFromHost();
        };
        connect(socket, &QSslSocket::encryptedBytesWritten, socket, feed);
        feed();
        return;
    }
    // Piece by piece on a timer, until the body is out or the client went away.
    auto* timer = new QTimer(socket);
    connect(timer, &QTimer::timeout, socket, [socket, timer, sent, body = response.body, step = response.trickleBytes] {
        socket->write(body.mid(*sent, step));
        *sent += step;
        if (*sent >= body.size()) {
            timer->stop();
            socket->disconnectFromHost();
        }
    });
    timer->start(response.trickleIntervalMs);
}

}  // namespace zorvik::test

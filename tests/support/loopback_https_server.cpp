#include "support/loopback_https_server.h"

#include "support/loopback_servers.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>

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

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

}  // namespace

LoopbackHttpsServer::LoopbackHttpsServer(Handler handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler)), server_(new QSslServer(this)) {
    static const TestCa::Issued issued = testCa().issue(QStringLiteral("localhost"));
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(QSslCertificate(readFile(issued.certificateFile), QSsl::Pem));
    config.setPrivateKey(QSslKey(readFile(issued.keyFile), QSsl::Ec, QSsl::Pem));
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

QSslConfiguration LoopbackHttpsServer::clientConfiguration() const {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setCaCertificates(QSslCertificate::fromPath(testCa().certificateFile(), QSsl::Pem));
    return config;
}

void LoopbackHttpsServer::serve(QSslSocket* socket) {
    socket->setParent(this);
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    const auto onData = [this, socket, buffer] {
        buffer->append(socket->readAll());
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        if (end < 0) return;
        const QList<QByteArray> requestLine = buffer->left(buffer->indexOf("\r\n")).split(' ');
        buffer->clear();
        const QByteArray method = requestLine.value(0);
        const QByteArray path = requestLine.value(1);
        requestedPaths_.append(path);
        const Response response = handler_(method, path);
        if (response.silent) return;
        QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) +
                         "\r\nContent-Type: " + response.contentType +
                         "\r\nContent-Length: " + QByteArray::number(response.body.size()) +
                         "\r\nConnection: close\r\n\r\n" + response.body;
        socket->write(out);
        socket->disconnectFromHost();
    };
    connect(socket, &QSslSocket::readyRead, this, onData);
    // The request may have come with the end of the handshake, before anyone listened.
    if (socket->bytesAvailable() > 0) onData();
}

}  // namespace zorvik::test

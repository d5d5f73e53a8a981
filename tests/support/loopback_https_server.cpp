#include "support/loopback_https_server.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>

#include <stdexcept>

namespace zorvik::test {

namespace {

void runOpenssl(const QString& dir, const QStringList& args) {
    QProcess process;
    process.setWorkingDirectory(dir);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), args);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        throw std::runtime_error("openssl failed: " + process.readAll().toStdString());
    }
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + path.toStdString());
    return file.readAll();
}

TestCertificates makeCertificates() {
    QTemporaryDir dir;
    const QString d = dir.path();
    const QStringList ecKey{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    runOpenssl(d, QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ecKey +
                      QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"),
                                  QStringLiteral("ca.crt"), QStringLiteral("-days"), QStringLiteral("3650"),
                                  QStringLiteral("-subj"), QStringLiteral("/CN=Zorvik Test CA"),
                                  QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                                  QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});
    runOpenssl(d, QStringList{QStringLiteral("req")} + ecKey +
                      QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"), QStringLiteral("-out"),
                                  QStringLiteral("server.csr"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost")});
    {
        QFile ext(d + QStringLiteral("/server.ext"));
        ext.open(QIODevice::WriteOnly);
        ext.write("basicConstraints=CA:FALSE\n"
                  "keyUsage=critical,digitalSignature\n"
                  "extendedKeyUsage=serverAuth\n"
                  "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
    }
    runOpenssl(d, {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), QStringLiteral("server.csr"),
                   QStringLiteral("-CA"), QStringLiteral("ca.crt"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                   QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), QStringLiteral("server.crt"),
                   QStringLiteral("-days"), QStringLiteral("3650"), QStringLiteral("-extfile"),
                   QStringLiteral("server.ext")});
    TestCertificates certs;
    certs.ca = QSslCertificate(readFile(d + QStringLiteral("/ca.crt")), QSsl::Pem);
    certs.server = QSslCertificate(readFile(d + QStringLiteral("/server.crt")), QSsl::Pem);
    certs.serverKey = QSslKey(readFile(d + QStringLiteral("/server.key")), QSsl::Ec, QSsl::Pem);
    if (certs.ca.isNull() || certs.server.isNull() || certs.serverKey.isNull()) {
        throw std::runtime_error("test certificates could not be read");
    }
    return certs;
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

const TestCertificates& TestCertificates::get() {
    static const TestCertificates certs = makeCertificates();
    return certs;
}

LoopbackHttpsServer::LoopbackHttpsServer(Handler handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler)), server_(new QSslServer(this)) {
    const TestCertificates& certs = TestCertificates::get();
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(certs.server);
    config.setPrivateKey(certs.serverKey);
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
    return QStringLiteral("127.0.0.1:%1").arg(port());
}

QSslConfiguration LoopbackHttpsServer::clientConfiguration() const {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setCaCertificates({TestCertificates::get().ca});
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

quint16 unusedLoopbackPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

}  // namespace zorvik::test

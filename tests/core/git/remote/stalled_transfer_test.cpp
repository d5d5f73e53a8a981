// Servers that take the connection and then say nothing, over every transport the
// engine speaks (git, HTTP, HTTPS before and after the handshake, SSH), and one
// that never takes the connection at all: the inactivity and connect limits end
// the transfer as timed out, a cancel ends it at once, and neither leaves a
// clone behind. The deadlines in the waits below only guard against hangs; the
// times measured are printed, not judged.
#include "core/git/transport/net_streams.h"
#include "core/git/transport/transfer_abort.h"
#include "transfer_support.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <iostream>

using namespace zorvik;
using namespace zorvik::test;
using namespace std::chrono_literals;

namespace {

QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Accepts every connection (with TLS: completes the handshake) and never sends
// a byte; counts connections and the bytes the client sent.
class SilentServer {
public:
    explicit SilentServer(bool tls) {
        if (tls) {
            auto* server = new QSslServer;
            const TestCa::Issued issued = trustedTestCa().issue(QStringLiteral("localhost"));
            QSslConfiguration config = QSslConfiguration::defaultConfiguration();
            config.setLocalCertificate(QSslCertificate(fileBytes(issued.certificateFile), QSsl::Pem));
            config.setPrivateKey(QSslKey(fileBytes(issued.keyFile), QSsl::Ec, QSsl::Pem));
            config.setPeerVerifyMode(QSslSocket::VerifyNone);
            server->setSslConfiguration(config);
            QObject::connect(server, &QTcpServer::pendingConnectionAvailable, server, [this] { take(); });
            _server.reset(server);
        } else {
            _server = std::make_unique<QTcpServer>();
            QObject::connect(_server.get(), &QTcpServer::newConnection, _server.get(), [this] { take(); });
        }
        EXPECT_TRUE(_server->listen(QHostAddress::LocalHost, 0));
    }
    int port() const { return _server->serverPort(); }
    int connections() const { return _connections; }
    qint64 received() const { return _received; }

private:
    void take() {
        while (_server->hasPendingConnections()) {
            QTcpSocket* socket = _server->nextPendingConnection();
            ++_connections;
            QObject::connect(socket, &QIODevice::readyRead, socket, [this, socket] { _received += socket->readAll().size(); });
        }
    }

    std::unique_ptr<QTcpServer> _server;
    int _connections = 0;
    qint64 _received = 0;
};

// A socket that listens with a backlog of one and never accepts; once the
// backlog is full, further connection attempts get no answer.
class NeverAccepting {
public:
    NeverAccepting() {
        _listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(_listener, reinterpret_cast<sockaddr*>(&address), length), 0);
        EXPECT_EQ(::listen(_listener, 0), 0);
        ::getsockname(_listener, reinterpret_cast<sockaddr*>(&address), &length);
        _port = ntohs(address.sin_port);
        // Fill the backlog.
        for (int i = 0; i < 4; ++i) {
            auto* filler = new QTcpSocket;
            filler->connectToHost(QHostAddress::LocalHost, quint16(_port));
            _fillers.emplace_back(filler);
        }
        waitUntil([this] {
            int connected = 0;
            for (const auto& f : _fillers) connected += f->state() == QAbstractSocket::ConnectedState;
            return connected >= 1;
        }, 5000);
    }
    ~NeverAccepting() { ::close(_listener); }
    int port() const { return _port; }

private:
    int _listener = -1;
    int _port = 0;
    std::vector<std::unique_ptr<QTcpSocket>> _fillers;
};

// Limits for one test, the defaults back afterwards.
struct LimitsForTest {
    explicit LimitsForTest(git::NetworkLimits limits) : _saved(git::networkLimits()) { git::setNetworkLimits(limits); }
    ~LimitsForTest() { git::setNetworkLimits(_saved); }
    git::NetworkLimits _saved;
};

struct Case {
    const char* name;
    bool tls;            // the server completes a TLS handshake
    bool neverAccepts;   // the connection itself never comes about
    const char* url;     // %1 is the port
};

const Case kCases[] = {
    {"git protocol", false, false, "git://127.0.0.1:%1/repo.git"},
    {"http", false, false, "http://127.0.0.1:%1/repo.git"},
    {"https, silent during the handshake", false, false, "https://localhost:%1/repo.git"},
    {"https, silent after the handshake", true, false, "https://localhost:%1/repo.git"},
    {"ssh", false, false, "ssh://git@127.0.0.1:%1/repo.git"},
    {"connection never accepted", false, true, "git://127.0.0.1:%1/repo.git"},
};

// The server of one case (a silent one, or one that never accepts) and the
// folder to clone into.
struct Stall {
    explicit Stall(const Case& c) : silent(c.tls), url(QString::fromLatin1(c.url)) {
        if (c.neverAccepts) closed = std::make_unique<NeverAccepting>();
        url = url.arg(closed ? closed->port() : silent.port());
    }
    QString path() const { return target.file(QStringLiteral("clone")); }
    SilentServer silent;
    std::unique_ptr<NeverAccepting> closed;
    QString url;
    TempDir target;
};

// The clone left nothing a later clone would stumble over.
void expectNoHalfClone(const QString& path) {
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral("/.git"))) << path.toStdString();
    EXPECT_TRUE(!QFileInfo::exists(path) || QDir(path).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

}  // namespace

TEST(StalledTransfer, TheInactivityAndConnectLimitsEndItAsTimedOut) {
    trustedTestCa();
    const LimitsForTest limits({300ms, 300ms});
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Stall stall(c);
        const QString path = stall.path();
        QElapsedTimer timer;
        timer.start();
        const auto e = gitError(gitService().clone(nullptr, path, stall.url));
        std::cout << "[ timing ] " << c.name << ": timed out after " << timer.elapsed() << " ms\n";
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind(), GitErrorKind::timedOut) << e->args().value(0).toStdString();
        if (!c.neverAccepts) {
            EXPECT_GE(stall.silent.connections(), 1);
        }
        expectNoHalfClone(path);
    }
}

TEST(StalledTransfer, ACancelWakesABlockedTransferAtOnce) {
    trustedTestCa();
    // Limits far beyond the guard below: only the cancel can end the transfer.
    const LimitsForTest limits({10min, 10min});
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Stall stall(c);
        const QString path = stall.path();
        auto cancel = std::make_shared<CancelToken>();
        QFuture<void> clone = gitService().clone(nullptr, path, stall.url, cancel);
        // Blocked on the server: connected (and, with TLS, the request sent), or
        // still connecting to the one that never accepts.
        if (c.neverAccepts) {
            pump(300);
        } else {
            ASSERT_TRUE(waitUntil([&] { return stall.silent.connections() >= 1 && (!c.tls || stall.silent.received() > 0); }));
        }
        ASSERT_FALSE(clone.isFinished());
        QElapsedTimer timer;
        timer.start();
        cancel->cancel();
        const auto e = failure<void, GitCancelledException>(clone);
        std::cout << "[ timing ] " << c.name << ": ended " << timer.elapsed() << " ms after the cancel\n";
        EXPECT_TRUE(e.has_value());
        expectNoHalfClone(path);
    }
}

TEST(StalledTransfer, CertificatesAreCheckedAgainstTheNameOrAddressUsed) {
    // The certificate names "localhost" only: reached as 127.0.0.1 it is refused
    // before anything is sent; reached by its name the connection goes through
    // (and the silent server then runs into the limit).
    trustedTestCa();
    const LimitsForTest limits({5s, 300ms});
    SilentServer silent(true);
    TempDir target;
    const auto byAddress = gitError(gitService().clone(
        nullptr, target.file(QStringLiteral("a")), QStringLiteral("https://127.0.0.1:%1/repo.git").arg(silent.port())));
    ASSERT_TRUE(byAddress);
    EXPECT_EQ(byAddress->kind(), GitErrorKind::tlsProblem) << byAddress->args().value(0).toStdString();
    EXPECT_EQ(silent.received(), 0);
    const auto byName = gitError(gitService().clone(
        nullptr, target.file(QStringLiteral("b")), QStringLiteral("https://localhost:%1/repo.git").arg(silent.port())));
    ASSERT_TRUE(byName);
    EXPECT_EQ(byName->kind(), GitErrorKind::timedOut) << byName->args().value(0).toStdString();
    EXPECT_GT(silent.received(), 0);
}

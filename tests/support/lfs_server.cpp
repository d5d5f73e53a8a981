/*
 * Runs an in-process Git LFS server over TLS for tests. The constructor registers cpp-httplib
 * routes that forward to Impl, then listens on its own thread, while the test thread configures it
 * and reads its state through LfsServer. Impl holds the objects, the recorded requests and the
 * current Behaviour under one mutex, because handlers run on the server's threads. Batch replies
 * point each action at base plus /objects/<oid> or /verify, which the GET, PUT and verify routes
 * then serve.
 */
#include "support/lfs_server.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <thread>

namespace zorvik::test {

namespace {

const char* const kMediaType = "application/vnd.git-lfs+json";

// Object ids are the lowercase hex SHA-256 of the content, the same form the GET and PUT routes
// match.
QString oidOf(const QByteArray& content) {
    return QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
}

QByteArray toBytes(const std::string& s) {
    return QByteArray(s.data(), qsizetype(s.size()));
}

}  // namespace

struct LfsServer::Impl {
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    mutable std::mutex mutex;
    Behaviour behaviour;
    QMap<QString, QByteArray> objects;
    QList<Request> requests;
    QString base;

    // Header names are lowered so Request::header finds them in any case; only the append needs
    // the lock.
    void record(const httplib::Request& req) {
        Request r;
        r.method = QString::fromStdString(req.method);
        r.path = QString::fromStdString(req.path);
        for (const auto& [name, value] : req.headers)
            r.headers.insert(QString::fromStdString(name).toLower(), QString::fromStdString(value));
        r.body = toBytes(req.body);
        std::lock_guard lock(mutex);
        requests.append(r);
    }

    QJsonObject action(const QString& href, const Behaviour& b) const {
        QJsonObject headers;
        for (auto it = b.actionHeaders.begin(); it != b.actionHeaders.end(); ++it) headers.insert(it.key(), it.value());
        QString url = href;
        if (b.plainHttpHref) url.replace(QStringLiteral("https://"), QStringLiteral("http://"));
        return QJsonObject{{QStringLiteral("href"), url}, {QStringLiteral("header"), headers},
                           {QStringLiteral("expires_in"), 3600}};
    }

    void batch(const httplib::Request& req, httplib::Response& res) {
        // record takes the mutex itself, so it must run before the lock below; std::mutex is not
        // recursive.
        record(req);
        std::lock_guard lock(mutex);
        // The checks run in this order: authorization, forced status, verbatim body, and only then
        // the per-object answers.
        const Behaviour b = behaviour;
        if (!b.requiredAuthorization.isEmpty() &&
            QString::fromStdString(req.get_header_value("Authorization")) != b.requiredAuthorization) {
            res.status = 401;
            res.set_header("LFS-Authenticate", "Basic realm=\"lfs\"");
            res.set_content("{\"message\":\"Credentials needed\"}", kMediaType);
            return;
        }
        if (b.batchStatus != 200) {
            res.status = b.batchStatus;
            res.set_content("{\"message\":\"no\"}", kMediaType);
            return;
        }
        if (!b.batchBody.isEmpty()) {
            res.set_content(b.batchBody.toStdString(), kMediaType);
            return;
        }
        const QJsonObject request = QJsonDocument::fromJson(toBytes(req.body)).object();
        const bool upload = request.value(QStringLiteral("operation")).toString() == QLatin1String("upload");
        QJsonArray answers;
        for (const QJsonValue& value : request.value(QStringLiteral("objects")).toArray()) {
            const QJsonObject object = value.toObject();
            const QString oid = object.value(QStringLiteral("oid")).toString();
            QJsonObject answer{{QStringLiteral("oid"), oid}, {QStringLiteral("size"), object.value(QStringLiteral("size"))},
                               {QStringLiteral("authenticated"), true}};
            // errorOids wins over both operations; for an upload, an object the server already
            // holds gets no actions, which tells the client to skip it.
            if (b.errorOids.contains(oid)) {
                answer.insert(QStringLiteral("error"),
                              QJsonObject{{QStringLiteral("code"), 404}, {QStringLiteral("message"), QStringLiteral("Object does not exist")}});
            } else if (upload) {
                if (!objects.contains(oid)) {
                    QJsonObject actions{{QStringLiteral("upload"), action(base + QStringLiteral("/objects/") + oid, b)}};
                    if (b.withVerify) actions.insert(QStringLiteral("verify"), action(base + QStringLiteral("/verify"), b));
                    answer.insert(QStringLiteral("actions"), actions);
                }
            } else if (objects.contains(oid)) {
                answer.insert(QStringLiteral("actions"),
                              QJsonObject{{QStringLiteral("download"), action(base + QStringLiteral("/objects/") + oid, b)}});
            } else {
                answer.insert(QStringLiteral("error"),
                              QJsonObject{{QStringLiteral("code"), 404}, {QStringLiteral("message"), QStringLiteral("Object does not exist")}});
            }
            answers.append(answer);
        }
        const QJsonObject reply{{QStringLiteral("transfer"), QStringLiteral("basic")}, {QStringLiteral("objects"), answers}};
        res.set_content(QJsonDocument(reply).toJson(QJsonDocument::Compact).toStdString(), kMediaType);
    }

    void get(const httplib::Request& req, httplib::Response& res) {
        record(req);
        const QString oid = QString::fromStdString(req.matches[1]);
        // The hook is copied under the lock but run without it, so it can call addObject or
        // setBehaviour without deadlocking on the same mutex.
        std::function<void(const QString&)> hook;
        {
            std::lock_guard lock(mutex);
            hook = behaviour.beforeDownload;
        }
        if (hook) hook(oid);
        std::lock_guard lock(mutex);
        if (!objects.contains(oid)) {
            res.status = 404;
            return;
        }
        QByteArray content = objects.value(oid);
        // Both faults leave the stored object unchanged; flipping bit 0x20 keeps the size, e.g. a
        // first byte 'a' (0x61) goes out as 'A' (0x41).
        if (behaviour.shortBodies.contains(oid)) content.chop(1);
        if (behaviour.wrongBodies.contains(oid) && !content.isEmpty()) content[0] = char(content[0] ^ 0x20);
        res.set_content(content.toStdString(), "application/octet-stream");
    }

    void put(const httplib::Request& req, httplib::Response& res) {
        record(req);
        std::lock_guard lock(mutex);
        const QString oid = QString::fromStdString(req.matches[1]);
        const QByteArray content = toBytes(req.body);
        // The body must hash to the oid in the path, else 422 and nothing is stored; a matching
        // upload replaces any copy already held.
        if (oidOf(content) != oid) {
            res.status = 422;
            return;
        }
        objects.insert(oid, content);
    }

    void verify(const httplib::Request& req, httplib::Response& res) {
        record(req);
        std::lock_guard lock(mutex);
        const QJsonObject request = QJsonDocument::fromJson(toBytes(req.body)).object();
        const QString oid = request.value(QStringLiteral("oid")).toString();
        // A verifyStatus other than 200 wins; otherwise 404 when the object is missing or its
        // stored size differs from the given size, and the default 200 when both match.
        if (behaviour.verifyStatus != 200) {
            res.status = behaviour.verifyStatus;
        } else if (!objects.contains(oid) ||
                   objects.value(oid).size() != request.value(QStringLiteral("size")).toInteger()) {
            res.status = 404;
        }
        res.set_content("{}", kMediaType);
    }

    // The catch-all for paths no other route takes; these requests are recorded like the rest.
    void unknown(const httplib::Request& req, httplib::Response& res) {
        record(req);
        res.status = 404;
        res.set_content("{\"message\":\"Not found\"}", kMediaType);
    }
};

LfsServer::LfsServer(const TestCa& ca) : _impl(std::make_unique<Impl>()) {
    const TestCa::Issued cert = ca.issue(QStringLiteral("localhost"));
    _impl->server = std::make_unique<httplib::SSLServer>(cert.certificateFile.toUtf8().constData(),
                                                         cert.keyFile.toUtf8().constData());
    if (!_impl->server->is_valid()) {
        ADD_FAILURE() << "the LFS server has no usable certificate";
        return;
    }
    auto& s = *_impl->server;
    // Handlers hold the raw Impl pointer; the destructor stops and joins the server thread before
    // _impl is destroyed.
    Impl* impl = _impl.get();
    // httplib tries a method's handlers in registration order and matches the whole path, so the
    // specific routes must precede the ".*" catch-alls. The batch route accepts any prefix such as
    // /repo.git/info/lfs, while object paths carry none.
    s.Post(R"(.*/objects/batch)", [impl](const httplib::Request& q, httplib::Response& r) { impl->batch(q, r); });
    s.Get(R"(/objects/([0-9a-f]{64}))", [impl](const httplib::Request& q, httplib::Response& r) { impl->get(q, r); });
    s.Put(R"(/objects/([0-9a-f]{64}))", [impl](const httplib::Request& q, httplib::Response& r) { impl->put(q, r); });
    s.Post(R"(/verify)", [impl](const httplib::Request& q, httplib::Response& r) { impl->verify(q, r); });
    for (const char* any : {".*"}) {
        s.Get(any, [impl](const httplib::Request& q, httplib::Response& r) { impl->unknown(q, r); });
        s.Post(any, [impl](const httplib::Request& q, httplib::Response& r) { impl->unknown(q, r); });
        s.Put(any, [impl](const httplib::Request& q, httplib::Response& r) { impl->unknown(q, r); });
    }
    // bind_to_any_port picks a free port; a result of zero or less means the bind failed.
    _port = s.bind_to_any_port("127.0.0.1");
    if (_port <= 0) {
        ADD_FAILURE() << "the LFS server cannot bind";
        return;
    }
    _impl->base = QStringLiteral("https://localhost:%1").arg(_port);
    _impl->thread = std::thread([impl] { impl->server->listen_after_bind(); });
    // Waits up to 500 times 10 milliseconds, five seconds in all, for the listening thread to come
    // up.
    for (int i = 0; i < 500 && !s.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!s.is_running()) ADD_FAILURE() << "the LFS server did not start";
}

LfsServer::~LfsServer() {
    // Stopping makes listen_after_bind return, so the join that follows can finish.
    if (_impl->server) _impl->server->stop();
    if (_impl->thread.joinable()) _impl->thread.join();
}

bool LfsServer::isRunning() const {
    return _impl->server && _impl->server->is_running();
}

QString LfsServer::base() const {
    return _impl->base;
}

void LfsServer::setBehaviour(const Behaviour& behaviour) {
    std::lock_guard lock(_impl->mutex);
    _impl->behaviour = behaviour;
}

QString LfsServer::addObject(const QByteArray& content) {
    const QString oid = oidOf(content);
    std::lock_guard lock(_impl->mutex);
    _impl->objects.insert(oid, content);
    return oid;
}

bool LfsServer::hasObject(const QString& oid) const {
    std::lock_guard lock(_impl->mutex);
    return _impl->objects.contains(oid);
}

QByteArray LfsServer::object(const QString& oid) const {
    std::lock_guard lock(_impl->mutex);
    return _impl->objects.value(oid);
}

QList<LfsServer::Request> LfsServer::requests() const {
    std::lock_guard lock(_impl->mutex);
    return _impl->requests;
}

// Filters a copy taken under the lock, e.g. the suffix "/verify" picks the verify calls.
QList<LfsServer::Request> LfsServer::requestsTo(const QString& suffix) const {
    QList<Request> matching;
    for (const Request& r : requests()) {
        if (r.path.endsWith(suffix)) matching.append(r);
    }
    return matching;
}

}  // namespace zorvik::test

/*
 * Runs blocking HTTP exchanges for the large-file transfers on a thread that has no event loop of
 * its own. send, get and put each fill an Exchange and hand it to run. run builds the request,
 * starts it and spins a local QEventLoop until the reply finishes, a timer or the cancel poll
 * aborts it, or the sink throws. Results come back through the Exchange: the status and, for send,
 * the collected body. Extra certificate authorities are process-wide state kept under a mutex;
 * setLfsCertificateAuthorities writes them and every run reads them at its start.
 */
#include "core/git/lfs/lfs_http.h"

#include "core/git/git_errors.h"
#include "core/git/lfs/lfs_transfer.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>

#include <exception>
#include <mutex>

namespace zorvik::git {

namespace {

// Guards extraAuthorities, which the setter and any number of running requests may touch from
// different threads.
std::mutex trustMutex;
QList<QSslCertificate> extraAuthorities;

// Returns a copy taken under the lock, so run can keep using the list after another thread
// replaces it.
QList<QSslCertificate> addedAuthorities() {
    std::lock_guard lock(trustMutex);
    return extraAuthorities;
}

// How often run asks the caller's cancelled callback; a cancellation is noticed within about this
// many milliseconds.
constexpr int kCancelPollMs = 50;

}  // namespace

// The file is read before the lock is taken, so the lock covers only the assignment. An empty
// path, or a file that yields no certificates, leaves the list empty, and requests then use the
// default configuration alone.
void setLfsCertificateAuthorities(const QString& pemFile) {
    QList<QSslCertificate> certificates;
    if (!pemFile.isEmpty()) certificates = QSslCertificate::fromPath(pemFile, QSsl::Pem);
    std::lock_guard lock(trustMutex);
    extraAuthorities = certificates;
}

// One request and its outcome. Which of body, device and sink are filled decides how run sends the
// request and where the reply body goes.
struct LfsHttp::Exchange {
    QByteArray method;
    QUrl url;
    Headers headers;
    QByteArray body;                 // in-memory body (send)
    QIODevice* device = nullptr;     // streamed body (put)
    // Declared Content-Length; run only uses it when device is set.
    qint64 length = 0;
    Sink sink;                       // body of a 200 reply, chunk by chunk (get)
    std::function<bool()> cancelled;
    bool collect = false;            // keep the reply body (send)

    // The HTTP status once the reply head is seen; it stays 0 if no head arrives.
    int status = 0;
    QByteArray collected;
};

// replyHeadLimit bounds the wait for the reply head and, during a streamed upload, the gaps
// between progress events.
LfsHttp::LfsHttp(std::chrono::milliseconds replyHeadLimit)
    : _limit(replyHeadLimit), _manager(std::make_unique<QNetworkAccessManager>()) {
    // Our requests carry their own authorisation; nothing is remembered between them.
    _manager->setCookieJar(nullptr);
}

// The manager goes first, so the objects it hands to deleteLater are already posted when the
// deferred deletes are flushed.
LfsHttp::~LfsHttp() {
    _manager.reset();
    // The network stack hands some of its objects to deleteLater; a worker thread
    // runs no event loop afterwards, so they go now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// collect is set, so the whole reply body is kept whatever the status. There is no cancel
// callback, so only the head timer can end the wait early.
HttpReply LfsHttp::send(const QByteArray& method, const QUrl& url, const Headers& headers, const QByteArray& body) {
    Exchange exchange;
    exchange.method = method;
    exchange.url = url;
    exchange.headers = headers;
    exchange.body = body;
    exchange.collect = true;
    run(exchange);
    return {exchange.status, exchange.collected};
}

int LfsHttp::get(const QUrl& url, const Headers& headers, const Sink& sink, const std::function<bool()>& cancelled) {
    Exchange exchange;
    exchange.method = "GET";
    exchange.url = url;
    exchange.headers = headers;
    exchange.sink = sink;
    exchange.cancelled = cancelled;
    run(exchange);
    return exchange.status;
}

// The device is read while run's loop spins, so it must stay open until put returns.
int LfsHttp::put(const QUrl& url, const Headers& headers, QIODevice* body, qint64 length) {
    Exchange exchange;
    exchange.method = "PUT";
    exchange.url = url;
    exchange.headers = headers;
    exchange.device = body;
    exchange.length = length;
    run(exchange);
    return exchange.status;
}

void LfsHttp::run(Exchange& exchange) {
    QNetworkRequest request(exchange.url);
    // A redirect reaches the caller as an ordinary 3xx status.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // Never answer a login challenge on our own: the caller's headers are all there is.
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    // Taken once per request: a change made during a transfer applies from the next request on.
    const QList<QSslCertificate> added = addedAuthorities();
    if (!added.isEmpty()) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        // The added authorities extend the system set rather than replace it.
        ssl.setCaCertificates(QSslConfiguration::systemCaCertificates() + added);
        request.setSslConfiguration(ssl);
    }
    for (auto it = exchange.headers.cbegin(); it != exchange.headers.cend(); ++it)
        request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
    if (exchange.device) request.setHeader(QNetworkRequest::ContentLengthHeader, exchange.length);

    QNetworkReply* reply = nullptr;
    // A device means a streamed body; GET goes without a body; any other method, such as send's
    // POST, carries the in-memory bytes.
    if (exchange.device)
        reply = _manager->sendCustomRequest(request, exchange.method, exchange.device);
    else if (exchange.method == "GET")
        reply = _manager->get(request);
    else
        reply = _manager->sendCustomRequest(request, exchange.method, exchange.body);
    // Owning the reply deletes it on every way out of run, including each throw below.
    std::unique_ptr<QNetworkReply> owned(reply);

    QEventLoop loop;
    QTimer headTimer;
    headTimer.setSingleShot(true);
    QTimer cancelPoll;
    bool headArrived = false;
    bool timedOut = false;
    bool cancelled = false;
    std::exception_ptr sinkFailure;

    // Drains what is buffered. Bodies that no one wants (a non-200 GET, a PUT reply) are still
    // read and then dropped. After a sink failure further chunks are ignored.
    auto consume = [&] {
        const QByteArray chunk = reply->readAll();
        if (chunk.isEmpty() || sinkFailure) return;
        if (exchange.collect) {
            exchange.collected += chunk;
        } else if (exchange.sink && exchange.status == 200) {
            try {
                exchange.sink(chunk);
            } catch (...) {
                // The exception cannot travel through Qt's signal dispatch, so it is kept and
                // rethrown after the loop. abort ends the loop through finished.
                sinkFailure = std::current_exception();
                reply->abort();
            }
        }
    };
    // Runs once. It stops the head timer, so the limit covers only the wait for the head and never
    // a long body, and records the status.
    auto headIsHere = [&] {
        if (headArrived) return;
        headArrived = true;
        headTimer.stop();
        exchange.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    };

    QObject::connect(&headTimer, &QTimer::timeout, reply, [&] {
        timedOut = true;
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, headIsHere);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
        // The status must be set before consume decides whether the sink gets this chunk.
        headIsHere();
        consume();
    });
    if (exchange.device) {
        // While the body goes out the limit is one of inactivity (a server that never
        // takes the body must not hold the push forever); once it is sent, the reply
        // head has the full limit.
        QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [&](qint64, qint64) {
            // Each progress event restarts the full limit. With 60000 ms, a body that takes ten
            // minutes but reports progress every second never times out.
            if (!headArrived) headTimer.start(int(_limit.count()));
        });
    }
    // An abort by the timer, the cancel poll or the sink also ends in finished, so every path
    // leaves the loop here.
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (exchange.cancelled) {
        QObject::connect(&cancelPoll, &QTimer::timeout, reply, [&] {
            if (!exchange.cancelled()) return;
            cancelled = true;
            reply->abort();
        });
        cancelPoll.start(kCancelPollMs);
    }
    // Started before the loop; for a PUT, uploadProgress restarts it.
    headTimer.start(int(_limit.count()));
    // A reply that is already finished would never signal again, so the loop is skipped.
    if (!reply->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
    headTimer.stop();
    cancelPoll.stop();

    // The sink's exception is checked first, so the caller's own error wins over cancellation, and
    // cancellation wins over the timeout.
    if (sinkFailure) std::rethrow_exception(sinkFailure);
    if (cancelled) throw GitCancelledException();
    if (timedOut) throw LfsException(QStringLiteral("Der LFS-Server antwortet nicht."));
    // No status attribute means no HTTP head arrived at all, for example a connection or TLS
    // failure.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        throw LfsException(QStringLiteral("Keine Verbindung zum LFS-Server: ") + reply->errorString());
    }
    // Covers a reply that finished before either signal had set the status.
    headIsHere();
    exchange.status = status.toInt();
    // Picks up data that was still buffered when finished came.
    consume();
    if (sinkFailure) std::rethrow_exception(sinkFailure);
    // A body cut short by the connection is no complete reply.
    if (reply->error() == QNetworkReply::RemoteHostClosedError ||
        reply->error() == QNetworkReply::NetworkSessionFailedError ||
        reply->error() == QNetworkReply::UnknownNetworkError) {
        // Other reply errors, such as those Qt raises for 4xx or 5xx statuses, do not throw: the
        // caller gets the status instead.
        throw LfsException(QStringLiteral("Keine Verbindung zum LFS-Server: ") + reply->errorString());
    }
}

}  // namespace zorvik::git

/*
 * Runs HTTP exchanges on a QNetworkAccessManager and turns each QNetworkReply into a future of a
 * complete response. fetch sets up the request without redirects, cookies or cache. It then shares
 * one Exchange record among the timers, the readyRead reader, the finished handler and the
 * destroyed handler. Aborts caused by our own limits or by the asker record their reason in
 * stoppedBy before aborting, so the outcome carries that kind instead of Qt's cancel error. A done
 * flag lets only the first outcome reach the promise.
 */
#include "core/net/http_client.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QPromise>
#include <QTimer>

namespace zorvik {

std::optional<QByteArray> HttpResponse::header(QByteArrayView name) const {
    // Scans linearly and returns the first match, so of repeated headers only the first value
    // comes back.
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    }
    return std::nullopt;
}

HttpClient::HttpClient(std::optional<QSslConfiguration> tls, std::optional<QNetworkProxy> proxy)
    : _manager(new QNetworkAccessManager()), _tls(std::move(tls)) {
    // The manager has no parent, which is why the destructor deletes it.
    if (proxy) _manager->setProxy(*proxy);
}

HttpClient::~HttpClient() {
    // Outstanding replies are children of the manager and go with it; their requests
    // fail as aborted (see fetch).
    delete _manager;
}

namespace {

using Kind = HttpTransportError::Kind;

// Errors that Qt reports for an HTTP status; the exchange itself went through.
bool isStatusError(QNetworkReply::NetworkError error) {
    // Qt numbers content errors, raised for 4xx statuses, from 201 to 299 and server errors,
    // raised for 5xx, from 401 to 499. ProtocolInvalidOperationError stands for 400 and
    // ProxyAuthenticationRequiredError for 407. In every one of these cases a status line arrived.
    const int code = int(error);
    return error == QNetworkReply::NoError || (code >= 201 && code <= 299) || (code >= 401 && code <= 499) ||
           error == QNetworkReply::ProtocolInvalidOperationError ||
           error == QNetworkReply::ProxyAuthenticationRequiredError;
}

Kind transportKind(QNetworkReply::NetworkError error) {
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::UnknownProxyError: return Kind::unreachable;
    case QNetworkReply::SslHandshakeFailedError: return Kind::tlsHandshake;
    // Unlisted errors, such as protocol errors or Qt's own cancel, are reported as client errors.
    default: return Kind::client;
    }
}

}  // namespace

QFuture<HttpResponse> HttpClient::fetch(const HttpRequest& outgoing, const HttpLimits& limits, const QObject* askedBy) {
    // The promise lives in a shared_ptr because the lambdas below outlive fetch. It is started
    // before the future is handed out.
    auto promise = std::make_shared<QPromise<HttpResponse>>();
    QFuture<HttpResponse> future = promise->future();
    promise->start();

    QNetworkRequest request(outgoing.url);
    // With manual redirects a 3xx comes back as the response. The cookie and cache attributes keep
    // the cookie jar and the network cache out of every exchange.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    if (_tls) request.setSslConfiguration(*_tls);
    for (const auto& [name, value] : outgoing.headers) request.setRawHeader(name, value);

    // The method is sent verbatim. The body overload is used only when a body is present.
    QNetworkReply* reply = outgoing.body ? _manager->sendCustomRequest(request, outgoing.method, *outgoing.body)
                                     : _manager->sendCustomRequest(request, outgoing.method);

    struct Exchange {
        QByteArray body;
        std::optional<Kind> stoppedBy;  // set before we abort the reply ourselves
        bool done = false;
    };
    auto exchange = std::make_shared<Exchange>();
    // Both finished and destroyed can report an outcome. The done flag keeps a second setException
    // or finish off a promise that is already settled.
    const auto fail = [promise, exchange](Kind kind, const QString& message) {
        if (exchange->done) return;
        exchange->done = true;
        promise->setException(std::make_exception_ptr(HttpTransportError(kind, message)));
        promise->finish();
    };

    // Both timers are children of the reply, so they die with it and cannot fire afterwards. This
    // one serves first as the head limit, then is restarted with the idle limit on metaDataChanged
    // and on every read.
    auto* limit = new QTimer(reply);
    limit->setSingleShot(true);
    QObject::connect(limit, &QTimer::timeout, reply, [reply, exchange] {
        exchange->stoppedBy = Kind::timedOut;
        reply->abort();
    });
    limit->start(limits.headTimeoutMs);
    // A total limit of 0 or less means no whole-exchange timer.
    if (limits.totalTimeoutMs > 0) {
        auto* whole = new QTimer(reply);
        whole->setSingleShot(true);
        QObject::connect(whole, &QTimer::timeout, reply, [reply, exchange] {
            exchange->stoppedBy = Kind::timedOut;
            reply->abort();
        });
        whole->start(limits.totalTimeoutMs);
    }

    // Whoever asked is gone: nobody waits for the answer, so the request goes too.
    if (askedBy) {
        // The reply is the context object, so the connection ends once the reply is gone.
        QObject::connect(askedBy, &QObject::destroyed, reply, [reply, exchange] {
            exchange->stoppedBy = Kind::client;
            reply->abort();
        });
    }

    QObject::connect(reply, &QNetworkReply::metaDataChanged, limit,
                     [limit, idle = limits.idleTimeoutMs] { limit->start(idle); });
    // Reads at most one byte beyond the cap, which detects overflow without pulling in the rest.
    // With cap 10, a body of 8 and 5 bytes available: room is 2, chunk is 3, the body reaches 11
    // and is cut back to 10, and the reply is aborted as tooLarge.
    const auto take = [reply, exchange, limit, idle = limits.idleTimeoutMs, cap = limits.maxBodyBytes] {
        // After an abort of our own, any further data is ignored.
        if (exchange->stoppedBy) return;
        const qint64 available = reply->bytesAvailable();
        if (available <= 0) return;
        limit->start(idle);
        const qint64 room = cap - exchange->body.size();
        const qint64 chunk = qMin(available, room + 1);
        // Qt 6.4 grows a byte array by what is appended, not by a factor: reserve
        // geometrically, or a large body is copied over and over.
        if (exchange->body.capacity() < exchange->body.size() + chunk) {
            // With capacity 1000, size 900 and a chunk of 300, it reserves max(2000, 1200) = 2000.
            exchange->body.reserve(qMax(2 * exchange->body.capacity(), exchange->body.size() + chunk));
        }
        exchange->body.append(reply->read(chunk));
        if (exchange->body.size() > cap) {
            exchange->body.truncate(cap);
            exchange->stoppedBy = Kind::tooLarge;
            reply->abort();
        }
    };
    QObject::connect(reply, &QNetworkReply::readyRead, reply, take);

    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, exchange, promise, take, fail] {
        // Scheduled first, so the reply is freed on every path below.
        reply->deleteLater();
        if (exchange->done) return;
        // Picks up bytes still buffered that no readyRead delivered before finishing.
        take();
        const QNetworkReply::NetworkError error = reply->error();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Checked before Qt's error, because our own abort shows up as a cancel error.
        if (exchange->stoppedBy) {
            fail(*exchange->stoppedBy, reply->errorString());
            return;
        }
        // No status code means no HTTP answer arrived. Such errors are classified as transport
        // failures.
        if (!status.isValid() || !isStatusError(error)) {
            fail(transportKind(error), reply->errorString());
            return;
        }
        HttpResponse response;
        response.status = status.toInt();
        const QList<QNetworkReply::RawHeaderPair>& pairs = reply->rawHeaderPairs();
        // Headers keep the order in which they arrived, duplicates included.
        for (const auto& pair : pairs) response.headers.append({pair.first, pair.second});
        response.body = std::move(exchange->body);
        exchange->done = true;
        promise->addResult(std::move(response));
        promise->finish();
    });
    // The client went away with the request still running.
    QObject::connect(reply, &QObject::destroyed, [fail] {
        fail(Kind::client, QStringLiteral("Operation canceled"));
    });
    return future;
}

std::shared_ptr<HttpClient> httpClient(Ref) {
    // A client with the system TLS settings and no proxy override.
    return std::make_shared<HttpClient>();
}

const Provider<std::shared_ptr<HttpClient>> httpClientProvider{QStringLiteral("httpClientProvider"), &httpClient,
                                                               Lifetime::keepAlive};

}  // namespace zorvik

#pragma once

#include "core/state/provider_container.h"

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QNetworkProxy>
#include <QPair>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <exception>
#include <memory>
#include <optional>
#include <string>

class QNetworkAccessManager;

namespace zorvik {

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    HttpHeaders headers;
    std::optional<QByteArray> body;
};

// A whole response: status, headers as received, body bytes.
struct HttpResponse {
    int status = 0;
    HttpHeaders headers;
    QByteArray body;

    // The first header of that name, compared without regard to letter case.
    std::optional<QByteArray> header(QByteArrayView name) const;
};

// What bounds one exchange. The head limit runs from sending to the status line and
// headers; after them the idle limit runs anew with every received byte. The total
// limit, when set, bounds the whole exchange, body included.
struct HttpLimits {
    int headTimeoutMs = 30000;
    int idleTimeoutMs = 30000;
    int totalTimeoutMs = 0;  // 0: none
    qint64 maxBodyBytes = 16 * 1024 * 1024;
};

// A failed exchange that gave no response to classify.
class HttpTransportError : public std::exception {
public:
    enum class Kind {
        timedOut,      // one of our limits ran out
        unreachable,   // the socket failed: refused, unknown name, reset, proxy could not connect
        tlsHandshake,  // the secure connection could not be set up
        client,        // anything else the HTTP client reports, with its message
        tooLarge,      // the body passed HttpLimits::maxBodyBytes; reading stopped there
    };
    HttpTransportError(Kind kind, QString clientMessage)
        : _kind(kind), _clientMessage(std::move(clientMessage)), _what(_clientMessage.toStdString()) {}
    Kind kind() const { return _kind; }
    const QString& clientMessage() const { return _clientMessage; }
    const char* what() const noexcept override { return _what.c_str(); }

private:
    Kind _kind;
    QString _clientMessage;
    std::string _what;
};

// The one HTTP client of the network services: a QNetworkAccessManager of the UI
// thread with the TLS settings and proxy every request goes through. Redirects are
// never followed and no cookies are kept; a 3xx comes back as a response.
class HttpClient {
public:
    // Without a TLS configuration the system's trust store serves; without a proxy
    // Qt's default applies.
    explicit HttpClient(std::optional<QSslConfiguration> tls = std::nullopt,
                        std::optional<QNetworkProxy> proxy = std::nullopt);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Must be called on the thread that made the client. Fails with
    // HttpTransportError; any status is a response. With `askedBy`, the exchange is
    // aborted as soon as that object is gone (it fails as a client error then).
    QFuture<HttpResponse> fetch(const HttpRequest& request, const HttpLimits& limits = {},
                                const QObject* askedBy = nullptr);

private:
    QNetworkAccessManager* _manager;
    std::optional<QSslConfiguration> _tls;
};

std::shared_ptr<HttpClient> httpClient(Ref ref);
extern const Provider<std::shared_ptr<HttpClient>> httpClientProvider;

}  // namespace zorvik

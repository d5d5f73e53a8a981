#pragma once

// The HTTP client of the large-file transfers. Transfers run on engine workers,
// which have no event loop, so each call drives Qt's network stack with a local
// event loop in the calling thread until its reply is complete: the calls block
// like the rest of the worker's work. Redirects are never followed, and the time
// until the reply head arrives is limited by our own timer. One client serves one
// transfer and must be used and destroyed on the thread that created it.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

class QIODevice;
class QNetworkAccessManager;

namespace zorvik::git {

struct HttpReply {
    int status = 0;
    QByteArray body;
};

class LfsHttp {
public:
    using Headers = QMap<QString, QString>;
    // Gets each chunk of a body as it arrives; may throw, which ends the request.
    using Sink = std::function<void(const QByteArray& chunk)>;

    explicit LfsHttp(std::chrono::milliseconds replyHeadLimit = std::chrono::milliseconds(60000));
    ~LfsHttp();
    LfsHttp(const LfsHttp&) = delete;
    LfsHttp& operator=(const LfsHttp&) = delete;

    // Sends a request with a body held in memory and reads the whole reply.
    HttpReply send(const QByteArray& method, const QUrl& url, const Headers& headers, const QByteArray& body);

    // GET whose body goes to `sink` chunk by chunk when the status is 200 (other
    // bodies are read and dropped); answers the status. `cancelled` is polled while
    // waiting; when it turns true the request ends with GitCancelledException.
    int get(const QUrl& url, const Headers& headers, const Sink& sink, const std::function<bool()>& cancelled);

    // PUT with `body` streamed from the device, declared as `length` bytes; the time
    // limit starts once the body is sent. The reply body is read and dropped.
    int put(const QUrl& url, const Headers& headers, QIODevice* body, qint64 length);

private:
    struct Exchange;
    void run(Exchange& exchange);

    std::chrono::milliseconds _limit;
    std::unique_ptr<QNetworkAccessManager> _manager;
};

}  // namespace zorvik::git

/*
 * Checks over HTTPS whether a version newer than this build is published. fetchNewerVersion builds
 * the manifest URL and sends a GET on a network client of its own, with a timer that aborts it.
 * When the reply finishes, newerVersionIn decodes the body as strict UTF-8, parses it as a JSON
 * object and reads its "version" string. isNewerVersion then compares the numbers that
 * detail::_numbers pulls from that text and from builtInVersion. Every failure path resolves the
 * same shared promise with none, and the promise takes only one result.
 */
#include "features/update/update_check.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPromise>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimer>

#include <memory>

#ifndef ZORVIK_VERSION
// A build can define these macros to supply its own version and web host; the values here apply
// only when it does not.
#define ZORVIK_VERSION "0.1.3"
#endif
#ifndef ZORVIK_PRODUCT_WEB_HOST
#define ZORVIK_PRODUCT_WEB_HOST "zorvik.app"
#endif

namespace zorvik {

QString builtInVersion() {
    return QStringLiteral(ZORVIK_VERSION);
}

QString productWebHost() {
    return QStringLiteral(ZORVIK_PRODUCT_WEB_HOST);
}

namespace {

QUrl siteUrl(const QString& webHost, const QString& path) {
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    // Setting the authority rather than the host keeps an optional ":port" in webHost as part of
    // the URL.
    url.setAuthority(webHost);
    url.setPath(path);
    return url;
}

std::optional<QString> newerVersionIn(const QByteArray& body) {
    // Because the decoder is stateless and its error flag is checked, one invalid UTF-8 sequence
    // rejects the whole body rather than being replaced.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(body);
    if (decoder.hasError()) return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonValue version = document.object().value(QStringLiteral("version"));
    if (!version.isString()) return std::nullopt;
    const QString remote = version.toString();
    // A version equal to or older than this build's gives none, so callers only ever receive a
    // newer version.
    if (!isNewerVersion(remote)) return std::nullopt;
    return remote;
}

}  // namespace

QUrl updateManifestUrl(const QString& webHost) {
    return siteUrl(webHost, QStringLiteral("/version.json"));
}

QUrl downloadPageUrl(const QString& webHost) {
    QUrl url = siteUrl(webHost, QStringLiteral("/"));
    url.setFragment(QStringLiteral("download"));
    return url;
}

QFuture<std::optional<QString>> fetchNewerVersion(const UpdateSource& source) {
    // The promise is shared so that the early exit, the finished handler and the timeout path all
    // report through one object; start() runs before any result is added.
    auto promise = std::make_shared<QPromise<std::optional<QString>>>();
    QFuture<std::optional<QString>> future = promise->future();
    promise->start();

    // A client of its own for this one request, gone when the request ends.
    auto* manager = new QNetworkAccessManager();
    // The isFinished guard ignores every call after the first, so exactly one result is added; the
    // same call schedules the client's deletion.
    const auto finish = [promise, manager](std::optional<QString> result) {
        if (promise->future().isFinished()) return;
        promise->addResult(std::move(result));
        promise->finish();
        manager->deleteLater();
    };

    const QUrl url = updateManifestUrl(source.webHost);
    // A malformed URL or an empty host answers none at once, so the returned future is already
    // finished and no request is sent.
    if (!url.isValid() || url.host().isEmpty()) {
        finish(std::nullopt);
        return future;
    }
    QNetworkRequest request(url);
    if (source.sslConfiguration) request.setSslConfiguration(*source.sslConfiguration);
    QNetworkReply* reply = manager->get(request);

    // The timer is a child of the reply, so it is destroyed with it. abort() makes the reply
    // finish with an error, and that error takes the none path below.
    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, reply, [reply] { reply->abort(); });
    deadline->start(source.timeoutMs);

    // The reply's deletion is deferred, so reading its attributes and body later in this handler
    // still works. A status of 0, meaning no HTTP answer arrived, also gives none.
    QObject::connect(reply, &QNetworkReply::finished, manager, [reply, finish] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError || status != 200) {
            finish(std::nullopt);
            return;
        }
        finish(newerVersionIn(reply->readAll()));
    });
    return future;
}

namespace detail {

QList<qint64> _numbers(const QString& text) {
    // For example, "v1.2.3-beta" gives [1, 2, 3], "1.x" gives [1] and "beta" gives an empty list.
    static const QRegularExpression pattern(QStringLiteral("^v?([0-9]+(?:\\.[0-9]+)*)"));
    const QRegularExpressionMatch match = pattern.match(text.trimmed());
    if (!match.hasMatch()) return {};
    QList<qint64> numbers;
    const QStringList parts = match.captured(1).split(u'.');
    for (const QString& part : parts) {
        bool ok = false;
        const qint64 value = part.toLongLong(&ok);
        numbers.append(ok ? value : 0);
    }
    return numbers;
}

}  // namespace detail

bool isNewerVersion(const QString& remote) {
    const QList<qint64> theirs = detail::_numbers(remote);
    const QList<qint64> ours = detail::_numbers(builtInVersion());
    // If either text yields no numbers, it is never treated as newer.
    if (theirs.isEmpty() || ours.isEmpty()) return false;
    const qsizetype length = qMax(theirs.size(), ours.size());
    // The shorter list is padded with zeros, and the first differing number decides. So "1.2"
    // against "1.2.0" is not newer, while "1.10" against "1.9" is, because 10 > 9.
    for (qsizetype i = 0; i < length; ++i) {
        const qint64 a = i < theirs.size() ? theirs[i] : 0;
        const qint64 b = i < ours.size() ? ours[i] : 0;
        if (a != b) return a > b;
    }
    return false;
}

}  // namespace zorvik

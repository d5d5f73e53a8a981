#pragma once

#include <QFuture>
#include <QList>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <optional>

namespace zorvik {

// The version of this build, compared against the published one.
QString builtInVersion();

// The product's web site, a deployment setting supplied with the build
// (ZORVIK_PRODUCT_WEB_HOST); a host name, optionally with ":port".
QString productWebHost();

// Where the newest version is published and downloaded.
struct UpdateSource {
    QString webHost = productWebHost();
    // The whole request, body included, must finish within this time.
    int timeoutMs = 10000;
    // TLS settings of the request; the system's trust store when none.
    std::optional<QSslConfiguration> sslConfiguration;
};

// https://<host>/version.json
QUrl updateManifestUrl(const QString& webHost);
// https://<host>/#download
QUrl downloadPageUrl(const QString& webHost = productWebHost());

// The published version text when it is newer than this build, otherwise none. Never
// fails: no connection, a time-out, another status than 200 or an unreadable manifest
// all answer none. Must be called on a thread with an event loop.
QFuture<std::optional<QString>> fetchNewerVersion(const UpdateSource& source = {});

// Whether a version text names a newer version than this build's.
bool isNewerVersion(const QString& remote);

namespace detail {
// The numbers of a version text: optional "v", then dot-separated ASCII digits; what
// follows is ignored. A number too large for 64 bits counts as 0.
QList<qint64> _numbers(const QString& text);
}  // namespace detail

}  // namespace zorvik

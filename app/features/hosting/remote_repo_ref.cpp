/*
 * Splits a git remote address, in short SSH form or as an http, https, ssh or git URL, into a
 * lower-cased host and a slash-joined repository path. It gives nothing when either part cannot be
 * read safely.
 */
#include "features/hosting/change_request.h"

#include "core/git/url_rules.h"

#include <QRegularExpression>
#include <QUrl>

namespace zorvik {

std::optional<RemoteRepoRef> RemoteRepoRef::parse(const QString& remoteUrl) {
    const QString address = remoteUrl.trimmed();
    static const QRegularExpression shortSsh(QStringLiteral("^(?:[\\w.-]+@)?([\\w.-]+):(?!//)(.+)$"));
    QString host;
    QString path;
    const QRegularExpressionMatch match = shortSsh.match(address);
    if (match.hasMatch() && !address.contains(QLatin1String("://"))) {
        host = match.captured(1);
        path = match.captured(2);
    } else {
        const QUrl uri(address, QUrl::StrictMode);
        const QString scheme = uri.scheme().toLower();
        static const QStringList schemes{QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("ssh"),
                                         QStringLiteral("git")};
        if (!uri.isValid() || uri.host().isEmpty() || !schemes.contains(scheme)) return std::nullopt;
        host = uri.host();
        // A web address on another port is another server; an SSH port is not the web's.
        const int port = uri.port(-1);
        const int webPort = url_rules::webDefaultPortOf(scheme);
        // A scheme whose web default port is not positive drops any port, so the host keeps the
        // "name" or "name:port" form that profiles store.
        if (webPort > 0 && port >= 0 && port != webPort) {
            host += u':' + QString::number(port);
        }
        path = uri.path(QUrl::FullyDecoded);
    }
    QStringList segments = path.split(u'/', Qt::SkipEmptyParts);
    // Owner and name are both needed, so "host:repo" yields nothing.
    if (segments.size() < 2) return std::nullopt;
    // A dot segment would move the API address the token is sent to.
    for (const QString& segment : segments) {
        if (segment == QLatin1String(".") || segment == QLatin1String("..")) return std::nullopt;
    }
    QString& last = segments.last();
    // Only the last segment loses ".git": "a/b.git" gives "a/b", and a bare ".git" is left empty
    // and refused below.
    if (last.endsWith(QLatin1String(".git"))) last.chop(4);
    if (last.isEmpty() || last == QLatin1String(".") || last == QLatin1String("..")) return std::nullopt;
    return RemoteRepoRef{host.toLower(), segments.join(u'/')};
}

}  // namespace zorvik

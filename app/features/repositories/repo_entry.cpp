/*
 * Turns remote URLs into the values a registry entry keeps: a lower-case normalized form, a
 * document id derived from it, a default display name, the host with the kind of hosting service,
 * and a check of whether a string looks like a remote. RepoEntry values change only through copies
 * that replace one field. Provider kinds map to and from the names stored in documents, and any
 * unknown name reads as other.
 */
#include "features/repositories/repo_entry.h"

#include "core/git/url_rules.h"

#include <QRegularExpression>
#include <QUrl>

namespace zorvik {

QString gitProviderName(GitProvider provider) {
    switch (provider) {
    case GitProvider::github: return QStringLiteral("github");
    case GitProvider::gitlab: return QStringLiteral("gitlab");
    // other shares the fallback after the switch with any value outside the enum, so a name is
    // always returned.
    case GitProvider::other: break;
    }
    return QStringLiteral("other");
}

GitProvider gitProviderFromName(const QString& name) {
    if (name == QLatin1String("github")) return GitProvider::github;
    if (name == QLatin1String("gitlab")) return GitProvider::gitlab;
    return GitProvider::other;
}

RepoEntry::RepoEntry(QString id, QString name, QString remoteUrl, GitProvider provider,
                     std::optional<QString> defaultBranch, std::optional<QString> authProfileId,
                     std::optional<QDateTime> lastAccessed)
    : _id(std::move(id)),
      _name(std::move(name)),
      _remoteUrl(std::move(remoteUrl)),
      _provider(provider),
      _defaultBranch(std::move(defaultBranch)),
      _authProfileId(std::move(authProfileId)),
      _lastAccessed(std::move(lastAccessed)) {}

RepoEntry RepoEntry::withRemoteUrl(const QString& remoteUrl) const {
    RepoEntry copy = *this;
    copy._remoteUrl = remoteUrl;
    return copy;
}

RepoEntry RepoEntry::withAuthProfile(const std::optional<QString>& authProfileId) const {
    RepoEntry copy = *this;
    copy._authProfileId = authProfileId;
    return copy;
}

QString RepoEntry::_stripSuffixes(const QString& url) {
    QString s = url.trimmed();
    while (s.endsWith(u'/')) s.chop(1);
    if (s.endsWith(QLatin1String(".git"))) s.chop(4);
    return s;
}

QString RepoEntry::normalizeUrl(const QString& url) {
    return _stripSuffixes(url).toLower();
}

QString RepoEntry::idFor(const QString& url) {
    // Base64url uses no slash, so the id fits as one document id in the users' repositories
    // collection. URLs that are equal after normalizing share one id.
    return QString::fromLatin1(normalizeUrl(url).toUtf8().toBase64(QByteArray::Base64UrlEncoding));
}

QString RepoEntry::defaultNameFor(const QString& url) {
    static const QRegularExpression separators(QStringLiteral("[/:]"));
    return _stripSuffixes(url).split(separators).constLast();
}

QString RepoEntry::hostOf(const QString& url) {
    return url_rules::hostOf(url);
}

std::optional<QString> RepoEntry::sshUserOf(const QString& url) {
    return url_rules::sshUserOf(url);
}

std::optional<int> RepoEntry::sshPortOf(const QString& url) {
    return url_rules::sshPortOf(url);
}

GitProvider RepoEntry::providerOf(const QString& url) {
    const QString host = hostOf(url);
    // The match is a substring of the host, so "gitlab.example" counts as gitlab. github is tested
    // first.
    if (host.contains(QLatin1String("github"))) return GitProvider::github;
    if (host.contains(QLatin1String("gitlab"))) return GitProvider::gitlab;
    return GitProvider::other;
}

bool RepoEntry::isValidRemoteUrl(const QString& url) {
    // The scp-like form user@host:path, such as git@host:team/app.git, is accepted as it is,
    // without a scheme or URL parsing.
    static const QRegularExpression scp(QStringLiteral("^[A-Za-z0-9_.-]+@[A-Za-z0-9_.-]+:[A-Za-z0-9_./~-]+$"));
    const QString t = url.trimmed();
    if (scp.match(t).hasMatch()) return true;
    const QUrl uri(t, QUrl::StrictMode);
    if (!uri.isValid() || uri.host().isEmpty()) return false;
    static const QStringList schemes{QStringLiteral("https"), QStringLiteral("http"), QStringLiteral("ssh"),
                                     QStringLiteral("git")};
    if (!schemes.contains(uri.scheme())) return false;
    int segments = 0;
    for (const QString& segment : uri.path().split(u'/')) {
        if (!segment.isEmpty()) ++segments;
    }
    return segments >= 2;
}

}  // namespace zorvik

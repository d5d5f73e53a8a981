#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace zorvik {

// The hosting family of a remote, stored by name.
enum class GitProvider { github, gitlab, other };

QString gitProviderName(GitProvider provider);
// "github", "gitlab" or "other"; any other text reads as other.
GitProvider gitProviderFromName(const QString& name);

// One repository of the user's registry. Immutable: changes make copies. The URL
// functions are the rules every part of the program applies to remote addresses;
// they look only at the text and never fail.
class RepoEntry {
public:
    RepoEntry(QString id, QString name, QString remoteUrl, GitProvider provider,
              std::optional<QString> defaultBranch = std::nullopt,
              std::optional<QString> authProfileId = std::nullopt,
              std::optional<QDateTime> lastAccessed = std::nullopt);

    const QString& id() const { return _id; }
    const QString& name() const { return _name; }
    const QString& remoteUrl() const { return _remoteUrl; }
    GitProvider provider() const { return _provider; }
    const std::optional<QString>& defaultBranch() const { return _defaultBranch; }
    // "system" stands for Git's own stored login.
    const std::optional<QString>& authProfileId() const { return _authProfileId; }
    const std::optional<QDateTime>& lastAccessed() const { return _lastAccessed; }

    RepoEntry withRemoteUrl(const QString& remoteUrl) const;
    // None clears the choice.
    RepoEntry withAuthProfile(const std::optional<QString>& authProfileId) const;

    // Without surrounding white space, trailing slashes and one trailing ".git".
    static QString _stripSuffixes(const QString& url);
    // The comparable form: stripped, then lower-cased.
    static QString normalizeUrl(const QString& url);
    // URL-safe Base64 (padding kept) of the normalised URL: the registry document id.
    static QString idFor(const QString& url);
    // The last segment after "/" or ":" of the stripped URL.
    static QString defaultNameFor(const QString& url);
    static QString hostOf(const QString& url);
    static std::optional<QString> sshUserOf(const QString& url);
    static std::optional<int> sshPortOf(const QString& url);
    static GitProvider providerOf(const QString& url);
    static bool isValidRemoteUrl(const QString& url);

private:
    QString _id;
    QString _name;
    QString _remoteUrl;
    GitProvider _provider;
    std::optional<QString> _defaultBranch;
    std::optional<QString> _authProfileId;
    std::optional<QDateTime> _lastAccessed;
};

}  // namespace zorvik

#include "features/auth_profiles/auth_profile_service.h"

#include "core/git/url_rules.h"
#include "core/platform/platform_errors.h"
#include "features/auth_profiles/missing_token_exception.h"
#include "features/auth_profiles/plain_http_exception.h"
#include "l10n/app_localizations.h"
#include "l10n/app_languages.h"

#include <QCoroFuture>
#include <QLocale>
#include <QUrl>

namespace zorvik {

AuthProfileService::AuthProfileService(std::shared_ptr<AuthProfileStore> store,
                                       std::shared_ptr<CredentialStore> tokens,
                                       std::shared_ptr<SshKeyService> sshKeys,
                                       std::shared_ptr<SystemCredentials> system)
    : _store(std::move(store)), _tokens(std::move(tokens)), _sshKeys(std::move(sshKeys)), _system(std::move(system)) {}

bool AuthProfileService::_isHostOf(const AuthProfile& profile, const QString& url) {
    const QUrl uri(url.trimmed(), QUrl::StrictMode);
    if (!uri.isValid() || uri.host().isEmpty()) return false;
    // A token is a password: it travels only inside TLS. A profile names a host and
    // port of HTTPS, so "http://host" is another server, even on the same name.
    const QString scheme = uri.scheme().toLower();
    if (scheme != QLatin1String("https")) return false;
    int port = uri.port(-1);
    // An explicit default port names the same server as none.
    if (port == url_rules::webDefaultPortOf(scheme)) port = -1;
    QString authority = uri.host().toLower();
    if (port >= 0) authority += u':' + QString::number(port);
    return authority == AuthProfile::normalizeHost(profile.host);
}

bool AuthProfileService::_isPlainHttp(const QString& url) {
    const QUrl uri(url.trimmed(), QUrl::StrictMode);
    return uri.isValid() && uri.scheme().toLower() == QLatin1String("http");
}

QCoro::Task<GitCredentialsPtr> AuthProfileService::credentialsFor(QString uid, RepoEntry entry) {
    const QString url = entry.remoteUrl();
    if (const std::optional<QString> sshUser = RepoEntry::sshUserOf(url)) {
        auto pending = sshCredentials(*sshUser, RepoEntry::hostOf(url), RepoEntry::sshPortOf(url));
        std::shared_ptr<const SshCredentials> ssh = co_await std::move(pending);
        co_return ssh;
    }
    const std::optional<QString>& profileId = entry.authProfileId();
    // Over plain HTTP no login is sent: Git's login is the one stored for HTTPS, and
    // a token would be readable on the way. The user learns why instead of being
    // asked by the server again and again.
    const bool plainHttp = _isPlainHttp(url);
    if (profileId == AuthProfile::systemId) {
        if (plainHttp) throw PlainHttpException(AuthProfile{AuthProfile::systemId, RepoEntry::hostOf(url), QString(), {}});
        auto pending = _systemCredentials(RepoEntry::hostOf(url));
        TokenCredentials system = co_await std::move(pending);
        co_return std::make_shared<const TokenCredentials>(std::move(system));
    }
    if (profileId) {
        auto pending = _store->get(uid, *profileId);
        const std::optional<AuthProfile> profile = co_await std::move(pending);
        if (profile) {
            if (plainHttp) throw PlainHttpException(*profile);
            // A repository whose address points elsewhere must not receive the
            // token: to the caller this looks like a profile without a token here.
            if (!_isHostOf(*profile, url)) throw MissingTokenException(*profile);
            auto token = credentialsOf(*profile);
            TokenCredentials credentials = co_await std::move(token);
            co_return std::make_shared<const TokenCredentials>(std::move(credentials));
        }
    }
    // The per-host tokens of older versions were made for HTTPS too.
    const QUrl uri(url.trimmed(), QUrl::StrictMode);
    if (!uri.isValid() || uri.scheme().toLower() != QLatin1String("https")) co_return GitCredentialsPtr();
    auto legacyPending = _tokens->readLegacy(RepoEntry::hostOf(url));
    const std::optional<TokenCredentials> legacy = co_await legacyPending;
    if (!legacy) co_return GitCredentialsPtr();
    co_return std::make_shared<const TokenCredentials>(*legacy);
}

QCoro::Task<GitCredentialsPtr> AuthProfileService::credentialsForClone(QString uid, RepoEntry entry,
                                                                       std::optional<QString> urlOverride) {
    if (urlOverride && !urlOverride->isEmpty()) entry = entry.withRemoteUrl(*urlOverride);
    auto pending = credentialsFor(std::move(uid), std::move(entry));
    GitCredentialsPtr credentials = co_await std::move(pending);
    co_return credentials;
}

QCoro::Task<TokenCredentials> AuthProfileService::credentialsOf(AuthProfile profile) {
    if (profile.isSystem()) {
        auto pending = _systemCredentials(profile.host);
        TokenCredentials system = co_await std::move(pending);
        co_return system;
    }
    auto pending = _tokens->readToken(profile.id);
    const std::optional<QString> token = co_await pending;
    if (!token || token->isEmpty()) throw MissingTokenException(profile);
    co_return TokenCredentials(profile.username, *token);
}

QCoro::Task<TokenCredentials> AuthProfileService::_systemCredentials(QString host) {
    if (!_system) throw SystemCredentialsException(QString(), true);
    auto pending = _system->fill(host);
    TokenCredentials credentials = co_await pending;
    co_return credentials;
}

QCoro::Task<std::shared_ptr<const SshCredentials>> AuthProfileService::sshCredentials(QString username, QString host,
                                                                                     std::optional<int> port) {
    if (!_sshKeys) co_return std::make_shared<const SshAgentCredentials>(username);
    auto pending = _sshKeys->credentials(username, host, port);
    std::shared_ptr<const SshCredentials> credentials = co_await pending;
    co_return credentials;
}

QCoro::Task<> AuthProfileService::rejectSystemCredentials(QString remoteUrl) {
    if (!_system) co_return;
    auto pending = _system->reject(RepoEntry::hostOf(remoteUrl));
    co_await pending;
}

void AuthProfileService::_requireValid(const QString& host, const QString& username,
                                       const std::optional<QString>& token) {
    if (const std::optional<QString> problem = AuthProfile::validateHost(host)) {
        throw ArgumentException(QStringLiteral("host"), *problem, host);
    }
    const auto german = lookupAppLocalizations(QLocale(QLocale::German));
    if (username.trimmed().isEmpty()) {
        throw ArgumentException(QStringLiteral("username"), german->profileUserEmpty(), username);
    }
    // The value itself is a secret: it never goes into the error.
    if (token && token->trimmed().isEmpty()) {
        throw ArgumentException(QStringLiteral("token"), german->profileTokenEmpty(), QString());
    }
}

QCoro::Task<AuthProfile> AuthProfileService::add(QString uid, QString host, QString username, QString token,
                                                 std::optional<QString> label) {
    _requireValid(host, username, token);
    // The token goes first: every screen that lists the profile the moment its
    // document appears must find the token on this device already.
    const QString id = _store->newId(uid);
    auto writing = _tokens->writeToken(id, token.trimmed());
    co_await writing;
    std::exception_ptr createError;
    AuthProfile profile;
    try {
        auto creating = _store->create(uid, host, username, label, id);
        AuthProfile created = co_await std::move(creating);
        profile = std::move(created);
    } catch (...) {
        createError = std::current_exception();
    }
    if (createError) {
        // No token is left behind for a profile that does not exist.
        try {
            auto undo = _tokens->deleteToken(id);
            co_await undo;
        } catch (...) {
            // The failure of the profile is the one to report.
        }
        std::rethrow_exception(createError);
    }
    co_return profile;
}

QCoro::Task<> AuthProfileService::update(QString uid, AuthProfile profile, QString username, QString token,
                                         std::optional<QString> label) {
    _requireValid(profile.host, username);
    auto updating = _store->update(uid, profile.id, label, username);
    co_await std::move(updating);
    const QString trimmed = token.trimmed();
    if (trimmed.isEmpty()) co_return;
    auto writing = _tokens->writeToken(profile.id, trimmed);
    co_await writing;
}

QCoro::Task<> AuthProfileService::remove(QString uid, QString profileId) {
    auto removing = _store->remove(uid, profileId);
    co_await std::move(removing);
    auto deleting = _tokens->deleteToken(profileId);
    co_await deleting;
}

QCoro::Task<int> AuthProfileService::migrateLegacy(QString uid) {
    auto reading = _tokens->legacyEntries();
    const QMap<QString, TokenCredentials> entries = co_await reading;
    if (entries.isEmpty()) co_return 0;
    auto listing = _store->list(uid);
    const QList<AuthProfile> profiles = co_await std::move(listing);
    int migrated = 0;
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
        const QString host = it.key().trimmed().toLower();
        const TokenCredentials& legacy = it.value();
        std::optional<AuthProfile> profile;
        for (const AuthProfile& candidate : profiles) {
            if (candidate.host == host && candidate.username == legacy.username()) {
                profile = candidate;
                break;
            }
        }
        if (!profile) {
            auto creating = _store->create(uid, host, legacy.username());
            AuthProfile created = co_await std::move(creating);
            profile = std::move(created);
        }
        auto writing = _tokens->writeToken(profile->id, legacy.token());
        co_await writing;
        // The key as it is spelled: a lower-cased key would leave an entry stored
        // under a mixed-case host behind, to be imported again on every run.
        auto removing = _tokens->storage()->remove(QStringLiteral("git_credentials:") + it.key());
        co_await removing;
        ++migrated;
    }
    co_return migrated;
}

}  // namespace zorvik

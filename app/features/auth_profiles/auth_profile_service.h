#pragma once

#include "core/git/git_credentials.h"
#include "core/platform/system_credentials.h"
#include "core/storage/credential_store.h"
#include "features/auth_profiles/auth_profile.h"
#include "features/auth_profiles/auth_profile_store.h"
#include "features/repositories/repo_entry.h"
#include "features/ssh_keys/ssh_key_service.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace zorvik {

// The one place that turns a repository into git credentials, and the one place
// that changes profiles together with their tokens. Credentials are built afresh
// for every call and never cached.
//
// Resolution order for a repository: an SSH address gets SSH credentials; the
// profile "system" asks Git's own credential helper; a stored profile gives its
// token, but only over HTTPS to its own host (with port), so that a token never
// travels to a server it was not made for nor in the clear; without a usable
// profile the per-host token of older versions is taken (HTTPS only); else nothing
// (anonymous access). A profile or Git's login chosen for a plain "http" address
// fails with PlainHttpException.
class AuthProfileService {
public:
    AuthProfileService(std::shared_ptr<AuthProfileStore> store, std::shared_ptr<CredentialStore> tokens,
                       std::shared_ptr<SshKeyService> sshKeys = nullptr,
                       std::shared_ptr<SystemCredentials> system = nullptr);

    // Null means no credentials.
    QCoro::Task<GitCredentialsPtr> credentialsFor(QString uid, RepoEntry entry);
    // A non-empty override replaces the entry's remote URL (the clone's actual origin).
    QCoro::Task<GitCredentialsPtr> credentialsForClone(QString uid, RepoEntry entry,
                                                       std::optional<QString> urlOverride = std::nullopt);
    // Throws MissingTokenException when this device holds no token for the profile.
    QCoro::Task<TokenCredentials> credentialsOf(AuthProfile profile);
    QCoro::Task<std::shared_ptr<const SshCredentials>> sshCredentials(QString username, QString host,
                                                                      std::optional<int> port = std::nullopt);
    // Makes Git forget the login of the URL's host after the server refused it.
    QCoro::Task<> rejectSystemCredentials(QString remoteUrl);

    // Creates the profile and stores its token; when the token cannot be stored the
    // profile is deleted again and the error rethrown.
    QCoro::Task<AuthProfile> add(QString uid, QString host, QString username, QString token,
                                 std::optional<QString> label = std::nullopt);
    // A blank token keeps the stored one.
    QCoro::Task<> update(QString uid, AuthProfile profile, QString username, QString token,
                         std::optional<QString> label = std::nullopt);
    // The profile leaves every repository and the cloud; this device's token goes.
    QCoro::Task<> remove(QString uid, QString profileId);
    // Turns the per-host tokens of older versions into profiles; answers how many.
    QCoro::Task<int> migrateLegacy(QString uid);

    // Throws ArgumentException with the German text of the first problem.
    static void _requireValid(const QString& host, const QString& username,
                              const std::optional<QString>& token = std::nullopt);
    // Whether `url` is an HTTPS address of the profile's host (with its port): the
    // only addresses its token may be sent to.
    static bool _isHostOf(const AuthProfile& profile, const QString& url);
    // Whether `url` is a plain "http" address, to which no login is ever sent.
    static bool _isPlainHttp(const QString& url);

private:
    QCoro::Task<TokenCredentials> _systemCredentials(QString host);

    std::shared_ptr<AuthProfileStore> _store;
    std::shared_ptr<CredentialStore> _tokens;
    std::shared_ptr<SshKeyService> _sshKeys;
    std::shared_ptr<SystemCredentials> _system;
};

}  // namespace zorvik

#pragma once

// The access token of each credential profile, kept in the per-user secure store,
// and the per-host entries that older versions wrote before profiles existed (read
// only, so that they can be migrated).

#include "core/state/provider_container.h"
#include "core/git/git_credentials.h"
#include "platform/secure_storage/secure_storage.h"

#include <QFuture>
#include <QMap>
#include <QString>

#include <memory>
#include <optional>

namespace zorvik {

class CredentialStore {
public:
    explicit CredentialStore(std::shared_ptr<SecureStorage> storage);

    // The token, or none when the entry is missing or empty.
    QFuture<std::optional<QString>> readToken(const QString& profileId);
    QFuture<bool> hasToken(const QString& profileId);
    QFuture<void> writeToken(const QString& profileId, const QString& token);
    // Deleting a missing token is no error.
    QFuture<void> deleteToken(const QString& profileId);

    // The older entry of `host` (looked up in lower case).
    QFuture<std::optional<TokenCredentials>> readLegacy(const QString& host);
    // Every older entry that parses, keyed by the host as its key spells it.
    QFuture<QMap<QString, TokenCredentials>> legacyEntries();

    static QString _tokenKey(const QString& profileId);
    static QString _legacyKey(const QString& host);
    static std::optional<TokenCredentials> _parseLegacy(const std::optional<QString>& value);

    const std::shared_ptr<SecureStorage>& storage() const { return _storage; }

private:
    std::shared_ptr<SecureStorage> _storage;
};

// Over the application's secure store (secureStorageProvider).
std::shared_ptr<CredentialStore> credentialStore(Ref ref);
extern const Provider<std::shared_ptr<CredentialStore>> credentialStoreProvider;

}  // namespace zorvik

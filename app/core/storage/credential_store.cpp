/*
 * Keeps credentials in the secure store under string keys. Profile tokens live under "git_token:"
 * plus the profile id. Older per-host entries live under "git_credentials:" plus the lower-cased
 * host, as JSON objects with username and token. Token calls pass straight to SecureStorage, while
 * the legacy calls parse the stored JSON and drop what does not fit.
 */
#include "core/storage/credential_store.h"

#include "core/storage/secure_storage_provider.h"
#include <QJsonDocument>
#include <QJsonObject>

namespace zorvik {

namespace {
const QString kTokenPrefix = QStringLiteral("git_token:");
const QString kLegacyPrefix = QStringLiteral("git_credentials:");
}  // namespace

CredentialStore::CredentialStore(std::shared_ptr<SecureStorage> storage) : _storage(std::move(storage)) {}

QString CredentialStore::_tokenKey(const QString& profileId) {
    return kTokenPrefix + profileId;
}

QString CredentialStore::_legacyKey(const QString& host) {
    // Lower-casing makes the lookup ignore case, so host "Example.ORG" reads key
    // "git_credentials:example.org".
    return kLegacyPrefix + host.toLower();
}

std::optional<TokenCredentials> CredentialStore::_parseLegacy(const std::optional<QString>& value) {
    if (!value) return std::nullopt;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(value->toUtf8(), &error);
    // Malformed JSON or a value that is not an object yields none rather than an error.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject object = doc.object();
    const QJsonValue username = object.value(QStringLiteral("username"));
    const QJsonValue token = object.value(QStringLiteral("token"));
    // Both fields must be strings; a missing or numeric token yields none.
    if (!username.isString() || !token.isString()) return std::nullopt;
    return TokenCredentials(username.toString(), token.toString());
}

QFuture<std::optional<QString>> CredentialStore::readToken(const QString& profileId) {
    return _storage->read(_tokenKey(profileId)).then([](const std::optional<QString>& value) {
        // hasToken builds on this, so an empty stored string also reports no token.
        return value && !value->isEmpty() ? value : std::nullopt;
    });
}

QFuture<bool> CredentialStore::hasToken(const QString& profileId) {
    return readToken(profileId).then([](const std::optional<QString>& token) { return token.has_value(); });
}

QFuture<void> CredentialStore::writeToken(const QString& profileId, const QString& token) {
    return _storage->write(_tokenKey(profileId), token);
}

QFuture<void> CredentialStore::deleteToken(const QString& profileId) {
    return _storage->remove(_tokenKey(profileId));
}

QFuture<std::optional<TokenCredentials>> CredentialStore::readLegacy(const QString& host) {
    return _storage->read(_legacyKey(host)).then([](const std::optional<QString>& value) {
        return _parseLegacy(value);
    });
}

QFuture<QMap<QString, TokenCredentials>> CredentialStore::legacyEntries() {
    return _storage->readAll().then([](const QMap<QString, QString>& all) {
        QMap<QString, TokenCredentials> entries;
        for (auto it = all.cbegin(); it != all.cend(); ++it) {
            if (!it.key().startsWith(kLegacyPrefix)) continue;
            if (auto parsed = _parseLegacy(it.value())) {
                // mid strips exactly the prefix length, so "git_credentials:Host" gives "Host";
                // entries that fail to parse are skipped.
                entries.insert(it.key().mid(kLegacyPrefix.size()), *parsed);
            }
        }
        return entries;
    });
}

std::shared_ptr<CredentialStore> credentialStore(Ref ref) {
    // Each call builds a new store over the secure storage read from its provider.
    return std::make_shared<CredentialStore>(ref.read(secureStorageProvider));
}

const Provider<std::shared_ptr<CredentialStore>> credentialStoreProvider{QStringLiteral("credentialStoreProvider"),
                                                                         &credentialStore, Lifetime::keepAlive};

}  // namespace zorvik

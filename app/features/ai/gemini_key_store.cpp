/*
 * Keeps the Gemini key in one secure-store entry, trimmed on write and again on read so that an
 * entry of blanks counts as no key. Nothing is cached, and the provider hands out one shared store
 * built on the secure storage.
 */
#include "features/ai/gemini_key_store.h"

#include "core/storage/secure_storage_provider.h"

namespace zorvik {

GeminiKeyStore::GeminiKeyStore(std::shared_ptr<SecureStorage> storage) : storage_(std::move(storage)) {}

QFuture<std::optional<QString>> GeminiKeyStore::read() const {
    return storage_->read(geminiApiKeyEntry).then([](const std::optional<QString>& stored) -> std::optional<QString> {
        if (!stored) return std::nullopt;
        const QString key = stored->trimmed();
        // An entry holding only white space trims to empty and is reported as no key.
        if (key.isEmpty()) return std::nullopt;
        return key;
    });
}

QFuture<void> GeminiKeyStore::write(const QString& key) const {
    return storage_->write(geminiApiKeyEntry, key.trimmed());
}

QFuture<void> GeminiKeyStore::remove() const {
    return storage_->remove(geminiApiKeyEntry);
}

const Provider<std::shared_ptr<GeminiKeyStore>> geminiKeyStoreProvider{
    QStringLiteral("geminiKeyStoreProvider"),
    [](Ref ref) { return std::make_shared<GeminiKeyStore>(ref.watch(secureStorageProvider)); }, Lifetime::keepAlive};

}  // namespace zorvik

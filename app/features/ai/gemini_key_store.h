#pragma once

#include "core/state/provider_container.h"

#include <QFuture>
#include <QString>

#include <memory>
#include <optional>

namespace zorvik {

class SecureStorage;

// The secure-store entry of the user's Gemini key (trimmed; absent or empty is no key).
inline const QString geminiApiKeyEntry = QStringLiteral("gemini_api_key");

// The user's own Gemini key in the per-user secure store. Nothing is cached: every
// read goes to the store, so a key saved a moment ago serves the very next request.
class GeminiKeyStore {
public:
    explicit GeminiKeyStore(std::shared_ptr<SecureStorage> storage);

    // The key trimmed of surrounding white space; none when the entry is absent or
    // holds only white space.
    QFuture<std::optional<QString>> read() const;
    // Stores the key trimmed of surrounding white space.
    QFuture<void> write(const QString& key) const;
    QFuture<void> remove() const;

private:
    std::shared_ptr<SecureStorage> storage_;
};

// The one key store of the run.
extern const Provider<std::shared_ptr<GeminiKeyStore>> geminiKeyStoreProvider;

}  // namespace zorvik

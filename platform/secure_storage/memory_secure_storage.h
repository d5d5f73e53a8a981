#pragma once

// A secure store that lives in memory only, for the tests of features that keep
// secrets. It can be told to fail like an unreachable keyring.

#include "platform/secure_storage/secure_storage.h"

#include <memory>

namespace zorvik {

class MemorySecureStorage final : public SecureStorage {
public:
    explicit MemorySecureStorage(QMap<QString, QString> entries = {});

    QFuture<std::optional<QString>> read(const QString& key) override;
    QFuture<void> write(const QString& key, const QString& value) override;
    QFuture<void> remove(const QString& key) override;
    QFuture<QMap<QString, QString>> readAll() override;

    // Every later operation fails with this error until it is cleared.
    void setFailure(std::optional<SecureStorageException> failure);
    // What the store holds now, read synchronously.
    QMap<QString, QString> entries() const;

private:
    QMap<QString, QString> _entries;
    std::optional<SecureStorageException> _failure;
};

}  // namespace zorvik

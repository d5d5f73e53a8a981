#pragma once

// The secure store as one map in one file, encrypted with AES-256-GCM. The data key
// is random and lives in the platform keyring (Secret Service on Linux, Credential
// Manager on Windows); the file names the key by a random id, so several stores and
// several processes never mix up their keys. Without a reachable keyring every
// operation fails: there is no plain-text fallback.

#include "platform/secure_storage/secure_storage.h"

#include <memory>

namespace zorvik {

class EncryptedFileStorage final : public SecureStorage {
public:
    // `keyringService`: the name under which the data keys are filed in the keyring.
    explicit EncryptedFileStorage(QString filePath,
                                  QString keyringService = QStringLiteral("Zorvik"));
    ~EncryptedFileStorage() override;

    // The store of this user: "secure_storage.bin" in the application-support folder.
    static std::shared_ptr<EncryptedFileStorage> forCurrentUser();

    QFuture<std::optional<QString>> read(const QString& key) override;
    QFuture<void> write(const QString& key, const QString& value) override;
    QFuture<void> remove(const QString& key) override;
    QFuture<QMap<QString, QString>> readAll() override;

    const QString& filePath() const;

    struct State;

private:
    std::shared_ptr<State> _state;
};

}  // namespace zorvik

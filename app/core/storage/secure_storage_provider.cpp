/*
 * Supplies the application's secure string store: the provider calls
 * EncryptedFileStorage::forCurrentUser once and keeps the result alive for the whole run.
 */
#include "core/storage/secure_storage_provider.h"

#include "platform/secure_storage/encrypted_file_storage.h"

namespace zorvik {

std::shared_ptr<SecureStorage> secureStorage(Ref) {
    return EncryptedFileStorage::forCurrentUser();
}

const Provider<std::shared_ptr<SecureStorage>> secureStorageProvider{QStringLiteral("secureStorageProvider"),
                                                                     &secureStorage, Lifetime::keepAlive};

}  // namespace zorvik

#pragma once

#include "core/state/provider_container.h"
#include "platform/secure_storage/secure_storage.h"

#include <memory>

namespace zorvik {

// The per-user secure string store of the application, the same for every user of
// it (tokens, SSH keys, trusted hosts, the AI key). Tests override it with a
// MemorySecureStorage or with an EncryptedFileStorage in a temporary folder.
std::shared_ptr<SecureStorage> secureStorage(Ref ref);
extern const Provider<std::shared_ptr<SecureStorage>> secureStorageProvider;

}  // namespace zorvik

/*
 * Checks CredentialStore against an in-memory secure storage. Tokens are stored under "git_token:"
 * plus the id, then read back, tested and deleted. Older "git_credentials:" entries are expected
 * to come back only when they hold a JSON object with a string username and a string token; extra
 * keys are ignored. A failure set on the backend must come out of every awaited call as a
 * SecureStorageException. The last two tests read the store and the clone locations through a
 * ProviderContainer, which yields one shared instance per container and an encrypted file as the
 * default secure storage.
 */
#include "core/storage/clone_locations.h"
#include "core/storage/credential_store.h"
#include "core/storage/secure_storage_provider.h"
#include "platform/secure_storage/encrypted_file_storage.h"
#include "platform/secure_storage/memory_secure_storage.h"
#include "support/async_helpers.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace zorvik;

TEST(CredentialStore, Tokens) {
    auto storage = std::make_shared<MemorySecureStorage>();
    CredentialStore store(storage);
    // Nothing is stored yet, so the read yields an empty optional rather than throwing, and
    // hasToken agrees with it.
    EXPECT_EQ(test::await(store.readToken(QStringLiteral("p1"))), std::nullopt);
    EXPECT_FALSE(test::await(store.hasToken(QStringLiteral("p1"))));

    test::await(store.writeToken(QStringLiteral("p1"), QStringLiteral("tok")));
    // This looks at the backend directly, so the key layout ("git_token:" plus the id) is checked
    // as well as the round trip.
    EXPECT_EQ(storage->entries().value(QStringLiteral("git_token:p1")), QStringLiteral("tok"));
    EXPECT_EQ(test::await(store.readToken(QStringLiteral("p1"))), QStringLiteral("tok"));
    EXPECT_TRUE(test::await(store.hasToken(QStringLiteral("p1"))));

    // An empty token counts as none.
    test::await(store.writeToken(QStringLiteral("p2"), QString()));
    EXPECT_EQ(test::await(store.readToken(QStringLiteral("p2"))), std::nullopt);
    EXPECT_FALSE(test::await(store.hasToken(QStringLiteral("p2"))));

    test::await(store.deleteToken(QStringLiteral("p1")));
    // Deleting an id that was never written completes without an exception.
    test::await(store.deleteToken(QStringLiteral("never")));
    EXPECT_FALSE(test::await(store.hasToken(QStringLiteral("p1"))));
}

TEST(CredentialStore, LegacyEntries) {
    // The first two entries are well-formed. The next four each break one rule: a numeric token,
    // text that is not JSON, an array, and no username. The git_token entry has another prefix, so
    // only two hosts may come back.
    auto storage = std::make_shared<MemorySecureStorage>(QMap<QString, QString>{
        {QStringLiteral("git_credentials:github.com"), QStringLiteral(R"({"username":"ada","token":"t1"})")},
        {QStringLiteral("git_credentials:GitLab.Example.com"), QStringLiteral(R"({"username":"bob","token":"t2","extra":1})")},
        {QStringLiteral("git_credentials:numeric.example"), QStringLiteral(R"({"username":"c","token":42})")},
        {QStringLiteral("git_credentials:notjson.example"), QStringLiteral("username=c token=d")},
        {QStringLiteral("git_credentials:array.example"), QStringLiteral(R"(["ada","t"])")},
        {QStringLiteral("git_credentials:nouser.example"), QStringLiteral(R"({"token":"t"})")},
        {QStringLiteral("git_token:p1"), QStringLiteral("tok")},
    });
    CredentialStore store(storage);

    const auto legacy = test::await(store.legacyEntries());
    // Keys keep the case they were stored with and come back in QMap order, where 'G' sorts before
    // 'g', so "GitLab.Example.com" precedes "github.com".
    EXPECT_EQ(legacy.keys(), QStringList({QStringLiteral("GitLab.Example.com"), QStringLiteral("github.com")}));
    // The default passed to value() is an empty credential, so a missing host would show as an
    // empty token and fail the comparison.
    EXPECT_EQ(legacy.value(QStringLiteral("github.com"), TokenCredentials({}, {})).token(), QStringLiteral("t1"));
    EXPECT_EQ(legacy.value(QStringLiteral("GitLab.Example.com"), TokenCredentials({}, {})).username(),
              QStringLiteral("bob"));

    // "GitHub.COM" finds the entry stored as "github.com". Together with the next check, this
    // shows the requested host is matched in lower case, so a key stored with capitals cannot be
    // reached through readLegacy.
    const auto mixed = test::await(store.readLegacy(QStringLiteral("GitHub.COM")));
    ASSERT_TRUE(mixed.has_value());
    EXPECT_EQ(mixed->username(), QStringLiteral("ada"));
    // Stored with capitals, looked up in lower case: not found.
    EXPECT_FALSE(test::await(store.readLegacy(QStringLiteral("gitlab.example.com"))).has_value());
    // Each malformed entry, and a host with no entry at all, reads as an empty optional instead of
    // throwing.
    for (const char* host : {"numeric.example", "notjson.example", "array.example", "nouser.example", "missing.example"}) {
        EXPECT_FALSE(test::await(store.readLegacy(QString::fromLatin1(host))).has_value()) << host;
    }
}

TEST(CredentialStore, StorageFailuresReachTheCaller) {
    auto storage = std::make_shared<MemorySecureStorage>();
    // From here every backend call throws this exception, and each of the six awaits below expects
    // it to reach the caller with the same type.
    storage->setFailure(SecureStorageException(SecureStorageException::Kind::keyringUnavailable, QStringLiteral("no")));
    CredentialStore store(storage);
    EXPECT_THROW(test::await(store.readToken(QStringLiteral("p"))), SecureStorageException);
    EXPECT_THROW(test::await(store.hasToken(QStringLiteral("p"))), SecureStorageException);
    EXPECT_THROW(test::await(store.writeToken(QStringLiteral("p"), QStringLiteral("t"))), SecureStorageException);
    EXPECT_THROW(test::await(store.deleteToken(QStringLiteral("p"))), SecureStorageException);
    EXPECT_THROW(test::await(store.readLegacy(QStringLiteral("h"))), SecureStorageException);
    EXPECT_THROW(test::await(store.legacyEntries()), SecureStorageException);
}

TEST(CredentialStore, ProvidersShareOneStoreForTheRun) {
    auto storage = std::make_shared<MemorySecureStorage>();
    // Overriding secureStorageProvider makes the container build the credential store on the
    // in-memory backend instead of the default file.
    ProviderContainer container({secureStorageProvider.overrideWithValue(storage)});
    const auto store = container.read(credentialStoreProvider);
    // Reading the provider twice returns the same pointer, so every reader in one container shares
    // one store.
    EXPECT_EQ(store, container.read(credentialStoreProvider));
    EXPECT_EQ(store->storage(), storage);
    test::await(store->writeToken(QStringLiteral("p"), QStringLiteral("t")));
    EXPECT_EQ(storage->entries().value(QStringLiteral("git_token:p")), QStringLiteral("t"));

    const auto locations = container.read(cloneLocationsProvider);
    EXPECT_EQ(locations, container.read(cloneLocationsProvider));
    // An absolute path resolves to itself unchanged.
    EXPECT_EQ(test::await(locations->resolve(QStringLiteral("/abs/path"))), QStringLiteral("/abs/path"));
}

TEST(CredentialStore, DefaultSecureStorageIsTheEncryptedFile) {
    ProviderContainer container;
    // dynamic_pointer_cast gives null unless the default provider built an EncryptedFileStorage,
    // and the next assertion requires that it did.
    const auto storage = std::dynamic_pointer_cast<EncryptedFileStorage>(container.read(secureStorageProvider));
    ASSERT_NE(storage, nullptr);
    EXPECT_TRUE(storage->filePath().endsWith(QStringLiteral("/secure_storage.bin")));
    // A second read returns the same instance, not a second file storage.
    EXPECT_EQ(storage, container.read(secureStorageProvider));
}

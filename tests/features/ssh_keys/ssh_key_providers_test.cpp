// The providers of the key service in a provider container, over an in-memory
// secure store and a fake OpenSSH folder.

#include "core/storage/secure_storage_provider.h"
#include "features/ssh_keys/ssh_key_providers.h"
#include "platform/secure_storage/memory_secure_storage.h"
#include "ssh_fixtures.h"
#include "support/git_fixture.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace zorvik {
namespace {

// The settled value of a future provider, watched while it computes.
template <typename P>
auto settled(ProviderContainer& container, const P& provider) {
    // The watch is tied to this owner, keeping the provider observed until the function returns.
    QObject owner;
    auto value = container.watch(provider, &owner, [](const auto&) {});
    // Pumps events in 5 ms steps, at most 2000 times (about 10 seconds), until the provider is no
    // longer loading.
    for (int i = 0; i < 2000 && container.read(provider).isLoading(); ++i) test::pump(5);
    return container.read(provider).value();
}

class SshKeyProvidersTest : public ::testing::Test {
protected:
    test::TempDir home;
    std::shared_ptr<MemorySecureStorage> storage = std::make_shared<MemorySecureStorage>();
    std::shared_ptr<SshKeyService> service =
        std::make_shared<SshKeyService>(storage, SystemSsh(home.path()));
    ProviderContainer container{{sshKeyServiceProvider.overrideWithValue(service)}};
};

TEST(SshKeyServiceProviderTest, OneServiceOverTheSecureStoreWithTheHomeOfTheEnvironment) {
    auto storage = std::make_shared<MemorySecureStorage>();
    ProviderContainer container({secureStorageProvider.overrideWithValue(storage)});
    const auto service = container.read(sshKeyServiceProvider);
    // A second read returns the same pointer, so the container holds one service.
    EXPECT_EQ(container.read(sshKeyServiceProvider), service);
    EXPECT_EQ(service->systemSsh().home(), SystemSsh::osHome());
    test::await(service->setDefault("agent"));
    // setDefault stores the chosen id under "ssh_default_key" in the secure store.
    EXPECT_EQ(storage->entries().value("ssh_default_key"), QStringLiteral("agent"));
}

TEST_F(SshKeyProvidersTest, KeysAndDefaultAfterChanges) {
    EXPECT_TRUE(settled(container, sshKeysProvider).isEmpty());
    EXPECT_EQ(settled(container, defaultSshKeyIdProvider), std::nullopt);

    // One key in the OpenSSH folder and one generated into the store, so the listing has two
    // sources.
    test::keygen(home.path() + "/.ssh/id_ecdsa", "ecdsa");
    const SshKey stored = test::await(service->generate("mine", ""));
    // Screens invalidate after a change.
    container.invalidate(sshKeysProvider);
    container.invalidate(defaultSshKeyIdProvider);
    const QList<SshKey> keys = settled(container, sshKeysProvider);
    ASSERT_EQ(keys.size(), 2);
    EXPECT_EQ(keys[0].id(), stored.id());
    // The stored key comes first, then the system key with the id "system:id_ecdsa".
    EXPECT_EQ(keys[1].id(), QStringLiteral("system:id_ecdsa"));
    // The generated key becomes the default once there is one.
    EXPECT_EQ(settled(container, defaultSshKeyIdProvider), stored.id());

    test::await(service->setDefault("agent"));
    container.invalidate(defaultSshKeyIdProvider);
    EXPECT_EQ(settled(container, defaultSshKeyIdProvider), QStringLiteral("agent"));
}

TEST_F(SshKeyProvidersTest, ActiveKeyNamePerHost) {
    // The provider is keyed by host: the same host gives equal providers and another host a
    // different one.
    EXPECT_EQ(sshActiveKeyNameProvider("gh"), sshActiveKeyNameProvider("gh"));
    EXPECT_FALSE(sshActiveKeyNameProvider("gh") == sshActiveKeyNameProvider("other"));
    EXPECT_EQ(sshActiveKeyNameProvider("gh").name(), QStringLiteral("sshActiveKeyNameProvider(gh)"));

    test::keygen(home.path() + "/.ssh/work", "ed25519");
    // The config maps host gh to ~/.ssh/work, so gh resolves to that path while other falls back
    // to the stored key "mine".
    test::writeFile(home.path() + "/.ssh/config", "Host gh\n  IdentityFile ~/.ssh/work\n");
    test::await(service->generate("mine", ""));
    EXPECT_EQ(settled(container, sshActiveKeyNameProvider("gh")), QStringLiteral("~/.ssh/work"));
    EXPECT_EQ(settled(container, sshActiveKeyNameProvider("other")), QStringLiteral("mine"));
}

}  // namespace
}  // namespace zorvik

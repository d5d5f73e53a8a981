// The profile providers as the application wires them, and two devices of one user:
// two settings folders (each with its own encrypted secure store in the real
// keyring) and one cloud database.

#include "core/cloud/cloud_providers.h"
#include "core/storage/credential_store.h"
#include "core/storage/secure_storage_provider.h"
#include "features/auth_profiles/auth_profile_providers.h"
#include "platform/secure_storage/encrypted_file_storage.h"
#include "platform/secure_storage/memory_secure_storage.h"
#include "profile_fixture.h"
#include "support/git_fixture.h"
#include "support/keyring_session.h"

using namespace zorvik;
using test::run;

namespace {

// One installation: its settings folder, its session, its container.
struct Device {
    Device(test::CloudSandbox& sandbox, const QString& name)
        : app(sandbox.app(name)),
          storage(std::make_shared<EncryptedFileStorage>(settings.file("secure_storage.bin"))),
          container(std::vector<Override>{cloudAppProvider.overrideWithValue(app.get()),
                                          secureStorageProvider.overrideWithValue(storage)}) {}

    // The ids in the current list of authProfilesProvider, or "loading".
    QStringList profileIds() {
        const AsyncValue<QList<AuthProfile>> value = container.read(authProfilesProvider);
        if (!value.hasValue()) return {"loading"};
        QStringList ids;
        for (const AuthProfile& p : value.value()) ids << p.id;
        return ids;
    }
    std::shared_ptr<AuthProfileService> service() { return container.read(authProfileServiceProvider); }

    test::TempDir settings;
    std::unique_ptr<cloud::CloudApp> app;
    std::shared_ptr<EncryptedFileStorage> storage;
    ProviderContainer container;
    QObject watcher;
};

}  // namespace

TEST(AuthProfileProviders, FollowTheSignedInUser) {
    test::CloudSandbox sandbox;
    const QString uid = sandbox.createUser("ada@example.com");
    auto app = sandbox.app();
    test::CloudSandbox::waitUntilRestored(*app);
    auto secure = std::make_shared<MemorySecureStorage>();
    ProviderContainer container({cloudAppProvider.overrideWithValue(app.get()),
                                 secureStorageProvider.overrideWithValue(secure)});
    QObject owner;
    QList<int> sizes;
    container.watch(authProfilesProvider, &owner, [&](const AsyncValue<QList<AuthProfile>>& v) {
        if (v.hasValue() && !v.isLoading()) sizes << int(v.value().size());
    });
    // Nobody signed in: an empty list, not a loading state forever.
    ASSERT_TRUE(test::waitUntil([&] { return !sizes.isEmpty(); }));
    EXPECT_EQ(sizes.last(), 0);

    sandbox.admin().setDocument("users/" + uid + "/auth_profiles/p1", {{"host", "github.com"}, {"username", "ada"}});
    test::CloudSandbox::signIn(*app, "ada@example.com");
    ASSERT_TRUE(test::waitUntil([&] { return sizes.last() == 1; }));

    EXPECT_FALSE(test::await(container.future(hasTokenProvider("p1"))));
    secure->write("git_token:p1", "tok").waitForFinished();
    container.invalidate(hasTokenProvider("p1"));
    EXPECT_TRUE(test::await(container.future(hasTokenProvider("p1"))));

    test::await(app->auth()->signOut());
    ASSERT_TRUE(test::waitUntil([&] { return sizes.last() == 0; }));
}

TEST(AuthProfileDevices, ARemovedProfileLeavesTheOtherDeviceWithItsTokenInItsOwnStore) {
    const QString keyring = test::ensureKeyring();
    ASSERT_TRUE(keyring.isEmpty()) << keyring.toStdString();
    test::CloudSandbox sandbox;
    const QString uid = sandbox.createUser("ada@example.com");
    Device laptop(sandbox, "laptop");
    Device desktop(sandbox, "desktop");
    test::CloudSandbox::signIn(*laptop.app, "ada@example.com");
    test::CloudSandbox::signIn(*desktop.app, "ada@example.com");
    laptop.container.watch(authProfilesProvider, &laptop.watcher, [](const auto&) {});
    desktop.container.watch(authProfilesProvider, &desktop.watcher, [](const auto&) {});

    const AuthProfile profile = run(laptop.service()->add(uid, "github.com", "ada", "laptop-token"));
    // The desktop lists the profile, but its token stays on the laptop.
    ASSERT_TRUE(test::waitUntil([&] { return desktop.profileIds() == QStringList{profile.id}; }));
    EXPECT_FALSE(test::await(desktop.container.future(hasTokenProvider(profile.id))));
    run(desktop.service()->update(uid, profile, "ada", "desktop-token"));
    desktop.container.invalidate(hasTokenProvider(profile.id));
    EXPECT_TRUE(test::await(desktop.container.future(hasTokenProvider(profile.id))));

    run(laptop.service()->remove(uid, profile.id));
    ASSERT_TRUE(test::waitUntil([&] { return desktop.profileIds().isEmpty(); }));
    EXPECT_TRUE(laptop.profileIds().isEmpty());
    EXPECT_EQ(run(laptop.storage->read("git_token:" + profile.id)), std::nullopt);
    EXPECT_EQ(run(desktop.storage->read("git_token:" + profile.id)), QStringLiteral("desktop-token"));
    // A fresh store over the desktop's folder reads the same: it is really in its file.
    EncryptedFileStorage reopened(desktop.settings.file("secure_storage.bin"));
    EXPECT_EQ(run(reopened.read("git_token:" + profile.id)), QStringLiteral("desktop-token"));
}

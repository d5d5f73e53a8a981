// The registry providers as the application wires them, over the embedded cloud on
// a temporary database; two devices are two settings folders on one database.

#include "core/cloud/cloud_providers.h"
#include "core/device/device_identity.h"
#include "features/auth/auth_providers.h"
#include "features/repositories/repository_providers.h"
#include "registry_fixture.h"
#include "support/git_fixture.h"

#include <QPromise>

using namespace zorvik;
using test::run;

namespace {

// The latest outcome of a watched provider.
template <typename T>
struct Followed {
    // Holds loading only until follow() stores the watch's current value; each later change then
    // replaces it through the callback.
    AsyncValue<T> value = AsyncValue<T>::loading();
    QObject owner;
    // An error with no value never settles, which is why the broken-registry test waits on
    // hasError() instead of settled().
    bool settled() const { return value.hasValue() && !value.isLoading(); }
};

template <typename P, typename T>
void follow(ProviderContainer& container, const P& provider, Followed<T>& followed) {
    // The first value comes from watch() itself. The callback captures the Followed by reference,
    // so it must outlive the container's updates.
    followed.value = container.watch(provider, &followed.owner, [&followed](const AsyncValue<T>& v) { followed.value = v; });
}

// Any state without a value, whether loading or error, becomes "<no list>". That marker never
// equals an expected list, so the waits keep polling instead of passing early.
QStringList namesOf(const AsyncValue<QList<RepoEntry>>& value) {
    if (!value.hasValue()) return {"<no list>"};
    QStringList names;
    for (const RepoEntry& e : value.value()) names << e.name();
    return names;
}

// One installation: its settings folder (and so its own device id), its session and
// its container.
struct Device {
    // Each Device has its own sandbox app and temporary settings folder. The identity override
    // reads from that folder, so two Devices on one sandbox get different device ids.
    Device(test::CloudSandbox& sandbox, const QString& name)
        : app(sandbox.app(name)),
          container(std::vector<Override>{
              cloudAppProvider.overrideWithValue(app.get()),
              deviceIdentityProvider.overrideWith([folder = settings.path()](Ref) { return loadDeviceIdentity(folder); })}) {}

    // Blocks until loadDeviceIdentity has finished reading the settings folder.
    QString deviceId() { return test::await(container.future(deviceIdentityProvider)).id(); }
    std::shared_ptr<RepositoryStore> store() { return container.read(repositoryStoreProvider); }

    // Declared before container, so it is constructed first and settings.path() is already valid
    // when the identity override captures it.
    test::TempDir settings;
    std::unique_ptr<cloud::CloudApp> app;
    ProviderContainer container;
};

}  // namespace

TEST(RegistryProviders, TheListFollowsTheSignedInUser) {
    test::CloudSandbox sandbox;
    const QString uid = sandbox.createUser("ada@example.com");
    auto app = sandbox.app();
    // The test waits for the app's restore step before it builds the container and watches the
    // list.
    test::CloudSandbox::waitUntilRestored(*app);
    ProviderContainer container({cloudAppProvider.overrideWithValue(app.get())});
    Followed<QList<RepoEntry>> list;
    follow(container, repositoriesProvider, list);

    // Signed out: data, an empty list, not a loading state.
    ASSERT_TRUE(test::waitUntil([&] { return list.settled(); }));
    EXPECT_TRUE(list.value.value().isEmpty());
    EXPECT_FALSE(list.value.hasError());

    // The entry is written through the admin while signed out. It may only appear after sign-in,
    // because the list follows the user.
    sandbox.admin().setDocument("users/" + uid + "/repositories/r", {{"name", "Mine"}});
    test::CloudSandbox::signIn(*app, "ada@example.com");
    ASSERT_TRUE(test::waitUntil([&] { return list.settled() && namesOf(list.value) == QStringList{"Mine"}; }));

    // The entry's name comes out as "second", the URL's last path segment. The expected order
    // below puts it ahead of the older "Mine".
    run(container.read(repositoryStoreProvider)->add(uid, "https://github.com/ada/second", ""));
    ASSERT_TRUE(test::waitUntil([&] { return namesOf(list.value) == QStringList({"second", "Mine"}); }));

    run(app->auth()->signOut());
    ASSERT_TRUE(test::waitUntil([&] { return list.settled() && list.value.value().isEmpty(); }));
}

TEST(RegistryProviders, ABrokenRegistryIsTheListsError) {
    test::CloudSandbox sandbox;
    const QString uid = sandbox.createUser("ada@example.com");
    // last_accessed holds a string. Reading it fails with CloudTypeError, and that error becomes
    // the list's error rather than a dropped entry.
    sandbox.admin().setDocument("users/" + uid + "/repositories/r", {{"name", "R"}, {"last_accessed", "today"}});
    auto app = sandbox.app();
    test::CloudSandbox::signIn(*app, "ada@example.com");
    ProviderContainer container({cloudAppProvider.overrideWithValue(app.get())});
    Followed<QList<RepoEntry>> list;
    follow(container, repositoriesProvider, list);
    ASSERT_TRUE(test::waitUntil([&] { return list.value.hasError(); }));
    // The error is held as an exception_ptr, so it is rethrown to check its type.
    EXPECT_THROW(std::rethrow_exception(list.value.error()), cloud::CloudTypeError);
}

TEST(RegistryProviders, TheCloneWaitsForThisDevicesId) {
    test::CloudSandbox sandbox;
    const QString uid = sandbox.createUser("ada@example.com");
    // The clone document below is keyed by this id. It is found only once the identity carrying
    // the same id is delivered.
    const QString deviceId = QStringLiteral("0123456789abcdef0123456789abcdef");
    sandbox.admin().setDocument("users/" + uid + "/repositories/r", {{"name", "R"}});
    sandbox.admin().setDocument("users/" + uid + "/repositories/r/clones/" + deviceId, {{"path", "Zorvik/r"}});
    auto app = sandbox.app();
    test::CloudSandbox::signIn(*app, "ada@example.com");

    // The device id is read from disk; here the test decides when it is known.
    auto identity = std::make_shared<QPromise<DeviceIdentity>>();
    // The future is started but has no result, so the identity provider and the clone that depends
    // on it stay loading.
    identity->start();
    ProviderContainer container({cloudAppProvider.overrideWithValue(app.get()),
                                 deviceIdentityProvider.overrideWith([identity](Ref) { return identity->future(); })});
    Followed<std::optional<DeviceClone>> clone;
    follow(container, repoCloneProvider("r"), clone);
    Followed<QList<RepoEntry>> list;
    follow(container, repositoriesProvider, list);

    // The registry has come through the store, the clone has not moved.
    ASSERT_TRUE(test::waitUntil([&] { return namesOf(list.value) == QStringList{"R"}; }));
    // The list has arrived, yet the clone still waits on the unresolved identity.
    EXPECT_TRUE(clone.value.isLoading());
    EXPECT_FALSE(clone.value.hasValue());

    identity->addResult(DeviceIdentity(deviceId, "box", "linux"));
    // finish() completes the future. Only after that may the clone provider look up
    // clones/<deviceId>.
    identity->finish();
    ASSERT_TRUE(test::waitUntil([&] { return clone.settled(); }));
    EXPECT_EQ(clone.value.value(), (DeviceClone{deviceId, "Zorvik/r"}));

    // Without a user there is no clone.
    run(app->auth()->signOut());
    // After sign-out the clone settles to an empty optional rather than going back to loading.
    ASSERT_TRUE(test::waitUntil([&] { return clone.settled() && !clone.value.value().has_value(); }));
}

TEST(RegistryProviders, TwoDevicesShareTheRegistryAndKeepTheirOwnClones) {
    test::CloudSandbox sandbox;
    const QString uid = sandbox.createUser("ada@example.com");
    Device laptop(sandbox, "laptop");
    Device desktop(sandbox, "desktop");
    test::CloudSandbox::signIn(*laptop.app, "ada@example.com");
    test::CloudSandbox::signIn(*desktop.app, "ada@example.com");
    // Separate settings folders are what give the two devices different ids.
    ASSERT_NE(laptop.deviceId(), desktop.deviceId());

    const QString url = QStringLiteral("https://github.com/ada/app");
    // The repository id is derived from the URL alone, so both devices address the same registry
    // entry.
    const QString repoId = RepoEntry::idFor(url);
    run(laptop.store()->add(uid, url, ""));
    run(laptop.store()->registerDevice(uid, test::await(laptop.container.future(deviceIdentityProvider))));
    run(laptop.store()->saveClone(uid, repoId, DeviceClone{laptop.deviceId(), "Zorvik/app"}));

    // Both containers know the signed-in user before they look for clones (while the
    // sign-in state loads, a clone reads as none).
    Followed<std::optional<cloud::CloudUser>> laptopUser;
    Followed<std::optional<cloud::CloudUser>> desktopUser;
    follow(laptop.container, authStateProvider, laptopUser);
    follow(desktop.container, authStateProvider, desktopUser);
    ASSERT_TRUE(test::waitUntil([&] {
        return laptopUser.settled() && laptopUser.value.value() && desktopUser.settled() && desktopUser.value.value();
    }));

    Followed<std::optional<DeviceClone>> onLaptop;
    Followed<std::optional<DeviceClone>> onDesktop;
    follow(laptop.container, repoCloneProvider(repoId), onLaptop);
    follow(desktop.container, repoCloneProvider(repoId), onDesktop);
    ASSERT_TRUE(test::waitUntil([&] { return onLaptop.settled() && onDesktop.settled(); }));
    EXPECT_EQ(onLaptop.value.value(), (DeviceClone{laptop.deviceId(), "Zorvik/app"}));
    // The desktop looks under its own device id, where nothing was saved.
    EXPECT_EQ(onDesktop.value.value(), std::nullopt) << "the laptop's clone is not the desktop's";
    // The store is checked directly, so the empty result does not depend on provider timing.
    EXPECT_EQ(run(desktop.store()->getClone(uid, repoId, desktop.deviceId())), std::nullopt);

    Followed<QList<RepoEntry>> desktopList;
    follow(desktop.container, repositoriesProvider, desktopList);
    // The desktop sees the entry the laptop added, named from the URL's last segment.
    ASSERT_TRUE(test::waitUntil([&] { return namesOf(desktopList.value) == QStringList{"app"}; }));

    // The removal reaches the other device through the shared database (its latency
    // is measured in bench/registry_bench.cpp).
    run(laptop.store()->remove(uid, repoId));
    ASSERT_TRUE(test::waitUntil([&] { return desktopList.settled() && desktopList.value.value().isEmpty(); }));
    // Removing the repository also clears the laptop's clone, so its provider settles to none.
    ASSERT_TRUE(test::waitUntil([&] { return onLaptop.settled() && !onLaptop.value.value().has_value(); }));
    // The admin read confirms the clone document itself is deleted, not only hidden from the
    // providers.
    EXPECT_FALSE(sandbox.admin().document("users/" + uid + "/repositories/" + repoId + "/clones/" + laptop.deviceId()));
}

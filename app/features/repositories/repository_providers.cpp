/*
 * Provides the one registry store, the live registry list and each repository's clone on this
 * device. Both streams read the signed-in user from the auth state, open a store listener that
 * forwards values and errors to the sink, and register its removal for when the member is
 * disposed. The clone stream must first learn this device's id, so its work continues in a
 * detached coroutine that awaits the identity before naming the clone document.
 */
#include "features/repositories/repository_providers.h"

#include "core/async/guarded.h"
#include "core/cloud/cloud_providers.h"
#include "core/device/device_identity.h"
#include "features/auth/auth_providers.h"

#include <QCoroFuture>

namespace zorvik {

namespace {

// valueOrNull yields null while auth is loading or has failed; both cases read here as nobody
// signed in.
std::optional<cloud::CloudUser> currentUser(const Ref& ref) {
    const AsyncValue<std::optional<cloud::CloudUser>> auth = ref.watch(authStateProvider);
    const std::optional<cloud::CloudUser>* user = auth.valueOrNull();
    return user ? *user : std::nullopt;
}

// The rest of a repoCloneProvider computation once this device's id is known.
QCoro::Task<> followClone(Ref ref, StreamSink<std::optional<DeviceClone>> sink, QString repoId,
                          std::optional<cloud::CloudUser> user, QFuture<DeviceIdentity> identity) {
    // Set only once the identity future completes; a failure there becomes the stream's error and
    // nothing is opened.
    std::optional<QString> deviceId;
    try {
        const DeviceIdentity device = co_await identity;
        deviceId = device.id();
    } catch (...) {
        sink.addError(std::current_exception());
        co_return;
    }
    // The sink can become inactive while the identity is awaited; then no listener is opened at
    // all.
    if (!sink.active()) co_return;
    if (!user) {
        sink.add(std::nullopt);
        co_return;
    }
    std::shared_ptr<RepositoryStore> store = ref.watch(repositoryStoreProvider);
    auto listener = std::make_shared<cloud::CloudListener>(store->watchClone(
        user->uid, repoId, *deviceId, nullptr, [sink](const std::optional<DeviceClone>& clone) { sink.add(clone); },
        [sink](std::exception_ptr error) { sink.addError(error); }));
    // The dispose callback shares ownership of the listener, so it stays alive until removal
    // detaches it from the store.
    ref.onDispose([listener] { listener->remove(); });
}

}  // namespace

const Provider<std::shared_ptr<RepositoryStore>> repositoryStoreProvider{
    QStringLiteral("repositoryStoreProvider"),
    [](Ref ref) { return std::make_shared<RepositoryStore>(ref.watch(cloudStoreProvider)); }, Lifetime::keepAlive};

const StreamProvider<QList<RepoEntry>> repositoriesProvider{
    QStringLiteral("repositoriesProvider"), [](Ref ref, StreamSink<QList<RepoEntry>> sink) {
        // Until the account client says who is signed in there is no list at all: an
        // empty one would read as an empty registry, and an import would take every
        // registered repository for a new one.
        const AsyncValue<std::optional<cloud::CloudUser>> auth = ref.watch(authStateProvider);
        if (!auth.hasValue() && !auth.hasError()) return;
        // Reached also when auth failed, so an auth error gives one empty list rather than no
        // value.
        const std::optional<cloud::CloudUser> user = currentUser(ref);
        if (!user) {
            sink.add({});
            return;
        }
        auto listener = std::make_shared<cloud::CloudListener>(ref.watch(repositoryStoreProvider)->watch(
            user->uid, nullptr, [sink](const QList<RepoEntry>& entries) { sink.add(entries); },
            [sink](std::exception_ptr error) { sink.addError(error); }));
        ref.onDispose([listener] { listener->remove(); });
    }};

const Family<StreamProvider<std::optional<DeviceClone>>::Kind, QString> repoCloneProvider =
    StreamProvider<std::optional<DeviceClone>>::family<QString>(
        QStringLiteral("repoCloneProvider"),
        [](Ref ref, StreamSink<std::optional<DeviceClone>> sink, const QString& repoId) {
            // The user and the identity future are taken synchronously, inside the build, before
            // the coroutine runs detached.
            std::optional<cloud::CloudUser> user = currentUser(ref);
            QFuture<DeviceIdentity> identity = ref.watchFuture(deviceIdentityProvider);
            // The build returns at once; every value and error of this member comes from
            // followClone.
            runDetached(followClone(ref, sink, repoId, std::move(user), std::move(identity)), "repoCloneProvider");
        });

}  // namespace zorvik

/*
 * Provides, through the provider container, the cloud account client, the one AuthService over it,
 * the stream of the signed-in user and the list of sign-in methods to offer. firebaseAuthProvider
 * feeds both authServiceProvider and authStateProvider, so they share one client.
 * authStateProvider's listener stays registered until the provider is disposed. signedInUser reads
 * the stream's current value without waiting. enabledLoginProviders reads the store once and
 * filters names through configId and supportedOnThisPlatform.
 */
#include "features/auth/auth_providers.h"

#include "core/cloud/cloud_providers.h"
#include "platform/cloud/cloud_errors.h"
#include "platform/cloud/cloud_store.h"

#include <QCoroFuture>

namespace zorvik {

const Provider<cloud::CloudAuth*> firebaseAuthProvider{
    QStringLiteral("firebaseAuthProvider"), [](Ref ref) { return ref.watch(cloudAppProvider)->auth(); },
    Lifetime::keepAlive};

const Provider<std::shared_ptr<AuthService>> authServiceProvider{
    QStringLiteral("authServiceProvider"),
    [](Ref ref) { return std::make_shared<AuthService>(ref.watch(firebaseAuthProvider)); }, Lifetime::keepAlive};

const StreamProvider<std::optional<cloud::CloudUser>> authStateProvider{
    QStringLiteral("authStateProvider"),
    [](Ref ref, StreamSink<std::optional<cloud::CloudUser>> sink) {
        cloud::CloudAuth* auth = ref.watch(firebaseAuthProvider);
        // The listener is held in a shared_ptr so the dispose callback can keep a copy and remove
        // it later; each user the client reports is pushed into the sink unchanged.
        auto listener = std::make_shared<cloud::CloudListener>(
            auth->authStateChanges(nullptr, [sink](const std::optional<cloud::CloudUser>& user) { sink.add(user); }));
        ref.onDispose([listener] { listener->remove(); });
    }};

std::optional<cloud::CloudUser> signedInUser(ProviderContainer& container) {
    const AsyncValue<std::optional<cloud::CloudUser>> auth = container.read(authStateProvider);
    // A failed stream and a first value not yet arrived both end as a null pointer, so either
    // gives std::nullopt.
    const std::optional<cloud::CloudUser>* user = auth.hasError() ? nullptr : auth.valueOrNull();
    return user ? *user : std::nullopt;
}

const FutureProvider<QList<LoginProvider>> enabledLoginProvidersProvider{
    QStringLiteral("enabledLoginProvidersProvider"), [](Ref ref) { return enabledLoginProviders(std::move(ref)); }};

QCoro::Task<QList<LoginProvider>> enabledLoginProviders(Ref ref) {
    cloud::CloudStore* store = ref.read(cloudStoreProvider);
    QStringList names;
    try {
        const cloud::DocumentReference config = store->doc(QStringLiteral("config/auth"));
        auto reading = config.get();
        const cloud::DocumentSnapshot snapshot = co_await reading;
        // A document without "providers" leaves names empty, so the password default at the end
        // applies.
        if (const std::optional<cloud::CloudValue> providers = snapshot.get(QStringLiteral("providers"))) {
            if (!providers->isArray()) {
                throw cloud::CloudTypeError(QStringLiteral("\"providers\" of config/auth is a %1, not a list")
                                                .arg(cloud::CloudValue::typeName(providers->type()))
                                                .toStdString());
            }
            for (const cloud::CloudValue& entry : providers->toArray()) {
                if (entry.isString()) names << entry.toString();
            }
        }
    } catch (const cloud::CloudStoreException&) {
        // Unreadable configuration (no connection, no permission): the default below.
        names.clear();
    }

    QList<LoginProvider> enabled;
    for (const QString& name : names) {
        // Each name is compared with the config id of every known method; a name matching none is
        // skipped, and order and duplicates from the list are kept.
        for (LoginProvider candidate : {LoginProvider::password, LoginProvider::google, LoginProvider::github}) {
            if (configId(candidate) == name) {
                if (supportedOnThisPlatform(candidate)) enabled << candidate;
                break;
            }
        }
    }
    // For example ["github", "unknown"] keeps nothing here, since github is not supported on this
    // platform, and ends as [password].
    if (enabled.isEmpty()) enabled << LoginProvider::password;
    co_return enabled;
}

}  // namespace zorvik

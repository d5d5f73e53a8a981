/*
 * Wires the credential profile parts into the provider container. The store and the service are
 * built once and kept alive. The service gets the cloud-backed profile store, this device's token
 * store, the SSH key service and the system credential helper. The profile list is a stream that
 * follows the sign-in state and the store's live listener. The token flag is one future per
 * profile id, read from the token store.
 */
#include "features/auth_profiles/auth_profile_providers.h"

#include "core/cloud/cloud_providers.h"
#include "core/platform/system_credentials.h"
#include "core/storage/credential_store.h"
#include "features/auth/auth_providers.h"
#include "features/ssh_keys/ssh_key_providers.h"

namespace zorvik {

const Provider<std::shared_ptr<AuthProfileStore>> authProfileStoreProvider{
    QStringLiteral("authProfileStoreProvider"),
    [](Ref ref) { return std::make_shared<AuthProfileStore>(ref.watch(cloudStoreProvider)); }, Lifetime::keepAlive};

const Provider<std::shared_ptr<AuthProfileService>> authProfileServiceProvider{
    QStringLiteral("authProfileServiceProvider"),
    [](Ref ref) {
        return std::make_shared<AuthProfileService>(ref.watch(authProfileStoreProvider),
                                                    ref.watch(credentialStoreProvider),
                                                    ref.watch(sshKeyServiceProvider),
                                                    ref.watch(systemCredentialsProvider));
    },
    Lifetime::keepAlive};

const StreamProvider<QList<AuthProfile>> authProfilesProvider{
    QStringLiteral("authProfilesProvider"), [](Ref ref, StreamSink<QList<AuthProfile>> sink) {
        const AsyncValue<std::optional<cloud::CloudUser>> auth = ref.watch(authStateProvider);
        const std::optional<cloud::CloudUser>* user = auth.valueOrNull();
        // With no value for the sign-in state, or nobody signed in, an empty list is emitted and
        // no listener is made.
        if (!user || !*user) {
            sink.add({});
            return;
        }
        // The listener is held in a shared_ptr so the dispose callback below can remove it; every
        // snapshot and every listener error goes straight into the sink.
        auto listener = std::make_shared<cloud::CloudListener>(ref.watch(authProfileStoreProvider)->watch(
            (*user)->uid, nullptr, [sink](const QList<AuthProfile>& profiles) { sink.add(profiles); },
            [sink](std::exception_ptr error) { sink.addError(error); }));
        // Without this, the snapshot listener of a previous user or state would keep feeding a
        // disposed sink.
        ref.onDispose([listener] { listener->remove(); });
    }};

const Family<FutureProvider<bool>::Kind, QString> hasTokenProvider = FutureProvider<bool>::family<QString>(
    QStringLiteral("hasTokenProvider"),
    [](Ref ref, const QString& profileId) { return ref.watch(credentialStoreProvider)->hasToken(profileId); });

}  // namespace zorvik

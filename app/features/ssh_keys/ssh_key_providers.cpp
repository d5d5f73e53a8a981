/*
 * Sets up the providers that screens use to reach SSH key state. One service is built from the
 * secure store and the OS home folder and kept alive for the whole run. Three future providers
 * derive their values from that service, and because each one watches the service provider,
 * invalidating it makes them compute again. The name provider is a family that takes the host as
 * its argument.
 */
#include "features/ssh_keys/ssh_key_providers.h"

#include "core/storage/secure_storage_provider.h"

#include <QCoroFuture>

namespace zorvik {

const Provider<std::shared_ptr<SshKeyService>> sshKeyServiceProvider{
    QStringLiteral("sshKeyServiceProvider"),
    [](Ref ref) {
        return std::make_shared<SshKeyService>(ref.read(secureStorageProvider),
                                               SystemSsh(SystemSsh::osHome()));
    },
    Lifetime::keepAlive};

const FutureProvider<QList<SshKey>> sshKeysProvider{
    QStringLiteral("sshKeysProvider"),
    [](Ref ref) { return ref.watch(sshKeyServiceProvider)->allKeys(); }};

const FutureProvider<std::optional<QString>> defaultSshKeyIdProvider{
    QStringLiteral("defaultSshKeyIdProvider"),
    [](Ref ref) -> QCoro::Task<std::optional<QString>> {
        const std::shared_ptr<SshKeyService> service = ref.watch(sshKeyServiceProvider);
        auto chosenPending = service->chosenId();
        const std::optional<QString> chosen = co_await chosenPending;
        // The agent choice is answered before any key lookup. Otherwise defaultKey decides, and
        // its none then means that no key exists at all.
        if (chosen == SshKeyService::agentId) co_return SshKeyService::agentId;
        auto keyPending = service->defaultKey();
        const std::optional<SshKey> key = co_await keyPending;
        if (!key) co_return std::nullopt;
        co_return key->id();
    }};

const Family<FutureProvider<std::optional<QString>>::Kind, QString> sshActiveKeyNameProvider =
    FutureProvider<std::optional<QString>>::family<QString>(
        QStringLiteral("sshActiveKeyNameProvider"), [](Ref ref, const QString& host) {
            return ref.watch(sshKeyServiceProvider)->activeKeyName(host);
        });

}  // namespace zorvik

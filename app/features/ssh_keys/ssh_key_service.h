#pragma once

#include "core/git/git_credentials.h"
#include "features/ssh_keys/ssh_key.h"
#include "features/ssh_keys/system_ssh.h"
#include "platform/secure_storage/secure_storage.h"

#include <QCoroTask>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace zorvik {

// Everything the application knows about SSH keys and servers: the keys it keeps
// in the secure store, the keys of the user's OpenSSH folder, the default choice
// (a key or the agent), trusted server fingerprints, and the passphrases of
// encrypted OpenSSH-folder keys, which live in memory only. The only writer of the
// "ssh_key:", "ssh_default_key" and "ssh_host:" entries. Calls are made from the
// thread that owns the event loop.
class SshKeyService {
public:
    static inline const QString agentId = QStringLiteral("agent");
    static inline const QString keyPrefix = QStringLiteral("ssh_key:");
    static inline const QString defaultKeyEntry = QStringLiteral("ssh_default_key");
    static inline const QString hostPrefix = QStringLiteral("ssh_host:");

    using Clock = std::function<qint64()>;  // microseconds since the epoch

    SshKeyService(std::shared_ptr<SecureStorage> storage, SystemSsh systemSsh,
                  Clock clockMicros = {});

    const SystemSsh& systemSsh() const { return _systemSsh; }

    QFuture<QList<SshKey>> keys();
    QFuture<QList<SshKey>> allKeys();
    QFuture<std::optional<QString>> chosenId();
    QFuture<void> setDefault(const QString& keyIdOrAgent);
    // Removes a stored key ("delete" is taken by the language). A default choice
    // naming it stays; `defaultKey` then falls back to the first key.
    QFuture<void> deleteKey(const QString& keyId);
    // None means the agent.
    QFuture<std::optional<SshKey>> defaultKey();
    QFuture<SshKey> generate(const QString& name, const QString& passphrase);
    QFuture<SshKey> import(const QString& name, const QString& privateKeyText,
                           const QString& passphrase);
    // Key or agent credentials for an SSH remote; the endpoint comes from the
    // user's SSH configuration, a port in the remote address beating its Port.
    QFuture<std::shared_ptr<const SshCredentials>> credentials(const QString& userName,
                                                               const QString& host,
                                                               std::optional<int> port = {});
    QFuture<SshCredentials::KnownHosts> trustedHosts(const QString& host,
                                                     std::optional<int> port = {});
    // The name of the key `credentials` would take for the host; none for the agent.
    QFuture<std::optional<QString>> activeKeyName(const QString& host);
    QFuture<void> trustHost(const QString& host, const QString& fingerprint);
    QFuture<void> rememberPassphrase(const QString& keyId, const QString& passphrase);

    // Key ids of stored keys: the time in base 36.
    static QString idFromMicros(qint64 micros);

private:
    QCoro::Task<QList<SshKey>> keysTask();
    QCoro::Task<QList<SshKey>> allKeysTask();
    QCoro::Task<std::optional<QString>> chosenIdTask();
    QCoro::Task<std::optional<SshKey>> defaultKeyTask();
    QCoro::Task<SshCredentials::KnownHosts> trustedHostsTask(QString host, std::optional<int> port);
    QCoro::Task<std::shared_ptr<const SshCredentials>> credentialsTask(QString userName,
                                                                     QString host,
                                                                     std::optional<int> port);
    QCoro::Task<std::optional<QString>> activeKeyNameTask(QString host);
    QCoro::Task<SshKey> save(QString name, QString passphrase, QString privateText,
                             QString publicLine);

    std::optional<QString> passphraseFor(const QString& keyId) const;
    void forgetPassphrase(const QString& keyId);

    std::shared_ptr<SecureStorage> _storage;
    SystemSsh _systemSsh;
    mutable std::mutex _passphrasesMutex;
    QHash<QString, QString> _passphrases;
    Clock _clock;

};

}  // namespace zorvik

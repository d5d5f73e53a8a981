/*
 * Implements the key service on a secure string store and the OpenSSH-folder reader. Stored keys
 * are JSON records under "ssh_key:" plus the id. The default choice is a single entry holding a
 * key id or "agent". Trusted fingerprints sit under "ssh_host:" plus the host. Each public method
 * wraps a private coroutine in a QFuture, and the coroutines build on each other: defaultKeyTask
 * uses chosenIdTask and allKeysTask, while credentialsTask and activeKeyNameTask pick keys in the
 * same order. Parsing and key generation run on a worker. Folder-key passphrases stay in a
 * mutex-guarded map in memory.
 */
#include "features/ssh_keys/ssh_key_service.h"

#include "core/async/task_future.h"
#include "core/async/worker.h"
#include "features/ssh_keys/ssh_key_errors.h"
#include "features/ssh_keys/ssh_key_library.h"

#include <QCoroFuture>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>
#include <chrono>

namespace zorvik {
namespace {

// Seed and salt sizes are in bytes; the seed is the 32-byte Ed25519 seed that the library's
// ed25519 functions take. The round count goes to the OpenSSH writer's bcrypt step.
constexpr int kSeedLength = 32;
constexpr int kSaltLength = 16;
constexpr int kBcryptRounds = 24;

}  // namespace

// Without a clock the service reads the system clock in microseconds; tests pass their own so that
// ids are predictable. The clock feeds only the new key ids made in save.
SshKeyService::SshKeyService(std::shared_ptr<SecureStorage> storage, SystemSsh systemSsh,
                             Clock clockMicros)
    : _storage(std::move(storage)), _systemSsh(std::move(systemSsh)),
      _clock(clockMicros ? std::move(clockMicros) : Clock([] {
          return qint64(std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count());
      })) {}

// Base 36 keeps ids short. For example, 1000000 microseconds becomes "lfls", which is 21·36³ +
// 15·36² + 21·36 + 28.
QString SshKeyService::idFromMicros(qint64 micros) { return QString::number(micros, 36); }

// --- stored keys and the default choice ---------------------------------------

QCoro::Task<QList<SshKey>> SshKeyService::keysTask() {
    // Reads the whole store and keeps only the key records, because entries under the other
    // prefixes share the same store.
    auto pending = _storage->readAll();
    const QMap<QString, QString> entries = co_await pending;
    QList<SshKey> result;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        if (!it.key().startsWith(keyPrefix)) continue;
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(it.value().toUtf8(), &error);
        // A record that is not a JSON object, or that SshKey::fromJson rejects, is skipped instead
        // of failing the whole list. The id is the entry name after the prefix.
        if (error.error != QJsonParseError::NoError || !document.isObject()) continue;
        if (auto key = SshKey::fromJson(it.key().mid(keyPrefix.size()),
                                        QJsonValue(document.object())))
            result.append(*key);
    }
    // Sorts by name ignoring case. The stable sort keeps equal names in the store map's key order,
    // so the list and its first key stay the same between reads.
    std::stable_sort(result.begin(), result.end(), [](const SshKey& a, const SshKey& b) {
        return a.name().toLower() < b.name().toLower();
    });
    co_return result;
}

// Stored keys come first, then the OpenSSH folder's keys. defaultKeyTask falls back to the first
// entry of this order, so any stored key comes before a folder key.
QCoro::Task<QList<SshKey>> SshKeyService::allKeysTask() {
    auto stored = keysTask();
    QList<SshKey> result = co_await stored;
    auto system = _systemSsh.keys();
    const QList<SshKey> systemKeys = co_await system;
    result.append(systemKeys);
    co_return result;
}

// None when nothing was ever chosen. A value may name a key that has since been deleted.
QCoro::Task<std::optional<QString>> SshKeyService::chosenIdTask() {
    auto pending = _storage->read(defaultKeyEntry);
    const std::optional<QString> value = co_await pending;
    co_return value;
}

// Picks in three steps: the agent choice gives none, a chosen id found among all keys gives that
// key, and anything else gives the first key. For example, with stored keys [home, work] and
// chosen "abc" deleted, the result is home. No keys at all also gives none, so this result alone
// cannot tell the agent from an empty list.
QCoro::Task<std::optional<SshKey>> SshKeyService::defaultKeyTask() {
    auto chosenTask = chosenIdTask();
    const std::optional<QString> chosen = co_await chosenTask;
    if (chosen == agentId) co_return std::nullopt;
    auto allTask = allKeysTask();
    const QList<SshKey> all = co_await allTask;
    if (all.isEmpty()) co_return std::nullopt;
    if (chosen) {
        for (const SshKey& key : all)
            if (key.id() == *chosen) co_return key;
    }
    co_return all.first();
}

QFuture<QList<SshKey>> SshKeyService::keys() { return toFuture(keysTask()); }
QFuture<QList<SshKey>> SshKeyService::allKeys() { return toFuture(allKeysTask()); }
QFuture<std::optional<QString>> SshKeyService::chosenId() { return toFuture(chosenIdTask()); }
QFuture<std::optional<SshKey>> SshKeyService::defaultKey() { return toFuture(defaultKeyTask()); }

// Stores the value as given. Nothing checks that the id exists; defaultKeyTask copes with a
// dangling one.
QFuture<void> SshKeyService::setDefault(const QString& keyIdOrAgent) {
    return _storage->write(defaultKeyEntry, keyIdOrAgent);
}

QFuture<void> SshKeyService::deleteKey(const QString& keyId) {
    return _storage->remove(keyPrefix + keyId);
}

// --- new keys -------------------------------------------------------------------

QCoro::Task<SshKey> SshKeyService::save(QString name, QString passphrase, QString privateText,
                                        QString publicLine) {
    // Two saves within one microsecond, or a clock set back, must not replace a
    // stored key: take the next free id instead.
    qint64 micros = _clock();
    // For example, a clock reading of 1000000 gives "lfls". If "ssh_key:lfls" is taken, the next
    // try is 1000001, which gives "lflt".
    QString id = idFromMicros(micros);
    for (;;) {
        auto existing = _storage->read(keyPrefix + id);
        const std::optional<QString> taken = co_await existing;
        if (!taken) break;
        id = idFromMicros(++micros);
    }
    // The record, which holds the private text and the passphrase, is written as compact JSON only
    // after a free id has been found.
    SshKey key(std::nullopt, false, id, name, publicLine, privateText, passphrase);
    const QString record =
        QString::fromUtf8(QJsonDocument(key.toJson()).toJson(QJsonDocument::Compact));
    auto written = _storage->write(keyPrefix + id, record);
    co_await written;
    co_return key;
}

QFuture<SshKey> SshKeyService::generate(const QString& name, const QString& passphrase) {
    // The coroutine lambda takes its inputs as parameters, not captures. Parameters are copied
    // into the coroutine frame, while captures live in the temporary lambda object, which can be
    // destroyed before the coroutine resumes.
    return toFuture([](SshKeyService* self, QString name, QString passphrase) -> QCoro::Task<SshKey> {
        struct Generated {
            QString privateText;
            QString publicLine;
        };
        // bcrypt with 24 rounds takes a noticeable moment: keep it off the UI thread.
        auto work = runOnWorker([name, passphrase] {
            // Seed, salt and check number all come from the library's random source. The same
            // passphrase encrypts the private text and is stored with the key.
            QByteArray seed = ssh_key_library::randomBytes(kSeedLength);
            ssh_key_library::OpenSshWriteParams params;
            params.salt = ssh_key_library::randomBytes(kSaltLength);
            params.rounds = kBcryptRounds;
            const QByteArray check = ssh_key_library::randomBytes(4);
            // Assembles the four random bytes big-endian. Each byte is cast to quint8 first so
            // that a byte such as 0xFF is not sign-extended; bytes 01 02 03 04 give 0x01020304.
            params.checkInt = quint32(quint8(check[0])) << 24 | quint32(quint8(check[1])) << 16 |
                              quint32(quint8(check[2])) << 8 | quint32(quint8(check[3]));
            // The key name is the comment in both the private text and the public line.
            Generated out{ssh_key_library::writeOpenSshEd25519(seed, name, passphrase, params),
                          ssh_key_library::ed25519PairFromSeed(seed).publicLine(name)};
            // Clears the local seed copy once both texts have been built from it.
            seed.fill('\0');
            return out;
        });
        const Generated generated = co_await work;
        // Saving starts only after the worker has produced both texts, so a failed generation
        // stores nothing.
        auto saving = self->save(name, passphrase, generated.privateText, generated.publicLine);
        const SshKey key = co_await saving;
        co_return key;
    }(this, name, passphrase));
}

QFuture<SshKey> SshKeyService::import(const QString& name, const QString& privateKeyText,
                                      const QString& passphrase) {
    return toFuture([](SshKeyService* self, QString name, QString text,
                       QString passphrase) -> QCoro::Task<SshKey> {
        // Surrounding whitespace is dropped before parsing. The stored text is this trimmed text
        // plus one newline.
        text = text.trimmed();
        auto parsing = runOnWorker([text, passphrase] {
            try {
                // An empty passphrase field means no passphrase.
                return ssh_key_library::parsePrivateKey(
                    text, passphrase.isEmpty() ? std::nullopt : std::optional<QString>(passphrase));
            } catch (const SshKeyParseError& error) {
                // Any parse failure becomes SshKeyFormatException. Its flag is set when the
                // passphrase failed or the text looks encrypted, so a missing passphrase on an
                // encrypted key is reported as such even when the parser calls it a format
                // problem.
                throw SshKeyFormatException(error.passphraseProblem() ||
                                            ssh_key_library::isEncrypted(text));
            }
        });
        const SshKeyPair pair = co_await parsing;
        // The public line gets the chosen name as its comment, whatever comment the imported key
        // carried.
        auto saving = self->save(name, passphrase, text + QLatin1Char('\n'), pair.publicLine(name));
        const SshKey key = co_await saving;
        co_return key;
    }(this, name, privateKeyText, passphrase));
}

// --- hosts ------------------------------------------------------------------------

QCoro::Task<SshCredentials::KnownHosts> SshKeyService::trustedHostsTask(QString host,
                                                                        std::optional<int> port) {
    // Returns every stored "ssh_host:" entry keyed by the bare host, but merges only the requested
    // host's entry with the fingerprints OpenSSH knows for that host and port. Stored parts come
    // first and duplicates and empty parts drop out: stored "A B" with known "B C" gives "A B C".
    // When OpenSSH knows nothing, the stored map is returned unchanged.
    auto pending = _storage->readAll();
    const QMap<QString, QString> entries = co_await pending;
    SshCredentials::KnownHosts trusted;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        if (it.key().startsWith(hostPrefix)) trusted.insert(it.key().mid(hostPrefix.size()), it.value());
    auto knownPending = _systemSsh.knownFingerprints(host, port);
    const QString known = co_await knownPending;
    if (!known.isEmpty()) {
        QStringList merged;
        const QStringList parts = trusted.value(host).split(QLatin1Char(' ')) +
                                  known.split(QLatin1Char(' '));
        for (const QString& part : parts)
            if (!part.isEmpty() && !merged.contains(part)) merged.append(part);
        trusted.insert(host, merged.join(QLatin1Char(' ')));
    }
    co_return trusted;
}

QFuture<SshCredentials::KnownHosts> SshKeyService::trustedHosts(const QString& host,
                                                                std::optional<int> port) {
    return toFuture(trustedHostsTask(host, port));
}

QFuture<void> SshKeyService::trustHost(const QString& host, const QString& fingerprint) {
    // An empty fingerprint would trust nothing yet drop the host's trusted keys.
    if (fingerprint.trimmed().isEmpty()) return readyFuture();
    // Replaces any fingerprints trusted before for the host instead of adding to them.
    return _storage->write(hostPrefix + host, fingerprint);
}

// --- passphrases -------------------------------------------------------------------

QFuture<void> SshKeyService::rememberPassphrase(const QString& keyId, const QString& passphrase) {
    // A later call for the same id replaces the earlier passphrase. Nothing is written to the
    // store, so every passphrase is gone when the service ends.
    std::lock_guard lock(_passphrasesMutex);
    _passphrases.insert(keyId, passphrase);
    return readyFuture();
}

std::optional<QString> SshKeyService::passphraseFor(const QString& keyId) const {
    std::lock_guard lock(_passphrasesMutex);
    const auto it = _passphrases.constFind(keyId);
    if (it == _passphrases.cend()) return std::nullopt;
    return *it;
}

void SshKeyService::forgetPassphrase(const QString& keyId) {
    std::lock_guard lock(_passphrasesMutex);
    _passphrases.remove(keyId);
}

// --- credentials ---------------------------------------------------------------------

QCoro::Task<std::shared_ptr<const SshCredentials>> SshKeyService::credentialsTask(
    QString userName, QString host, std::optional<int> port) {
    // The host is resolved through the user's SSH configuration. An empty result leaves the
    // endpoint unset, and the host is then used as given.
    auto endpointPending = _systemSsh.endpointFor(host);
    std::optional<SshEndpoint> endpoint = co_await endpointPending;
    // A port from the remote address replaces the configured one: configured 2222 with port 22
    // gives 22. Without an endpoint, the port still goes on to the trusted-host lookup.
    if (endpoint && port) endpoint = SshEndpoint{endpoint->host, port};
    // Fingerprints are looked up for the resolved host and port, falling back to the given host
    // and port.
    auto trustedTask = trustedHostsTask(endpoint ? endpoint->host : host,
                                        endpoint && endpoint->port ? endpoint->port : port);
    const SshCredentials::KnownHosts trusted = co_await trustedTask;

    std::optional<SshKey> key;
    auto chosenTask = chosenIdTask();
    const std::optional<QString> chosen = co_await chosenTask;
    // The keys that the SSH configuration names for the host come first only when no explicit
    // choice exists.
    if (!chosen) {
        auto configuredPending = _systemSsh.keysFor(host);
        const QList<SshKey> configured = co_await configuredPending;
        if (!configured.isEmpty()) key = configured.first();
    }
    if (!key) {
        auto fallback = defaultKeyTask();
        std::optional<SshKey> found = co_await fallback;
        key = std::move(found);
    }
    // The agent is chosen, or there is no key at all: agent credentials.
    if (!key)
        co_return std::make_shared<const SshAgentCredentials>(userName, endpoint, trusted);

    // Stored keys carry their private text and passphrase in the record, so neither a file read
    // nor a parse is needed.
    if (!key->isSystemKey()) {
        co_return std::make_shared<const SshKeyCredentials>(
            userName, key->privateKey(), key->publicKey(), key->passphrase(), endpoint, trusted);
    }

    // Folder keys are read from disk on every call, and their passphrase comes only from memory.
    auto reading = _systemSsh.readPrivateKey(*key);
    const QString privateText = co_await reading;
    const std::optional<QString> remembered = passphraseFor(key->id());
    // A passphrase is asked for before any parsing. The last argument is false here and true
    // below, where a remembered passphrase was rejected.
    if (key->encrypted() && !remembered)
        throw SshPassphraseRequiredException(key->id(), key->name(), false);
    const QString passphrase = remembered.value_or(QString());
    QString publicLine = key->publicKey();
    // Parsing tests an encrypted key's remembered passphrase and derives a public line when the
    // folder has none. An unencrypted key with a known public line skips it.
    if (key->encrypted() || publicLine.isEmpty()) {
        try {
            auto parsing = runOnWorker([privateText, passphrase] {
                return ssh_key_library::parsePrivateKey(
                    privateText,
                    passphrase.isEmpty() ? std::nullopt : std::optional<QString>(passphrase));
            });
            const SshKeyPair pair = co_await parsing;
            if (publicLine.isEmpty()) publicLine = pair.publicLine();
        } catch (const SshKeyParseError& error) {
            if (!error.passphraseProblem()) throw SshKeyFormatException(false);
            // A rejected passphrase is dropped from memory, so the next attempt asks again instead
            // of failing the same way.
            forgetPassphrase(key->id());
            throw SshPassphraseRequiredException(key->id(), key->name(), true);
        }
    }
    co_return std::make_shared<const SshKeyCredentials>(userName, privateText, publicLine,
                                                        passphrase, endpoint, trusted);
}

QFuture<std::shared_ptr<const SshCredentials>> SshKeyService::credentials(
    const QString& userName, const QString& host, std::optional<int> port) {
    return toFuture(credentialsTask(userName, host, port));
}

// Follows the same choice as credentialsTask but returns only a name and reads no private key
// file.
QCoro::Task<std::optional<QString>> SshKeyService::activeKeyNameTask(QString host) {
    auto chosenTask = chosenIdTask();
    const std::optional<QString> chosen = co_await chosenTask;
    if (!chosen) {
        auto configuredPending = _systemSsh.keysFor(host);
        const QList<SshKey> configured = co_await configuredPending;
        if (!configured.isEmpty()) co_return configured.first().name();
    }
    auto fallback = defaultKeyTask();
    const std::optional<SshKey> key = co_await fallback;
    if (!key) co_return std::nullopt;
    co_return key->name();
}

QFuture<std::optional<QString>> SshKeyService::activeKeyName(const QString& host) {
    return toFuture(activeKeyNameTask(host));
}

}  // namespace zorvik

/*
 * Keeps the secure store's map as one AES-256-GCM sealed file, with the file's data key held in
 * the keyring. Each public operation describes its edit as a Change and hands it to start. start
 * runs the coroutine transact and passes its outcome to a QPromise-backed QFuture. transact calls
 * tryTransact, which does one locked read, change and write. When that step lacks a key, transact
 * fetches the key the file names, or creates and files a new one, then tries again. State is held
 * through a shared_ptr that each transact coroutine also holds, so its key cache and freshKeyId
 * live on between operations.
 */
#include "platform/secure_storage/encrypted_file_storage.h"

#include "platform/secure_storage/keyring.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QPromise>
#include <QSaveFile>
#include <QStandardPaths>

#include <QCoroTask>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <functional>

namespace zorvik {

// File layout: magic and version, the id of the data key in the keyring, the nonce,
// the encrypted JSON object of all entries, and the GCM tag. Magic, version and key
// id are authenticated with the content, so a file cannot be paired with another key.
namespace {

// Only its length of 5 bytes enters kHeaderSize. seal writes it at the start of every file and
// also authenticates it, and keyIdOf rejects files that do not begin with it.
const QByteArray kMagic = QByteArrayLiteral("ZVSS\x01");
constexpr int kKeyIdSize = 16;
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;
constexpr int kKeySize = 32;
// 5 magic bytes + 16 key-id bytes + 12 nonce bytes = 33 bytes before the ciphertext. With the
// 16-byte tag, a well-formed file has at least 49 bytes, which keyIdOf checks.
constexpr int kHeaderSize = 5 + kKeyIdSize + kNonceSize;

using Entries = QMap<QString, QString>;
using Kind = SecureStorageException::Kind;

// Throws io instead of returning the buffer when OpenSSL cannot fill it. Nonces, key ids and data
// keys all come from here.
QByteArray randomBytes(int n) {
    QByteArray bytes(n, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), n) != 1) {
        throw SecureStorageException(Kind::io, QStringLiteral("Keine Zufallszahlen verfügbar."));
    }
    return bytes;
}

SecureStorageException damaged(const QString& path) {
    return SecureStorageException(Kind::damaged,
                                  QStringLiteral("Der sichere Speicher „%1“ ist beschädigt.").arg(path));
}

// Owns the OpenSSL context of one seal or unseal. ctx is null when allocation fails, so both
// callers test it first in their chain of steps.
struct CipherCtx {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

// Output is magic | key id | nonce | ciphertext | tag, with magic and key id passed as additional
// authenticated data. Every call draws a new random nonce. For example, 10 bytes of JSON give 33 +
// 10 + 16 = 59 bytes.
QByteArray seal(const QByteArray& key, const QByteArray& keyId, const QByteArray& plain) {
    const QByteArray nonce = randomBytes(kNonceSize);
    const QByteArray aad = kMagic + keyId;
    QByteArray out = aad + nonce;
    // GCM ciphertext is as long as the plaintext. The 16 spare bytes are only headroom and are cut
    // away by the truncate below.
    QByteArray cipher(plain.size() + 16, Qt::Uninitialized);
    QByteArray tag(kTagSize, Qt::Uninitialized);
    CipherCtx c;
    int len = 0, total = 0;
    const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
    const auto* iv = reinterpret_cast<const unsigned char*>(nonce.constData());
    // The first init picks the cipher so the 12-byte IV length can be set before key and nonce are
    // given. The AAD update passes a null output buffer. The && chain stops at the first failing
    // step.
    bool ok = c.ctx && EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
              EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, k, iv) == 1 &&
              EVP_EncryptUpdate(c.ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(aad.constData()),
                                int(aad.size())) == 1 &&
              EVP_EncryptUpdate(c.ctx, reinterpret_cast<unsigned char*>(cipher.data()), &len,
                                reinterpret_cast<const unsigned char*>(plain.constData()), int(plain.size())) == 1;
    // len holds the bytes written by the plaintext update; Final appends any further bytes at
    // offset total.
    total = len;
    ok = ok && EVP_EncryptFinal_ex(c.ctx, reinterpret_cast<unsigned char*>(cipher.data()) + total, &len) == 1;
    total += len;
    ok = ok && EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, tag.data()) == 1;
    // Any failed step throws io, a null context included, and nothing is written to disk.
    if (!ok) throw SecureStorageException(Kind::io, QStringLiteral("Verschlüsseln fehlgeschlagen."));
    cipher.truncate(total);
    return out + cipher + tag;
}

// Splits the file at the same fixed offsets seal writes. Length and magic have already been
// checked by keyIdOf. Returns none when the tag does not verify (wrong key, or any changed header
// or content byte), which tryTransact reports as damaged.
std::optional<QByteArray> unseal(const QByteArray& key, const QByteArray& file) {
    const QByteArray aad = file.left(kMagic.size() + kKeyIdSize);
    const QByteArray nonce = file.mid(aad.size(), kNonceSize);
    const QByteArray cipher = file.mid(kHeaderSize, file.size() - kHeaderSize - kTagSize);
    QByteArray tag = file.right(kTagSize);
    QByteArray plain(cipher.size() + 16, Qt::Uninitialized);
    CipherCtx c;
    int len = 0, total = 0;
    bool ok = c.ctx && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
              EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                                 reinterpret_cast<const unsigned char*>(nonce.constData())) == 1 &&
              EVP_DecryptUpdate(c.ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(aad.constData()),
                                int(aad.size())) == 1 &&
              EVP_DecryptUpdate(c.ctx, reinterpret_cast<unsigned char*>(plain.data()), &len,
                                reinterpret_cast<const unsigned char*>(cipher.constData()), int(cipher.size())) == 1;
    total = len;
    // The expected tag has to be set before DecryptFinal, because that is the step where GCM
    // verification succeeds or fails.
    ok = ok && EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
         EVP_DecryptFinal_ex(c.ctx, reinterpret_cast<unsigned char*>(plain.data()) + total, &len) == 1;
    if (!ok) return std::nullopt;
    total += len;
    plain.truncate(total);
    return plain;
}

QByteArray encode(const Entries& entries) {
    QJsonObject object;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) object.insert(it.key(), it.value());
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Accepts only a JSON object whose values are all strings. A single non-string value makes the
// whole file count as damaged, not just that entry.
std::optional<Entries> decode(const QByteArray& plain) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(plain, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    Entries entries;
    const QJsonObject object = doc.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString()) return std::nullopt;
        entries.insert(it.key(), it.value().toString());
    }
    return entries;
}

// The keyring entry name is a fixed prefix plus the 16-byte id as 32 hex characters.
QString keyName(const QByteArray& keyId) {
    return QStringLiteral("secure-storage-key-") + QString::fromLatin1(keyId.toHex());
}

// The file as it is on disk: none when it does not exist.
std::optional<QByteArray> readFile(const QString& path) {
    // A missing file means an empty store. A file that exists but cannot be opened is an io error,
    // not an empty store.
    QFile file(path);
    if (!file.exists()) return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) {
        throw SecureStorageException(
            Kind::io, QStringLiteral("Der sichere Speicher „%1“ ist nicht lesbar: %2").arg(path, file.errorString()));
    }
    return file.readAll();
}

// Rejects short or foreign content before any key lookup. The key id is the 16 bytes right after
// the 5 magic bytes.
QByteArray keyIdOf(const QString& path, const QByteArray& content) {
    if (content.size() < kHeaderSize + kTagSize || !content.startsWith(kMagic)) throw damaged(path);
    return content.mid(kMagic.size(), kKeyIdSize);
}

}  // namespace

// An empty path makes transact throw io for every operation. keys caches data keys, so later
// operations on the same State skip the keyring.
struct EncryptedFileStorage::State {
    QString path;
    QString service;
    QHash<QByteArray, QByteArray> keys;  // key id -> data key, as fetched or created
    // Set by transact once a new key is safely filed. It is used and cleared by the write that
    // first creates the file.
    QByteArray freshKeyId;               // a key created by us that no file names yet
};

namespace {

using Change = std::function<bool(Entries&)>;  // true when the map has to be written

// Holds the writers of one file apart, within this process and across processes.
class FileLock {
public:
    // The lock file sits beside the store, so its folder is created first. A lock older than 30 s
    // is treated as stale and may be taken over. Waiting gives up after 10 s with an io error. The
    // lock is released when the object is destroyed.
    explicit FileLock(const QString& path) : _lock(path + QStringLiteral(".lock")) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        _lock.setStaleLockTime(30000);
        if (!_lock.tryLock(10000)) {
            throw SecureStorageException(
                Kind::io, QStringLiteral("Der sichere Speicher „%1“ ist gesperrt.").arg(path));
        }
    }

private:
    QLockFile _lock;
};

// QSaveFile writes to a temporary file and replaces the target only on commit, so readers see
// either the old content or the new content whole. Afterwards the file is limited to owner read
// and write.
void writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit()) {
        throw SecureStorageException(
            Kind::io, QStringLiteral("Der sichere Speicher „%1“ ist nicht schreibbar: %2").arg(path, file.errorString()));
    }
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// One step with every key it needs at hand: none when a key has to be fetched or
// created first.
std::optional<Entries> tryTransact(EncryptedFileStorage::State& s, const Change& change, bool& needKey,
                                   QByteArray& missingId) {
    // The lock covers the whole read, change and write. Its destructor releases it on every return
    // and every throw.
    std::optional<FileLock> lock;
    lock.emplace(s.path);
    const std::optional<QByteArray> content = readFile(s.path);
    Entries entries;
    QByteArray keyId;
    if (content) {
        keyId = keyIdOf(s.path, *content);
        const auto key = s.keys.constFind(keyId);
        // The file names a key not cached yet. missingId reports it to transact, which fetches the
        // key and reruns the whole step, re-reading the file under a new lock.
        if (key == s.keys.constEnd()) {
            missingId = keyId;
            return std::nullopt;
        }
        const std::optional<QByteArray> plain = unseal(*key, *content);
        if (!plain) throw damaged(s.path);
        const std::optional<Entries> decoded = decode(*plain);
        if (!decoded) throw damaged(s.path);
        entries = *decoded;
    }
    // When the change needs no write (reads, or removing an absent key), the entries go back
    // without touching the disk, even if no key exists yet.
    if (!change(entries)) return entries;
    // Only a file that does not exist yet needs a new key. Without a fresh one, needKey asks
    // transact to create it.
    if (!content) {
        if (s.freshKeyId.isEmpty()) {
            needKey = true;
            return std::nullopt;
        }
        keyId = s.freshKeyId;
    }
    writeFile(s.path, seal(s.keys.value(keyId), keyId, encode(entries)));
    // Once a file names the fresh key it is no longer fresh, so later creations of a missing file
    // make a new key.
    if (keyId == s.freshKeyId) s.freshKeyId.clear();
    return entries;
}

// Example of a first write with no file: round 0 sets needKey, a key is filed and freshKeyId set,
// and round 1 seals the entries with it. A read with an uncached key: round 0 reports missingId,
// the key is read from the keyring, and round 1 decrypts.
QCoro::Task<Entries> transact(std::shared_ptr<EncryptedFileStorage::State> s, Change change) {
    if (s->path.isEmpty()) {
        throw SecureStorageException(Kind::io, QStringLiteral("Kein Ordner für den sicheren Speicher."));
    }
    // Another process may replace the file (and its key) between two rounds.
    for (int round = 0; round < 5; ++round) {
        bool needKey = false;
        QByteArray missingId;
        if (std::optional<Entries> done = tryTransact(*s, change, needKey, missingId)) {
            // Only when the very first round finds no file and writes nothing. A keyring read is
            // made and its result ignored, so an unreachable keyring still throws
            // keyringUnavailable instead of reporting an empty store.
            if (!QFile::exists(s->path) && !needKey && round == 0) {
                // Nothing on disk and nothing to write: still tell a missing keyring apart.
                const QString probe = keyName(QByteArray(kKeyIdSize, '\0'));
                QCoro::Task<std::optional<QByteArray>> probing = keyring::read(s->service, probe);
                co_await probing;
            }
            co_return *done;
        }
        if (!missingId.isEmpty()) {
            const QString name = keyName(missingId);
            QCoro::Task<std::optional<QByteArray>> reading = keyring::read(s->service, name);
            const std::optional<QByteArray> key = co_await reading;
            // An absent entry or one of the wrong length becomes keyMissing. Keyring errors have
            // already left keyring::read as keyringUnavailable.
            if (!key || key->size() != kKeySize) {
                throw SecureStorageException(
                    Kind::keyMissing,
                    QStringLiteral("Der Schlüssel des sicheren Speichers „%1“ fehlt im Schlüsselbund.").arg(s->path));
            }
            s->keys.insert(missingId, *key);
        } else if (needKey) {
            // The new key is filed in the keyring before any file names it, so a file written with
            // it always has its key stored.
            const QByteArray id = randomBytes(kKeyIdSize);
            const QByteArray key = randomBytes(kKeySize);
            const QString name = keyName(id);
            QCoro::Task<void> writing = keyring::write(s->service, name, key);
            co_await writing;
            // Checked again after the await, because other operations on this State, or another
            // process, may have acted during the keyring write.
            if (!s->freshKeyId.isEmpty() || QFile::exists(s->path)) {
                // Another operation made a key meanwhile (or a file that names one):
                // this one would only be litter in the keyring.
                QCoro::Task<void> removing = keyring::remove(s->service, name);
                co_await removing;
            } else {
                s->keys.insert(id, key);
                s->freshKeyId = id;
            }
        }
    }
    throw SecureStorageException(Kind::io,
                                 QStringLiteral("Der sichere Speicher „%1“ ändert sich fortwährend.").arg(s->path));
}

// Every outcome of the transaction reaches the promise: a picked result, or any exception as the
// future's exception. finish runs in both cases. For void T, pick is never called.
template <typename T>
QCoro::Task<void> settle(std::shared_ptr<QPromise<T>> promise, QCoro::Task<Entries> task,
                         std::function<T(const Entries&)> pick) {
    try {
        const Entries entries = co_await task;
        if constexpr (std::is_void_v<T>) {
            (void)entries;
        } else {
            promise->addResult(pick(entries));
        }
    } catch (...) {
        promise->setException(std::current_exception());
    }
    promise->finish();
}

template <typename T>
QFuture<T> start(std::shared_ptr<EncryptedFileStorage::State> s, Change change,
                 std::function<T(const Entries&)> pick = {}) {
    // The promise lives on the heap, shared with the settle coroutine, which may finish it after
    // start has returned.
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    settle<T>(promise, transact(std::move(s), std::move(change)), std::move(pick));
    return future;
}

}  // namespace

// The path is made absolute once, so later changes of the working directory do not move the store.
// An empty path stays empty and later fails in transact.
EncryptedFileStorage::EncryptedFileStorage(QString filePath, QString keyringService)
    : _state(std::make_shared<State>()) {
    if (!filePath.isEmpty()) _state->path = QFileInfo(filePath).absoluteFilePath();
    _state->service = std::move(keyringService);
}

EncryptedFileStorage::~EncryptedFileStorage() = default;

std::shared_ptr<EncryptedFileStorage> EncryptedFileStorage::forCurrentUser() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // Without an application-support folder there is no file: every operation fails.
    return std::make_shared<EncryptedFileStorage>(folder.isEmpty() ? QString()
                                                                   : folder + QStringLiteral("/secure_storage.bin"));
}

const QString& EncryptedFileStorage::filePath() const {
    return _state->path;
}

QFuture<std::optional<QString>> EncryptedFileStorage::read(const QString& key) {
    return start<std::optional<QString>>(
        _state, [](Entries&) { return false; },
        [key](const Entries& entries) -> std::optional<QString> {
            const auto it = entries.constFind(key);
            if (it == entries.constEnd()) return std::nullopt;
            return it.value();
        });
}

QFuture<void> EncryptedFileStorage::write(const QString& key, const QString& value) {
    // The change always asks for a write, so the file is resealed even when the value is
    // unchanged.
    return start<void>(_state, [key, value](Entries& entries) {
        entries.insert(key, value);
        return true;
    });
}

QFuture<void> EncryptedFileStorage::remove(const QString& key) {
    // A write happens only when an entry was actually removed. Removing an absent key leaves the
    // file and the keyring untouched.
    return start<void>(_state, [key](Entries& entries) { return entries.remove(key) > 0; });
}

QFuture<QMap<QString, QString>> EncryptedFileStorage::readAll() {
    return start<QMap<QString, QString>>(_state, [](Entries&) { return false; },
                                         [](const Entries& entries) { return entries; });
}

}  // namespace zorvik

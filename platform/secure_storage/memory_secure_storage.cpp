/*
 * Keeps the store's map in memory and answers every operation synchronously with an
 * already-finished future. setFailure makes each later operation fail with that exception, without
 * touching the map, until it is cleared with nullopt. entries() returns a copy of the current map
 * so its content can be inspected.
 */
#include "platform/secure_storage/memory_secure_storage.h"

#include <QPromise>

namespace zorvik {

namespace {

// work runs inside this call, so the reference captures of its callers only need to live until
// settle returns.
template <typename T, typename Work>
QFuture<T> settle(const std::optional<SecureStorageException>& failure, Work&& work) {
    QPromise<T> promise;
    QFuture<T> future = promise.future();
    promise.start();
    // With a failure set, work is skipped entirely, so a failed write or remove leaves _entries
    // unchanged.
    if (failure) {
        promise.setException(std::make_exception_ptr(*failure));
    } else if constexpr (std::is_void_v<T>) {
        work();
    } else {
        promise.addResult(work());
    }
    promise.finish();
    return future;
}

}  // namespace

MemorySecureStorage::MemorySecureStorage(QMap<QString, QString> entries) : _entries(std::move(entries)) {}

QFuture<std::optional<QString>> MemorySecureStorage::read(const QString& key) {
    return settle<std::optional<QString>>(_failure, [&]() -> std::optional<QString> {
        const auto it = _entries.constFind(key);
        if (it == _entries.constEnd()) return std::nullopt;
        return it.value();
    });
}

QFuture<void> MemorySecureStorage::write(const QString& key, const QString& value) {
    return settle<void>(_failure, [&] { _entries.insert(key, value); });
}

QFuture<void> MemorySecureStorage::remove(const QString& key) {
    return settle<void>(_failure, [&] { _entries.remove(key); });
}

QFuture<QMap<QString, QString>> MemorySecureStorage::readAll() {
    return settle<QMap<QString, QString>>(_failure, [&] { return _entries; });
}

void MemorySecureStorage::setFailure(std::optional<SecureStorageException> failure) {
    _failure = std::move(failure);
}

QMap<QString, QString> MemorySecureStorage::entries() const {
    return _entries;
}

}  // namespace zorvik

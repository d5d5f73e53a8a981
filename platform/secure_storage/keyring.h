#pragma once

// The few keyring calls the secure store needs, over QtKeychain. Each answers on
// the calling thread's event loop.

#include <QByteArray>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace zorvik::keyring {

// The secret filed under `name`, or none when there is none. Fails with
// SecureStorageException (keyringUnavailable) when the keyring cannot be reached.
QCoro::Task<std::optional<QByteArray>> read(QString service, QString name);
QCoro::Task<void> write(QString service, QString name, QByteArray secret);
QCoro::Task<void> remove(QString service, QString name);

}  // namespace zorvik::keyring

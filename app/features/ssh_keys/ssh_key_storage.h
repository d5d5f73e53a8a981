#pragma once

#include <QFuture>
#include <QMap>
#include <QString>

#include <optional>

namespace zorvik {

// The part of the per-user secure string store that the key service uses.
class SshKeyStorage {
public:
    virtual ~SshKeyStorage() = default;
    virtual QFuture<std::optional<QString>> read(const QString& key) = 0;
    virtual QFuture<QMap<QString, QString>> readAll() = 0;
    virtual QFuture<void> write(const QString& key, const QString& value) = 0;
    virtual QFuture<void> remove(const QString& key) = 0;
};

}  // namespace zorvik

#include "core/device/device_identity.h"

#include "core/storage/local_settings.h"
#include "core/async/worker.h"
#include "core/platform/platform_name.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QSysInfo>

#include <QCoroFuture>
#include <QCoroTask>
#include <openssl/rand.h>

#include <stdexcept>

namespace zorvik {

namespace {

// The id becomes a cloud document id: anything but hex digits (a "/" above all)
// would change the document's path.
bool isValidId(const QString& id) {
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{32}$"));
    return pattern.match(id).hasMatch();
}

[[noreturn]] void fail(const QString& path, const QString& what, const QString& reason) {
    throw std::runtime_error(QStringLiteral("„%1“ ist %2: %3").arg(path, what, reason).toStdString());
}

// The id in the file, empty when there is no file.
QString readId(const QString& path) {
    QFile file(path);
    if (!file.exists()) return QString();
    if (!file.open(QIODevice::ReadOnly)) fail(path, QStringLiteral("nicht lesbar"), file.errorString());
    return QString::fromUtf8(file.readAll()).trimmed();
}

// Replaces a file that holds no valid id.
void replaceId(const QString& path, const QString& id) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(id.toLatin1()) != id.size() || !file.commit()) {
        fail(path, QStringLiteral("nicht schreibbar"), file.errorString());
    }
}

// The first id of this installation: the file is created exclusively, so of two
// first runs at once only one id is ever stored. False when the file exists.
bool createId(const QString& path, const QString& id) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        if (file.exists()) return false;
        fail(path, QStringLiteral("nicht schreibbar"), file.errorString());
    }
    if (file.write(id.toLatin1()) != id.size() || !file.flush()) {
        const QString reason = file.errorString();
        file.remove();
        fail(path, QStringLiteral("nicht schreibbar"), reason);
    }
    return true;
}

// The stored id, made and stored first when there is none yet. Runs under a lock
// file, so a second first run waits until the winner's id is complete and reads it.
QString storedId(const QString& folder) {
    const QString path = QDir(folder).filePath(QStringLiteral("device_id"));
    QDir().mkpath(folder);
    QLockFile lock(path + QStringLiteral(".lock"));
    if (!lock.tryLock(10000)) fail(path, QStringLiteral("gesperrt"), QStringLiteral("another program holds it"));
    QString id = readId(path);
    if (isValidId(id)) return id;
    const bool absent = !QFile::exists(path);
    id = _randomId();
    if (absent) {
        if (createId(path, id)) return id;
        // Someone without the lock was quicker.
        const QString winner = readId(path);
        if (isValidId(winner)) return winner;
    }
    replaceId(path, id);
    return id;
}

}  // namespace

QString _randomId() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("Keine Zufallszahlen verfügbar.");
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes).toHex());
}

QFuture<DeviceIdentity> loadDeviceIdentity(const QString& supportFolder) {
    const QString folder = supportFolder.isEmpty()
                               ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                               : supportFolder;
    return runOnWorker([folder] {
        return DeviceIdentity(storedId(folder), QSysInfo::machineHostName(), currentPlatformName());
    });
}

const FutureProvider<DeviceIdentity> deviceIdentityProvider{
    QStringLiteral("deviceIdentityProvider"),
    [](Ref) -> QCoro::Task<DeviceIdentity> {
        // Beside the settings file.
        QFuture<QString> folderFuture = LocalSettings::supportDirectory();
        const QString folder = co_await folderFuture;
        QFuture<DeviceIdentity> identityFuture = loadDeviceIdentity(folder);
        DeviceIdentity identity = co_await identityFuture;
        co_return identity;
    },
    Lifetime::keepAlive};

}  // namespace zorvik

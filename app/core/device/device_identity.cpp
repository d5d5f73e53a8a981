#include "core/device/device_identity.h"

#include "core/storage/local_settings.h"
#include "core/async/worker.h"
#include "core/platform/platform_name.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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

void writeId(const QString& path, const QString& id) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(id.toLatin1()) != id.size() || !file.commit()) {
        throw std::runtime_error(QStringLiteral("„%1\" ist nicht schreibbar: %2")
                                     .arg(path, file.errorString())
                                     .toStdString());
    }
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
        const QString path = QDir(folder).filePath(QStringLiteral("device_id"));
        QString id;
        QFile file(path);
        if (file.exists()) {
            if (!file.open(QIODevice::ReadOnly)) {
                throw std::runtime_error(QStringLiteral("„%1\" ist nicht lesbar: %2")
                                             .arg(path, file.errorString())
                                             .toStdString());
            }
            id = QString::fromUtf8(file.readAll()).trimmed();
        }
        if (!isValidId(id)) {
            id = _randomId();
            writeId(path, id);
        }
        return DeviceIdentity(id, QSysInfo::machineHostName(), currentPlatformName());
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

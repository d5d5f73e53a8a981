#include "core/storage/local_settings.h"

#include "core/async/worker.h"
#include "core/storage/file_system_exception.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLockFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThreadPool>

#include <filesystem>
#include <system_error>

namespace zorvik {

namespace {

const QString kFileName = QStringLiteral("local_settings.json");
const QString kPaneWidthPrefix = QStringLiteral("pane_width_");

// One thread for all settings files: a read-change-write cycle never overlaps
// another one, and cycles run in the order they were asked for.
// At exit it waits for the writes still queued.
struct SettingsPool : QThreadPool {
    SettingsPool() { setMaxThreadCount(1); }
};
Q_GLOBAL_STATIC(SettingsPool, theSettingsPool)

QThreadPool* settingsPool() {
    return theSettingsPool();
}

// How long a call waits for another process that holds the settings file.
constexpr int kLockWaitMs = 10000;

// Held while a process reads or rewrites the file: another process sharing the
// file (a second instance) neither reads a half-done change nor writes back a map
// without the key this one just stored. The serial pool does the same inside
// this process.
class SettingsLock {
public:
    explicit SettingsLock(const QString& folder) : _lock(LocalSettings::file(folder) + QStringLiteral(".lock")) {
        if (!QDir().mkpath(folder)) {
            throw FileSystemException(QStringLiteral("The folder could not be created"), folder);
        }
        if (!_lock.tryLock(kLockWaitMs)) {
            throw FileSystemException(_lock.error() == QLockFile::LockFailedError
                                          ? QStringLiteral("The settings file is held by another program")
                                          : QStringLiteral("The lock file could not be created"),
                                      LocalSettings::file(folder));
        }
    }

private:
    QLockFile _lock;
};

// Only a file that is really not there reads as no settings; any other failure to
// look at it is an error, so that a set never writes back an empty map over
// settings it merely could not read.
bool isAbsent(const QString& path) {
    std::error_code ec;
#ifdef _WIN32
    const auto status = std::filesystem::status(std::filesystem::path(path.toStdWString()), ec);
#else
    const auto status = std::filesystem::status(std::filesystem::path(QFile::encodeName(path).toStdString()), ec);
#endif
    if (status.type() == std::filesystem::file_type::not_found) return true;
    if (ec) throw FileSystemException(QString::fromLocal8Bit(ec.message()), path);
    return false;
}

QJsonObject readMap(const QString& folder) {
    const QString path = LocalSettings::file(folder);
    if (isAbsent(path)) return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw FileSystemException(file.errorString(), path);
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError) throw FileSystemException(file.errorString(), path);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(content, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return {};
    return document.object();
}

void writeMap(const QString& folder, const QJsonObject& map) {
    const QString path = LocalSettings::file(folder);
    // Write to a temporary file and rename it over the old one, so that an
    // interrupted write cannot leave a truncated file, which would read as no
    // settings at all.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) throw FileSystemException(file.errorString(), path);
    const QByteArray content = QJsonDocument(map).toJson(QJsonDocument::Compact);
    if (file.write(content) != content.size()) throw FileSystemException(file.errorString(), path);
    if (!file.commit()) throw FileSystemException(file.errorString(), path);
}

}  // namespace

LocalSettings::LocalSettings() : LocalSettings(&LocalSettings::supportDirectory) {}

LocalSettings::LocalSettings(FolderGetter folder) : folder_(std::move(folder)) {}

QFuture<QString> LocalSettings::supportDirectory() {
    return readyFuture(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
}

QString LocalSettings::file(const QString& folder) {
    return QDir(folder).filePath(kFileName);
}

// What the caller wants of the map is picked on the settings thread as part of the
// read: a continuation attached to the read's future afterwards could meet the settings
// thread finishing it, which Qt 6.4 does not survive (see platform/async/then_on.h).
template <typename Pick>
QFuture<std::invoke_result_t<Pick, const QJsonObject&>> LocalSettings::read(Pick pick) const {
    return folder_().then(settingsPool(), [pick = std::move(pick)](const QString& folder) {
        // No folder, no file: nothing to wait for, and a read creates nothing.
        if (!QFileInfo::exists(folder)) return pick(QJsonObject());
        const SettingsLock lock(folder);
        return pick(readMap(folder));
    });
}

QFuture<void> LocalSettings::set(const QString& key, const std::optional<QJsonValue>& value) const {
    return folder_().then(settingsPool(), [key, value](const QString& folder) {
        const SettingsLock lock(folder);
        QJsonObject map = readMap(folder);
        if (value) {
            map.insert(key, *value);
        } else {
            map.remove(key);
        }
        writeMap(folder, map);
    });
}

namespace {
std::optional<QString> textIn(const QJsonObject& map, const QString& key) {
    const QJsonValue value = map.value(key);
    if (!value.isString()) return std::nullopt;
    return value.toString();
}
}  // namespace

QFuture<std::optional<QString>> LocalSettings::text(const QString& key) const {
    return read([key](const QJsonObject& map) { return textIn(map, key); });
}

namespace {
std::optional<QJsonValue> textValue(const std::optional<QString>& value) {
    if (!value) return std::nullopt;
    return QJsonValue(*value);
}
}  // namespace

QFuture<std::optional<QString>> LocalSettings::themeMode() const { return text(QStringLiteral("theme_mode")); }
QFuture<std::optional<QString>> LocalSettings::languageCode() const { return text(QStringLiteral("language")); }
QFuture<std::optional<QString>> LocalSettings::pullMode() const { return text(QStringLiteral("pull_mode")); }

QFuture<void> LocalSettings::setThemeMode(const std::optional<QString>& value) const {
    return set(QStringLiteral("theme_mode"), textValue(value));
}
QFuture<void> LocalSettings::setLanguageCode(const std::optional<QString>& value) const {
    return set(QStringLiteral("language"), textValue(value));
}
QFuture<void> LocalSettings::setPullMode(const std::optional<QString>& value) const {
    return set(QStringLiteral("pull_mode"), textValue(value));
}

QFuture<std::optional<QString>> LocalSettings::cloneRoot() const {
    return read([](const QJsonObject& map) {
        const std::optional<QString> value = textIn(map, QStringLiteral("clone_root"));
        return value && !value->isEmpty() ? value : std::nullopt;
    });
}
QFuture<void> LocalSettings::setCloneRoot(const std::optional<QString>& value) const {
    return set(QStringLiteral("clone_root"), textValue(value));
}

QFuture<bool> LocalSettings::aiConsent() const {
    return read([](const QJsonObject& map) {
        const QJsonValue value = map.value(QStringLiteral("ai_consent"));
        return value.isBool() && value.toBool();
    });
}
QFuture<void> LocalSettings::setAiConsent() const {
    return set(QStringLiteral("ai_consent"), QJsonValue(true));
}
QFuture<void> LocalSettings::clearAiConsent() const {
    return set(QStringLiteral("ai_consent"), std::nullopt);
}

QFuture<std::optional<double>> LocalSettings::paneWidth(const QString& pane) const {
    return read([key = kPaneWidthPrefix + pane](const QJsonObject& map) -> std::optional<double> {
        const QJsonValue value = map.value(key);
        if (!value.isDouble() || !(value.toDouble() > 0)) return std::nullopt;
        return value.toDouble();
    });
}
QFuture<void> LocalSettings::setPaneWidth(const QString& pane, double width) const {
    return set(kPaneWidthPrefix + pane, QJsonValue(width));
}

std::shared_ptr<LocalSettings> localSettings(Ref) {
    return std::make_shared<LocalSettings>();
}

const Provider<std::shared_ptr<LocalSettings>> localSettingsProvider{QStringLiteral("localSettingsProvider"),
                                                                     &localSettings, Lifetime::keepAlive};

}  // namespace zorvik

#pragma once

#include "core/state/provider_container.h"

#include <QFuture>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace zorvik {

// The device-local settings file "local_settings.json": one JSON object, read afresh
// by every getter and rewritten whole by every setter. Nothing is cached. Keys that
// this version does not know are kept as they are. A missing file, a file that is not
// valid JSON and any JSON value other than an object read as no settings; other
// file-system failures reach the caller as FileSystemException (a setter then
// changes nothing).
//
// All file work runs on one serial worker and under a lock file beside the settings
// ("local_settings.json.lock"), so read-change-write cycles never overlap, neither
// in this process nor with another process sharing the file, and quick successive
// changes of different keys are all kept. The file is replaced atomically: an
// interrupted write leaves the previous content.
class LocalSettings {
public:
    // Yields the folder that holds the file.
    using FolderGetter = std::function<QFuture<QString>()>;

    // The file in the per-user application-support folder.
    LocalSettings();
    explicit LocalSettings(FolderGetter folder);

    // The text under "theme_mode", "language", "pull_mode"; none when the key is
    // missing or holds no text.
    QFuture<std::optional<QString>> themeMode() const;
    QFuture<std::optional<QString>> languageCode() const;
    QFuture<std::optional<QString>> pullMode() const;
    // Stores the text, or removes the key when none is given.
    QFuture<void> setThemeMode(const std::optional<QString>& value) const;
    QFuture<void> setLanguageCode(const std::optional<QString>& value) const;
    QFuture<void> setPullMode(const std::optional<QString>& value) const;

    // The root folder of the last clone: only a non-empty text counts.
    QFuture<std::optional<QString>> cloneRoot() const;
    QFuture<void> setCloneRoot(const std::optional<QString>& value) const;

    // True only when "ai_consent" holds the JSON value true. Removing the AI key
    // withdraws it (clearAiConsent removes the entry).
    QFuture<bool> aiConsent() const;
    QFuture<void> setAiConsent() const;
    QFuture<void> clearAiConsent() const;

    // The width stored under "pane_width_" + pane when it is a number greater than 0.
    QFuture<std::optional<double>> paneWidth(const QString& pane) const;
    QFuture<void> setPaneWidth(const QString& pane, double width) const;

    // The default folder: the per-user application-support folder.
    static QFuture<QString> supportDirectory();
    // The settings file inside `folder`.
    static QString file(const QString& folder);

private:
    // Reads the map on the settings thread and answers pick(map), also computed there.
    template <typename Pick>
    QFuture<std::invoke_result_t<Pick, const QJsonObject&>> read(Pick pick) const;
    QFuture<std::optional<QString>> text(const QString& key) const;
    QFuture<void> set(const QString& key, const std::optional<QJsonValue>& value) const;

    FolderGetter folder_;
};

// The one LocalSettings of the run (its body).
std::shared_ptr<LocalSettings> localSettings(Ref ref);
extern const Provider<std::shared_ptr<LocalSettings>> localSettingsProvider;

}  // namespace zorvik

#pragma once

#include "core/git/git_enums.h"
#include "core/state/provider_container.h"
#include "core/theme/theme_mode.h"

#include <QFuture>
#include <QLocale>
#include <QString>

#include <optional>

namespace zorvik {

// The application-wide preferences: theme mode, language (none follows the system)
// and pull mode.
struct AppPrefs {
    ThemeMode themeMode = ThemeMode::system;
    std::optional<QString> language;
    PullMode pullMode = PullMode::merge;

    bool operator==(const AppPrefs&) const = default;
};

// The state holder of appPreferencesProvider. It starts with the defaults and takes
// the stored values when they have been read; each setter changes the state first
// and then stores it (storing a default removes the key). A setter that runs while
// the stored values are still being read wins over them.
class AppPreferences : public Notifier<AppPrefs> {
public:
    AppPrefs build() override;

    QFuture<void> setThemeMode(ThemeMode mode);
    // The language's code after the replacement of deprecated subtags ("iw" becomes
    // "he"); none follows the system.
    QFuture<void> setLocale(const std::optional<QLocale>& locale);
    QFuture<void> setPullMode(PullMode mode);

private:
    enum Field { themeField = 1, languageField = 2, pullField = 4 };
    void load();
    void applyLoaded(const std::optional<QString>& theme, const std::optional<QString>& language,
                     const std::optional<QString>& pull);

    int changedBySetter_ = 0;
};

extern const NotifierProvider<AppPreferences> appPreferencesProvider;

}  // namespace zorvik

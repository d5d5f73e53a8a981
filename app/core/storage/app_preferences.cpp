/*
 * Holds the application preferences as notifier state. build returns the defaults and queues a
 * read of the stored theme, language and pull mode, which applyLoaded merges into the state. Each
 * setter updates the state at once and marks its bit in changedBySetter_, so a later load leaves
 * that field alone. It then stores the value through LocalSettings, passing none for a default.
 */
#include "core/storage/app_preferences.h"

#include "core/storage/local_settings.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QDebug>

namespace zorvik {

namespace {

// Reads the three values one after the other; outdated when the element was
// recomputed or disposed meanwhile (then `self` must not be touched).
QCoro::Task<void> loadStored(std::shared_ptr<LocalSettings> settings, Ref ref,
                             std::function<void(std::optional<QString>, std::optional<QString>,
                                                std::optional<QString>)> apply) {
    std::optional<QString> theme, language, pull;
    try {
        auto readingTheme = settings->themeMode();
        std::optional<QString> storedTheme = co_await readingTheme;
        auto readingLanguage = settings->languageCode();
        std::optional<QString> storedLanguage = co_await readingLanguage;
        auto readingPull = settings->pullMode();
        std::optional<QString> storedPull = co_await readingPull;
        theme = std::move(storedTheme);
        language = std::move(storedLanguage);
        pull = std::move(storedPull);
    } catch (const std::exception& e) {
        // The defaults stay in force.
        qWarning().noquote() << "the preferences could not be read:" << e.what();
        co_return;
    }
    // After a recompute or disposal the captured callback must not run, since it reaches the
    // notifier through this.
    if (ref.mounted()) apply(theme, language, pull);
}

}  // namespace

AppPrefs AppPreferences::build() {
    // A rebuild reads everything again; earlier setters have queued their writes
    // before these reads.
    changedBySetter_ = 0;
    load();
    return AppPrefs{};
}

void AppPreferences::load() {
    // settings is a shared_ptr captured by value, so the queued call keeps the LocalSettings
    // alive.
    auto settings = ref().read(localSettingsProvider);
    // Started after build has returned its state, so that the loaded values always
    // land on top of the defaults.
    QMetaObject::invokeMethod(
        &ref().container(),
        [this, settings, ref = ref()] {
            if (!ref.mounted()) return;
            loadStored(settings, ref,
                       [this](std::optional<QString> theme, std::optional<QString> language,
                              std::optional<QString> pull) { applyLoaded(theme, language, pull); });
        },
        Qt::QueuedConnection);
}

void AppPreferences::applyLoaded(const std::optional<QString>& theme, const std::optional<QString>& language,
                                 const std::optional<QString>& pull) {
    AppPrefs next = state();
    // With changedBySetter_ equal to themeField (1), the theme keeps the setter's value and only
    // language and pull mode come from storage.
    if (!(changedBySetter_ & themeField)) {
        // A missing or unknown stored name falls back to ThemeMode::system, the same value build
        // starts from.
        next.themeMode = theme ? enumFromName<ThemeMode>(*theme).value_or(ThemeMode::system) : ThemeMode::system;
    }
    if (!(changedBySetter_ & languageField)) {
        // Only de, en and it are kept; any other stored code, such as "fr", becomes none, so the
        // system language is followed.
        const bool supported = language && (*language == QLatin1String("de") || *language == QLatin1String("en") ||
                                            *language == QLatin1String("it"));
        next.language = supported ? language : std::nullopt;
    }
    if (!(changedBySetter_ & pullField)) {
        next.pullMode = pull ? enumFromName<PullMode>(*pull).value_or(PullMode::merge) : PullMode::merge;
    }
    setState(next);
}

QFuture<void> AppPreferences::setThemeMode(ThemeMode mode) {
    changedBySetter_ |= themeField;
    AppPrefs next = state();
    next.themeMode = mode;
    setState(next);
    // The default system mode is stored as none, so it is never written as a name.
    return ref().read(localSettingsProvider)
        ->setThemeMode(mode == ThemeMode::system ? std::nullopt : std::optional(enumName(mode)));
}

QFuture<void> AppPreferences::setLocale(const std::optional<QLocale>& locale) {
    changedBySetter_ |= languageField;
    std::optional<QString> code;
    // Only the language part of the locale is kept, so a locale's territory and script are
    // dropped; no locale leaves the code empty.
    if (locale) code = QLocale::languageToCode(locale->language());
    AppPrefs next = state();
    next.language = code;
    setState(next);
    return ref().read(localSettingsProvider)->setLanguageCode(code);
}

QFuture<void> AppPreferences::setPullMode(PullMode mode) {
    changedBySetter_ |= pullField;
    AppPrefs next = state();
    next.pullMode = mode;
    setState(next);
    return ref().read(localSettingsProvider)
        ->setPullMode(mode == PullMode::merge ? std::nullopt : std::optional(enumName(mode)));
}

const NotifierProvider<AppPreferences> appPreferencesProvider{QStringLiteral("appPreferencesProvider"),
                                                              Lifetime::keepAlive};

}  // namespace zorvik

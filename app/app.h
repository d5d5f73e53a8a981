#pragma once

#include "core/state/provider_container.h"
#include "core/storage/app_preferences.h"

#include <QLocale>
#include <QMainWindow>
#include <QPointer>

#include <functional>

class QTranslator;

namespace zorvik {

class LocalizationScope;
class Navigator;
class SystemTheme;

// The root component: the window with the page stack, the theme of the user's theme
// mode and the language of the user's choice (both the system's while unset). It
// follows appPreferencesProvider and the system's light or dark setting while it
// runs; the home screen is the first page.
class ZorvikApp : public QMainWindow {
    Q_OBJECT
public:
    using HomeFactory = std::function<QWidget*()>;

    struct Options {
        QLocale systemLocale = QLocale::system();
        // Owned by the app when given; the platform's when null.
        SystemTheme* systemTheme = nullptr;
        // createHomeScreen when empty.
        HomeFactory home;
    };

    ZorvikApp(ProviderContainer& container, Options options, QWidget* parent = nullptr);
    explicit ZorvikApp(ProviderContainer& container, QWidget* parent = nullptr);
    ~ZorvikApp() override;

    static QString title() { return QStringLiteral("Zorvik"); }

    Navigator* navigator() const { return navigator_; }
    LocalizationScope* localization() const { return scope_; }
    // The theme in force, after the theme mode and the system's setting.
    bool isDarkTheme() const { return dark_; }

signals:
    void themeChanged(bool dark);

private:
    void applyPreferences(const AppPrefs& prefs);
    void applyTheme(bool dark);
    void loadToolkitTranslations(const QString& languageCode);
    void crossFade();

    QPointer<ProviderContainer> container_;
    Options options_;
    Navigator* navigator_;
    LocalizationScope* scope_;
    SystemTheme* systemTheme_;
    QTranslator* toolkitTexts_ = nullptr;
    QString toolkitLanguage_;
    ThemeMode mode_ = ThemeMode::system;
    bool dark_ = false;
    bool themed_ = false;
};

}  // namespace zorvik

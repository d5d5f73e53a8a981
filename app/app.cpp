#include "app.h"

#include "core/async/guarded.h"
#include "core/state/watcher.h"
#include "core/theme/app_theme.h"
#include "core/theme/system_theme.h"
#include "core/ui/navigator.h"
#include "home_screen.h"
#include "l10n/localization_scope.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLibraryInfo>
#include <QPropertyAnimation>
#include <QTranslator>

namespace zorvik {

ZorvikApp::ZorvikApp(ProviderContainer& container, QWidget* parent) : ZorvikApp(container, Options{}, parent) {}

ZorvikApp::ZorvikApp(ProviderContainer& container, Options options, QWidget* parent)
    : QMainWindow(parent), container_(&container), options_(std::move(options)) {
    setObjectName(QStringLiteral("ZorvikApp"));
    container.attachTo(this);
    scope_ = new LocalizationScope(this, options_.systemLocale);
    systemTheme_ = options_.systemTheme ? options_.systemTheme : SystemTheme::create(this);
    systemTheme_->setParent(this);
    connect(systemTheme_, &SystemTheme::changed, this, guarded("following the system theme", [this] {
                if (mode_ == ThemeMode::system) applyTheme(systemTheme_->isDark());
            }));

    navigator_ = new Navigator(this);
    setCentralWidget(navigator_);

    // Until the settings file has been read this shows the defaults: the system's
    // theme and language.
    new Watcher(container, this, [this](Watcher& w) { applyPreferences(w.watch(appPreferencesProvider)); });

    navigator_->setRoot(options_.home ? options_.home() : createHomeScreen(container));
}

ZorvikApp::~ZorvikApp() {
    if (toolkitTexts_) QCoreApplication::removeTranslator(toolkitTexts_);
}

void ZorvikApp::applyPreferences(const AppPrefs& prefs) {
    const QLocale locale = prefs.language ? QLocale(*prefs.language) : options_.systemLocale;
    scope_->setLocale(locale);
    loadToolkitTranslations(scope_->languageCode());
    mode_ = prefs.themeMode;
    switch (mode_) {
    case ThemeMode::light: applyTheme(false); break;
    case ThemeMode::dark: applyTheme(true); break;
    case ThemeMode::system: applyTheme(systemTheme_->isDark()); break;
    }
}

void ZorvikApp::applyTheme(bool dark) {
    if (themed_ && dark == dark_) return;
    if (themed_ && isVisible()) crossFade();
    themed_ = true;
    dark_ = dark;
    if (auto* application = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        AppTheme::apply(*application, AppTheme::cached(dark));
    }
    emit themeChanged(dark);
}

void ZorvikApp::loadToolkitTranslations(const QString& languageCode) {
    // The dialogs and context menus of the toolkit itself speak the same language.
    if (toolkitTexts_ && toolkitLanguage_ == languageCode) return;
    if (toolkitTexts_) {
        QCoreApplication::removeTranslator(toolkitTexts_);
        delete toolkitTexts_;
        toolkitTexts_ = nullptr;
    }
    auto* translator = new QTranslator(this);
    if (translator->load(QStringLiteral("qtbase_") + languageCode, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(translator);
        toolkitTexts_ = translator;
        toolkitLanguage_ = languageCode;
    } else {
        delete translator;
    }
}

void ZorvikApp::crossFade() {
    // The old look fades out over the new one.
    auto* snapshot = new QLabel(this);
    snapshot->setPixmap(grab());
    snapshot->setGeometry(rect());
    snapshot->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* effect = new QGraphicsOpacityEffect(snapshot);
    snapshot->setGraphicsEffect(effect);
    snapshot->show();
    snapshot->raise();
    auto* fade = new QPropertyAnimation(effect, "opacity", snapshot);
    fade->setDuration(AppTheme::switchAnimationMs);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    connect(fade, &QPropertyAnimation::finished, snapshot, &QObject::deleteLater);
    fade->start();
}

}  // namespace zorvik

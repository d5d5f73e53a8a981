#include "app.h"
#include "core/async/worker.h"
#include "core/storage/local_settings.h"
#include "core/theme/app_theme.h"
#include "core/theme/system_theme.h"
#include "core/ui/app_bar.h"
#include "core/ui/navigator.h"
#include "l10n/localization_scope.h"
#include "startup.h"
#include "support/async_helpers.h"
#include "support/git_fixture.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QTest>
#include <QToolButton>

#include <stdexcept>

using namespace zorvik;
using namespace Qt::StringLiterals;

namespace {

// Pumps the event loop until `done` holds (or a generous limit passes).
template <typename F>
bool waitUntil(F done) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 30000) return false;
        test::pump(2);
    }
    return true;
}

// The operating system's light/dark setting, driven by the test: no desktop portal
// runs here, so the change signal is simulated.
class SimulatedSystemTheme : public SystemTheme {
public:
    explicit SimulatedSystemTheme(bool dark) { setDark(dark); }
    void simulate(bool dark) { setDark(dark); }
};

struct Root {
    test::TempDir temp;
    QString folder = temp.file(u"support"_s);
    std::shared_ptr<LocalSettings> settings =
        std::make_shared<LocalSettings>([this] { return readyFuture(folder); });
    std::unique_ptr<ProviderContainer> container;
    SimulatedSystemTheme* system = nullptr;
    std::unique_ptr<ZorvikApp> app;

    explicit Root(const QByteArray& stored, const char* systemLocale = "en_US", bool systemDark = false) {
        if (!stored.isEmpty()) {
            QDir().mkpath(folder);
            QFile file(LocalSettings::file(folder));
            file.open(QIODevice::WriteOnly);
            file.write(stored);
        }
        container = std::make_unique<ProviderContainer>(std::vector<Override>{localSettingsProvider.overrideWithValue(settings)});
        system = new SimulatedSystemTheme(systemDark);
        ZorvikApp::Options options;
        options.systemLocale = QLocale(QString::fromLatin1(systemLocale));
        options.systemTheme = system;
        options.home = [] {
            auto* home = new QLabel(u"home"_s);
            home->setObjectName(u"testHome"_s);
            return home;
        };
        app = std::make_unique<ZorvikApp>(*container, options);
        app->resize(800, 600);
        app->show();
    }
    ~Root() {
        app.reset();
        container.reset();
    }
    QString language() const { return app->localization()->languageCode(); }
    AppPreferences& prefs() { return container->notifier(appPreferencesProvider); }
    // The stored values have been read once the file worker answers a later read.
    void settle() {
        test::await(settings->languageCode());
        test::pump(10);
    }
};

TEST(ZorvikApp, LanguageFollowsTheStoredChoiceThenTheSystem) {
    Root root(R"({"language":"it"})", "fr_FR");
    EXPECT_EQ(root.language(), u"de"_s) << "the system's language until the file is read; French falls back to German";
    ASSERT_TRUE(waitUntil([&] { return root.language() == u"it"_s; }));
    EXPECT_EQ(l10n(root.app->navigator()->top()).messagesTitle(), u"Messaggi"_s);
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), u"Annulla"_s) << "the toolkit's own texts follow";

    test::await(root.prefs().setLocale(std::nullopt));
    EXPECT_TRUE(waitUntil([&] { return root.language() == u"de"_s; })) << "back to the system's language";
    EXPECT_EQ(test::await(root.settings->languageCode()), std::nullopt);
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), u"Abbrechen"_s);
}

TEST(ZorvikApp, SupportedSystemLanguageWithoutStoredChoice) {
    Root root("", "en_GB");
    root.settle();
    EXPECT_EQ(root.language(), u"en"_s);
    test::await(root.prefs().setLocale(QLocale(u"it"_s)));
    EXPECT_TRUE(waitUntil([&] { return root.language() == u"it"_s; })) << "a choice applies at once";
}

TEST(ZorvikApp, SystemThemeModeFollowsTheSystemWhileRunning) {
    Root root(R"({"theme_mode":"system"})", "en_US", false);
    root.settle();
    EXPECT_FALSE(root.app->isDarkTheme());
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), AppTheme::light().scheme.surface);

    root.system->simulate(true);
    EXPECT_TRUE(root.app->isDarkTheme());
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), AppTheme::dark().scheme.surface);
    EXPECT_EQ(qApp->styleSheet(), AppTheme::dark().styleSheet);
    root.system->simulate(false);
    EXPECT_FALSE(root.app->isDarkTheme());
}

TEST(ZorvikApp, ChosenThemeModeIgnoresTheSystem) {
    Root root(R"({"theme_mode":"dark"})", "en_US", false);
    ASSERT_TRUE(waitUntil([&] { return root.app->isDarkTheme(); }));
    root.system->simulate(false);
    EXPECT_TRUE(root.app->isDarkTheme());
    test::await(root.prefs().setThemeMode(ThemeMode::light));
    EXPECT_TRUE(waitUntil([&] { return !root.app->isDarkTheme(); }));
    root.system->simulate(true);
    EXPECT_FALSE(root.app->isDarkTheme());
    test::await(root.prefs().setThemeMode(ThemeMode::system));
    EXPECT_TRUE(waitUntil([&] { return root.app->isDarkTheme(); })) << "system again takes the system's dark";
}

TEST(ZorvikApp, HomeIsTheRootOfThePageStack) {
    Root root("");
    Navigator* navigator = root.app->navigator();
    ASSERT_EQ(navigator->count(), 1);
    EXPECT_EQ(navigator->top()->objectName(), u"testHome"_s);
    EXPECT_EQ(ZorvikApp::title(), u"Zorvik"_s);
}

TEST(Navigator, PushedPagesReturnTheirResult) {
    Navigator navigator;
    navigator.setRoot(new QWidget);
    navigator.pop(1);
    EXPECT_EQ(navigator.count(), 1) << "the root stays";

    auto* page = new QWidget;
    auto* bar = new AppBar(u"Page"_s, page);
    QFuture<QVariant> first = navigator.push(page);
    navigator.show();
    EXPECT_TRUE(bar->backButton()->isVisible()) << "a pushed page can go back";
    QFuture<QVariant> second = navigator.push(new QWidget);
    navigator.pop(42);
    EXPECT_EQ(test::await(second).toInt(), 42);
    EXPECT_EQ(navigator.top(), page);
    QTest::mouseClick(bar->backButton(), Qt::LeftButton);
    EXPECT_FALSE(test::await(first).isValid()) << "going back gives no result";
    EXPECT_EQ(navigator.count(), 1);
}

struct Recorder {
    QStringList steps;
    StartupSteps make(bool cloudFails) {
        StartupSteps s;
        s.initializeCloud = [this, cloudFails] {
            steps << u"cloud"_s;
            return cloudFails ? failedFuture<void>(std::make_exception_ptr(std::runtime_error("no database")))
                              : readyFuture();
        };
        s.configureTelemetry = [this] {
            steps << u"telemetry"_s;
            return readyFuture();
        };
        s.createCrashReporter = [this] {
            steps << u"crash reporter"_s;
            return createCrashReporter();
        };
        s.installFrameworkErrorHandler = [this] { steps << u"framework handler"_s; };
        s.installPlatformErrorHandler = [this] { steps << u"platform handler"_s; };
        s.runApp = [this] { steps << u"run"_s; };
        return s;
    }
};

TEST(Startup, StepsRunInTheirOrder) {
    Recorder recorder;
    std::unique_ptr<CrashReporter> reporter = test::awaitTask(runStartup(recorder.make(false)));
    EXPECT_TRUE(reporter);
    EXPECT_EQ(recorder.steps, (QStringList{u"cloud"_s, u"telemetry"_s, u"crash reporter"_s, u"framework handler"_s,
                                           u"platform handler"_s, u"run"_s}));
}

TEST(Startup, FailingCloudStopsBeforeTheApp) {
    Recorder recorder;
    EXPECT_THROW(test::awaitTask(runStartup(recorder.make(true))), std::runtime_error);
    EXPECT_EQ(recorder.steps, QStringList{u"cloud"_s});
}

}  // namespace

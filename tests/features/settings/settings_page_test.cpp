// The settings page inside the real root window, over a settings file in a temporary
// folder, the embedded cloud layer on a temporary database and an in-memory secure
// store.

#include "app.h"
#include "core/async/worker.h"
#include "core/cloud/cloud_providers.h"
#include "core/storage/app_preferences.h"
#include "core/storage/local_settings.h"
#include "core/storage/secure_storage_provider.h"
#include "core/theme/app_theme.h"
#include "core/theme/system_theme.h"
#include "core/ui/navigator.h"
#include "core/ui/notice_overlay.h"
#include "features/ai/gemini_key.h"
#include "features/settings/settings_page.h"
#include "features/ssh_keys/ssh_key_providers.h"
#include "l10n/localization_scope.h"
#include "platform/secure_storage/memory_secure_storage.h"
#include "support/async_helpers.h"
#include "support/cloud_fixture.h"
#include "support/focus_walk.h"
#include "support/git_fixture.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTest>

namespace zorvik {
namespace {

using namespace test;

class SimulatedSystemTheme : public SystemTheme {
public:
    SimulatedSystemTheme() { setDark(false); }
};

QDialog* visibleDialog(const QString& objectName) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(w);
        if (dialog && dialog->objectName() == objectName && dialog->isVisible()) return dialog;
    }
    return nullptr;
}

class SettingsPageTest : public ::testing::Test {
protected:
    CloudSandbox sandbox;
    std::unique_ptr<cloud::CloudApp> cloud = sandbox.app();
    TempDir temp;
    QString folder = temp.file("support");
    std::shared_ptr<LocalSettings> settings = std::make_shared<LocalSettings>([this] { return readyFuture(folder); });
    std::shared_ptr<MemorySecureStorage> storage = std::make_shared<MemorySecureStorage>();
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<ZorvikApp> app;
    SettingsPage* page = nullptr;

    void SetUp() override {
        CloudSandbox::waitUntilRestored(*cloud);
        container = std::make_unique<ProviderContainer>(std::vector<Override>{
            localSettingsProvider.overrideWithValue(settings), cloudAppProvider.overrideWithValue(cloud.get()),
            secureStorageProvider.overrideWithValue(storage),
            sshKeyServiceProvider.overrideWithValue(std::make_shared<SshKeyService>(storage, SystemSsh(temp.path())))});
        ZorvikApp::Options options;
        options.systemLocale = QLocale(QStringLiteral("en_US"));
        options.systemTheme = new SimulatedSystemTheme;
        options.home = [] { return new QLabel(QStringLiteral("home")); };
        app = std::make_unique<ZorvikApp>(*container, options);
        app->resize(900, 1000);
        app->show();
        // The stored preferences have been read once the file worker answers a later read.
        await(settings->languageCode());
        pump(10);
    }
    void TearDown() override {
        app.reset();
        container.reset();
    }

    void open() {
        page = new SettingsPage;
        app->navigator()->push(page);
        pump(10);
    }
    template <typename W = QWidget>
    W* find(const QString& name) {
        return page->findChild<W*>(name);
    }
    QString text(const QString& name) {
        auto* label = find<QLabel>(name);
        return label ? label->text() : QString();
    }
    QString uidOf(const QString& email, std::optional<QString> displayName = std::nullopt) {
        cloud::CloudAdmin::NewUser user;
        user.email = email;
        user.password = QStringLiteral("secret-pw");
        user.emailVerified = true;
        user.displayName = std::move(displayName);
        return sandbox.admin().createUser(user).uid;
    }
    void signIn(const QString& email) { CloudSandbox::signIn(*cloud, email); }
    GlobalIdentity* identity() { return find<GlobalIdentity>("GlobalIdentity"); }
    QString authorPath(const QString& uid) { return QStringLiteral("users/") + uid + "/settings/git_author"; }
};

TEST_F(SettingsPageTest, PreferencesAreStoredAndApplied) {
    open();
    EXPECT_EQ(text("settingsAppearance"), QStringLiteral("Appearance"));
    EXPECT_TRUE(find<QPushButton>("settingsModeSystem")->isChecked());
    EXPECT_TRUE(find<QRadioButton>("settingsLanguageSystem")->isChecked()) << "no language chosen";
    EXPECT_TRUE(find<QRadioButton>("settingsPullMerge")->isChecked());
    EXPECT_FALSE(app->isDarkTheme());

    QTest::mouseClick(find<QPushButton>("settingsModeDark"), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return app->isDarkTheme(); }));
    EXPECT_EQ(await(settings->themeMode()), QStringLiteral("dark"));
    EXPECT_TRUE(waitUntil([&] { return find<QPushButton>("settingsModeDark")->isChecked(); }));
    EXPECT_FALSE(find<QPushButton>("settingsModeSystem")->isChecked()) << "exactly one segment";

    QTest::mouseClick(find<QRadioButton>("settingsLanguage_de"), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return app->localization()->languageCode() == QStringLiteral("de"); }));
    EXPECT_EQ(await(settings->languageCode()), QStringLiteral("de"));
    ASSERT_TRUE(waitUntil([&] { return text("settingsAppearance") == QStringLiteral("Darstellung"); }));
    EXPECT_EQ(find<QRadioButton>("settingsLanguageSystem")->text(), QStringLiteral("Wie das System"));
    EXPECT_EQ(find<QRadioButton>("settingsLanguage_it")->text(), QStringLiteral("Italiano"));

    QTest::mouseClick(find<QRadioButton>("settingsLanguageSystem"), Qt::LeftButton);
    EXPECT_EQ(await(settings->languageCode()), std::nullopt) << "the choice is removed";
    EXPECT_TRUE(waitUntil([&] { return app->localization()->languageCode() == QStringLiteral("en"); }));
    ASSERT_TRUE(waitUntil([&] { return text("settingsAppearance") == QStringLiteral("Appearance"); }));

    QTest::mouseClick(find<QRadioButton>("settingsPullRebase"), Qt::LeftButton);
    EXPECT_EQ(container->read(appPreferencesProvider).pullMode, PullMode::rebase);
    EXPECT_EQ(await(settings->pullMode()), QStringLiteral("rebase"));
    QTest::mouseClick(find<QRadioButton>("settingsPullFastForward"), Qt::LeftButton);
    EXPECT_EQ(container->read(appPreferencesProvider).pullMode, PullMode::fastForwardOnly);
}

TEST_F(SettingsPageTest, SignedOutShowsNoIdentitySection) {
    open();
    EXPECT_TRUE(find("settingsSshKeys"));
    EXPECT_TRUE(find("settingsGeminiKey"));
    EXPECT_EQ(text("settingsGeminiKeySubtitle"), QStringLiteral("Not set"));
    pump(50);
    EXPECT_FALSE(identity());

    // Signing in while the page is open brings the section; signing out removes it.
    uidOf("grace@example.com");
    signIn("grace@example.com");
    ASSERT_TRUE(waitUntil([&] { return identity() != nullptr; }));
    await(cloud->auth()->signOut());
    ASSERT_TRUE(waitUntil([&] { return identity() == nullptr; }));

    QTest::mouseClick(find("settingsSshKeys"), Qt::LeftButton);
    EXPECT_EQ(app->navigator()->top()->objectName(), QStringLiteral("SshKeysPage"));
}

TEST_F(SettingsPageTest, UnsetIdentityShowsTheAccountsNameOrTheLocalPartAndAStoredOneWins) {
    struct Case {
        QString email;
        std::optional<QString> displayName;
        std::optional<cloud::CloudMap> stored;
        QString name;
        QString shownEmail;
    };
    const std::vector<Case> cases{
        {"ada@example.com", QStringLiteral("Ada Lovelace"), std::nullopt, "Ada Lovelace", "ada@example.com"},
        {"grace.hopper@example.com", std::nullopt, std::nullopt, "grace.hopper", "grace.hopper@example.com"},
        {"linus@example.com", QStringLiteral("Linus"), cloud::CloudMap{{"name", "L. T."}, {"email", "lt@kernel.example"}},
         "L. T.", "lt@kernel.example"},
        // A document that is not a valid author counts as nothing stored.
        {"ken@example.com", QStringLiteral("Ken"), cloud::CloudMap{{"name", "K"}, {"email", qint64(5)}}, "Ken",
         "ken@example.com"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.email.toStdString());
        const QString uid = uidOf(c.email, c.displayName);
        if (c.stored) sandbox.admin().setDocument(authorPath(uid), *c.stored);
        signIn(c.email);
        open();
        ASSERT_TRUE(waitUntil([&] { return identity() && !find<QLineEdit>("identityEmail")->text().isEmpty(); }));
        EXPECT_EQ(find<QLineEdit>("identityName")->text(), c.name);
        EXPECT_EQ(find<QLineEdit>("identityEmail")->text(), c.shownEmail);
        app->navigator()->pop();
        await(cloud->auth()->signOut());
    }
}

TEST_F(SettingsPageTest, BlankFieldsShowTheirChecksAndWriteNothing) {
    const QString uid = uidOf("ada@example.com", QStringLiteral("Ada"));
    signIn("ada@example.com");
    open();
    ASSERT_TRUE(waitUntil([&] { return identity() && !find<QLineEdit>("identityName")->text().isEmpty(); }));
    auto* name = find<QLineEdit>("identityName");
    auto* email = find<QLineEdit>("identityEmail");
    auto* save = find<QPushButton>("identitySave");

    name->setText("   ");
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_EQ(text("identityNameCheck"), QStringLiteral("Please enter a name"));
    EXPECT_TRUE(find<QLabel>("identityNameCheck")->isVisible());
    EXPECT_FALSE(find<QLabel>("identityEmailCheck")->isVisible());

    name->setText("Ada");
    email->setText("");
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_FALSE(find<QLabel>("identityNameCheck")->isVisible());
    EXPECT_EQ(text("identityEmailCheck"), QStringLiteral("Please enter an email address"));
    pump(50);
    EXPECT_EQ(sandbox.admin().document(authorPath(uid)), std::nullopt);
}

TEST_F(SettingsPageTest, SavedAuthorIsTrimmedAndAFailedSaveKeepsTheFields) {
    const QString uid = uidOf("ada@example.com", QStringLiteral("Ada"));
    sandbox.admin().setDocument(authorPath(uid), {{"name", "Old"}, {"email", "old@example.com"}, {"extra", true}});
    signIn("ada@example.com");
    open();
    ASSERT_TRUE(waitUntil([&] { return identity() && find<QLineEdit>("identityName")->text() == "Old"; }));
    find<QLineEdit>("identityName")->setText("  Ada Lovelace  ");
    find<QLineEdit>("identityEmail")->setText(" ada@lovelace.example ");
    QTest::mouseClick(find<QPushButton>("identitySave"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] {
        auto* notice = NoticeOverlay::current(app.get());
        return notice && notice->text() == QStringLiteral("Saved");
    }));
    EXPECT_EQ(sandbox.admin().document(authorPath(uid)),
              (cloud::CloudMap{{"name", "Ada Lovelace"}, {"email", "ada@lovelace.example"}}))
        << "exactly the two fields, without merge";
    EXPECT_TRUE(find<QPushButton>("identitySave")->isEnabled());

    sandbox.admin().injectFailure("set", authorPath(uid), "permission-denied", "no writes today");
    find<QLineEdit>("identityName")->setText("Someone Else");
    QTest::mouseClick(find<QPushButton>("identitySave"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] {
        auto* notice = NoticeOverlay::current(app.get());
        return notice && notice->text().startsWith(QStringLiteral("Error: "));
    }));
    EXPECT_TRUE(NoticeOverlay::current(app.get())->text().contains("no writes today"))
        << NoticeOverlay::current(app.get())->text().toStdString();
    EXPECT_EQ(find<QLineEdit>("identityName")->text(), QStringLiteral("Someone Else"));
    EXPECT_TRUE(waitUntil([&] { return find<QPushButton>("identitySave")->isEnabled(); }));
    EXPECT_EQ(sandbox.admin().document(authorPath(uid))->value("name").toString(), QStringLiteral("Ada Lovelace"));
}

TEST_F(SettingsPageTest, GeminiKeyIsStoredAndRemoved) {
    open();
    QTest::mouseClick(find("settingsGeminiKey"), Qt::LeftButton);
    QDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = visibleDialog("geminiKeyDialog")) != nullptr; }));
    EXPECT_FALSE(dialog->findChild<QPushButton*>("geminiKeyRemove")) << "nothing to remove yet";
    auto* save = dialog->findChild<QPushButton*>("geminiKeySave");
    auto* field = dialog->findChild<QLineEdit*>("geminiKeyField");
    EXPECT_FALSE(save->isEnabled());
    QTest::keyClicks(field, "   ");
    EXPECT_FALSE(save->isEnabled()) << "blank keys are not saved";
    QTest::keyClicks(field, "AIza-key-123  ");
    EXPECT_TRUE(save->isEnabled());
    QTest::mouseClick(save, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return text("settingsGeminiKeySubtitle") == QStringLiteral("Stored"); }));
    EXPECT_EQ(storage->entries().value(geminiApiKeyEntry), QStringLiteral("AIza-key-123"));
    EXPECT_FALSE(visibleDialog("geminiKeyDialog"));

    QTest::mouseClick(find("settingsGeminiKey"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return (dialog = visibleDialog("geminiKeyDialog")) != nullptr; }));
    EXPECT_TRUE(dialog->findChild<QLineEdit*>("geminiKeyField")->text().isEmpty()) << "the stored key is never shown";
    QTest::mouseClick(dialog->findChild<QPushButton*>("geminiKeyRemove"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return text("settingsGeminiKeySubtitle") == QStringLiteral("Not set"); }));
    EXPECT_FALSE(storage->entries().contains(geminiApiKeyEntry));
}


TEST_F(SettingsPageTest, TabReachesEveryControlAndEachShowsItsFocus) {
    uidOf("ada@example.com", QStringLiteral("Ada"));
    signIn("ada@example.com");
    open();
    ASSERT_TRUE(waitUntil([&] { return identity() && !find<QLineEdit>("identityName")->text().isEmpty(); }));
    app->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(app.get()));
    ASSERT_TRUE(waitUntil([&] { return page->isAncestorOf(QApplication::focusWidget()); })) << "focus at the start";
    const QList<QWidget*> walked = tabWalk();
    // A group of radio buttons is one stop: the arrow keys move inside it.
    QList<QWidget*> controls;
    for (QWidget* w : page->findChildren<QWidget*>()) {
        if (!(w->focusPolicy() & Qt::TabFocus) || !w->isVisible() || !w->isEnabled()) continue;
        auto* radio = qobject_cast<QRadioButton*>(w);
        if (radio && !radio->isChecked()) continue;
        controls << w;
    }
    for (QWidget* control : controls) {
        EXPECT_TRUE(walked.contains(control)) << "Tab reaches " << control->objectName().toStdString();
    }
    const QColor primary = AppTheme::cached(app->isDarkTheme()).scheme.primary;
    for (QWidget* control : walked) {
        if (!page->isAncestorOf(control)) continue;
        control->setFocus(Qt::TabFocusReason);
        page->findChild<QScrollArea*>("settingsList")->ensureWidgetVisible(control);
        pump(5);
        QString why;
        EXPECT_TRUE(showsFocus(control, primary, &why)) << control->objectName().toStdString() << ": " << why.toStdString();
    }
    // Enter on a focused row opens what it leads to; Escape comes back.
    find("settingsSshKeys")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(find("settingsSshKeys"), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return app->navigator()->top()->objectName() == QStringLiteral("SshKeysPage"); }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return app->navigator()->top() == page; }));
    EXPECT_EQ(QApplication::focusWidget(), find("settingsSshKeys")) << "back on the row it left";
}

TEST_F(SettingsPageTest, LongIdentityShowsItsStart) {
    const QString name = QStringLiteral("Augusta Ada King, Countess of Lovelace, née Byron, of the Analytical Engine");
    const QString uid = uidOf("ada@example.com");
    sandbox.admin().setDocument(authorPath(uid), cloud::CloudMap{{"name", name}, {"email", "ada@example.com"}});
    signIn("ada@example.com");
    open();
    auto field = [&] { return find<QLineEdit>("identityName"); };
    ASSERT_TRUE(waitUntil([&] { return identity() && field()->text() == name; }));
    EXPECT_EQ(field()->cursorPosition(), 0) << "loaded: the start shows";
    field()->setFocus(Qt::TabFocusReason);
    field()->end(false);
    QTest::keyClick(field(), Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), field());
    EXPECT_EQ(field()->cursorPosition(), 0) << "left: the start shows again";
}

}  // namespace
}  // namespace zorvik

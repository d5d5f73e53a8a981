// The credential screens driven like a user would, on the offscreen platform, over
// the embedded cloud and an in-memory secure store; widgets found by objectName.

#include "core/cloud/cloud_providers.h"
#include "core/storage/secure_storage_provider.h"
#include "core/ui/notice_overlay.h"
#include "features/auth/auth_providers.h"
#include "features/auth_profiles/auth_profile_providers.h"
#include "features/auth_profiles/auth_profiles_page.h"
#include "features/auth_profiles/profile_choice_dialog.h"
#include "features/auth_profiles/profile_dialog.h"
#include "features/auth_profiles/profile_picker.h"
#include "l10n/app_languages.h"
#include "l10n/localization_scope.h"
#include "platform/secure_storage/encrypted_file_storage.h"
#include "platform/secure_storage/memory_secure_storage.h"
#include "profile_fixture.h"
#include "support/git_fixture.h"
#include "support/keyring_session.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace zorvik;
using test::run;
using test::waitUntil;

namespace {

// Fixture for most screen tests. It provides a shown window that owns the provider container,
// English localization and a signed-in cloud user. Tokens are kept in an in-memory secure store,
// which tests can inspect through entries() or prefill through seed.
class ScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Notices stay up for a minute, so a test can still read one after waiting for slower
        // steps; closePage hides the current notice explicitly instead of waiting for it to
        // expire.
        NoticeOverlay::defaultDurationMs = 60000;
        // AuthProfilesPage and the dialogs are constructed without a container argument; they are
        // placed under window, to which the container is attached here.
        container.attachTo(&window);
        // Parented to window, so it is freed with it; the English locale is why every expected
        // text below is English except messages passed through from the services.
        new LocalizationScope(&window, QLocale(QLocale::English));
        // Keeping authStateProvider watched and waiting for a signed-in user means each test
        // starts with the user present, which saving profiles and reading their documents depend
        // on.
        container.watch(authStateProvider, &window, [](const auto&) {});
        ASSERT_TRUE(waitUntil([&] {
            const auto v = container.read(authStateProvider);
            return v.hasValue() && v.value().has_value();
        }));
        // Parented to window, so window.layout() in openPage returns this layout.
        new QVBoxLayout(&window);
        window.resize(700, 520);
        window.show();
    }

    // Writes a profile document straight into the cloud at cloud.profilePath(id). If a token is
    // given, it also stores it under "git_token:<id>" in the secure store, then returns the
    // matching AuthProfile. A missing label is left out of the document instead of being stored
    // empty. A missing token models a device that does not hold it.
    AuthProfile seed(const QString& id, const QString& host, const QString& user, std::optional<QString> label,
                     std::optional<QString> token) {
        cloud::CloudMap data{{"host", host}, {"username", user}};
        if (label) data.insert("label", *label);
        cloud.admin().setDocument(cloud.profilePath(id), data);
        if (token) secure->write("git_token:" + id, *token).waitForFinished();
        return AuthProfile{id, host, user, label};
    }

    // Adds a fresh page to the window's layout; tests wait on its tiles or message because loading
    // finishes asynchronously.
    AuthProfilesPage* openPage() {
        auto* page = new AuthProfilesPage;
        window.layout()->addWidget(page);
        page->show();
        return page;
    }
    // Hides any notice before deleting the page, so the next page opened in the same test starts
    // without one. Queued events then get to run before the test goes on.
    void closePage(AuthProfilesPage* page) {
        NoticeOverlay::hideCurrent(&window);
        delete page;
        test::pump(20);
    }
    // Gives the label's text, or "<hidden>" when the label is absent or not visible within root;
    // waits can thus tell a label not yet shown from one showing an empty text.
    static QString text(QWidget* root, const char* name) {
        auto* label = root->findChild<QLabel*>(QString::fromLatin1(name));
        return label && label->isVisibleTo(root) ? label->text() : QStringLiteral("<hidden>");
    }
    // An empty string means no notice is currently shown on the window.
    QString notice() {
        NoticeOverlay* current = NoticeOverlay::current(&window);
        return current ? current->text() : QString();
    }
    // Polls until a matching child exists; it returns nullptr if waitUntil gives up, so callers
    // assert on the result before using it.
    template <typename T>
    T* waitForChild(QObject* root, const char* name = nullptr) {
        T* found = nullptr;
        waitUntil([&] {
            found = name ? root->findChild<T*>(QString::fromLatin1(name)) : root->findChild<T*>();
            return found != nullptr;
        });
        return found;
    }
    // Titles in tile order, each read through text, so a hidden title shows as "<hidden>".
    QStringList tileTitles(AuthProfilesPage* page) {
        QStringList titles;
        for (ProfileTile* tile : page->tiles()) titles << text(tile, "profileTitle");
        return titles;
    }

    // Declared before container, so it is constructed first and cloud.app exists when the override
    // captures it. Members are destroyed in reverse, so window goes first, then container, then
    // cloud.
    test::SignedInCloud cloud;
    std::shared_ptr<MemorySecureStorage> secure = std::make_shared<MemorySecureStorage>();
    ProviderContainer container{std::vector<Override>{cloudAppProvider.overrideWithValue(cloud.app.get()),
                                                      secureStorageProvider.overrideWithValue(secure)}};
    QWidget window;
};

}  // namespace

// An empty list shows the explanatory message, and even after a while of pumped events no notice
// appears: there was nothing to import.
TEST_F(ScreenTest, AnEmptyPageWithoutNotice) {
    AuthProfilesPage* page = openPage();
    ASSERT_TRUE(waitUntil([&] { return text(page, "profilesMessage") != "<hidden>"; }));
    EXPECT_EQ(text(page, "profilesMessage"),
              QStringLiteral("No credentials yet. Public repositories need none; private ones or pushing need a token."));
    EXPECT_EQ(text(page, "appBarTitle"), QStringLiteral("Credentials"));
    EXPECT_EQ(page->addButton()->toolTip(), QStringLiteral("Add credentials"));
    test::pump(300);
    EXPECT_EQ(notice(), QString());
}

// Two entries in the older "git_credentials:<host>" format become two profiles titled user@host,
// announced by a single notice with their count. The token of each becomes a stored token.
// Reopening the page finds nothing left to import, so no second notice appears.
TEST_F(ScreenTest, OlderTokensAreImportedWithOneNoticeOnce) {
    secure->write("git_credentials:github.com", R"({"username":"ada","token":"t1"})").waitForFinished();
    secure->write("git_credentials:gitlab.com", R"({"username":"ada","token":"t2"})").waitForFinished();
    AuthProfilesPage* page = openPage();
    ASSERT_TRUE(waitUntil([&] { return !notice().isEmpty(); }));
    EXPECT_EQ(notice(), QStringLiteral("2 saved credentials were imported as profiles."));
    ASSERT_TRUE(waitUntil([&] { return page->tiles().size() == 2; }));
    EXPECT_EQ(tileTitles(page), (QStringList{"ada@github.com", "ada@gitlab.com"}));
    // The token state label is shown only once the state is known, so the test waits for it before
    // reading.
    ASSERT_TRUE(waitUntil([&] { return text(page->tiles()[0], "profileTokenState") != "<hidden>"; }));
    EXPECT_EQ(text(page->tiles()[0], "profileTokenState"), QStringLiteral("Token stored on this device"));
    closePage(page);

    page = openPage();
    ASSERT_TRUE(waitUntil([&] { return page->tiles().size() == 2; }));
    test::pump(300);
    EXPECT_EQ(notice(), QString());
}

// Profile p1 has a label but no token on this device. Its row uses the label as title and "user @
// host" as subtitle. The menu offers "Enter token", which becomes "Edit" once a token has been
// stored.
TEST_F(ScreenTest, AMissingTokenIsEnteredThroughTheRowMenu) {
    seed("p1", "github.com", "ada", QStringLiteral("Work"), std::nullopt);
    AuthProfilesPage* page = openPage();
    ASSERT_TRUE(waitUntil([&] { return page->tiles().size() == 1; }));
    ProfileTile* tile = page->tiles()[0];
    ASSERT_TRUE(waitUntil([&] { return text(tile, "profileTokenState") != "<hidden>"; }));
    EXPECT_EQ(text(tile, "profileTitle"), QStringLiteral("Work"));
    EXPECT_EQ(text(tile, "profileSubtitle"), QStringLiteral("ada @ github.com"));
    EXPECT_EQ(text(tile, "profileTokenState"), QStringLiteral("Token missing on this device"));
    EXPECT_EQ(tile->menuButton()->toolTip(), QStringLiteral("More"));
    QAction* enter = tile->menuButton()->menu()->findChild<QAction*>("profileEditAction");
    ASSERT_TRUE(enter);
    EXPECT_EQ(enter->text(), QStringLiteral("Enter token"));
    enter->trigger();

    auto* dialog = waitForChild<ProfileDialog>(page);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Edit credentials"));
    auto* host = dialog->findChild<QLineEdit*>("profileHost");
    // The host cannot be changed when editing an existing profile.
    EXPECT_FALSE(host->isEnabled());
    EXPECT_EQ(host->text(), QStringLiteral("github.com"));
    EXPECT_EQ(dialog->findChild<QLineEdit*>("profileLabel")->text(), QStringLiteral("Work"));
    EXPECT_EQ(text(dialog, "profileTokenCaption"), QStringLiteral("New token (empty = unchanged)"));
    EXPECT_EQ(dialog->findChild<QLineEdit*>("profileToken")->echoMode(), QLineEdit::Password);
    // The spaces are typed on purpose; the stored token is expected trimmed to "fresh".
    QTest::keyClicks(dialog->findChild<QLineEdit*>("profileToken"), "  fresh  ");
    QTest::mouseClick(dialog->findChild<QPushButton*>("profileSave"), Qt::LeftButton);
    // Saving closes the dialog; the tile then refreshes its token state, which is awaited next.
    ASSERT_TRUE(waitUntil([&] { return !page->findChild<ProfileDialog*>(); }));
    ASSERT_TRUE(waitUntil([&] { return text(page->tiles()[0], "profileTokenState") == "Token stored on this device"; }));
    EXPECT_EQ(secure->entries().value("git_token:p1"), QStringLiteral("fresh"));
    EXPECT_EQ(page->tiles()[0]->menuButton()->menu()->findChild<QAction*>("profileEditAction")->text(),
              QStringLiteral("Edit"));
}

// The first profile of a device whose secure store has never been used: its data key
// is made in the desktop keyring on this first write, which takes a while. The new
// row must not say that the token is missing, neither meanwhile nor afterwards.
TEST(ProfileScreensOnTheKeyring, TheFirstNewProfileShowsItsTokenAsStored) {
    // ensureKeyring returns an empty string when the keyring is ready and an error text otherwise,
    // printed if the assertion fails.
    const QString keyring = test::ensureKeyring();
    ASSERT_TRUE(keyring.isEmpty()) << keyring.toStdString();
    test::TempDir settings;
    test::SignedInCloud cloud;
    // A real encrypted store in an unused settings folder, so the first token write also has to
    // create its data key.
    auto storage = std::make_shared<EncryptedFileStorage>(settings.file("secure_storage.bin"));
    ProviderContainer container{std::vector<Override>{cloudAppProvider.overrideWithValue(cloud.app.get()),
                                                      secureStorageProvider.overrideWithValue(storage)}};
    QWidget window;
    container.attachTo(&window);
    new LocalizationScope(&window, QLocale(QLocale::English));
    container.watch(authStateProvider, &window, [](const auto&) {});
    ASSERT_TRUE(waitUntil([&] {
        const auto v = container.read(authStateProvider);
        return v.hasValue() && v.value().has_value();
    }));
    new QVBoxLayout(&window);
    window.resize(700, 520);
    auto* page = new AuthProfilesPage;
    window.layout()->addWidget(page);
    window.show();
    // The add button is found by name only once the page has built it, so the test waits before
    // clicking.
    ASSERT_TRUE(waitUntil([&] { return page->findChild<QPushButton*>("profilesAdd"); }));

    QTest::mouseClick(page->findChild<QPushButton*>("profilesAdd"), Qt::LeftButton);
    ProfileDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = window.findChild<ProfileDialog*>()) != nullptr; }));
    auto* host = dialog->findChild<QLineEdit*>("profileHost");
    // Cleared first, so typing leaves exactly "github.com" whatever the dialog put in the field.
    host->clear();
    QTest::keyClicks(host, "github.com");
    QTest::keyClicks(dialog->findChild<QLineEdit*>("profileUser"), "ada");
    QTest::keyClicks(dialog->findChild<QLineEdit*>("profileToken"), "tok");
    QTest::mouseClick(dialog->findChild<QPushButton*>("profileSave"), Qt::LeftButton);

    // Empty while there is not exactly one tile or its state label is hidden, so only texts
    // actually shown are recorded.
    auto tokenState = [&] {
        if (page->tiles().size() != 1) return QString();
        auto* label = page->tiles()[0]->findChild<QLabel*>("profileTokenState");
        return label && label->isVisibleTo(page->tiles()[0]) ? label->text() : QString();
    };
    QStringList seen;
    // Records each distinct shown state in order, so a passing "Token missing on this device"
    // stays in seen even if the row later changes. The wait ends only when the row says stored and
    // the dialog has closed.
    const bool stored = waitUntil([&] {
        const QString now = tokenState();
        if (!now.isEmpty() && (seen.isEmpty() || seen.last() != now)) seen << now;
        return now == QStringLiteral("Token stored on this device") && !window.findChild<ProfileDialog*>();
    });
    EXPECT_TRUE(stored) << seen.join(" | ").toStdString();
    EXPECT_FALSE(seen.contains(QStringLiteral("Token missing on this device"))) << seen.join(" | ").toStdString();
    ASSERT_EQ(page->tiles().size(), 1);
    // The token is really in the encrypted store, under the id of the newly created profile.
    EXPECT_EQ(run(storage->read("git_token:" + page->tiles()[0]->profile().id)), QStringLiteral("tok"));
}

// Clicking the tile opens the edit dialog. Changing only the label, with the token field left
// empty, keeps the stored token "kept"; the label is saved trimmed, as "Private".
TEST_F(ScreenTest, EditingWithAnEmptyTokenKeepsTheStoredOne) {
    seed("p1", "github.com", "ada", std::nullopt, QStringLiteral("kept"));
    AuthProfilesPage* page = openPage();
    ASSERT_TRUE(waitUntil([&] { return page->tiles().size() == 1; }));
    QTest::mouseClick(page->tiles()[0], Qt::LeftButton);
    auto* dialog = waitForChild<ProfileDialog>(page);
    ASSERT_TRUE(dialog);
    QLineEdit* label = dialog->findChild<QLineEdit*>("profileLabel");
    QTest::keyClicks(label, " Private ");
    QTest::mouseClick(dialog->findChild<QPushButton*>("profileSave"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return tileTitles(page) == QStringList{"Private"}; }));
    EXPECT_EQ(secure->entries().value("git_token:p1"), QStringLiteral("kept"));
    EXPECT_EQ(text(page->tiles()[0], "profileTokenState"), QStringLiteral("Token stored on this device"));
}

// A profile already stored with an invalid host fails only when it is saved. The service's message
// is shown in profileError (German here, unlike the English field texts), and Save is enabled
// again so the user can retry or cancel. Cancelling resolves the dialog's result to nullopt.
TEST_F(ScreenTest, AStoredInvalidHostFailsOnSaveWithTheServicesMessage) {
    struct Case {
        QString host;
        QString message;
    };
    for (const Case& c : QList<Case>{{"", "Bitte einen Host eingeben"},
                                     {"https://git.example/x", "Bitte nur den Host eingeben, z. B. github.com"}}) {
        const AuthProfile stored = seed("bad", c.host, "ada", std::nullopt, QStringLiteral("t"));
        // ask returns at once with a result that completes when the dialog ends; it is awaited
        // after the cancel click.
        auto result = ProfileDialog::ask(&window, stored);
        auto* dialog = waitForChild<ProfileDialog>(&window);
        ASSERT_TRUE(dialog);
        QTest::mouseClick(dialog->findChild<QPushButton*>("profileSave"), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return text(dialog, "profileError") != "<hidden>"; }));
        EXPECT_EQ(text(dialog, "profileError"), c.message);
        EXPECT_TRUE(dialog->findChild<QPushButton*>("profileSave")->isEnabled());
        QTest::mouseClick(dialog->findChild<QPushButton*>("profileCancel"), Qt::LeftButton);
        EXPECT_EQ(test::await(result), std::nullopt);
        // Lets events run so the closed dialog is gone before the next case looks for a
        // ProfileDialog under window again.
        test::pump(10);
    }
}

// The dialog opens prefilled with "Git.Example.com". Saving with a URL as host and an empty user
// and token shows one problem per field and saves nothing. A host typed with spaces, mixed case
// and a port is then saved as "git.example.com:8443", with no label and the token stored under the
// new profile's id.
TEST_F(ScreenTest, NewCredentialsAreCheckedThenSaved) {
    auto result = ProfileDialog::ask(&window, std::nullopt, QStringLiteral("Git.Example.com"));
    auto* dialog = waitForChild<ProfileDialog>(&window);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("New credentials"));
    QLineEdit* host = dialog->findChild<QLineEdit*>("profileHost");
    EXPECT_TRUE(host->isEnabled());
    EXPECT_EQ(host->text(), QStringLiteral("Git.Example.com"));
    EXPECT_EQ(host->placeholderText(), QStringLiteral("github.com"));
    host->clear();
    QTest::keyClicks(host, "https://x");
    QTest::mouseClick(dialog->findChild<QPushButton*>("profileSave"), Qt::LeftButton);
    // These checks run right after the click without waiting, so the field problems are shown
    // synchronously, before any asynchronous save.
    EXPECT_EQ(text(dialog, "profileHostProblem"), QStringLiteral("Please enter only the host, e.g. github.com"));
    EXPECT_EQ(text(dialog, "profileUserProblem"), QStringLiteral("Please enter a user"));
    EXPECT_EQ(text(dialog, "profileTokenProblem"), QStringLiteral("Please enter a token"));

    host->clear();
    QTest::keyClicks(host, " Git.Example.com:8443 ");
    QTest::keyClicks(dialog->findChild<QLineEdit*>("profileUser"), "ada");
    QTest::keyClicks(dialog->findChild<QLineEdit*>("profileToken"), "tok");
    QTest::mouseClick(dialog->findChild<QPushButton*>("profileSave"), Qt::LeftButton);
    const std::optional<AuthProfile> saved = test::await(result);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->host, QStringLiteral("git.example.com:8443"));
    EXPECT_EQ(saved->label, std::nullopt);
    EXPECT_EQ(secure->entries().value("git_token:" + saved->id), QStringLiteral("tok"));
}

// After sign-out the dialog refuses to save with "Not signed in" and writes nothing to the secure
// store; reject then resolves the result to nullopt.
TEST_F(ScreenTest, WithoutASignedInUserSavingSaysSo) {
    test::await(cloud.app->auth()->signOut());
    ASSERT_TRUE(waitUntil([&] {
        const auto v = container.read(authStateProvider);
        return v.hasValue() && !v.value().has_value();
    }));
    auto result = ProfileDialog::ask(&window, std::nullopt, QStringLiteral("github.com"));
    auto* dialog = waitForChild<ProfileDialog>(&window);
    QTest::keyClicks(dialog->findChild<QLineEdit*>("profileUser"), "ada");
    QTest::keyClicks(dialog->findChild<QLineEdit*>("profileToken"), "tok");
    QTest::mouseClick(dialog->findChild<QPushButton*>("profileSave"), Qt::LeftButton);
    EXPECT_EQ(text(dialog, "profileError"), QStringLiteral("Not signed in"));
    EXPECT_TRUE(secure->entries().isEmpty());
    dialog->reject();
    EXPECT_EQ(test::await(result), std::nullopt);
}

// The hint depends on the typed host. Mixed-case "GitLab.example.org" gets the GitLab hint, and a
// host containing both names with github first gets the GitHub hint. An empty host or any other
// host hides the hint.
TEST_F(ScreenTest, TheTokenHintFollowsTheHost) {
    auto result = ProfileDialog::ask(&window);
    auto* dialog = waitForChild<ProfileDialog>(&window);
    QLineEdit* host = dialog->findChild<QLineEdit*>("profileHost");
    const QString github = QStringLiteral(
        "GitHub: The token needs write access to the repository contents (“Contents: Read and write” for "
        "fine-grained tokens, “repo” for classic ones).");
    const QString gitlab = QStringLiteral(
        "GitLab: The token needs the scopes “read_repository” and “write_repository”, plus “read_api” to list "
        "your projects in the app.");
    struct Case {
        const char* typed;
        QString hint;
    };
    for (const Case& c : QList<Case>{{"", "<hidden>"},
                                     {"GitLab.example.org", gitlab},
                                     {"github-gitlab.example", github},
                                     {"bitbucket.org", "<hidden>"}}) {
        host->clear();
        QTest::keyClicks(host, c.typed);
        EXPECT_EQ(text(dialog, "profileTokenHint"), c.hint) << c.typed;
    }
    dialog->reject();
    test::await(result);
}

// Cancelling the confirmation changes nothing. Confirming removes the row and the stored token,
// and strips auth_profile_id from repository r1 while keeping its other fields. No notice is shown
// on success.
TEST_F(ScreenTest, DeletingAsksFirstAndRemovesRowAndToken) {
    seed("p1", "github.com", "ada", std::nullopt, QStringLiteral("t"));
    cloud.admin().setDocument(cloud.repoPath("r1"), {{"name", "r1"}, {"auth_profile_id", "p1"}});
    AuthProfilesPage* page = openPage();
    ASSERT_TRUE(waitUntil([&] { return page->tiles().size() == 1; }));
    auto deleteAction = [&] { return page->tiles()[0]->menuButton()->menu()->findChild<QAction*>("profileDeleteAction"); };
    EXPECT_EQ(deleteAction()->text(), QStringLiteral("Delete"));

    deleteAction()->trigger();
    auto* confirm = waitForChild<QDialog>(page, "deleteProfileDialog");
    ASSERT_TRUE(confirm);
    EXPECT_EQ(text(confirm, "deleteProfileTitle"), QStringLiteral("Delete ada@github.com?"));
    QTest::mouseClick(confirm->findChild<QPushButton*>("deleteCancel"), Qt::LeftButton);
    test::pump(100);
    EXPECT_EQ(page->tiles().size(), 1);
    EXPECT_TRUE(secure->entries().contains("git_token:p1"));

    deleteAction()->trigger();
    confirm = waitForChild<QDialog>(page, "deleteProfileDialog");
    ASSERT_TRUE(confirm);
    // Only the confirming button is marked with the "danger" variant property.
    EXPECT_EQ(confirm->findChild<QPushButton*>("deleteConfirm")->property("variant"), QStringLiteral("danger"));
    QTest::mouseClick(confirm->findChild<QPushButton*>("deleteConfirm"), Qt::LeftButton);
    // The empty-list message reappearing shows the only row is gone.
    ASSERT_TRUE(waitUntil([&] { return text(page, "profilesMessage") != "<hidden>"; }));
    EXPECT_FALSE(secure->entries().contains("git_token:p1"));
    EXPECT_EQ(cloud.admin().document(cloud.repoPath("r1")), (cloud::CloudMap{{"name", "r1"}}));
    EXPECT_EQ(notice(), QString());
}

// A planted failure on deleting the profile document is shown as "Error: " followed by its
// message, and both the row and the token are left in place.
TEST_F(ScreenTest, AFailedDeletionShowsANotice) {
    seed("p1", "github.com", "ada", std::nullopt, QStringLiteral("t"));
    AuthProfilesPage* page = openPage();
    ASSERT_TRUE(waitUntil([&] { return page->tiles().size() == 1; }));
    cloud.admin().injectFailure("delete", cloud.profilePath("p1"), "unavailable", "Dienst nicht erreichbar", 1);
    page->tiles()[0]->menuButton()->menu()->findChild<QAction*>("profileDeleteAction")->trigger();
    auto* confirm = waitForChild<QDialog>(page, "deleteProfileDialog");
    QTest::mouseClick(confirm->findChild<QPushButton*>("deleteConfirm"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !notice().isEmpty(); }));
    EXPECT_EQ(notice(), QStringLiteral("Error: Dienst nicht erreichbar"));
    EXPECT_EQ(page->tiles().size(), 1);
    EXPECT_TRUE(secure->entries().contains("git_token:p1"));
}

// A profile whose host is a number fails to load; the page shows an error message that mentions
// the offending field.
TEST_F(ScreenTest, ALoadErrorIsShown) {
    cloud.admin().setDocument(cloud.profilePath("bad"), {{"host", 7}});
    AuthProfilesPage* page = openPage();
    ASSERT_TRUE(waitUntil([&] { return text(page, "profilesMessage").startsWith("Error while loading: "); }));
    EXPECT_TRUE(text(page, "profilesMessage").contains("host"));
}

// The picker lists only profiles of the given host, between the public entry and the create entry.
// Matching ignores case ("GitHub.com" matches github.com) but not the port, so "github.com:8443"
// is a different host. A labelled profile shows as "label (user)", others as "user@host". The
// preselected id d belongs to another host.
TEST_F(ScreenTest, PickerEntries) {
    const QList<AuthProfile> profiles{
        {"a", "github.com", "ada", QStringLiteral("Work")},
        {"b", "github.com", "bob", std::nullopt},
        {"c", "github.com:8443", "cy", std::nullopt},
        {"d", "gitlab.com", "dan", std::nullopt},
    };
    QList<std::optional<QString>> changes;
    int creates = 0;
    auto entries = [](ProfilePicker& p) {
        QStringList texts;
        for (int i = 0; i < p.field()->count(); ++i) texts << p.field()->itemText(i);
        return texts;
    };
    ProfilePicker picker(profiles, "GitHub.com", QStringLiteral("d"), [&](const auto& id) { changes << id; },
                         [&] { ++creates; }, true, &window);
    EXPECT_EQ(entries(picker), (QStringList{"No sign-in (public)", "Work (ada)", "bob@github.com", "New credentials …"}));
    EXPECT_EQ(picker.findChild<QLabel*>("profilePickerLabel")->text(), QStringLiteral("Credentials for GitHub.com"));
    // Another host's profile shows as no sign-in.
    EXPECT_EQ(picker.field()->currentText(), QStringLiteral("No sign-in (public)"));
    EXPECT_EQ(picker.fieldKey(), QStringLiteral("picker--2"));

    picker.setProfiles(profiles, "github.com:8443", QStringLiteral("c"), true);
    EXPECT_EQ(entries(picker), (QStringList{"No sign-in (public)", "cy@github.com:8443", "New credentials …"}));
    EXPECT_EQ(picker.field()->currentText(), QStringLiteral("cy@github.com:8443"));
    EXPECT_EQ(picker.fieldKey(), QStringLiteral("picker-c-1"));

    // Activating the create entry, index 2 here, calls the create callback instead of the change
    // callback, and the selection stays on the profile.
    emit picker.field()->activated(2);
    EXPECT_EQ(creates, 1);
    EXPECT_TRUE(changes.isEmpty());
    EXPECT_EQ(picker.field()->currentText(), QStringLiteral("cy@github.com:8443"));
    // Index 0 reports nullopt for no sign-in, and index 1 the id of the profile there.
    emit picker.field()->activated(0);
    emit picker.field()->activated(1);
    EXPECT_EQ(changes, (QList<std::optional<QString>>{std::nullopt, QStringLiteral("c")}));

    // With the last argument false the field is disabled, and activations no longer reach the
    // change callback.
    picker.setProfiles(profiles, "github.com:8443", QStringLiteral("c"), false);
    EXPECT_FALSE(picker.field()->isEnabled());
    emit picker.field()->activated(0);
    EXPECT_EQ(changes.size(), 2);
}

// Alongside the picker's entries, the choice dialog offers "Use the login from Git", answered as
// the id "system". Apply returns the entry shown: nullopt for public, or the preselected p1 when
// nothing was touched. Cancel gives no choice at all, even after picking. p2 on gitlab.com is
// never listed.
TEST_F(ScreenTest, ChoiceDialogResults) {
    seed("p1", "github.com", "ada", QStringLiteral("Work"), QStringLiteral("t"));
    seed("p2", "gitlab.com", "ada", std::nullopt, QStringLiteral("t"));
    auto choose = [&](const std::function<void(ProfileChoiceDialog*)>& act) {
        auto result = ProfileChoiceDialog::ask(&window, "github.com", QStringLiteral("p1"));
        auto* dialog = waitForChild<ProfileChoiceDialog>(&window);
        // Four entries: public, the github.com profile, the Git login and create; until then the
        // profiles may still be loading.
        waitUntil([&] { return dialog->picker()->field()->count() == 4; });
        act(dialog);
        auto answer = test::await(result);
        test::pump(10);
        return answer;
    };
    auto pick = [](ProfileChoiceDialog* d, const QString& text) {
        QComboBox* field = d->picker()->field();
        const int index = field->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        field->setCurrentIndex(index);
        // setCurrentIndex alone does not emit activated, the signal the picker reacts to, so both
        // are done, as a user's choice would.
        emit field->activated(index);
    };
    auto apply = [](ProfileChoiceDialog* d) { QTest::mouseClick(d->findChild<QPushButton*>("choiceApply"), Qt::LeftButton); };

    std::optional<ProfileChoice> answer = choose([&](ProfileChoiceDialog* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Choose credentials"));
        QStringList texts;
        for (int i = 0; i < d->picker()->field()->count(); ++i) texts << d->picker()->field()->itemText(i);
        EXPECT_EQ(texts, (QStringList{"No sign-in (public)", "Work (ada)", "Use the login from Git", "New credentials …"}));
        EXPECT_EQ(d->picker()->field()->currentText(), QStringLiteral("Work (ada)"));
        pick(d, "Use the login from Git");
        apply(d);
    });
    EXPECT_EQ(answer, (ProfileChoice{QStringLiteral("system")}));

    answer = choose([&](ProfileChoiceDialog* d) {
        pick(d, "No sign-in (public)");
        apply(d);
    });
    EXPECT_EQ(answer, (ProfileChoice{std::nullopt}));

    answer = choose([&](ProfileChoiceDialog* d) { apply(d); });
    EXPECT_EQ(answer, (ProfileChoice{QStringLiteral("p1")}));

    answer = choose([&](ProfileChoiceDialog* d) {
        pick(d, "Use the login from Git");
        QTest::mouseClick(d->findChild<QPushButton*>("choiceCancel"), Qt::LeftButton);
    });
    EXPECT_EQ(answer, std::nullopt);
}

TEST_F(ScreenTest, ChoiceDialogCreatesNewCredentialsForItsHost) {
    auto result = ProfileChoiceDialog::ask(&window, "git.example.com", std::nullopt);
    auto* choice = waitForChild<ProfileChoiceDialog>(&window);
    QComboBox* field = choice->picker()->field();
    emit field->activated(field->count() - 1);
    auto* dialog = waitForChild<ProfileDialog>(choice);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->findChild<QLineEdit*>("profileHost")->text(), QStringLiteral("git.example.com"));
    QTest::keyClicks(dialog->findChild<QLineEdit*>("profileUser"), "ada");
    QTest::keyClicks(dialog->findChild<QLineEdit*>("profileToken"), "tok");
    QTest::mouseClick(dialog->findChild<QPushButton*>("profileSave"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return choice->selected().has_value(); }));
    const QString created = *choice->selected();
    ASSERT_TRUE(waitUntil([&] { return field->currentText() == QStringLiteral("ada@git.example.com"); }));
    QTest::mouseClick(choice->findChild<QPushButton*>("choiceApply"), Qt::LeftButton);
    EXPECT_EQ(test::await(result), (ProfileChoice{created}));
}

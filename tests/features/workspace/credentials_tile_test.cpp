// The credentials rows of the workspace in the real root window, over the embedded
// cloud on a temporary database and an encrypted secure store whose key lives in the
// real keyring; a second "device" on the same cloud holds tokens this one lacks.
#include "app.h"
#include "core/async/worker.h"
#include "core/cloud/cloud_providers.h"
#include "core/storage/local_settings.h"
#include "core/storage/secure_storage_provider.h"
#include "core/theme/system_theme.h"
#include "core/ui/navigator.h"
#include "features/auth_profiles/auth_profile_providers.h"
#include "features/auth_profiles/profile_choice_dialog.h"
#include "features/auth_profiles/profile_picker.h"
#include "features/repositories/repo_entry.h"
#include "features/ssh_keys/ssh_key_providers.h"
#include "features/ssh_keys/ssh_key_service.h"
#include "features/ssh_keys/ssh_keys_page.h"
#include "features/ssh_keys/system_ssh.h"
#include "features/workspace/credentials_tile.h"
#include "l10n/localization_scope.h"
#include "platform/secure_storage/encrypted_file_storage.h"
#include "support/async_helpers.h"
#include "support/cloud_fixture.h"
#include "support/git_fixture.h"
#include "support/keyring_session.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

namespace zorvik {
namespace {

using namespace test;

QString s(const char* text) { return QString::fromUtf8(text); }

class LightSystemTheme : public SystemTheme {
public:
    LightSystemTheme() { setDark(false); }
};

// One installation of the application: its settings folder with the secure store,
// its session on the shared cloud, its container and root window.
struct Device {
    // Members are built in declaration order, so `folder` exists before `storage` and `settings`
    // take paths inside it. The container is made only after the cloud app has finished restoring
    // its session.
    Device(CloudSandbox& sandbox, const QString& name)
        : cloud(sandbox.app(name)),
          storage(std::make_shared<EncryptedFileStorage>(folder.file(s("secure_storage.bin")))),
          settings(std::make_shared<LocalSettings>([this] { return readyFuture(folder.file(s("support"))); })) {
        CloudSandbox::waitUntilRestored(*cloud);
        // The SSH key service shares this device's encrypted store and looks for keys under a
        // "home" folder inside the temporary folder, so keys made by the tests stay out of the
        // user's real home.
        container = std::make_unique<ProviderContainer>(std::vector<Override>{
            localSettingsProvider.overrideWithValue(settings), cloudAppProvider.overrideWithValue(cloud.get()),
            secureStorageProvider.overrideWithValue(storage),
            sshKeyServiceProvider.overrideWithValue(
                std::make_shared<SshKeyService>(storage, SystemSsh(folder.file(s("home")))))});
    }
    // Each device reads the service from its own container, so a profile added here keeps its
    // token in this device's secure store only.
    std::shared_ptr<AuthProfileService> profiles() { return container->read(authProfileServiceProvider); }

    TempDir folder;
    std::unique_ptr<cloud::CloudApp> cloud;
    std::shared_ptr<EncryptedFileStorage> storage;
    std::shared_ptr<LocalSettings> settings;
    std::unique_ptr<ProviderContainer> container;
};

// Builds one signed-in device "here" and a root window whose home page holds just the tile, with a
// vertical stretch under it so the tile keeps its natural height.
class CredentialsTileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An empty text means the keyring is usable; otherwise the text says why, and the test
        // stops with it.
        const QString keyring = ensureKeyring();
        ASSERT_TRUE(keyring.isEmpty()) << keyring.toStdString();
        uid = sandbox.createUser(s("ada@example.com"));
        here = std::make_unique<Device>(sandbox, s("here"));
        CloudSandbox::signIn(*here->cloud, s("ada@example.com"));
        ZorvikApp::Options options;
        options.systemLocale = QLocale(s("en_US"));
        // A fixed light theme, so the window looks the same whatever the host's setting.
        options.systemTheme = new LightSystemTheme;
        options.home = [this] {
            auto* home = new QWidget;
            auto* column = new QVBoxLayout(home);
            // The tile starts with no profile and an HTTPS remote; every tap on the credentials
            // row raises `taps`, which the tests count.
            tile = new CredentialsTile(std::nullopt, s("https://git.example.com/team/repo.git"),
                                        [this] { ++taps; }, home);
            column->addWidget(tile);
            column->addStretch(1);
            return home;
        };
        app = std::make_unique<ZorvikApp>(*here->container, options);
        app->resize(480, 400);
        app->show();
        // The empty callback only keeps the profile list watched for as long as the window lives,
        // so the reads in the tests see its loaded value.
        here->container->watch(authProfilesProvider, app.get(), [](const auto&) {});
        // `tile` is set only when the home factory runs, so this waits until the window has built
        // and shown the home page.
        ASSERT_TRUE(waitUntil([&] { return tile && tile->isVisible(); }));
    }
    void TearDown() override {
        // The window is dropped before the device because the window was built over the device's
        // container.
        app.reset();
        here.reset();
    }

    // Only one of the two rows is shown at a time; `showsSsh()` picks the one whose second line is
    // read.
    QString line() const {
        return tile->showsSsh() ? tile->sshTile()->row()->secondLine() : tile->credentialsRow()->secondLine();
    }
    bool shows(const QString& expected) {
        // The second line can change after an asynchronous read, so it is polled with a 10000
        // timeout rather than read once.
        return waitUntil([&] { return line() == expected; }, 10000);
    }
    // The cloud document that holds one repository of the signed-in user, for example
    // users/<uid>/repositories/<repoId>.
    QString repoPath(const QString& repoId) const { return s("users/") + uid + s("/repositories/") + repoId; }

    CloudSandbox sandbox;
    QString uid;
    std::unique_ptr<Device> here;
    std::unique_ptr<ZorvikApp> app;
    // A QPointer becomes null if the widget is destroyed with the window, so the checks on `tile`
    // cannot touch a deleted object.
    QPointer<CredentialsTile> tile;
    int taps = 0;
};

TEST_F(CredentialsTileTest, TheSecondLineTellsWhichCredentialsAreUsed) {
    // A profile whose token is on this device, one whose token only the other device
    // has, and one whose token nobody has.
    const AuthProfile mine = run(here->profiles()->add(uid, s("git.example.com"), s("ada"), s("tok-here")));
    // A second installation on the same cloud with its own folder and secure store, so "tok-there"
    // exists only on that side.
    Device other(sandbox, s("there"));
    CloudSandbox::signIn(*other.cloud, s("ada@example.com"));
    const AuthProfile theirs = run(other.profiles()->add(uid, s("git.example.com"), s("bob"), s("tok-there")));
    // The profile added on the other device reaches this one through the cloud; both must be
    // listed before the table runs.
    ASSERT_TRUE(waitUntil([&] {
        const auto listed = here->container->read(authProfilesProvider);
        return listed.hasValue() && listed.value().size() == 2;
    }));

    struct Case {
        std::optional<QString> profileId;
        QString url;
        QString expected;
        // True when the second line must be drawn as an error, which happens only for a profile
        // whose token this device lacks.
        bool error;
        bool ssh;
    };
    const QString https = s("https://git.example.com/team/repo.git");
    const Case cases[] = {
        {s("system"), https, s("Login from Git (credential manager, OAuth)"), false, false},
        {std::nullopt, https, s("No sign-in"), false, false},
        {s("removed-long-ago"), https, s("Profile not found"), false, false},
        {mine.id, https, s("ada@git.example.com"), false, false},
        {theirs.id, https, s("bob@git.example.com: token missing on this device"), true, false},
        // An SSH remote shows the key row whatever the profile.
        {theirs.id, s("git@git.example.com:team/repo.git"), s("System SSH agent"), false, true},
        {std::nullopt, s("ssh://git.example.com/team/repo.git"), s("System SSH agent"), false, true},
    };
    // Every case reuses the same tile through `set()`, so each row also checks that a change of
    // profile or URL redraws the tile.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        tile->set(c.profileId, c.url, [this] { ++taps; });
        EXPECT_TRUE(shows(c.expected)) << line().toStdString();
        EXPECT_EQ(tile->showsSsh(), c.ssh);
        EXPECT_EQ(tile->sshTile()->isVisible(), c.ssh);
        EXPECT_EQ(tile->credentialsRow()->isVisible(), !c.ssh);
        if (!c.ssh) {
            EXPECT_EQ(tile->credentialsRow()->title(), s("Credentials"));
            EXPECT_EQ(tile->credentialsRow()->secondLineIsError(), c.error);
        } else {
            EXPECT_EQ(tile->sshTile()->row()->title(), s("SSH key"));
            EXPECT_EQ(tile->sshTile()->host(), s("git.example.com"));
        }
    }

    // In German.
    tile->set(s("system"), https, {});
    // Switching the locale must retranslate both the title and the second line without another
    // `set()`; English is restored afterwards.
    app->localization()->setLocale(QLocale(QLocale::German));
    EXPECT_TRUE(shows(s("Anmeldung von Git (Credential Manager, OAuth)")));
    EXPECT_EQ(tile->credentialsRow()->title(), s("Zugangsdaten"));
    app->localization()->setLocale(QLocale(QLocale::English));
}

TEST_F(CredentialsTileTest, WhileBusyOnlyTheSshRowCanBeTapped) {
    const QString https = s("https://git.example.com/team/repo.git");
    tile->set(std::nullopt, https, [this] { ++taps; });
    // A mouse click and Space on the focused row each count once, which gives 2.
    QTest::mouseClick(tile->credentialsRow(), Qt::LeftButton);
    tile->credentialsRow()->setFocus();
    QTest::keyClick(tile->credentialsRow(), Qt::Key_Space);
    EXPECT_EQ(taps, 2);

    // Busy: the page passes no callback.
    tile->set(std::nullopt, https, {});
    EXPECT_FALSE(tile->credentialsRow()->isEnabled());
    QTest::mouseClick(tile->credentialsRow(), Qt::LeftButton);
    EXPECT_EQ(taps, 2);

    // The SSH row opens the keys page, busy or not, and never the profile choice.
    tile->set(std::nullopt, s("git@git.example.com:team/repo.git"), {});
    ASSERT_TRUE(shows(s("System SSH agent")));
    EXPECT_TRUE(tile->sshTile()->row()->isEnabled());
    QTest::mouseClick(tile->sshTile()->row(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<SshKeysPage*>(app->navigator()->top()) != nullptr; }));
    EXPECT_EQ(taps, 2);

    // A key made meanwhile (not through the page) is read once the page is closed.
    auto service = here->container->read(sshKeyServiceProvider);
    // The key is made and set as default straight through the service while the keys page is on
    // top; after 50 of pumping, the tile still shows the old line and reads again only when the
    // page is popped.
    const SshKey key = await(service->generate(s("laptop key"), QString()));
    await(service->setDefault(key.id()));
    pump(50);
    EXPECT_EQ(line(), s("System SSH agent")) << "read again only after the page closed";
    app->navigator()->pop();
    EXPECT_TRUE(shows(s("laptop key"))) << line().toStdString();
}

TEST_F(CredentialsTileTest, ChoosingAProfileStoresOnlyAChange) {
    const QString repoId = RepoEntry::idFor(s("https://git.example.com/team/repo.git"));
    sandbox.admin().setDocument(repoPath(repoId), {{"name", "repo"}, {"remote_url", "https://git.example.com/team/repo.git"},
                                                   {"auth_profile_id", "system"}});
    QStringList errors;
    // Runs one choice through the real dialog: it starts `chooseRepoProfile`, finds the dialog as
    // a top-level window or as a child of the window, waits until the picker lists `pickText`, and
    // presses Apply or Cancel. The result is an empty optional when nothing was stored.
    const auto choose = [&](std::optional<QString> current, const QString& pickText, bool cancel = false) {
        auto choosing = chooseRepoProfile(tile.data(), repoId, s("git.example.com"), current,
                                          [&](const QString& e) { errors << e; });
        ProfileChoiceDialog* dialog = nullptr;
        EXPECT_TRUE(waitUntil([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if ((dialog = qobject_cast<ProfileChoiceDialog*>(w)) && dialog->isVisible()) return true;
            dialog = app->findChild<ProfileChoiceDialog*>();
            return dialog && dialog->isVisible();
        }));
        if (dialog) {
            QComboBox* field = dialog->picker()->field();
            EXPECT_TRUE(waitUntil([&] { return field->findText(pickText) >= 0; })) << pickText.toStdString();
            const int index = field->findText(pickText);
            field->setCurrentIndex(index);
            // `setCurrentIndex` does not emit `activated`, which Qt sends only for user choices,
            // so the signal is emitted by hand as a user pick would.
            emit field->activated(index);
            QTest::mouseClick(dialog->findChild<QPushButton*>(cancel ? "choiceCancel" : "choiceApply"), Qt::LeftButton);
        }
        return awaitTask(std::move(choosing));
    };
    // Reads the stored profile id straight from the cloud; a missing document or a missing field
    // both give an empty optional.
    const auto storedId = [&]() -> std::optional<QString> {
        const auto doc = sandbox.admin().document(repoPath(repoId));
        if (!doc || !doc->contains(s("auth_profile_id"))) return std::nullopt;
        return doc->value(s("auth_profile_id")).toString();
    };

    // The same profile again: nothing written (a planted failure would show).
    sandbox.admin().injectFailure(s("update"), repoPath(repoId), s("permission-denied"));
    EXPECT_EQ(choose(s("system"), s("Use the login from Git")), std::nullopt);
    EXPECT_TRUE(errors.isEmpty());
    // Cancelled: nothing.
    EXPECT_EQ(choose(s("system"), s("No sign-in (public)"), true), std::nullopt);
    EXPECT_TRUE(errors.isEmpty());
    // A failed write: the error, the id stays.
    EXPECT_EQ(choose(s("system"), s("No sign-in (public)")), std::nullopt);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors.first().startsWith(s("Error: "))) << errors.first().toStdString();
    EXPECT_EQ(storedId(), s("system"));
    sandbox.admin().clearFailures();

    // No sign-in removes the field; Git's login is stored as "system".
    const auto none = choose(s("system"), s("No sign-in (public)"));
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(none->profileId, std::nullopt);
    EXPECT_EQ(storedId(), std::nullopt);
    const auto system = choose(std::nullopt, s("Use the login from Git"));
    ASSERT_TRUE(system.has_value());
    EXPECT_EQ(system->profileId, s("system"));
    EXPECT_EQ(storedId(), s("system"));

    // Nobody signed in: discarded, nothing written.
    const QString before = storedId().value_or(s("<none>"));
    await(here->cloud->auth()->signOut());
    EXPECT_EQ(choose(s("system"), s("No sign-in (public)")), std::nullopt);
    EXPECT_EQ(storedId().value_or(s("<none>")), before);
}

// Hosts are lowercased and the default HTTPS port 443 is dropped, while other ports stay (8443,
// 8080). Both SSH forms give the bare host, even with port 2222, and text that parses as no URL
// gives an empty host.
TEST(ProfileHost, ThePortStaysWhereProfilesAreStoredWithIt) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://Git.Example.com/team/repo.git", "git.example.com"},
        {"https://git.example.com:443/team/repo.git", "git.example.com"},
        {"https://git.example.com:8443/team/repo.git", "git.example.com:8443"},
        {"http://localhost:8080/repo.git", "localhost:8080"},
        {"git@git.example.com:team/repo.git", "git.example.com"},
        {"ssh://git@git.example.com:2222/team/repo.git", "git.example.com"},
        {"not a url", ""},
    };
    for (const auto& [url, host] : cases) EXPECT_EQ(profileHostOf(s(url)), s(host)) << url;
}

}  // namespace
}  // namespace zorvik

// The repository settings page and its folder section on repositories made with the
// git program (also the oracle for what the page wrote), the global author on the
// embedded cloud, driven with QTest in an English window.

#include "core/async/worker.h"
#include "core/cloud/cloud_providers.h"
#include "core/git/git_service_provider.h"
#include "core/platform/desktop_launcher.h"
#include "core/storage/clone_locations.h"
#include "core/ui/notice_overlay.h"
#include "features/error_text/describe_error.h"
#include "features/repo_settings/repo_settings_page.h"
#include "l10n/localization_scope.h"
#include "support/async_helpers.h"
#include "support/cloud_fixture.h"
#include "support/git_fixture.h"
#include "support/qt_printers.h"
#include "support/ui_window.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QFontInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QToolButton>

namespace zorvik {
namespace {

using namespace test;

const cloud::CloudMap kStoredAuthor{{"name", "Stored Author"}, {"email", "stored@example.com"}};

class RepoSettingsTest : public ::testing::Test {
protected:
    CloudSandbox sandbox;
    std::unique_ptr<cloud::CloudApp> cloud = sandbox.app();
    TempDir documents;
    std::unique_ptr<UiWindow> ui;
    RepoSettingsPage* page = nullptr;
    QFuture<QVariant> result;

    void SetUp() override { CloudSandbox::waitUntilRestored(*cloud); }

    // A signed-in user with the global author document set.
    void signIn() {
        const QString uid = sandbox.createUser(QStringLiteral("ada@example.com"));
        sandbox.admin().setDocument("users/" + uid + "/settings/git_author", kStoredAuthor);
        CloudSandbox::signIn(*cloud, QStringLiteral("ada@example.com"));
    }

    void start(std::vector<Override> extra = {}) {
        extra.push_back(cloudAppProvider.overrideWithValue(cloud.get()));
        extra.push_back(cloneLocationsProvider.overrideWithValue(
            std::make_shared<CloneLocations>([folder = documents.path()] { return readyFuture(folder); })));
        ui = std::make_unique<UiWindow>(std::move(extra));
    }

    // Opens the page and waits until it has loaded (or shows its load failure).
    void open(const QString& storedPath) {
        if (!ui) start();
        page = new RepoSettingsPage(storedPath);
        result = ui->navigator->push(page);
        ASSERT_TRUE(waitUntil([&] { return page->isLoaded() || loadError()->isVisible(); }));
    }

    QLabel* loadError() { return page->findChild<QLabel*>(QStringLiteral("repoSettingsLoadError")); }
    QLineEdit* nameField() { return page->findChild<QLineEdit*>(QStringLiteral("identityName")); }
    QLineEdit* emailField() { return page->findChild<QLineEdit*>(QStringLiteral("identityEmail")); }
    QCheckBox* ownSwitch() { return page->findChild<QCheckBox*>(QStringLiteral("repoSettingsOwnIdentity")); }
    QPlainTextEdit* editor() { return page->findChild<QPlainTextEdit*>(QStringLiteral("repoSettingsGitignoreEditor")); }
    QLabel* label(const QString& name) { return page->findChild<QLabel*>(name); }
    bool pageOpen() { return ui->navigator->top() == page; }

    void save() { click(page, QStringLiteral("repoSettingsSave")); }
    // Saves and waits for the page to close; false when it stayed open.
    bool saveAndClose() {
        save();
        return waitUntil([&] { return result.isFinished(); });
    }
    QString notice() {
        NoticeOverlay* current = NoticeOverlay::current(ui->window.get());
        return current ? current->text() : QString();
    }
    bool waitForNotice(const QString& text) {
        return waitUntil([&] { return notice() == text; });
    }
};

// `git config --local --get key`: the value, or none when it is not set.
std::optional<QString> localConfig(const GitRepo& repo, const QString& key) {
    const GitResult r = repo.tryGit({"config", "--local", "--get", key});
    if (r.exitCode == 1) return std::nullopt;
    return r.out;
}

// ---- identity -----------------------------------------------------------------------

struct IdentityCase {
    const char* name;
    bool signedIn;
    std::optional<QString> userName;   // in the repository's own configuration
    std::optional<QString> userEmail;
    bool switchOn;                     // as the page opens
    QString shownName;
    QString shownEmail;
    QString hint;                      // empty: none shown
};

void PrintTo(const IdentityCase& c, std::ostream* os) { *os << c.name; }

class IdentityOnOpenAndSave : public RepoSettingsTest, public ::testing::WithParamInterface<IdentityCase> {};

// The page opens with what the repository and the account hold; saving with the
// switch off leaves the repository without user.name and user.email.
TEST_P(IdentityOnOpenAndSave, OpensWithTheRightIdentityAndSavingOffRemovesBothKeys) {
    const IdentityCase& c = GetParam();
    if (c.signedIn) signIn();
    GitRepo repo;
    repo.commitFile("a.txt", "a\n");
    if (c.userName) repo.git({"config", "user.name", *c.userName});
    if (c.userEmail) repo.git({"config", "user.email", *c.userEmail});
    open(repo.path());
    ASSERT_TRUE(page->isLoaded());

    EXPECT_EQ(ownSwitch()->isChecked(), c.switchOn);
    EXPECT_EQ(nameField()->text(), c.shownName);
    EXPECT_EQ(emailField()->text(), c.shownEmail);
    EXPECT_EQ(nameField()->isEnabled(), c.switchOn);
    EXPECT_EQ(emailField()->isEnabled(), c.switchOn);
    QLabel* hint = label(QStringLiteral("repoSettingsGlobalHint"));
    EXPECT_EQ(hint->isVisible(), !c.hint.isEmpty());
    if (!c.hint.isEmpty()) EXPECT_EQ(hint->text(), c.hint);

    if (ownSwitch()->isChecked()) {
        QTest::mouseClick(ownSwitch(), Qt::LeftButton);
        EXPECT_FALSE(nameField()->isEnabled());
        EXPECT_EQ(hint->isVisible(), c.signedIn);
    }
    ASSERT_TRUE(saveAndClose());
    EXPECT_EQ(result.result(), QVariant(true));
    EXPECT_TRUE(waitForNotice(QStringLiteral("Saved"))) << "the notice outlives the page";
    EXPECT_EQ(localConfig(repo, "user.name"), std::nullopt);
    EXPECT_EQ(localConfig(repo, "user.email"), std::nullopt);
}

const QString kHint = QStringLiteral("Without its own identity the global one applies: Stored Author <stored@example.com>");

INSTANTIATE_TEST_SUITE_P(
    Cases, IdentityOnOpenAndSave,
    ::testing::Values(
        IdentityCase{"none, global author", true, {}, {}, false, "Stored Author", "stored@example.com", kHint},
        IdentityCase{"only user.name", true, "Half Set", {}, false, "Stored Author", "stored@example.com", kHint},
        IdentityCase{"only user.email", true, {}, "half@example.com", false, "Stored Author", "stored@example.com", kHint},
        IdentityCase{"both, switched off", true, "Repo Person", "repo@example.com", true, "Repo Person",
                     "repo@example.com", {}},
        IdentityCase{"nobody signed in", false, {}, {}, false, {}, {}, {}}));

TEST_F(RepoSettingsTest, SwitchOnWithEmptyNameShowsTheFieldErrorAndWritesNothing) {
    signIn();
    GitRepo repo;
    repo.commitFile("a.txt", "a\n");
    repo.write(".gitignore", "old\n");
    open(repo.path());
    QTest::mouseClick(ownSwitch(), Qt::LeftButton);
    ASSERT_TRUE(nameField()->isEnabled());
    nameField()->clear();
    editor()->setPlainText("new/");
    save();
    pump(200);
    EXPECT_TRUE(pageOpen());
    EXPECT_FALSE(result.isFinished());
    QLabel* check = label(QStringLiteral("identityNameCheck"));
    ASSERT_TRUE(check);
    EXPECT_TRUE(check->isVisible());
    EXPECT_FALSE(check->text().isEmpty());
    EXPECT_EQ(localConfig(repo, "user.name"), std::nullopt);
    EXPECT_EQ(localConfig(repo, "user.email"), std::nullopt);
    EXPECT_EQ(repo.read(".gitignore"), QByteArray("old\n"));
}

TEST_F(RepoSettingsTest, OwnIdentityIsWrittenTrimmed) {
    GitRepo repo;
    repo.commitFile("a.txt", "a\n");
    open(repo.path());
    QTest::mouseClick(ownSwitch(), Qt::LeftButton);
    nameField()->setText("  Grace Hopper ");
    emailField()->setText(" grace@example.com  ");
    ASSERT_TRUE(saveAndClose());
    EXPECT_EQ(localConfig(repo, "user.name"), QStringLiteral("Grace Hopper"));
    EXPECT_EQ(localConfig(repo, "user.email"), QStringLiteral("grace@example.com"));
}

// ---- .gitignore ---------------------------------------------------------------------

TEST_F(RepoSettingsTest, GitignoreIsReadAndSavedAsTyped) {
    struct Case {
        const char* name;
        std::optional<QByteArray> before;  // none: no file
        QString typed;
        std::optional<QByteArray> after;
    };
    const Case cases[] = {
        {"blank text deletes the file", QByteArray("old\n"), " \n\n  \n", std::nullopt},
        {"a line end is added", std::nullopt, "build/", QByteArray("build/\n")},
        {"text is kept untrimmed", QByteArray("x\n"), "  *.log\n\n", QByteArray("  *.log\n\n")},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GitRepo repo;
        repo.commitFile("a.txt", "a\n");
        if (c.before) repo.write(".gitignore", *c.before);
        open(repo.path());
        EXPECT_EQ(editor()->toPlainText(), QString::fromUtf8(c.before.value_or(QByteArray())));
        editor()->setPlainText(c.typed);
        ASSERT_TRUE(saveAndClose());
        EXPECT_EQ(QFileInfo::exists(repo.file(".gitignore")), c.after.has_value());
        if (c.after) EXPECT_EQ(repo.read(".gitignore"), *c.after);
    }
}

TEST_F(RepoSettingsTest, GitignoreEditorGrowsFromEightToTwentyLines) {
    GitRepo repo;
    repo.commitFile("a.txt", "a\n");
    open(repo.path());
    const int eight = editor()->height();
    const int line = editor()->fontMetrics().lineSpacing();
    editor()->setPlainText(QStringLiteral("x\n").repeated(11));  // 12 lines
    EXPECT_EQ(editor()->height(), eight + 4 * line);
    editor()->setPlainText(QStringLiteral("x\n").repeated(40));
    EXPECT_EQ(editor()->height(), eight + 12 * line);
    // Monospace: every character as wide as the next (Qt's fixed-pitch flag is
    // unreliable for some monospace fonts).
    const QFontMetrics metrics(editor()->font());
    EXPECT_EQ(metrics.horizontalAdvance(u'i'), metrics.horizontalAdvance(u'M'))
        << QFontInfo(editor()->font()).family().toStdString();
}

// A ".gitignore" that is a folder cannot be written: the error shows, the page stays
// open with what was typed, and the identity written before stays written.
TEST_F(RepoSettingsTest, FailingGitignoreWriteKeepsThePageAndTheNewIdentity) {
    GitRepo repo;
    repo.commitFile("a.txt", "a\n");
    open(repo.path());
    // It turns into a folder while the page is open.
    QDir().mkpath(repo.file(".gitignore"));
    repo.write(".gitignore/inside.txt", "x\n");
    QTest::mouseClick(ownSwitch(), Qt::LeftButton);
    nameField()->setText("New Name");
    emailField()->setText("new@example.com");
    editor()->setPlainText("build/");
    save();
    QLabel* error = label(QStringLiteral("repoSettingsError"));
    ASSERT_TRUE(waitUntil([&] { return error->isVisible(); }));
    EXPECT_TRUE(error->text().startsWith(QStringLiteral("Error: "))) << error->text().toStdString();
    EXPECT_GT(error->text().size(), 7);
    EXPECT_TRUE(pageOpen());
    EXPECT_TRUE(page->findChild<QPushButton*>(QStringLiteral("repoSettingsSave"))->isEnabled());
    EXPECT_EQ(editor()->toPlainText(), QStringLiteral("build/"));
    EXPECT_EQ(localConfig(repo, "user.name"), QStringLiteral("New Name"));
    EXPECT_EQ(localConfig(repo, "user.email"), QStringLiteral("new@example.com"));
}

// ---- remotes ------------------------------------------------------------------------

struct ShownRemote {
    QString name;
    QStringList rows;  // "label|url" per row, label empty for none
};

TEST_F(RepoSettingsTest, RemotesShowOneRowOrFetchAndPush) {
    struct Case {
        const char* name;
        QList<QStringList> setup;  // git arguments
        QList<ShownRemote> shown;
    };
    const QString fetch = QStringLiteral("https://git.example.org/team/app.git");
    const QString push = QStringLiteral("ssh://git@git.example.org/team/app.git");
    const Case cases[] = {
        {"separate push URL",
         {{"remote", "add", "origin", fetch}, {"remote", "set-url", "--push", "origin", push}},
         {{"origin", {"Fetch|" + fetch, "Push|" + push}}}},
        {"same push URL", {{"remote", "add", "origin", fetch}}, {{"origin", {"|" + fetch}}}},
        {"two remotes in git's order",
         {{"remote", "add", "upstream", push}, {"remote", "add", "origin", fetch}},
         {{"origin", {"|" + fetch}}, {"upstream", {"|" + push}}}},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GitRepo repo;
        repo.commitFile("a.txt", "a\n");
        for (const QStringList& args : c.setup) repo.git(args);
        open(repo.path());
        QList<ShownRemote> shown;
        for (RemoteTile* tile : page->findChildren<RemoteTile*>()) {
            ShownRemote remote{tile->findChild<QLabel*>(QStringLiteral("repoSettingsRemoteName"))->text(), {}};
            for (UrlRow* row : tile->findChildren<UrlRow*>()) {
                auto* caption = row->findChild<QLabel*>(QStringLiteral("repoSettingsUrlLabel"));
                remote.rows << (caption ? caption->text() : QString()) + u'|' +
                                   row->findChild<QLabel*>(QStringLiteral("repoSettingsUrl"))->text();
            }
            shown << remote;
        }
        ASSERT_EQ(shown.size(), c.shown.size());
        const QStringList gitOrder = repo.git({"remote"}).split(u'\n');
        for (qsizetype i = 0; i < shown.size(); ++i) {
            EXPECT_EQ(shown[i].name, c.shown[i].name);
            EXPECT_EQ(shown[i].name, gitOrder.value(i));
            EXPECT_EQ(shown[i].rows, c.shown[i].rows);
        }
        EXPECT_EQ(label(QStringLiteral("repoSettingsNoRemote")), nullptr);
        ui->navigator->pop();
    }
}

TEST_F(RepoSettingsTest, NoRemoteSaysSo) {
    GitRepo repo;
    repo.commitFile("a.txt", "a\n");
    open(repo.path());
    QLabel* none = label(QStringLiteral("repoSettingsNoRemote"));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->text(), QStringLiteral("This repository has no remote."));
    EXPECT_TRUE(page->findChildren<RemoteTile*>().isEmpty());
}

// Copy puts the address on the clipboard; one that carries a login (as git's own
// configuration may hold it) is shown masked and copied without the login.
TEST_F(RepoSettingsTest, CopyPutsTheAddressWithoutLoginOnTheClipboard) {
    struct Case {
        QString url;
        QString shown;
        QString copied;
    };
    const Case cases[] = {
        {"https://git.example.org/team/app.git", "https://git.example.org/team/app.git",
         "https://git.example.org/team/app.git"},
        {"https://alice:s3cretToken@git.example.org/team/app.git", "https://alice:***@git.example.org/team/app.git",
         "https://git.example.org/team/app.git"},
        {"https://alice:s3c@ret@git.example.org/team/app.git", "https://alice:***@git.example.org/team/app.git",
         "https://git.example.org/team/app.git"},
        {"https://ghp_tokenAsUser@github.com/team/app.git", "https://***@github.com/team/app.git",
         "https://github.com/team/app.git"},
        {"https://alice@git.example.org/team/app.git", "https://alice@git.example.org/team/app.git",
         "https://alice@git.example.org/team/app.git"},
        {"ssh://git@git.example.org/team/app.git", "ssh://git@git.example.org/team/app.git",
         "ssh://git@git.example.org/team/app.git"},
        {"git@git.example.org:team/app.git", "git@git.example.org:team/app.git", "git@git.example.org:team/app.git"},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        GitRepo repo;
        repo.commitFile("a.txt", "a\n");
        repo.git({"remote", "add", "origin", c.url});
        open(repo.path());
        auto* row = page->findChild<UrlRow*>();
        ASSERT_TRUE(row);
        EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("repoSettingsUrl"))->text(), c.shown);
        QGuiApplication::clipboard()->clear();
        NoticeOverlay::hideCurrent(ui->window.get());
        QTest::mouseClick(row->findChild<QToolButton*>(QStringLiteral("repoSettingsUrlCopy")), Qt::LeftButton);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), c.copied);
        EXPECT_TRUE(waitForNotice(QStringLiteral("Copied")));
        ui->navigator->pop();
    }
}

// ---- load failure -------------------------------------------------------------------

TEST_F(RepoSettingsTest, DeletedFolderShowsOnlyTheDescribedError) {
    QString gone;
    {
        GitRepo repo;
        gone = repo.path();
    }
    ASSERT_FALSE(QFileInfo::exists(gone));
    open(gone);
    EXPECT_FALSE(page->isLoaded());
    ASSERT_TRUE(loadError()->isVisible());
    // The text is the described failure of the engine's own read of that folder.
    QString expected;
    try {
        await(ui->container.read(gitServiceProvider)->localIdentity(gone));
    } catch (const std::exception& e) {
        expected = describeError(l10n(page), e);
    }
    EXPECT_FALSE(expected.isEmpty());
    EXPECT_EQ(loadError()->text(), expected);
    EXPECT_FALSE(loadError()->text().startsWith(QStringLiteral("Error: ")));
    EXPECT_EQ(page->findChild<QPushButton*>(QStringLiteral("repoSettingsSave")), nullptr);
    EXPECT_EQ(page->findChild<FolderSection*>(), nullptr);
}

// ---- folder section -----------------------------------------------------------------

TEST_F(RepoSettingsTest, FolderSectionShowsAndCopiesTheWorkingFolder) {
    GitRepo repo(documents.file("Zorvik/app"));
    repo.commitFile("a.txt", "a\n");
    open(QStringLiteral("Zorvik/app"));
    auto* section = page->findChild<FolderSection*>();
    ASSERT_TRUE(section);
    EXPECT_EQ(section->findChild<QLabel*>(QStringLiteral("repoFolderHeading"))->text(), QStringLiteral("Folder"));
    const QString shown = section->findChild<QLabel*>(QStringLiteral("repoFolderPath"))->text();
    EXPECT_EQ(QDir::cleanPath(shown), QDir::cleanPath(repo.path())) << "the stored path resolved";
    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(section->findChild<QToolButton*>(QStringLiteral("repoFolderCopy")), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), shown);
    EXPECT_TRUE(waitForNotice(QStringLiteral("Copied")));
}

// No terminal program on PATH: the real launcher fails to start each one, and the
// notice carries the process error's own message, not the command line.
TEST_F(RepoSettingsTest, NoTerminalOnPathShowsTheProcessErrorsMessage) {
    start({desktopLauncherProvider.overrideWithValue(std::make_shared<DesktopLauncher>(QStringLiteral("linux")))});
    GitRepo repo;
    repo.commitFile("a.txt", "a\n");
    open(repo.path());

    // PATH names only an empty folder while the button runs.
    struct PathGuard {
        QByteArray saved = qgetenv("PATH");
        ~PathGuard() { qputenv("PATH", saved); }
    } guard;
    TempDir emptyPath;
    qputenv("PATH", emptyPath.path().toUtf8());
    // The oracle: what starting the last candidate reports here.
    QProcess probe;
    probe.setProgram(QStringLiteral("xterm"));
    EXPECT_FALSE(probe.startDetached());
    const QString reason = probe.errorString();

    click(page, QStringLiteral("repoFolderOpenTerminal"));
    EXPECT_TRUE(waitForNotice(QStringLiteral("The terminal could not be opened: ") + reason)) << notice().toStdString();
    EXPECT_FALSE(notice().contains(QStringLiteral("xterm")));
}

// A launcher failure that is no process error shows its text. No real program start
// fails that way, so the starter here is a stand-in that throws; it also records
// what the file manager was asked to open.
TEST_F(RepoSettingsTest, OtherLauncherFailuresShowTheirText) {
    QStringList started;
    auto starter = [&started](const QString& executable, const QStringList& arguments,
                              const std::optional<QString>& dir, DesktopLauncher::StartMode) -> QFuture<void> {
        started << executable + u' ' + arguments.join(u' ') + u' ' + dir.value_or(QString());
        return failedFuture<void>(std::make_exception_ptr(std::runtime_error("the disk is on fire")));
    };
    start({desktopLauncherProvider.overrideWithValue(std::make_shared<DesktopLauncher>(QStringLiteral("linux"), starter))});
    GitRepo repo;
    repo.commitFile("a.txt", "a\n");
    open(repo.path());
    click(page, QStringLiteral("repoFolderShowInFileManager"));
    EXPECT_TRUE(waitForNotice(QStringLiteral("The folder could not be opened: the disk is on fire"))) << notice().toStdString();
    const QString folder = page->findChild<QLabel*>(QStringLiteral("repoFolderPath"))->text();
    EXPECT_EQ(started, QStringList{QStringLiteral("xdg-open ") + folder + u' ' + folder});
    EXPECT_TRUE(pageOpen());
}

}  // namespace
}  // namespace zorvik

namespace zorvik {
namespace {

// While an operation of the workspace holds the repository, "Save" is grey and a line
// beside it says why; the page's own save says nothing of the kind.
TEST_F(RepoSettingsTest, AGreySaveSaysWhyWhileTheWorkspaceIsBusy) {
    signIn();
    GitRepo repo;
    repo.commitFile("a.txt", "a\n");
    open(repo.path());
    ASSERT_TRUE(page->isLoaded());
    auto* save = page->findChild<QPushButton*>(QStringLiteral("repoSettingsSave"));
    QLabel* why = label(QStringLiteral("repoSettingsSaveWaits"));
    ASSERT_TRUE(why);
    EXPECT_FALSE(why->isVisible());
    page->setPageBusy(true);
    EXPECT_FALSE(save->isEnabled());
    EXPECT_TRUE(why->isVisible());
    EXPECT_EQ(why->text(), QStringLiteral("Saving is possible again once the running operation has finished."));
    page->setPageBusy(false);
    EXPECT_TRUE(save->isEnabled());
    EXPECT_FALSE(why->isVisible());
    // The page's own save holds the page too.
    page->setHoldBusy([shown = QPointer<RepoSettingsPage>(page)]() -> BusyHold {
        shown->setPageBusy(true);
        return BusyHold(static_cast<void*>(shown.data()), [shown](void*) {
            if (shown) shown->setPageBusy(false);
        });
    });
    editor()->setPlainText("build/");
    save->click();
    EXPECT_FALSE(why->isVisible());
    ASSERT_TRUE(waitUntil([&] { return result.isFinished(); }));
}

}  // namespace
}  // namespace zorvik

// The workspace page's remote transfers, credentials tile and openers, driven through
// its toolbar and tile on a real clone: `git daemon` or git http-backend behind
// lighttpd on loopback serve the repository, the git program plays the other user
// and reads the outcome back, the embedded cloud holds the profiles.
#include "core/async/guarded.h"
#include "core/git/git_errors.h"
#include "core/git/lfs/lfs_support.h"
#include "core/platform/desktop_launcher.h"
#include "core/platform/platform_errors.h"
#include "core/state/async_value.h"
#include "core/ui/adaptive_actions.h"
#include "core/ui/material_icons.h"
#include "core/ui/notice_overlay.h"
#include "features/auth/auth_providers.h"
#include "features/auth_profiles/profile_choice_dialog.h"
#include "features/auth_profiles/profile_picker.h"
#include "features/clone/clone_fixture.h"
#include "features/repo_settings/submodules_page.h"
#include "features/repositories/repo_providers.h"
#include "features/workspace/credentials_tile.h"
#include "features/workspace/repo_detail_page.h"
#include "features/workspace/repo_detail_page_state.h"
#include "support/loopback_servers.h"

#include <QComboBox>
#include <QProgressBar>
#include <QStackedLayout>

namespace zorvik {
namespace {

using namespace test;

// Turns UTF-8 literals into `QString` so the curly quotes in the expected texts come through
// correctly.
QString s(const char* text) { return QString::fromUtf8(text); }

// Builds Git LFS pointer text: the spec line, the SHA-256 of `content` in hex, and its size. For
// example, `"large 0"` gives `size 7`.
QByteArray pointerText(const QByteArray& content) {
    const QByteArray oid = QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex();
    return "version https://git-lfs.github.com/spec/v1\noid sha256:" + oid + "\nsize " +
           QByteArray::number(content.size()) + "\n";
}

class WorkspaceTransfers : public ::testing::Test {
protected:
    void SetUp() override {
        // Notices stay up for a minute, so the polling checks can read them before they vanish.
        NoticeOverlay::defaultDurationMs = 60000;
        GitRepo seed;
        seed.commitFile(s("a.txt"), "1\n2\n3\n", s("initial"));
        // The `side` branch is created in the seed, so the server starts with both `main` and
        // `side`.
        seed.git({s("branch"), s("side")});
        runGit(root.path(), {s("clone"), s("-q"), s("--bare"), seed.path(), root.file(s("origin.git"))});
        served = std::make_unique<GitRepo>(root.file(s("origin.git")), false);
        daemon = std::make_unique<GitDaemon>(root.path());
        ASSERT_TRUE(daemon->isRunning());
        // Every clone made through `cloneAs` gets this daemon URL as its origin.
        url = daemon->url(s("origin.git"));
        other = std::make_unique<GitRepo>(cloneAs(s("other")));
    }
    void TearDown() override {
        // Hides any notice before the harness and its window are destroyed.
        if (harness) NoticeOverlay::hideCurrent(harness->window());
        harness.reset();
    }

    GitRepo cloneAs(const QString& name) const {
        runGit(clones.path(), {s("clone"), s("-q"), url, clones.file(name)});
        return GitRepo(clones.file(name), false);
    }
    // With `--verify -q`, git exits non-zero for a missing ref, and the function then returns an
    // empty string.
    QString serverRef(const QString& ref) const {
        const GitResult r = served->tryGit({s("rev-parse"), s("--verify"), s("-q"), ref});
        return r.exitCode == 0 ? r.out : QString();
    }

    // The page of `clone` for the registry entry of `entryUrl`, in a window of `width`.
    RepoDetailPageState* open(const GitRepo& clone, const QString& entryUrl, std::optional<QString> profile = {},
                               int width = 1280, const char* language = "en") {
        // The harness is made only on the first call. `language` and `extra` are ignored
        // afterwards, and `extra` is moved out, so overrides must be added before the first
        // `open`.
        if (!harness) harness = std::make_unique<CloneHarness>(language, std::move(extra));
        // The sign-in gate watches the signed-in user in the application.
        harness->container().watch(authStateProvider, harness->window(), [](const auto&) {});
        // Opening waits for a signed-in user, so the network actions pass the sign-in gate.
        EXPECT_TRUE(waitUntil([&] {
            const auto user = harness->container().read(authStateProvider);
            return user.hasValue() && user.value().has_value();
        }));
        const RepoEntry entry = harness->add(entryUrl, profile);
        // `page` is a `QPointer`, so it becomes null once the navigator's page is destroyed.
        page = new RepoDetailPage(entry, clone.path());
        harness->window()->resize(width, 800);
        harness->ui->navigator->resize(width, 800);
        harness->ui->navigator->push(page);
        // Waits until the page has a state and a loaded status, so the toolbar reflects the
        // repository.
        EXPECT_TRUE(waitUntil([&] { return page->state() && page->state()->status(); }));
        return page->state();
    }
    RepoDetailPageState* state() const { return page->state(); }

    // Finds a toolbar row by its label; returns null when no row has it.
    const ToolbarAction* row(const QString& label) const {
        for (const ToolbarAction& action : state()->toolbar->actions())
            if (action.label == label) return &action;
        return nullptr;
    }
    QStringList labels() const {
        QStringList out;
        for (const ToolbarAction& action : state()->toolbar->actions()) out << action.label;
        return out;
    }
    // Calls the row's callback directly instead of clicking. A row without `onPressed` counts as
    // disabled and fails the assert.
    void press(const QString& label) {
        const ToolbarAction* action = row(label);
        ASSERT_TRUE(action) << label.toStdString();
        ASSERT_TRUE(action->onPressed) << label.toStdString() << " is disabled";
        action->onPressed();
    }
    // Returns an empty string when no notice is shown.
    QString notice() const {
        NoticeOverlay* current = NoticeOverlay::current(harness->window());
        return current ? current->text() : QString();
    }
    bool noticeIs(const QString& text) {
        return waitUntil([&] { return notice() == text; }, 30000);
    }
    // The confirmation's accept button (its name follows the shared confirmation dialog).
    static QPushButton* acceptOf(QDialog* dialog) {
        return dialog->findChild<QPushButton*>(s("workspaceConfirmConfirm"));
    }
    bool idle() {
        return waitUntil([&] { return !state()->busy; }, 30000);
    }

    TempDir root;
    TempDir clones;
    std::unique_ptr<GitRepo> served;
    std::unique_ptr<GitDaemon> daemon;
    QString url;
    std::unique_ptr<GitRepo> other;
    std::vector<Override> extra;
    std::unique_ptr<CloneHarness> harness;
    QPointer<RepoDetailPage> page;
};

TEST_F(WorkspaceTransfers, RowsFollowTheTable) {
    // A submodule and three large files whose objects this clone does not have.
    GitRepo inner;
    inner.commitFile(s("inner.txt"), "inner\n");
    // `protocol.file.allow=always` lets git add a submodule from a local path.
    other->git({s("-c"), s("protocol.file.allow=always"), s("submodule"), s("add"), s("-q"), inner.path(), s("lib")});
    other->write(s(".gitattributes"), "*.bin filter=lfs diff=lfs merge=lfs -text\n");
    // Pointer text is written directly, so the commit has three LFS pointers whose objects exist
    // nowhere.
    for (int i = 0; i < 3; ++i) other->write(s("big%1.bin").arg(i), pointerText("large " + QByteArray::number(i)));
    other->git({s("add"), s(".")});
    other->git({s("commit"), s("-q"), s("-m"), s("submodule and large files")});
    other->git({s("push"), s("-q"), s("origin"), s("main")});
    GitRepo plain = cloneAs(s("plain"));
    // Reset to before the submodule commit, so `plain` has no submodule and no pending large
    // files. `full` has both.
    plain.git({s("reset"), s("-q"), s("--hard"), s("HEAD~1")});
    GitRepo full = cloneAs(s("full"));

    open(plain, url);
    const QStringList mine = {s("Fetch"), s("Pull"), s("Push"), s("Refresh"), s("Repository settings"),
                              s("Submodules"), s("Load LFS files (3)"), s("Recent messages"),
                              s("Update all branches"), s("Open terminal here"), s("Force push (with safety check)")};
    // Keeps only the labels in `mine` and compares their order with `expected`.
    const auto inTableOrder = [&](const QStringList& expected) {
        QStringList shown;
        for (const QString& label : labels())
            if (mine.contains(label)) shown << label;
        return shown == expected;
    };
    // No submodules and nothing pending: rows 10 and 11 are absent.
    EXPECT_TRUE(waitUntil([&] {
        return inTableOrder({s("Fetch"), s("Pull"), s("Push"), s("Refresh"), s("Repository settings"),
                             s("Recent messages"), s("Update all branches"), s("Open terminal here"),
                             s("Force push (with safety check)")});
    })) << labels().join(s(", ")).toStdString();
    // These three rows appear only in the overflow menu.
    for (const char* menuOnly : {"Update all branches", "Open terminal here", "Force push (with safety check)"})
        EXPECT_TRUE(row(s(menuOnly))->menuOnly) << menuOnly;
    EXPECT_EQ(row(s("Pull"))->priority, 100);
    EXPECT_EQ(row(s("Pull"))->icon, s("arrow_downward"));

    harness->ui->navigator->pop();
    open(full, url);
    EXPECT_TRUE(waitUntil([&] { return inTableOrder(mine); })) << labels().join(s(", ")).toStdString();
    EXPECT_EQ(row(s("Load LFS files (3)"))->priority, 80);
    EXPECT_EQ(row(s("Submodules"))->priority, 20);
    // A name the icon font does not know draws an empty button.
    for (const ToolbarAction& action : state()->toolbar->actions())
        EXPECT_TRUE(MaterialIcons::codepoint(action.icon).has_value())
            << action.label.toStdString() << ": " << action.icon.toStdString();

    // Five slots (240 pixels): the overflow button and the four rows of highest
    // priority; the pending large files come before "Refresh".
    const QList<ToolbarAction> actions = state()->toolbar->actions();
    QStringList buttons;
    // The indices' order is not checked, so the labels are sorted before comparing.
    for (int index : AdaptiveActions::visibleIndices(actions, 240)) buttons << actions[index].label;
    std::sort(buttons.begin(), buttons.end());
    EXPECT_EQ(buttons, (QStringList{s("Fetch"), s("Load LFS files (3)"), s("Pull"), s("Push")}));

    // While busy only "Refresh", "Repository settings" and "Recent messages" can be pressed.
    const BusyHold hold = state()->_holdBusy();
    ASSERT_TRUE(hold);
    // The toolbar is rebuilt asynchronously, so the check waits until Pull loses its callback.
    ASSERT_TRUE(waitUntil([&] { return !row(s("Pull"))->onPressed; }));
    QStringList enabled;
    for (const ToolbarAction& action : state()->toolbar->actions())
        if (action.onPressed) enabled << action.label;
    EXPECT_EQ(enabled, (QStringList{s("Refresh"), s("Repository settings"), s("Recent messages")}));
}

TEST_F(WorkspaceTransfers, PullShowsTheTransferLineAndItsOutcome) {
    GitRepo mine = cloneAs(s("mine"));
    const QString theirs = other->commitFile(s("theirs.txt"), "theirs\n", s("theirs"));
    other->git({s("push"), s("-q"), s("origin"), s("main")});
    // The harness is built here in German so the pull can be held before the page opens.
    harness = std::make_unique<CloneHarness>("de");
    harness->git->hold(s("pull"));
    open(mine, url, std::nullopt, 1280, "de");

    press(s("Pull"));
    ASSERT_TRUE(waitUntil([&] { return harness->git->parked(s("pull")) == 1; }));
    // A cancellable transfer: the transfer line with its cancel button, not the bar.
    // The page shows it once it has rebuilt, a turn after the runner started.
    EXPECT_TRUE(state()->busy);
    EXPECT_TRUE(state()->cancelToken);
    EXPECT_TRUE(waitUntil([&] { return state()->progressLine->isVisible(); }));
    EXPECT_TRUE(state()->transferArea->isVisible());
    EXPECT_FALSE(state()->indeterminateBar->isVisible());
    harness->git->release(s("pull"));
    // The success notice in the harness's language.
    EXPECT_TRUE(noticeIs(s("Aktualisiert"))) << notice().toStdString();
    EXPECT_TRUE(idle());
    // The pull fast-forwarded the clone to the other user's commit.
    EXPECT_EQ(mine.head(), theirs);
    EXPECT_TRUE(waitUntil([&] { return !state()->progressLine->isVisible(); }));
}

// A fetch git fails (a branch rewritten on the server, fetched by a refspec
// without "+") ends on the page with git's report of the refused ref, while the
// other refs moved.
TEST_F(WorkspaceTransfers, AFetchGitFailsShowsGitsReportOfTheRefusedRef) {
    GitRepo mine = cloneAs(s("mine"));
    // A refspec without `+`, so git refuses any non-fast-forward update of a remote-tracking ref.
    mine.git({s("config"), s("remote.origin.fetch"), s("refs/heads/*:refs/remotes/origin/*")});
    other->git({s("switch"), s("-q"), s("-c"), s("side")});
    // Amending and force-pushing `side` means the server's `side` no longer descends from this
    // clone's `origin/side`.
    other->git({s("commit"), s("-q"), s("--amend"), s("-m"), s("rewritten")});
    other->git({s("push"), s("-q"), s("--force"), s("origin"), s("side")});
    other->git({s("switch"), s("-q"), s("main")});
    const QString theirs = other->commitFile(s("theirs.txt"), "theirs\n", s("theirs"));
    other->git({s("push"), s("-q"), s("origin"), s("main")});
    const QString sideBefore = mine.revParse(s("origin/side"));
    open(mine, url);

    press(s("Fetch"));
    EXPECT_TRUE(waitUntil([&] { return notice().contains(s("! [rejected] side -> origin/side (non-fast-forward)")); },
                          30000))
        << notice().toStdString();
    // Git's report is wrapped in the page's error prefix.
    EXPECT_TRUE(notice().startsWith(s("Error: "))) << notice().toStdString();
    EXPECT_TRUE(idle());
    // The refused ref stays where it was, while `main` was still updated.
    EXPECT_EQ(mine.revParse(s("origin/side")), sideBefore);
    EXPECT_EQ(mine.revParse(s("origin/main")), theirs);
}

TEST_F(WorkspaceTransfers, ForcePushSendsTheBranchTheUserConfirmed) {
    GitRepo mine = cloneAs(s("mine"));
    open(mine, url);
    // The amend happens after the page opened, so the status is invalidated to make the page see
    // it.
    mine.git({s("commit"), s("-q"), s("--amend"), s("-m"), s("rewritten")});
    const QString rewritten = mine.head();
    state()->_invalidateStatus();
    ASSERT_TRUE(waitUntil([&] { return state()->status() && state()->status()->branch == s("main"); }));

    press(s("Force push (with safety check)"));
    QDialog* dialog = waitForDialog(s("workspaceConfirm"));
    ASSERT_TRUE(dialog);
    EXPECT_EQ(labelText(dialog, s("workspaceConfirmTitle")), s("Force push “main”?"));
    EXPECT_EQ(labelText(dialog, s("workspaceConfirmText")),
              s("The server state is replaced by yours. This only works if the server has no new commits that you "
                "have not fetched yet. Others who already have the branch must sync again afterwards."));
    ASSERT_TRUE(acceptOf(dialog));
    EXPECT_EQ(acceptOf(dialog)->text(), s("Force"));
    // Meanwhile the git program moves HEAD to another branch with a commit of its own.
    mine.git({s("checkout"), s("-q"), s("side")});
    const QString sideBefore = serverRef(s("refs/heads/side"));
    mine.commitFile(s("s.txt"), "s\n");
    QTest::mouseClick(acceptOf(dialog), Qt::LeftButton);
    EXPECT_TRUE(noticeIs(s("“main” force-pushed"))) << notice().toStdString();
    // Reads `main` straight from the bare repository's own refs.
    EXPECT_EQ(served->git({s("ls-remote"), served->path(), s("refs/heads/main")}).section(u'\t', 0, 0), rewritten);
    EXPECT_EQ(serverRef(s("refs/heads/side")), sideBefore);

    // Another clone pushed meanwhile: the lease fails, the server keeps its commit.
    mine.git({s("checkout"), s("-q"), s("main")});
    // Another clone adds a commit to the server's `main`, so this clone's `origin/main` is out of
    // date and the lease check fails.
    other->git({s("fetch"), s("-q")});
    other->git({s("reset"), s("-q"), s("--hard"), s("origin/main")});
    const QString theirs = other->commitFile(s("o.txt"), "o\n");
    other->git({s("push"), s("-q"), s("origin"), s("main")});
    // A new amend makes the next push a non-fast-forward again.
    mine.git({s("commit"), s("-q"), s("--amend"), s("-m"), s("again")});
    state()->_invalidateStatus();
    ASSERT_TRUE(idle());
    ASSERT_TRUE(waitUntil([&] { return state()->status() && state()->status()->branch == s("main"); }));
    press(s("Force push (with safety check)"));
    dialog = waitForDialog(s("workspaceConfirm"));
    ASSERT_TRUE(dialog);
    // Only the indeterminate bar: a force push cannot be cancelled.
    QTest::mouseClick(acceptOf(dialog), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return notice().startsWith(s("Error: ")); }, 30000)) << notice().toStdString();
    EXPECT_EQ(serverRef(s("refs/heads/main")), theirs);
}

TEST_F(WorkspaceTransfers, BranchUpdatesAndLargeFilesReportTheirCounts) {
    GitRepo mine = cloneAs(s("mine"));
    // `side` tracks `origin/side`, so the branch update has a second branch to bring forward.
    mine.git({s("branch"), s("--track"), s("side"), s("origin/side")});
    open(mine, url);

    runDetached(state()->_loadLfs(), "test");
    // The clone has no LFS files, so the count is zero.
    EXPECT_TRUE(noticeIs(s("0 LFS files loaded")));
    ASSERT_TRUE(idle());

    runDetached(state()->_updateBranches(std::nullopt), "test");
    // Nothing on the server is ahead of either branch yet.
    EXPECT_TRUE(noticeIs(s("No branch needed updating")));
    ASSERT_TRUE(idle());

    other->git({s("checkout"), s("-q"), s("side")});
    const QString side = other->commitFile(s("side.txt"), "side\n");
    other->git({s("push"), s("-q"), s("origin"), s("side")});
    // Only `side` is brought up to date, after the other clone pushed to it.
    state()->_updateOneBranch(CommitRef{s("side"), RefKind::localBranch, false});
    EXPECT_TRUE(noticeIs(s("“side” brought up to the server’s state"))) << notice().toStdString();
    EXPECT_EQ(mine.revParse(s("side")), side);
}

TEST_F(WorkspaceTransfers, ChoosingAnotherProfileChangesWhoPushes) {
    const TestCa& ca = lfsTestCa();
    HttpsGitServer https(root.path(), ca, {{"ada", "ada-token"}, {"bob", "bob-token"}});
    ASSERT_TRUE(https.isRunning());
    const QString httpsUrl = https.url(s("origin.git"));
    // Profiles are keyed by host and port, matching the HTTPS URL.
    const QString host = s("localhost:%1").arg(https.port());
    GitRepo mine = cloneAs(s("mine"));
    mine.git({s("remote"), s("set-url"), s("origin"), httpsUrl});

    // The harness is built before `open` so the profiles can be added under its user.
    harness = std::make_unique<CloneHarness>("en");
    const auto profiles = harness->container().read(authProfileServiceProvider);
    const AuthProfile ada = run(profiles->add(harness->uid, host, s("ada"), s("ada-token")));
    const AuthProfile bob = run(profiles->add(harness->uid, host, s("bob"), s("bob-token")));
    open(mine, httpsUrl, ada.id);
    ASSERT_TRUE(state()->sidebarTile);
    // The tile's second line shows `user@host` for the chosen profile.
    ASSERT_TRUE(waitUntil([&] { return state()->sidebarTile->credentialsRow()->secondLine() == s("ada@") + host; }));

    QTest::mouseClick(state()->sidebarTile->credentialsRow(), Qt::LeftButton);
    ProfileChoiceDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        dialog = harness->window()->findChild<ProfileChoiceDialog*>();
        return dialog && dialog->isVisible();
    }));
    QComboBox* field = dialog->picker()->field();
    ASSERT_TRUE(waitUntil([&] { return field->findText(s("bob@") + host) >= 0; }));
    field->setCurrentIndex(field->findText(s("bob@") + host));
    // `setCurrentIndex` alone does not emit `activated`, which Qt emits only for user choices, so
    // the signal is sent by hand.
    emit field->activated(field->currentIndex());
    click(dialog, s("choiceApply"));
    ASSERT_TRUE(waitUntil([&] { return state()->_authProfileId == bob.id; }));
    // The choice is stored on the registry entry, not only in the page's state.
    EXPECT_EQ(harness->storedProfile(page->entry().id()), bob.id);
    EXPECT_TRUE(waitUntil([&] { return state()->sidebarTile->credentialsRow()->secondLine() == s("bob@") + host; }));

    mine.commitFile(s("b.txt"), "b\n");
    // Only access-log lines written after this point are checked.
    const int logged = https.accessLog().size();
    press(s("Push"));
    EXPECT_TRUE(noticeIs(s("Pushed"))) << notice().toStdString();
    const QStringList pushes = https.accessLog().mid(logged);
    ASSERT_FALSE(pushes.isEmpty());
    // Each line of the server's log starts with the authenticated user.
    for (const QString& line : pushes) EXPECT_TRUE(line.startsWith(s("bob "))) << line.toStdString();
}

TEST_F(WorkspaceTransfers, OpenersForTheTerminalAndTheSubmodules) {
    // No terminal can be started here: the launcher's process starter refuses (the one
    // stand-in of this file), so the failure notice is what is checked.
    extra.push_back(desktopLauncherProvider.overrideWithValue(std::make_shared<DesktopLauncher>(
        s("linux"), [](const QString& executable, const QStringList& arguments, const std::optional<QString>&,
                       DesktopLauncher::StartMode) -> QFuture<void> {
            // The starter returns an already finished future carrying a `ProcessException`, whose
            // message ends up in the notice.
            QPromise<void> promise;
            QFuture<void> future = promise.future();
            promise.start();
            promise.setException(
                std::make_exception_ptr(ProcessException(executable, arguments, s("No such file or directory"))));
            promise.finish();
            return future;
        })));
    GitRepo inner;
    inner.commitFile(s("inner.txt"), "inner\n");
    other->git({s("-c"), s("protocol.file.allow=always"), s("submodule"), s("add"), s("-q"), inner.path(), s("lib")});
    other->git({s("commit"), s("-q"), s("-m"), s("submodule")});
    other->git({s("push"), s("-q"), s("origin"), s("main")});
    GitRepo mine = cloneAs(s("mine"));
    open(mine, url);

    press(s("Open terminal here"));
    EXPECT_TRUE(noticeIs(s("The terminal could not be opened: No such file or directory"))) << notice().toStdString();
    // A failed terminal start leaves the page not busy.
    EXPECT_FALSE(state()->busy);

    ASSERT_TRUE(waitUntil([&] { return row(s("Submodules")) != nullptr; }));
    press(s("Submodules"));
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<SubmodulesPage*>(harness->ui->navigator->top()) != nullptr; }));
    // The status read count is taken before the pop, so the wait below sees only reads caused by
    // closing the submodules page.
    const int reads = harness->git->calls(s("status"));
    harness->ui->navigator->pop();
    // Closing the submodules page reads the status again.
    EXPECT_TRUE(waitUntil([&] { return harness->git->calls(s("status")) > reads; }));
}

}  // namespace
}  // namespace zorvik

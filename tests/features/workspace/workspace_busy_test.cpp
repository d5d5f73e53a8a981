// One operation at a time on the workspace page: while a fetch stalls on a silent
// loopback server, every entry that starts an operation refuses (no question, no
// engine call, the fetch keeps its cancel); an entry that asks or reads first holds
// the page from before its first wait; the narrow diff page applies hunks only under
// the page's hold. Repositories made with the git program, the real engine behind a
// recorder.

#include "core/async/guarded.h"
#include "core/ui/app_bar.h"
#include "core/ui/navigator.h"
#include "core/ui/transfer_status.h"
#include "features/diff/diff_page.h"
#include "features/diff/diff_view.h"
#include "features/refs/branches_page.h"
#include "features/workspace/change_lists.h"
#include "features/workspace/credentials_tile.h"
#include "features/refs/stash_panel.h"
#include "features/repo_settings/repo_settings_page.h"
#include "features/repo_settings/submodules_page.h"
#include "l10n/localization_scope.h"
#include "support/silent_server.h"
#include "workspace_fixture.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QAbstractItemView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

namespace zorvik {
namespace {

using namespace test;
using State = RepoDetailPageState;

QString s(const char* text) { return QString::fromUtf8(text); }

// Any dialog on screen (a question an entry asked).
QDialog* anyDialog() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(w);
        if (dialog && dialog->isVisible()) return dialog;
    }
    return nullptr;
}

class WorkspaceBusyTest : public ::testing::Test {
public:  // the entry table reaches the fixture through a reference
    WorkspaceHarness h;
    GitRepo repo;
    SilentServer silent;
    QString url;

    void SetUp() override {
        ASSERT_TRUE(silent.isListening());
        url = QStringLiteral("git://127.0.0.1:%1/app.git").arg(silent.port());
        repo.commitFile("a.txt", "a\n", "First");
        repo.commitFile("a.txt", "a\nb\n", "Second");
        repo.git({"branch", "topic"});
        repo.git({"tag", "v1"});
        repo.git({"remote", "add", "origin", url});
        repo.write("a.txt", "a\nb\nc\n");
        repo.write("new.txt", "new\n");
        repo.git({"add", "new.txt"});
    }

    State& st() { return h.state(); }
    RepoDetailPage* open(int width = 1280) {
        RepoDetailPage* page = h.open(WorkspaceHarness::entryFor(url), repo.path(), width);
        // The runner builds credentials from the signed-in user, once it is known.
        EXPECT_TRUE(waitUntil([&] {
            const AsyncValue<std::optional<cloud::CloudUser>> auth = h.ui->container.read(authStateProvider);
            return auth.valueOrNull() && auth.valueOrNull()->has_value();
        }));
        return page;
    }
    // A fetch that hangs on the silent server: the page is busy until it is cancelled.
    void stallAFetch() {
        runDetached(st()._fetch(), "fetch");
        ASSERT_TRUE(waitUntil([&] { return silent.connections > 0; }, 60000));
        ASSERT_TRUE(st().busy);
        ASSERT_TRUE(st().cancelToken);
    }
    void endTheFetch() {
        const qsizetype logged = h.log().size();
        st().cancelToken->cancel();
        ASSERT_TRUE(h.waitForLog(int(logged) + 1));
        ASSERT_TRUE(h.waitIdle());
        EXPECT_EQ(h.log().first().text, s("Cancelled."));
    }
    FileChange change(const QString& path, bool staged) const {
        for (const FileChange& c : h.page->state()->status()->changes) {
            if (c.path == path && c.staged == staged) return c;
        }
        ADD_FAILURE() << "no change " << path.toStdString();
        return {};
    }
    CommitNode head() {
        CommitNode node;
        node.id = repo.git({"rev-parse", "HEAD"});
        node.summary = s("Second");
        node.message = s("Second");
        node.parents = {repo.git({"rev-parse", "HEAD~1"})};
        return node;
    }
};

// Each entry that starts an operation, with the engine call it would make.
struct Entry {
    const char* name;
    const char* engineCall;
    std::function<QCoro::Task<>(State&, WorkspaceBusyTest&)> start;
};

TEST_F(WorkspaceBusyTest, EveryEntryRefusesWhileAFetchStalls) {
    open();
    const CommitRef topic{s("topic"), RefKind::localBranch};
    const CommitRef tag{s("v1"), RefKind::tag};
    const CommitRef remote{s("origin/topic"), RefKind::remoteBranch};
    const std::vector<Entry> entries = {
        {"stage", "stage", [](State& st, auto& t) { return st._stage(t.change(s("a.txt"), false)); }},
        {"unstage", "unstage", [](State& st, auto& t) { return st._unstage(t.change(s("new.txt"), true)); }},
        {"whole file", "stage", [](State& st, auto& t) { return st._toggleWholeFile(t.change(s("a.txt"), false)); }},
        {"discard", "discard", [](State& st, auto& t) { return st._discard({t.change(s("a.txt"), false)}); }},
        {"stash", "stashPush", [](State& st, auto&) { return st._createStash(); }},
        {"fetch", "fetch", [](State& st, auto&) { return st._fetch(); }},
        {"push", "push", [](State& st, auto&) { return st._push(); }},
        {"pull", "pull", [](State& st, auto&) { return st._pull(); }},
        {"force push", "pushForceWithLease", [](State& st, auto&) { return st._forcePush(); }},
        {"update branches", "updateBranches", [](State& st, auto&) { return st._updateBranches(std::nullopt); }},
        {"large files", "lfsPull", [](State& st, auto&) { return st._loadLfs(); }},
        {"merge", "mergeBranch", [topic](State& st, auto&) { return st._mergeBranch(topic); }},
        {"abort merge", "abortMerge", [](State& st, auto&) { return st._abortMerge(); }},
        {"rebase onto", "rebase", [topic](State& st, auto&) { return st._rebaseOnto(topic); }},
        {"continue rebase", "rebaseContinue", [](State& st, auto&) { return st._continueRebase(); }},
        {"abort rebase", "rebaseAbort", [](State& st, auto&) { return st._abortRebase(); }},
        {"checkout", "switchBranch", [topic](State& st, auto&) { return st._checkout(topic); }},
        {"new branch", "createBranch", [](State& st, auto&) { return st._createBranch(); }},
        {"rename branch", "renameBranch", [topic](State& st, auto&) { return st._renameBranch(topic); }},
        {"delete branch", "deleteBranch", [topic](State& st, auto&) { return st._deleteBranch(topic); }},
        {"push branch", "pushBranch", [topic](State& st, auto&) { return st._pushOtherBranch(topic); }},
        {"delete on server", "deleteRemoteBranch", [remote](State& st, auto&) { return st._deleteRemoteBranch(remote); }},
        {"new tag", "createTag", [](State& st, auto&) { return st._createTag(); }},
        {"push tag", "pushTag", [tag](State& st, auto&) { return st._pushTag(tag); }},
        {"delete tag", "deleteTag", [tag](State& st, auto&) { return st._deleteTag(tag); }},
        {"cherry-pick", "cherryPick", [](State& st, auto& t) { return st._commitAction(t.head(), CommitAction::cherryPick); }},
        {"revert", "revertCommit", [](State& st, auto& t) { return st._commitAction(t.head(), CommitAction::revert); }},
        {"reset", "resetTo", [](State& st, auto& t) { return st._commitAction(t.head(), CommitAction::reset); }},
        {"rebase from here", "rebaseInteractive", [](State& st, auto& t) { return st._commitAction(t.head(), CommitAction::rebaseFrom); }},
        {"reword", "rebaseInteractive", [](State& st, auto& t) { return st._rewordCommit(t.head()); }},
        {"commit dialog", "commit", [](State& st, auto&) { return st._commit(std::nullopt); }},
    };
    stallAFetch();
    const CancelTokenPtr fetchToken = st().cancelToken;
    for (const Entry& entry : entries) {
        SCOPED_TRACE(entry.name);
        const int before = h.git->calls(s(entry.engineCall));
        runDetached(entry.start(st(), *this), entry.name);
        pump(30);
        EXPECT_FALSE(anyDialog()) << "nothing is asked while the page is busy";
        if (QDialog* asked = anyDialog()) asked->reject();
        EXPECT_EQ(h.git->calls(s(entry.engineCall)), before);
        EXPECT_TRUE(st().busy);
        EXPECT_EQ(st().cancelToken, fetchToken) << "the stalled fetch keeps its cancel";
    }
    EXPECT_EQ(h.git->calls(s("fetch")), 1);
    endTheFetch();
}

// An entry that asks first holds the page from before its question: nothing starts
// while the question is open (though the page does not show itself busy), and
// answering "no" frees the page again.
TEST_F(WorkspaceBusyTest, AnEntryHoldsThePageFromBeforeItsFirstWait) {
    open();
    const struct {
        const char* name;
        const char* dialog;
        std::function<QCoro::Task<>(State&)> start;
    } asking[] = {
        {"stash", "stashDialog", [](State& st) { return st._createStash(); }},
        {"force push", "workspaceConfirm", [](State& st) { return st._forcePush(); }},
        {"merge", "workspaceConfirm", [](State& st) { return st._mergeBranch({s("topic"), RefKind::localBranch}); }},
        {"delete tag", "workspaceConfirm", [](State& st) { return st._deleteTag({s("v1"), RefKind::tag}); }},
    };
    for (const auto& entry : asking) {
        SCOPED_TRACE(entry.name);
        runDetached(entry.start(st()), entry.name);
        QDialog* question = waitForDialog(s(entry.dialog));
        ASSERT_TRUE(question);
        EXPECT_FALSE(st().busy) << "shown busy only once the answer starts something";
        const int stages = h.git->calls(s("stage"));
        const int fetches = h.git->calls(s("fetch"));
        runDetached(st()._stage(change(s("a.txt"), false)), "stage");
        runDetached(st()._fetch(), "fetch");
        pump(30);
        EXPECT_EQ(h.git->calls(s("stage")), stages);
        EXPECT_EQ(h.git->calls(s("fetch")), fetches);
        EXPECT_FALSE(st().cancelToken);
        question->reject();
        pump(50);  // the refused entry lets its hold go once the answer has reached it
        ASSERT_TRUE(h.waitIdle());
    }
}

// While its question is open an operation has not started: the toolbar stays on and
// no progress line runs. The answer starts it, and from then on until the engine has
// answered the page shows itself busy.
TEST_F(WorkspaceBusyTest, ThePageIsBusyFromTheAnswerOnNotDuringTheQuestion) {
    open();
    const struct {
        const char* name;
        const char* dialog;
        const char* engineCall;
        std::function<QCoro::Task<>(State&, WorkspaceBusyTest&)> start;
        std::function<void(QDialog*)> answer;
    } asking[] = {
        {"discard", "discardDialog", "discard",
         [](State& st, WorkspaceBusyTest& t) { return st._discard({t.change(s("a.txt"), false)}); },
         [](QDialog* d) { click(d, s("discardConfirm")); }},
        {"new branch", "branchNameDialog", "createBranch", [](State& st, auto&) { return st._createBranch(); },
         [](QDialog* d) {
             QTest::keyClicks(d->findChild<QLineEdit*>(s("branchName")), s("fresh"));
             click(d, s("branchNameConfirm"));
         }},
        {"tag", "tagDialog", "createTag", [](State& st, auto&) { return st._createTag(); },
         [](QDialog* d) {
             QTest::keyClicks(d->findChild<QLineEdit*>(s("tagName")), s("v2"));
             click(d, s("tagCreate"));
         }},
        {"reset", "resetDialog", "resetTo",
         [](State& st, WorkspaceBusyTest& t) { return st._commitAction(t.head(), CommitAction::reset); },
         [](QDialog* d) { click(d, s("resetDialogConfirm")); }},
        {"stash", "stashDialog", "stashPush", [](State& st, auto&) { return st._createStash(); },
         [](QDialog* d) { click(d, s("stashCreate")); }},
    };
    for (const auto& entry : asking) {
        SCOPED_TRACE(entry.name);
        runDetached(entry.start(st(), *this), entry.name);
        QDialog* question = waitForDialog(s(entry.dialog));
        ASSERT_TRUE(question);
        pump(20);
        EXPECT_FALSE(st().busy);
        EXPECT_FALSE(st().progressLine->isVisible()) << "no progress while only a question is open";
        h.git->hold(s(entry.engineCall));
        entry.answer(question);
        ASSERT_TRUE(waitUntil([&] { return h.git->parked(s(entry.engineCall)) == 1; }));
        pump(20);
        EXPECT_TRUE(st().busy);
        EXPECT_TRUE(st().progressLine->isVisible());
        h.git->release(s(entry.engineCall));
        ASSERT_TRUE(h.waitIdle());
        // The page hides the line when it next builds, after the hold is given back.
        EXPECT_TRUE(waitUntil([&] { return !st().progressLine->isVisible(); }));
    }
}

// The commit menu's actions refused while an operation runs say why, once for the
// whole time the page is busy, as the toolbar's refusals do.
TEST_F(WorkspaceBusyTest, TheCommitMenusRefusalsWhileBusySayWhyOnce) {
    open();
    stallAFetch();
    const QString refused = l10n(h.page).workspaceBusyRefused();
    const auto told = [&] {
        int n = 0;
        for (const LogEntry& entry : h.log()) n += entry.text == refused ? 1 : 0;
        return n;
    };
    for (const CommitAction action : {CommitAction::revert, CommitAction::cherryPick, CommitAction::reset}) {
        runDetached(st()._commitAction(head(), action), "commit menu");
        pump(30);
        EXPECT_FALSE(anyDialog());
        EXPECT_EQ(told(), 1) << int(action);
    }
    EXPECT_EQ(h.git->calls(s("revertCommit")) + h.git->calls(s("cherryPick")) + h.git->calls(s("resetTo")), 0);
    endTheFetch();
}

// The narrow layout's diff page: its hunk buttons are off while the page runs an
// operation, and a hunk it applies holds the page until the engine has answered.
TEST_F(WorkspaceBusyTest, TheNarrowDiffPageSharesThePagesHold) {
    repo.write("a.txt", "a\nb\nc\n");
    open(600);
    ASSERT_FALSE(st().wide);
    st()._openDiff(change(s("a.txt"), false));
    auto* diffPage = qobject_cast<DiffPage*>(h.ui->navigator->top());
    ASSERT_TRUE(diffPage);
    ASSERT_TRUE(waitUntil([&] { return diffPage->view()->hunkButtonsOn(); }));
    QPushButton* hunk = diffPage->findChild<QPushButton*>(s("hunkButton"));
    ASSERT_TRUE(hunk);
    ASSERT_TRUE(waitUntil([&] { return hunk->isEnabled(); }));

    // A fetch started before the page was left keeps running below it.
    stallAFetch();
    ASSERT_TRUE(waitUntil([&] { return !hunk->isEnabled(); }));
    runDetached(diffPage->view()->_apply(0), "hunk");
    pump(30);
    EXPECT_EQ(h.git->calls(s("stageHunk")), 0) << "no hunk applied while a pull or fetch runs";
    endTheFetch();
    ASSERT_TRUE(waitUntil([&] { return hunk->isEnabled(); }));

    // The other way round: a hunk being applied holds the page.
    h.git->hold(s("stageHunk"));
    hunk->click();
    ASSERT_TRUE(waitUntil([&] { return h.git->parked(s("stageHunk")) == 1; }));
    EXPECT_TRUE(st().busy);
    const int fetches = h.git->calls(s("fetch"));
    runDetached(st()._fetch(), "fetch");
    pump(30);
    EXPECT_EQ(h.git->calls(s("fetch")), fetches);
    h.git->release(s("stageHunk"));
    ASSERT_TRUE(h.waitIdle());
    EXPECT_EQ(h.git->calls(s("stageHunk")), 1);
}


// Where a transfer's progress goes while a pull stalls: at 640 x 480 (no room in the
// narrow app bar) and in a wide window too narrow for it beside the mode switch it
// covers none of the page's controls and texts (at 640 x 480 the branch row with its
// name, "New branch" and the ahead/behind line stays whole); in a wide window with
// room it lies in the app bar. Either way the progress shows, with its cancel.
TEST_F(WorkspaceBusyTest, ATransfersProgressCoversNoControlAtAnySize) {
    repo.git({"config", "branch.main.remote", "origin"});
    repo.git({"config", "branch.main.merge", "refs/heads/main"});
    struct Case {
        const char* name;
        QSize size;
        bool inAppBar;
    };
    const Case cases[] = {
        {"640 x 480", {640, 480}, false},
        {"1000 x 700", {1000, 700}, false},
        {"1366 x 768", {1366, 768}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.size.width());
        h.resize(c.size.width(), c.size.height());
        pump(50);
        const int connections = silent.connections;
        runDetached(st()._pull(), "pull");
        ASSERT_TRUE(waitUntil([&] { return silent.connections > connections; }, 60000));
        ASSERT_TRUE(st().busy && st().cancelToken);
        QWidget* window = h.ui->window.get();
        const auto place = [window](const QWidget* w) { return QRect(w->mapTo(window, QPoint(0, 0)), w->size()); };
        // The one progress shown, wherever the page put it.
        TransferStatus* shown = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            QList<TransferStatus*> visible;
            for (TransferStatus* t : h.page->findChildren<TransferStatus*>()) {
                if (t->isVisible()) visible << t;
            }
            shown = visible.size() == 1 ? visible.first() : nullptr;
            return shown != nullptr;
        })) << "one progress is shown";
        pump(50);
        const QRect progress = place(shown);
        EXPECT_TRUE(QRect(QPoint(0, 0), window->size()).contains(progress)) << progress;
        auto* cancel = shown->findChild<QToolButton*>(QStringLiteral("transferCancel"));
        ASSERT_TRUE(cancel);
        EXPECT_TRUE(cancel->isVisible());
        const QRect appBar = place(st().appBar);
        EXPECT_EQ(appBar.contains(progress), c.inAppBar) << progress << " app bar " << appBar;
        if (!c.inAppBar) {
            // Inside its list's visible part, not under the app bar.
            EXPECT_GT(progress.top(), appBar.bottom());
        }
        if (!st().wide) {
            // The branch row: its name, its line of changes and ahead/behind counts, "New branch".
            for (const char* name : {"branchCardBranchTitle", "branchCardBranchSubtitle", "branchCardNewBranch"}) {
                auto* w = h.page->findChild<QWidget*>(QString::fromLatin1(name));
                ASSERT_TRUE(w) << name;
                EXPECT_TRUE(w->isVisible()) << name;
                EXPECT_FALSE(place(w).intersects(progress)) << name << " at " << place(w) << " under " << progress;
            }
        }
        // Nothing the user reads or presses lies under it.
        for (QWidget* w : h.page->findChildren<QWidget*>()) {
            if (!w->isVisible() || w == shown || shown->isAncestorOf(w) || w->isAncestorOf(shown)) continue;
            const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLabel*>(w) ||
                                 qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractItemView*>(w);
            if (!control) continue;
            const QRect area = place(w);
            // A list may hold the progress inside a row of its own.
            if (qobject_cast<QAbstractItemView*>(w) && area.contains(progress)) continue;
            EXPECT_FALSE(area.intersects(progress))
                << w->metaObject()->className() << " " << w->objectName().toStdString() << " at " << area
                << " under the progress at " << progress;
        }
        endTheFetch();
        pump(20);
        for (TransferStatus* t : h.page->findChildren<TransferStatus*>()) EXPECT_FALSE(t->isVisible());
        ASSERT_TRUE(h.close());
    }
}

// The panels and pages the workspace opens change the repository only under its one
// hold: while a pull stalls on a silent server, the stash panel's menu is off and its
// "Apply" (chosen from a menu opened before) applies nothing, and so are the entries of
// the stashes, branches, settings and submodules pages; once the pull ends they work
// again, and a stash being applied holds the page in turn.
TEST_F(WorkspaceBusyTest, OpenedPanelsAndPagesShareThePagesHold) {
    repo.git({"stash", "push", "-q", "-m", "saved", "--", "a.txt"});
    repo.git({"config", "branch.main.remote", "origin"});
    repo.git({"config", "branch.main.merge", "refs/heads/main"});
    open();
    QPointer<StashPanel> panel = st().stashPanel;
    ASSERT_TRUE(panel);
    // The stash panel lives in the sidebar's last group: opened, it lists the stash.
    const auto stashGroup = [&]() -> int {
        const std::vector<SidebarRow>& rows = st().sidebar->rows();
        for (int i = 0; i < int(rows.size()); ++i) {
            const auto* group = std::get_if<Group>(&rows[i]);
            if (group && group->title.startsWith(s("Stashes"))) return i;
        }
        return -1;
    };
    ASSERT_TRUE(waitUntil([&] { return stashGroup() >= 0; }));
    st().sidebar->_tap(stashGroup());
    ASSERT_TRUE(waitUntil([&] { return panel->entries().size() == 1; }));
    const auto stashMenu = [&]() -> QToolButton* { return panel->findChild<QToolButton*>(s("stashMenu")); };
    ASSERT_TRUE(waitUntil([&] { return stashMenu() && stashMenu()->isEnabled(); }));
    // The menu as the user opened it before the pull started.
    QMenu* menu = stashMenu()->menu();
    ASSERT_TRUE(menu);
    QAction* apply = menu->actions().value(0);
    ASSERT_TRUE(apply);

    runDetached(st()._pull(), "pull");
    ASSERT_TRUE(waitUntil([&] { return silent.connections > 0; }, 60000));
    ASSERT_TRUE(st().busy);
    const CancelTokenPtr pullToken = st().cancelToken;
    ASSERT_TRUE(pullToken);
    ASSERT_TRUE(waitUntil([&] { return stashMenu() && !stashMenu()->isEnabled(); })) << "the stash menu is off";
    apply->trigger();
    runDetached(panel->_act(panel->entries().first(), StashAction::apply), "apply");
    runDetached(panel->_act(panel->entries().first(), StashAction::drop), "drop");
    pump(50);
    EXPECT_EQ(h.git->calls(s("stashApply")), 0) << "no stash applied beside the pull";
    EXPECT_FALSE(anyDialog());
    EXPECT_EQ(st().cancelToken, pullToken);

    // The pages opened meanwhile: their entries are off and refuse.
    Navigator* navigator = h.ui->navigator;
    runDetached(st()._openBranches(), "branches");
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<BranchesPage*>(navigator->top()); }));
    auto* branches = qobject_cast<BranchesPage*>(navigator->top());
    EXPECT_FALSE(branches->findChild<QPushButton*>(s("branchesNew"))->isEnabled());
    runDetached(branches->_create(), "new branch");
    BranchInfo topic;
    topic.name = s("topic");
    branches->_switchTo(topic);
    pump(50);
    EXPECT_FALSE(anyDialog());
    EXPECT_EQ(h.git->calls(s("switchBranch")), 0);
    navigator->pop();

    st()._openRepoSettings();
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<RepoSettingsPage*>(navigator->top()); }));
    auto* settings = qobject_cast<RepoSettingsPage*>(navigator->top());
    ASSERT_TRUE(waitUntil([&] { return settings->findChild<QPushButton*>(s("repoSettingsSave")); }));
    EXPECT_FALSE(settings->findChild<QPushButton*>(s("repoSettingsSave"))->isEnabled());
    runDetached(settings->_save(), "save");
    pump(50);
    EXPECT_EQ(h.git->calls(s("writeGitignore")), 0);
    navigator->pop();

    st()._openSubmodules();
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<SubmodulesPage*>(navigator->top()); }));
    auto* submodules = qobject_cast<SubmodulesPage*>(navigator->top());
    EXPECT_FALSE(submodules->findChild<QToolButton*>(s("submodulesUpdateAll"))->isEnabled());
    runDetached(submodules->_update(), "update");
    pump(50);
    EXPECT_EQ(h.git->calls(s("updateSubmodules")), 0);
    EXPECT_FALSE(submodules->isBusy());
    navigator->pop();
    EXPECT_EQ(st().cancelToken, pullToken) << "the stalled pull keeps its cancel";

    endTheFetch();
    ASSERT_TRUE(waitUntil([&] { return stashMenu() && stashMenu()->isEnabled(); })) << "on again after the pull";

    // The other way round: a stash being applied holds the page.
    h.git->hold(s("stashApply"));
    runDetached(panel->_act(panel->entries().first(), StashAction::apply), "apply");
    ASSERT_TRUE(waitUntil([&] { return h.git->parked(s("stashApply")) == 1; }));
    EXPECT_TRUE(st().busy);
    const int fetches = h.git->calls(s("fetch"));
    runDetached(st()._fetch(), "fetch");
    pump(30);
    EXPECT_EQ(h.git->calls(s("fetch")), fetches) << "no fetch beside the stash";
    h.git->release(s("stashApply"));
    ASSERT_TRUE(waitUntil([&] { return !panel->isBusy() && !st().busy; }));
    EXPECT_EQ(h.git->calls(s("stashApply")), 1);
}

}  // namespace
}  // namespace zorvik

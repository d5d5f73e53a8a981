// Merging and rebasing on the workspace page, on branches made by the git program
// with the real engine: the confirmations, the outcome notices, the banners above the
// conflicts and their buttons, the conflict page in between; git tells what the
// repository looks like afterwards.

#include "core/ui/notice_overlay.h"
#include "features/workspace/conflict_page.h"
#include "features/workspace/merge_banner.h"
#include "features/workspace/rebase_banner.h"
#include "features/workspace/workspace_fixture.h"
#include "core/async/guarded.h"
#include "l10n/app_languages.h"

#include <QAbstractButton>
#include <QPushButton>

namespace zorvik {
namespace {

using namespace test;

// Builds a QString from UTF-8 bytes, so the expected texts with curly quotes compare correctly
// against what the page shows.
QString s(const char* text) { return QString::fromUtf8(text); }

// Refers to a local branch by its short name, with the third field left false, as the merge and
// rebase calls take it.
CommitRef branch(const char* name) { return CommitRef{s(name), RefKind::localBranch, false}; }

// Each test gets a fresh harness and repository. The repository starts with one commit of a
// three-line a.txt, which the cases below change on line two or line three.
class MergeRebaseTest : public ::testing::Test {
protected:
    WorkspaceHarness h;
    GitRepo repo;

    // Sets the committer identity in the repository itself, so the commits made by the tests and
    // by a merge or rebase do not depend on the machine's global git settings.
    void SetUp() override {
        repo.git({s("config"), s("user.name"), s("Repo Person")});
        repo.git({s("config"), s("user.email"), s("repo@example.com")});
        // Three lines, so that a change to line two and a change to line three merge cleanly,
        // while two different changes to line two clash.
        repo.commitFile(s("a.txt"), "one\ntwo\nthree\n", s("base"));
    }
    // Tests call this only after shaping the repository, so the page's first read already sees the
    // branches of the case.
    void open() { h.open(WorkspaceHarness::entryFor(s("https://example.com/app.git")), repo.path()); }
    RepoDetailPageState& state() { return h.state(); }

    // Starts an operation as the sidebar or a banner does and answers its confirmation.
    void confirmNext(bool accept) {
        // An ASSERT in a void helper only leaves the helper, so a missing dialog stops the click
        // but not the calling test.
        QDialog* dialog = waitForDialog(s("workspaceConfirm"));
        ASSERT_NE(dialog, nullptr);
        click(dialog, accept ? s("workspaceConfirmConfirm") : s("workspaceConfirmCancel"));
    }
    // The log keeps the newest entry first, so first() is the latest notice. An empty log gives an
    // empty text.
    QString lastNotice() { return h.log().isEmpty() ? QString() : h.log().first().text; }
    // Waits for the next notice after `before` entries and answers it.
    QString noticeAfter(int before) {
        // EXPECT rather than ASSERT, since gtest's ASSERT needs a void function and this one
        // returns the text. The wait for idle lets the operation finish before the caller looks at
        // the repository.
        EXPECT_TRUE(h.waitForLog(before + 1));
        EXPECT_TRUE(h.waitIdle());
        return lastNotice();
    }
    // The status shown once it reflects what git says about the merge or rebase.
    bool waitStatus(const std::function<bool(const RepoStatus&)>& holds) {
        // A status that is still loading does not count. This keeps the previous status, which
        // stays on screen during a reload, from satisfying the predicate early. Git runs can be
        // slow, hence the 60 s limit.
        return waitUntil([&] {
            const RepoStatus* status = state().status();
            return status && !state().statusValue.isLoading() && holds(*status);
        }, 60000);
    }
    template <typename Banner>
    Banner* banner() {
        const RepoStatus* status = state().status();
        if (!status) return nullptr;
        // Asked afresh from the current status on every call, so a banner fetched after a status
        // change reflects that change.
        auto* shown = qobject_cast<Banner*>(state()._banners(*status));
        // Until the change lists place it, the banner is shown here to get its texts.
        if (shown && !shown->parentWidget()) {
            // Parenting to the page makes the banner a visible child that Qt's ownership deletes
            // with the page.
            shown->setParent(h.page);
            shown->show();
            // The first push button having a text is taken as the sign that the banner's texts are
            // in place.
            waitUntil([&] { return !shown->template findChild<QPushButton*>()->text().isEmpty(); });
        }
        return shown;
    }
    QString porcelain() { return repo.git({s("status"), s("--porcelain")}); }
};

// ---- merge ------------------------------------------------------------------------------

struct MergeCase {
    // Printed as the case's name in gtest output through PrintTo below.
    const char* name;
    // Makes the branch "x" (and whatever else) from main; main stays checked out.
    std::function<void(GitRepo&)> make;
    // Expected newest notice. A text starting with "Error" must also be flagged as an error in the
    // log.
    const char* notice;
    // Whether the merge is still in progress afterwards, which is also whether a MergeBanner
    // shows.
    bool banner;
    // Files left in conflict, both in the banner's count and in the status.
    int conflicts;
    // Only a fast-forward moves main; in every other case HEAD stays where it was.
    bool fastForward = false;
};

// gtest finds this through argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.name; }

class MergeBranchCases : public MergeRebaseTest, public ::testing::WithParamInterface<MergeCase> {};

// Runs one merge of "x" into main through the confirmation, then checks the notice, the banner and
// what git reports.
TEST_P(MergeBranchCases, ReportTheOutcomeAndShowTheBannerWhileTheMergeRuns) {
    const MergeCase& c = GetParam();
    c.make(repo);
    // HEAD before the merge. A merge that stops for review or conflicts has not committed yet, so
    // HEAD must still equal it.
    const QString before = repo.head();
    open();
    // Notices already logged while opening. noticeAfter waits for the one after these.
    const int logged = int(h.log().size());
    // Started without awaiting, because the task blocks on the confirmation dialog that the test
    // answers next.
    runDetached(state()._mergeBranch(branch("x")), "test merge");
    QDialog* dialog = waitForDialog(s("workspaceConfirm"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(labelText(dialog, s("workspaceConfirmTitle")), s("Merge “x” into “main”?"));
    click(dialog, s("workspaceConfirmConfirm"));
    const QString notice = noticeAfter(logged);
    EXPECT_EQ(notice, s(c.notice));
    // For example, the tracked-changes case starts with "Error", so its log entry must be marked
    // as an error; the others must not.
    EXPECT_EQ(h.log().first().isError, QString(s(c.notice)).startsWith(s("Error")));
    ASSERT_TRUE(waitStatus([&](const RepoStatus& st) { return st.merging == c.banner; }));
    MergeBanner* shown = banner<MergeBanner>();
    EXPECT_EQ(shown != nullptr, c.banner);
    EXPECT_EQ(repo.head(), c.fastForward ? repo.revParse(s("x")) : before);
    if (shown) {
        EXPECT_EQ(shown->conflictCount(), c.conflicts);
        EXPECT_TRUE(shown->abortButton()->isEnabled());
        // While the merge runs, MERGE_HEAD names the merged commit, which is the tip of x.
        EXPECT_EQ(repo.git({s("rev-parse"), s("MERGE_HEAD")}), repo.revParse(s("x")));
    }
    EXPECT_EQ(int(state().status()->conflicts().size()), c.conflicts);
}

// x changes a.txt to `theirs`. main gets an unrelated b.txt commit, so neither branch contains the
// other and no fast-forward is possible. A non-empty `ours` also changes a.txt on main, which
// gives a conflict when both edit the same line.
void diverge(GitRepo& r, const QByteArray& theirs, const QByteArray& ours) {
    r.git({s("checkout"), s("-q"), s("-b"), s("x")});
    r.commitFile(s("a.txt"), theirs, s("theirs"));
    r.git({s("checkout"), s("-q"), s("main")});
    r.commitFile(s("b.txt"), "b\n", s("ours elsewhere"));
    if (!ours.isEmpty()) r.commitFile(s("a.txt"), ours, s("ours"));
}

// The cases cover no-op, fast-forward, a merge left for review, a conflict, a review with a rename
// warning, and a refusal. Each sets the branches before the page opens.
INSTANTIATE_TEST_SUITE_P(
    Cases, MergeBranchCases,
    ::testing::Values(
        MergeCase{"already included",
                  [](GitRepo& r) {
                      // x is made at the base and main moves past it, so x is already in main's
                      // history.
                      r.git({s("branch"), s("x")});
                      r.commitFile(s("b.txt"), "b\n", s("later"));
                  },
                  "“x” is already included.", false, 0},
        MergeCase{"fast-forward",
                  [](GitRepo& r) {
                      // x is one commit ahead of main, and main does not move, so the merge can
                      // only fast-forward.
                      r.git({s("checkout"), s("-q"), s("-b"), s("x")});
                      r.commitFile(s("b.txt"), "b\n", s("ahead"));
                      r.git({s("checkout"), s("-q"), s("main")});
                  },
                  "Fast-forwarded to “x”.", false, 0, true},
        MergeCase{"merge started", [](GitRepo& r) { diverge(r, "one\ntwo\nTHREE\n", {}); },
                  "“x” has been merged in. Please review it and finish the merge commit.", true, 0},
        MergeCase{"conflicts", [](GitRepo& r) { diverge(r, "one\nTHEIRS\nthree\n", "one\nOURS\nthree\n"); },
                  "Merging “x” caused conflicts. Please resolve them.", true, 1},
        // git warns that it skipped its search for renames, and names the limit that
        // would do; the notice says so after the outcome.
        MergeCase{"renames past merge.renameLimit",
                  [](GitRepo& r) {
                      // For example, content(3, "3") is forty 3s, then the lines "2" and "3". The
                      // moved files end in "x" instead, so they are renames with a change, not
                      // exact copies.
                      const auto content = [](int i, const char* last) {
                          return QByteArray::number(i).repeated(40) + "\n2\n" + last + "\n";
                      };
                      // A limit of 5 against 12 renamed files makes git skip the search for
                      // renames with changes. The expected notice therefore names 12 as the limit
                      // that would find them.
                      r.git({s("config"), s("merge.renameLimit"), s("5")});
                      for (int i = 0; i < 12; ++i) r.write(QStringLiteral("old/f%1.txt").arg(i), content(i, "3"));
                      r.git({s("add"), s("-A")});
                      r.git({s("commit"), s("-q"), s("-m"), s("files")});
                      r.git({s("checkout"), s("-q"), s("-b"), s("x")});
                      for (int i = 0; i < 12; ++i) {
                          r.remove(QStringLiteral("old/f%1.txt").arg(i));
                          r.write(QStringLiteral("moved/g%1.txt").arg(i), content(i, "x"));
                      }
                      r.git({s("add"), s("-A")});
                      r.git({s("commit"), s("-q"), s("-m"), s("moved")});
                      r.git({s("checkout"), s("-q"), s("main")});
                      // A new commit on main keeps the merge from being a fast-forward.
                      r.commitFile(s("old/new.txt"), "new\n", s("added"));
                  },
                  "“x” has been merged in. Please review it and finish the merge commit.\nToo many files for an "
                  "exhaustive search for renamed files, as with git: only unchanged renamed files were recognised. "
                  "With merge.renameLimit set to at least 12, a new attempt finds them all.",
                  true, 0},
        MergeCase{"tracked changes",
                  [](GitRepo& r) {
                      diverge(r, "one\ntwo\nTHREE\n", {});
                      // b.txt is tracked on main after diverge, so this uncommitted change makes
                      // the merge refuse to start. No banner and no MERGE_HEAD follow.
                      r.write(s("b.txt"), "changed\n");
                  },
                  "Error: There are changes to tracked files. Please commit or discard them first so the merge can "
                  "start cleanly.",
                  false, 0}));

// Choosing "ours" settles the only conflict and takes the conflict page away. The second press of
// the same double-click must not reach whatever lies under the pointer afterwards.
TEST_F(MergeRebaseTest, TheSecondClickOfADoubleClickThatClosesTheConflictPageReachesNothingBelow) {
    diverge(repo, "one\nTHEIRS\nthree\n", "one\nOURS\nthree\n");
    open();
    const int logged = int(h.log().size());
    runDetached(state()._mergeBranch(branch("x")), "test merge");
    confirmNext(true);
    noticeAfter(logged);
    ASSERT_TRUE(waitStatus([](const RepoStatus& st) { return st.merging && st.conflicts().size() == 1; }));
    auto* page = new ConflictPage(state().key(), s("a.txt"));
    h.ui->navigator->push(page);
    ASSERT_TRUE(waitUntil([&] { return page->details().has_value(); }));
    auto* ours = page->findChild<QPushButton*>(s("conflictOurs"));
    ASSERT_TRUE(waitUntil([&] { return ours->isEnabled(); }));
    // The button's geometry must be final before its centre is mapped; otherwise the clicks could
    // land elsewhere.
    ASSERT_TRUE(waitLaidOut(ours));
    QWidget* window = ours->window();
    // Computed before clicking, since the button may be gone by the second press.
    const QPoint global = ours->mapToGlobal(ours->rect().center());
    // Snapshot of the top-level windows, so a menu or dialog opened by a stray press shows up as a
    // new visible window.
    QList<QWidget*> windowsBefore = QApplication::topLevelWidgets();
    // Every button of the workspace that a stray press could reach.
    int strayClicks = 0;
    for (QAbstractButton* other : h.page->window()->findChildren<QAbstractButton*>()) {
        // Counts presses on every button of the window outside the conflict page. Buttons inside
        // it are expected to take presses.
        if (!page->isAncestorOf(other)) QObject::connect(other, &QAbstractButton::pressed, [&] { ++strayClicks; });
    }
    // A QPointer becomes null when the page is deleted, so the wait below holds both when the page
    // is deleted and when it is merely no longer on top.
    const QPointer<ConflictPage> watched = page;
    doubleClickAt(window, global, [&] {
        ASSERT_TRUE(waitUntil([&] { return !watched || h.ui->navigator->top() != watched; }));
    });
    // Lets events queued by the second press be delivered before the count is checked.
    QTest::qWait(50);
    EXPECT_EQ(strayClicks, 0) << "a control of the workspace under the pointer took the second press";
    for (QWidget* w : QApplication::topLevelWidgets()) {
        EXPECT_TRUE(windowsBefore.contains(w) || !w->isVisible()) << "a window opened: " << w->objectName().toStdString();
    }
    // Settling the last conflict leaves the merge running with nothing unresolved; a.txt holds
    // main's line.
    ASSERT_TRUE(waitStatus([](const RepoStatus& st) { return st.merging && st.conflicts().isEmpty(); }));
    EXPECT_EQ(repo.read(s("a.txt")), QByteArray("one\nOURS\nthree\n"));
}

// An untracked file is written before the merge, to check that aborting leaves it in place.
TEST_F(MergeRebaseTest, AbortingAMergeAsksAndKeepsTheUntrackedFiles) {
    diverge(repo, "one\nTHEIRS\nthree\n", "one\nOURS\nthree\n");
    repo.write(s("untracked.txt"), "mine\n");
    const QString before = repo.head();
    open();
    int logged = int(h.log().size());
    runDetached(state()._mergeBranch(branch("x")), "test merge");
    confirmNext(true);
    noticeAfter(logged);
    ASSERT_TRUE(waitStatus([](const RepoStatus& st) { return st.merging && st.conflicts().size() == 1; }));
    ASSERT_NE(banner<MergeBanner>(), nullptr);
    EXPECT_EQ(banner<MergeBanner>()->text(),
              s("1 conflict is still unresolved. Resolve it, then you can finish the merge."));

    // "Back" changes nothing.
    QTest::mouseClick(banner<MergeBanner>()->abortButton(), Qt::LeftButton);
    QDialog* dialog = waitForDialog(s("mergeAbortDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(labelText(dialog, s("mergeAbortDialogTitle")), s("Abort merge?"));
    auto* back = dialog->findChild<QPushButton*>(s("mergeAbortDialogCancel"));
    EXPECT_EQ(back->text(), s("Back"));
    EXPECT_EQ(dialog->findChild<QPushButton*>(s("mergeAbortDialogConfirm"))->property("variant").toString(), s("danger"));
    QTest::mouseClick(back, Qt::LeftButton);
    pump(50);
    // Counted on the recording service: no abort reached the engine.
    EXPECT_EQ(h.git->calls(s("abortMerge")), 0);

    // Reset, so the abort's own notice is the one awaited.
    logged = int(h.log().size());
    QTest::mouseClick(banner<MergeBanner>()->abortButton(), Qt::LeftButton);
    dialog = waitForDialog(s("mergeAbortDialog"));
    ASSERT_NE(dialog, nullptr);
    click(dialog, s("mergeAbortDialogConfirm"));
    EXPECT_EQ(noticeAfter(logged), s("Merge aborted"));
    EXPECT_EQ(porcelain(), s("?? untracked.txt"));
    EXPECT_EQ(repo.head(), before);
    // tryGit returns the exit code instead of failing. rev-parse --verify exits non-zero once
    // MERGE_HEAD is gone.
    EXPECT_NE(repo.tryGit({s("rev-parse"), s("-q"), s("--verify"), s("MERGE_HEAD")}).exitCode, 0);
    ASSERT_TRUE(waitStatus([](const RepoStatus& st) { return !st.merging; }));
    // With the merge over, the status gives no banner at all.
    EXPECT_EQ(state()._banners(*state().status()), nullptr);
}

TEST_F(MergeRebaseTest, WithoutACurrentBranchMergeAndRebaseDoNothing) {
    repo.commitFile(s("b.txt"), "b\n", s("second"));
    repo.git({s("branch"), s("x")});
    // HEAD is detached one commit back while the branch x exists, so there is no current branch to
    // merge into or rebase.
    repo.git({s("checkout"), s("-q"), s("--detach"), s("HEAD~1")});
    open();
    // Awaited directly rather than detached, since the call is expected to return without a dialog
    // to answer.
    QCoro::Task<> merging = state()._mergeBranch(branch("x"));
    awaitTask(std::move(merging));
    QCoro::Task<> rebasing = state()._rebaseOnto(branch("x"));
    awaitTask(std::move(rebasing));
    EXPECT_EQ(visibleDialog(s("workspaceConfirm")), nullptr);
    // Neither call reached the engine.
    EXPECT_EQ(h.git->calls(s("mergeBranch")) + h.git->calls(s("rebase")), 0);
}

TEST_F(MergeRebaseTest, TheSidebarOffersMergeAndRebaseOnlyWhileIdle) {
    open();
    // Empty std::function members mean the sidebar offers no action.
    RefSidebarActions idle = state()._sidebarActions();
    EXPECT_TRUE(bool(idle.onMerge));
    EXPECT_TRUE(bool(idle.onRebase));
    // The busy state lasts as long as this hold stays in scope, which covers the checks below.
    BusyHold hold = state()._holdBusy();
    RefSidebarActions busy = state()._sidebarActions();
    EXPECT_FALSE(bool(busy.onMerge));
    EXPECT_FALSE(bool(busy.onRebase));
}

// ---- rebase -----------------------------------------------------------------------------

struct RebaseCase {
    const char* name;
    // Each case builds "topic" and leaves it checked out, ready to rebase onto main.
    std::function<void(GitRepo&)> make;  // leaves "topic" checked out
    const char* notice;
};

void PrintTo(const RebaseCase& c, std::ostream* os) { *os << c.name; }

class RebaseOntoCases : public MergeRebaseTest, public ::testing::WithParamInterface<RebaseCase> {};

// Rebases "topic" onto main through the confirmation and checks the notice and the result in git.
TEST_P(RebaseOntoCases, ReportTheOutcome) {
    const RebaseCase& c = GetParam();
    c.make(repo);
    open();
    const int logged = int(h.log().size());
    runDetached(state()._rebaseOnto(branch("main")), "test rebase");
    QDialog* dialog = waitForDialog(s("workspaceConfirm"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(labelText(dialog, s("workspaceConfirmTitle")), s("Rebase “topic” onto “main”?"));
    click(dialog, s("workspaceConfirmConfirm"));
    EXPECT_EQ(noticeAfter(logged), s(c.notice));
    // Exit code 0 means main is in topic's history. This holds both after a real rebase and when
    // topic already contained main.
    EXPECT_EQ(repo.tryGit({s("merge-base"), s("--is-ancestor"), s("main"), s("topic")}).exitCode, 0);
    EXPECT_EQ(porcelain(), QString());
    // The engine's rebase runs exactly once even when nothing needs moving.
    EXPECT_EQ(h.git->calls(s("rebase")), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RebaseOntoCases,
    ::testing::Values(
        RebaseCase{"clean",
                   [](GitRepo& r) {
                       // Topic has two commits and main moves by one, so both commits must be
                       // replayed onto the new tip.
                       r.git({s("checkout"), s("-q"), s("-b"), s("topic")});
                       r.commitFile(s("t1.txt"), "1\n", s("topic 1"));
                       r.commitFile(s("t2.txt"), "2\n", s("topic 2"));
                       r.git({s("checkout"), s("-q"), s("main")});
                       r.commitFile(s("m.txt"), "m\n", s("main moves"));
                       r.git({s("checkout"), s("-q"), s("topic")});
                   },
                   "“topic” now sits on “main”."},
        RebaseCase{"already contained",
                   [](GitRepo& r) {
                       // Main does not move after topic branches off, so topic already contains
                       // it.
                       r.git({s("checkout"), s("-q"), s("-b"), s("topic")});
                       r.commitFile(s("t1.txt"), "1\n", s("topic 1"));
                   },
                   "“topic” already contains “main”."}));

// Five commits on topic, of which the second and the fourth clash with main.
void fiveWithTwoClashes(GitRepo& r) {
    // c.txt is committed on main before topic branches off, so both sides later edit a file they
    // share.
    r.commitFile(s("c.txt"), "c\n", s("second file"));
    r.git({s("checkout"), s("-q"), s("-b"), s("topic")});
    r.commitFile(s("t1.txt"), "1\n", s("topic 1"));
    r.commitFile(s("a.txt"), "one\nTOPIC\nthree\n", s("topic 2 clashes"));
    r.commitFile(s("t3.txt"), "3\n", s("topic 3"));
    r.commitFile(s("c.txt"), "TOPIC\n", s("topic 4 clashes"));
    r.commitFile(s("t5.txt"), "5\n", s("topic 5"));
    r.git({s("checkout"), s("-q"), s("main")});
    // Main changes the same lines as topic's second and fourth commits, which makes those two stop
    // the rebase.
    r.commitFile(s("a.txt"), "one\nMAIN\nthree\n", s("main changes a"));
    r.commitFile(s("c.txt"), "MAIN\n", s("main changes c"));
    // Leaves topic checked out for the rebase onto main.
    r.git({s("checkout"), s("-q"), s("topic")});
}

// The rebase must stop twice, at commits 2 and 4. Each conflict is settled on the conflict page
// and the rebase continued, until all five commits sit on main.
TEST_F(MergeRebaseTest, ARebaseStopsAtConflictsThatTheConflictPageSettlesAndContinueGoesOn) {
    fiveWithTwoClashes(repo);
    open();
    int logged = int(h.log().size());
    runDetached(state()._rebaseOnto(branch("main")), "test rebase");
    confirmNext(true);
    EXPECT_EQ(noticeAfter(logged),
              s("The rebase stopped at commit 2 of 5: there are conflicts. Please resolve them and continue."));
    ASSERT_TRUE(waitStatus([](const RepoStatus& st) { return st.rebase && st.conflicts().size() == 1; }));
    RebaseBanner* shown = banner<RebaseBanner>();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->position(), s("Commit 2 of 5 onto “main”"));
    // Continue stays disabled while a conflict remains; abort does not.
    EXPECT_FALSE(shown->continueButton()->isEnabled());
    EXPECT_TRUE(shown->abortButton()->isEnabled());

    // The conflict page settles a.txt with the version of the commit being replayed:
    // the user's own, which the page calls local.
    const auto settle = [&](const QString& file) {
        auto* page = new ConflictPage(state().key(), file);
        h.ui->navigator->push(page);
        ASSERT_TRUE(waitUntil([&] { return page->details().has_value(); }));
        EXPECT_EQ(page->findChild<QPushButton*>(s("conflictOurs"))->text(), s("Use local version"));
        QTest::mouseClick(page->findChild<QPushButton*>(s("conflictOurs")), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return h.ui->navigator->top() != page; }));
        ASSERT_TRUE(waitStatus([](const RepoStatus& st) { return st.rebase && st.conflicts().isEmpty(); }));
    };
    settle(s("a.txt"));
    ASSERT_NE(banner<RebaseBanner>(), nullptr);
    ASSERT_TRUE(banner<RebaseBanner>()->continueButton()->isEnabled());
    EXPECT_EQ(banner<RebaseBanner>()->hint(), s("Everything resolved? Then you can go on with the next commit."));

    logged = int(h.log().size());
    QTest::mouseClick(banner<RebaseBanner>()->continueButton(), Qt::LeftButton);
    EXPECT_EQ(noticeAfter(logged),
              s("The rebase stopped at commit 4 of 5: there are conflicts. Please resolve them and continue."));
    ASSERT_TRUE(waitStatus([](const RepoStatus& st) { return st.rebase && st.conflicts().size() == 1; }));
    EXPECT_EQ(banner<RebaseBanner>()->position(), s("Commit 4 of 5 onto “main”"));
    settle(s("c.txt"));

    logged = int(h.log().size());
    QTest::mouseClick(banner<RebaseBanner>()->continueButton(), Qt::LeftButton);
    EXPECT_EQ(noticeAfter(logged), s("Rebase finished."));
    ASSERT_TRUE(waitStatus([](const RepoStatus& st) { return !st.rebase; }));
    EXPECT_EQ(banner<RebaseBanner>(), nullptr);
    EXPECT_EQ(porcelain(), QString());
    // All five topic commits were replayed, none dropped.
    EXPECT_EQ(repo.git({s("rev-list"), s("--count"), s("main..topic")}), s("5"));
    // The replayed versions won in both files, matching the "local" choice made on the conflict
    // page.
    EXPECT_EQ(repo.read(s("a.txt")), QByteArray("one\nTOPIC\nthree\n"));
    EXPECT_EQ(repo.read(s("c.txt")), QByteArray("TOPIC\n"));
    EXPECT_EQ(repo.git({s("log"), s("-1"), s("--format=%s")}), s("topic 5"));
}

// The abort runs straight from the banner, with no confirmation.
TEST_F(MergeRebaseTest, AbortingARebaseAsksNothingAndPutsTheBranchBack) {
    fiveWithTwoClashes(repo);
    const QString before = repo.revParse(s("topic"));
    open();
    int logged = int(h.log().size());
    runDetached(state()._rebaseOnto(branch("main")), "test rebase");
    confirmNext(true);
    noticeAfter(logged);
    ASSERT_TRUE(waitStatus([](const RepoStatus& st) { return bool(st.rebase); }));
    logged = int(h.log().size());
    QTest::mouseClick(banner<RebaseBanner>()->abortButton(), Qt::LeftButton);
    EXPECT_EQ(visibleDialog(s("workspaceConfirm")), nullptr);
    EXPECT_EQ(noticeAfter(logged), s("Rebase aborted, the branch is back as it was."));
    // The branch points at its pre-rebase commit again.
    EXPECT_EQ(repo.revParse(s("topic")), before);
    // HEAD is back on the branch rather than left detached.
    EXPECT_EQ(repo.git({s("symbolic-ref"), s("--short"), s("HEAD")}), s("topic"));
    EXPECT_EQ(porcelain(), QString());
    ASSERT_TRUE(waitStatus([](const RepoStatus& st) { return !st.rebase; }));
}

// Declining the confirmation must neither call the engine's rebase nor move topic.
TEST_F(MergeRebaseTest, CancellingTheRebaseConfirmationChangesNothing) {
    fiveWithTwoClashes(repo);
    const QString before = repo.revParse(s("topic"));
    open();
    runDetached(state()._rebaseOnto(branch("main")), "test rebase");
    confirmNext(false);
    pump(50);
    EXPECT_EQ(h.git->calls(s("rebase")), 0);
    EXPECT_EQ(repo.revParse(s("topic")), before);
}

// The texts of a rebase's result.
struct MessageCase {
    const char* name;
    // For a stopped rebase, the third and fourth values appear in the text as "commit 3 of 5".
    RebaseResult result;
    // Without both names, the generic texts are used instead.
    std::optional<QString> current;
    std::optional<QString> target;
    const char* text;
};

void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

class RebaseMessages : public ::testing::TestWithParam<MessageCase> {};

TEST_P(RebaseMessages, NameTheOutcome) {
    const MessageCase& c = GetParam();
    // English texts, so the results compare with the English strings of the cases.
    const std::unique_ptr<AppLocalizations> texts = lookupAppLocalizations(QLocale(s("en")));
    EXPECT_EQ(RepoDetailPageState::_rebaseMessage(c.result, *texts, c.current, c.target), s(c.text));
}

// "stopped again" shows that a second stop is worded like the first, with its own position.
INSTANTIATE_TEST_SUITE_P(
    Cases, RebaseMessages,
    ::testing::Values(
        MessageCase{"finished without names", {true, false, 5, 5}, std::nullopt, std::nullopt, "Rebase finished."},
        MessageCase{"already contained", {true, true, 0, 0}, s("topic"), s("main"),
                    "“topic” already contains “main”."},
        MessageCase{"moved", {true, false, 2, 2}, s("topic"), s("origin/main"), "“topic” now sits on “origin/main”."},
        MessageCase{"stopped again", {false, false, 3, 5}, std::nullopt, std::nullopt,
                    "The rebase stopped at commit 3 of 5: there are conflicts. Please resolve them and continue."}));

}  // namespace
}  // namespace zorvik

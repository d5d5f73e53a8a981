// The commit menu's actions on the workspace page end to end: a page on a clone made
// by the git program, the menu opened from a history row or the details panel, the
// dialogs answered with QTest, and the repository read back with git.

#include "features/history/commit_details_panel.h"
#include "features/history/history_view.h"
#include "features/workspace/interactive_rebase_page.h"
#include "features/workspace/workspace_fixture_refs.h"
#include "core/ui/adaptive_actions.h"
#include "core/async/guarded.h"
#include "core/ui/elided_label.h"
#include "core/ui/growing_text_field.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>

namespace zorvik {
namespace {

using namespace test;
using namespace Qt::StringLiterals;

using Fixture = RefOpsWorkspace;

// The commit as the history shows it, read with git.
CommitNode nodeOf(const GitRepo& r, const QString& rev) {
    CommitNode c;
    c.id = r.revParse(rev);
    c.summary = r.git({u"log"_s, u"-1"_s, u"--format=%s"_s, c.id});
    c.message = r.git({u"log"_s, u"-1"_s, u"--format=%B"_s, c.id}).trimmed();
    // rev-list --parents prints the commit's own id followed by its parents on one line, so mid(1)
    // drops the first token; a root commit such as "base" gets an empty list and an ordinary
    // commit gets one parent.
    const QStringList parents = r.git({u"rev-list"_s, u"--parents"_s, u"-n1"_s, c.id}).split(u' ', Qt::SkipEmptyParts);
    c.parents = parents.mid(1);
    return c;
}

// The seven-character prefix of the full id is the form the page's notices are compared against in
// the tests below.
QString shortOf(const GitRepo& r, const QString& rev) { return r.revParse(rev).left(7); }

// main: base, second (b.txt), third (a.txt changed); feature (on origin): f.txt.
void threeCommits(GitRepo& r) {
    r.commitFile(u"b.txt"_s, "b\n", u"second"_s);
    r.commitFile(u"a.txt"_s, "a changed\n", u"third"_s);
    // main~2 is "base", so "feature" forks at the root and its one commit adds f.txt, which no
    // main commit has; the cases below reach it as origin/feature.
    r.git({u"checkout"_s, u"-qb"_s, u"feature"_s, u"main~2"_s});
    r.commitFile(u"f.txt"_s, "f\n", u"feature work"_s);
}

// Popup menus are top-level widgets, so they are found among QApplication's top-level widgets by
// object name. A hidden menu with that name is skipped, and null is returned until the menu is on
// screen, which is why callers poll this inside waitUntil.
QMenu* visibleMenu(const QString& name) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* menu = qobject_cast<QMenu*>(w);
        if (menu && menu->objectName() == name && menu->isVisible()) return menu;
    }
    return nullptr;
}

// Entries are matched by the CommitAction number stored in their data, not by their translated
// text. Separators are skipped because an empty QVariant converts to 0 and would otherwise match
// whichever action has that number.
QAction* actionFor(QMenu* menu, CommitAction value) {
    for (QAction* a : menu->actions()) {
        if (!a->isSeparator() && a->data().toInt() == int(value)) return a;
    }
    return nullptr;
}

// Presses the first toolbar row with this label that has a press handler; a row without one counts
// as not enabled. A miss records a non-fatal failure, so the test continues and fails on its later
// checks.
void pressRow(Fixture& f, const QString& label) {
    for (const ToolbarAction& a : f.state()._toolbarActions()) {
        if (a.label == label && a.onPressed) return a.onPressed();
    }
    ADD_FAILURE() << "no enabled row " << label.toStdString();
}

// Runs the commit action through the page and answers what it asks with `answer`.
LogEntry act(Fixture& f, const CommitNode& commit, CommitAction action, const std::function<void()>& answer = {}) {
    // runDetached starts the action without awaiting it, so `answer` runs while the action is
    // waiting on its dialog. Starting the action first is required, because `answer` waits for
    // that dialog; f.runs returns the notice the run logged.
    return f.runs([&] {
        runDetached(f.state()._commitAction(commit, action), "test");
        if (answer) answer();
    });
}

// The tag target depends on layout as well as selection: only the 1280-wide page uses the selected
// commit, while at 800 wide, or with nothing selected, the tag goes on HEAD.
TEST(CommitActionsTagTarget, SelectionInTheWideHistoryElseHead) {
    struct Case {
        const char* name;
        int width;
        bool select;
        bool tagsSelection;
    } cases[] = {
        {"wide with a selected commit", 1280, true, true},
        {"wide without a selection", 1280, false, false},
        {"narrow ignores the selection", 800, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(threeCommits);
        f.open(c.width);
        const CommitNode second = nodeOf(*f.clone, u"HEAD~1"_s);
        // The selection is set through setState so the page reacts to it, and pump lets it rebuild
        // before the row is pressed.
        if (c.select) f.state().setState([&] { f.state().selectedCommit = second; });
        pump(50);
        const LogEntry notice = f.runs([&] {
            pressRow(f, u"Create tag"_s);
            QDialog* dialog = waitForDialog(u"tagDialog"_s);
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->findChild<ElidedLabel*>(u"tagDialogTarget"_s)->fullText(),
                      c.tagsSelection ? u"On commit "_s + second.shortId() + u": second"_s : u"On the current commit (HEAD)"_s);
            Fixture::typeInto(dialog, u"tagName"_s, u"t1"_s);
            click(dialog, u"tagCreate"_s);
        });
        EXPECT_EQ(notice.text, u"Tag “t1” created"_s);
        // The tag must resolve to the commit the dialog named: "second" in the first case and HEAD
        // in the other two.
        EXPECT_EQ(f.clone->revParse(u"t1"_s), c.tagsSelection ? second.id : f.clone->head());
    }
}

TEST(CommitActionsMenu, FromAHistoryRowAndTheDetailsPanel) {
    Fixture f(threeCommits);
    f.open();
    // The rows are only usable once the history has finished loading and its model holds all three
    // main commits.
    ASSERT_TRUE(waitUntil([&] { return f.state().historyView && !f.state().historyView->isLoading(); }));
    QListView* rows = f.state().historyView->list()->view();
    ASSERT_TRUE(waitUntil([&] { return rows->model() && rows->model()->rowCount() >= 3; }));
    // The newest first: row 2 is the root commit "base" of main.
    const QList<CommitNode> commits = f.state().historyView->list()->commits();
    // The row is found by summary rather than fixed at 2, because the list could include "feature
    // work" and shift the rows.
    int baseRow = -1;
    for (int i = 0; i < commits.size(); ++i) {
        if (commits[i].summary == u"base"_s) baseRow = i;
    }
    ASSERT_GE(baseRow, 0);
    const QPoint at = rows->visualRect(rows->model()->index(baseRow, 0)).center();
    // A right press and release at the row's centre opens the context menu; the check after it
    // also shows that opening the menu selects the row's commit.
    QTest::mousePress(rows->viewport(), Qt::RightButton, {}, at);
    QTest::mouseRelease(rows->viewport(), Qt::RightButton, {}, at);
    QMenu* menu = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (menu = visibleMenu(u"commitMenu"_s)) != nullptr; }));
    ASSERT_TRUE(f.state().selectedCommit.has_value());
    EXPECT_EQ(f.state().selectedCommit->summary, u"base"_s) << "opening the menu selects its commit";
    // The root commit cannot be reworded: the entry is there, but choosing it does nothing.
    QAction* reword = actionFor(menu, CommitAction::reword);
    ASSERT_NE(reword, nullptr);
    EXPECT_FALSE(reword->isEnabled());
    // Clicking the disabled entry must neither open the reword dialog nor close the menu; the pump
    // gives a dialog time to appear if the click started anything.
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(reword).center());
    pump(100);
    EXPECT_EQ(visibleDialog(u"rewordDialog"_s), nullptr);
    EXPECT_TRUE(menu->isVisible());
    // An enabled entry starts its action: the tag dialog on that commit.
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(actionFor(menu, CommitAction::tag)).center());
    QDialog* tagDialog = waitForDialog(u"tagDialog"_s);
    ASSERT_NE(tagDialog, nullptr);
    EXPECT_TRUE(tagDialog->findChild<ElidedLabel*>(u"tagDialogTarget"_s)->fullText().endsWith(u": base"_s));
    click(tagDialog, u"tagCancel"_s);
    // The entry held the page (without showing it busy) from its question on;
    // cancelled, it lets go.
    EXPECT_FALSE(f.state().busy);
    // The hold taken here is a temporary released at once; being able to get one at all shows the
    // tag entry has given up its own hold.
    ASSERT_TRUE(waitUntil([&] { return bool(f.state()._holdBusy()); }));
    ASSERT_TRUE(waitUntil([&] { return !f.state().busy; }));

    // While an operation runs the menu still opens, but what is chosen starts nothing.
    {
        // The hold lives until the end of this block, so choosing "reset" happens while the page
        // counts as busy. The menu is opened directly at the row's global position.
        BusyHold hold = f.state()._holdBusy();
        ASSERT_TRUE(bool(hold));
        f.state()._showCommitMenu(commits[baseRow], rows->viewport()->mapToGlobal(at));
        ASSERT_TRUE(waitUntil([&] { return (menu = visibleMenu(u"commitMenu"_s)) != nullptr; }));
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(actionFor(menu, CommitAction::reset)).center());
        pump(200);
        EXPECT_EQ(visibleDialog(u"resetDialog"_s), nullptr);
    }
    // Once the block's hold is destroyed, busy must clear again before the panel is tested.
    ASSERT_TRUE(waitUntil([&] { return !f.state().busy; }));

    // The details panel's actions button holds the same entries and runs them.
    ASSERT_TRUE(waitUntil([&] { return f.state().detailsPanel != nullptr; }));
    QMenu* panelMenu = f.state().detailsPanel->actionsButton()->menu();
    // Emitting aboutToShow by hand runs whatever fills the panel's menu without putting it on
    // screen.
    emit panelMenu->aboutToShow();
    // The expected list comes from the same entry builder for the base commit on "main" and is
    // compared position by position: dividers must be separators, and other entries must match in
    // text and enabled state.
    const QList<CommitActionEntry> entries = commitActionEntries(l10n(f.page), commits[baseRow], u"main"_s);
    ASSERT_EQ(panelMenu->actions().size(), entries.size());
    for (int i = 0; i < entries.size(); ++i) {
        QAction* a = panelMenu->actions()[i];
        EXPECT_EQ(a->isSeparator(), entries[i].isDivider());
        if (entries[i].isDivider()) continue;
        EXPECT_EQ(a->text(), entries[i].label);
        EXPECT_EQ(a->isEnabled(), entries[i].enabled);
    }
    // trigger() runs the entry without clicking; the reset dialog appearing proves the panel's
    // entry starts the action.
    actionFor(panelMenu, CommitAction::reset)->trigger();
    QDialog* reset = waitForDialog(u"resetDialog"_s);
    ASSERT_NE(reset, nullptr);
    click(reset, u"resetDialogCancel"_s);
}

TEST(CommitActionsApply, CherryPickAndRevertAlsoDetached) {
    struct Case {
        const char* name;
        bool detach;
        CommitAction action;
        QString rev;     // the commit acted on
        bool runs;
        QString file;    // present afterwards (cherry-pick) or gone (revert)
    } cases[] = {
        {"cherry-pick onto main", false, CommitAction::cherryPick, u"origin/feature"_s, true, u"f.txt"_s},
        {"revert on main", false, CommitAction::revert, u"HEAD~1"_s, true, u"b.txt"_s},
        {"revert on a detached HEAD", true, CommitAction::revert, u"HEAD~1"_s, true, u"b.txt"_s},
        {"cherry-pick on a detached HEAD does nothing", true, CommitAction::cherryPick, u"origin/feature"_s, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(threeCommits);
        // The clone is detached at its current commit before the page opens, so the page starts on
        // a detached HEAD.
        if (c.detach) f.clone->git({u"checkout"_s, u"-q"_s, u"--detach"_s});
        f.open();
        const CommitNode commit = nodeOf(*f.clone, c.rev);
        const QString before = f.clone->head();
        // The cherry-pick case that does nothing: no confirmation appears, nothing is added to the
        // log, and HEAD stays where it was.
        if (!c.runs) {
            const qsizetype logged = f.log().size();
            runDetached(f.state()._commitAction(commit, c.action), "test");
            pump(200);
            EXPECT_EQ(visibleDialog(u"workspaceConfirm"_s), nullptr);
            EXPECT_EQ(f.log().size(), logged);
            EXPECT_EQ(f.clone->head(), before);
            continue;
        }
        const bool pick = c.action == CommitAction::cherryPick;
        const LogEntry notice = act(f, commit, c.action, [&] {
            QDialog* dialog = waitForDialog(u"workspaceConfirm"_s);
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(labelText(dialog, u"workspaceConfirmTitle"_s),
                      pick ? u"Apply commit "_s + commit.shortId() + u" to “main”?"_s : u"Revert commit "_s + commit.shortId() + u"?"_s);
            click(dialog, u"workspaceConfirmConfirm"_s);
        });
        EXPECT_EQ(notice.text, (pick ? u"Applied as "_s : u"Reverted in "_s) + shortOf(*f.clone, u"HEAD"_s));
        // The new HEAD's parent is the old HEAD, so exactly one commit was added on top.
        EXPECT_EQ(f.clone->revParse(u"HEAD~1"_s), before);
        // Picking origin/feature brings f.txt in; reverting HEAD~1 ("second") removes the b.txt it
        // added. So the file exists only after a pick.
        EXPECT_EQ(QFile::exists(f.clone->file(c.file)), pick);
        // A picked commit keeps its author; the revert is the resolved author's.
        EXPECT_EQ(f.clone->git({u"log"_s, u"-1"_s, u"--format=%an"_s}),
                  pick ? f.clone->git({u"log"_s, u"-1"_s, u"--format=%an"_s, commit.id}) : u"Repo Person"_s);
    }
}

TEST(CommitActionsReset, SoftMixedHardReadBackWithGit) {
    struct Case {
        ResetMode mode;
        QString staged;    // git diff --cached --name-only
        QString status;    // git status --porcelain
    } cases[] = {
        {ResetMode::soft, u"a.txt\nb.txt"_s, u"M  a.txt\nA  b.txt"_s},
        {ResetMode::mixed, QString(), u" M a.txt\n?? b.txt"_s},
        {ResetMode::hard, QString(), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(enumName(c.mode).toStdString());
        Fixture f(threeCommits);
        f.open();
        // HEAD~2 is "base". Relative to it, "third" changed a.txt and "second" added b.txt, which
        // gives the expected status in each case.
        const CommitNode base = nodeOf(*f.clone, u"HEAD~2"_s);
        // Soft keeps both changes staged ("M" and "A"). Mixed unstages them, leaving a.txt
        // modified and b.txt untracked. Hard discards both, so the diff and status are empty.
        const LogEntry notice = act(f, base, CommitAction::reset, [&] {
            auto* dialog = qobject_cast<ResetDialog*>(waitForDialog(u"resetDialog"_s));
            ASSERT_NE(dialog, nullptr);
            dialog->row(c.mode)->click();
            click(dialog, u"resetDialogConfirm"_s);
        });
        EXPECT_EQ(notice.text, u"“main” reset to "_s + base.shortId());
        EXPECT_EQ(f.clone->head(), base.id);
        EXPECT_EQ(f.clone->git({u"diff"_s, u"--cached"_s, u"--name-only"_s}), c.staged);
        EXPECT_EQ(f.clone->git({u"status"_s, u"--porcelain"_s}), c.status);
    }
}

TEST(CommitActionsReword, NewestAndSecondNewest) {
    for (const char* rev : {"HEAD", "HEAD~1"}) {
        SCOPED_TRACE(rev);
        Fixture f(threeCommits);
        // Without an upstream nothing says the commits are on the server: they can be reworded.
        f.clone->git({u"branch"_s, u"--unset-upstream"_s});
        f.open();
        const CommitNode commit = nodeOf(*f.clone, QString::fromLatin1(rev));
        // The tree and parent are recorded first to show that the reword changes only the message
        // and keeps the commit's place.
        const QString tree = f.clone->revParse(u"HEAD^{tree}"_s);
        const QString parent = f.clone->revParse(QString::fromLatin1(rev) + u"~1"_s);
        const LogEntry notice = act(f, commit, CommitAction::reword, [&] {
            auto* dialog = qobject_cast<RewordDialog*>(waitForDialog(u"rewordDialog"_s));
            ASSERT_NE(dialog, nullptr);
            dialog->field()->setPlainText(u"  Better words\n\nwith a body\n"_s);
            click(dialog, u"rewordDialogConfirm"_s);
        });
        EXPECT_FALSE(notice.isError) << notice.text.toStdString();
        EXPECT_EQ(notice.text, u"Message changed, the branch is at "_s + shortOf(*f.clone, u"HEAD"_s));
        const QString newRev = QString::fromLatin1(rev);
        EXPECT_EQ(f.clone->git({u"log"_s, u"-1"_s, u"--format=%B"_s, newRev}).trimmed(), u"Better words\n\nwith a body"_s);
        EXPECT_EQ(f.clone->revParse(newRev + u"~1"_s), parent);
        EXPECT_EQ(f.clone->revParse(u"HEAD^{tree}"_s), tree) << "only the message changed";
        // The three newest subjects show the reworded commit in its old position: first for HEAD,
        // second for HEAD~1.
        EXPECT_EQ(f.clone->git({u"log"_s, u"--format=%s"_s, u"-3"_s}),
                  newRev == u"HEAD"_s ? u"Better words\nsecond\nbase"_s : u"third\nBetter words\nbase"_s);
    }
}

// A reword rewrites the history with an interactive rebase: a selected commit the
// new history no longer has leaves the details column (no old id, no old files); a
// selected commit that the rebase kept stays selected.
TEST(CommitActionsReword, TheDetailsFollowTheRewrittenHistory) {
    struct Case {
        const char* selected;
        bool kept;
    };
    // The test always rewords HEAD. Selecting HEAD tests a commit the rewrite replaces; selecting
    // HEAD~2 ("base") tests one below it, which keeps its id.
    for (const Case& c : {Case{"HEAD", false}, Case{"HEAD~2", true}}) {
        SCOPED_TRACE(c.selected);
        Fixture f(threeCommits);
        // Only the local branch reaches its commits: the rewritten one leaves the history.
        f.clone->git({u"branch"_s, u"--unset-upstream"_s});
        // With the remote-tracking ref deleted, the old HEAD is reachable from nothing the history
        // shows, so it drops out after the rewrite.
        f.clone->git({u"update-ref"_s, u"-d"_s, u"refs/remotes/origin/main"_s});
        f.open();
        ASSERT_TRUE(waitUntil([&] { return f.state().historyView && !f.state().historyView->isLoading(); }));
        const CommitNode chosen = nodeOf(*f.clone, QString::fromLatin1(c.selected));
        f.state().setState([&] { f.state().selectedCommit = chosen; });
        ASSERT_TRUE(waitUntil([&] {
            return f.state().detailsPanel && f.state().detailsPanel->config().commit.id == chosen.id;
        }));
        const LogEntry notice = act(f, nodeOf(*f.clone, u"HEAD"_s), CommitAction::reword, [&] {
            auto* dialog = qobject_cast<RewordDialog*>(waitForDialog(u"rewordDialog"_s));
            ASSERT_NE(dialog, nullptr);
            dialog->field()->setPlainText(u"Better words"_s);
            click(dialog, u"rewordDialogConfirm"_s);
        });
        ASSERT_FALSE(notice.isError) << notice.text.toStdString();
        // The checks are made only after the history has loaded the page's current revision, that
        // is, after the rewritten history is shown.
        ASSERT_TRUE(waitUntil([&] {
            return f.state().historyView && !f.state().historyView->isLoading() &&
                   f.state().historyView->config().revision == f.state().historyRevision;
        }));
        if (c.kept) {
            pump(50);
            ASSERT_TRUE(f.state().selectedCommit.has_value());
            EXPECT_EQ(f.state().selectedCommit->id, chosen.id);
            EXPECT_TRUE(f.state().detailsPanel);
        } else {
            // The dropped commit must leave the selection and the details panel, and the page must
            // show its "no commit selected" placeholder.
            EXPECT_TRUE(waitUntil([&] { return !f.state().selectedCommit.has_value(); }))
                << "the details still show " << chosen.id.toStdString();
            EXPECT_TRUE(waitUntil([&] { return !f.state().detailsPanel; }));
            EXPECT_TRUE(f.page->findChild<QWidget*>(u"workspaceNoCommitSelected"_s));
        }
    }
}

TEST(CommitActionsReword, RefusedOnTheServerAndUnchangedRunsNothing) {
    Fixture f(threeCommits);
    // Three commits ahead of origin/main: the range from origin/main's tip has four.
    for (int i = 0; i < 3; ++i) f.clone->commitFile(u"n.txt"_s, QByteArray::number(i), u"local "_s + QString::number(i));
    f.open();
    ASSERT_TRUE(waitUntil([&] { return f.state().status() && f.state().status()->ahead == 3; }));
    const QString head = f.clone->head();
    // The refusal comes as an error notice without opening the reword dialog.
    const LogEntry refused = f.runs([&] { runDetached(f.state()._commitAction(nodeOf(*f.clone, u"HEAD~3"_s), CommitAction::reword), "test"); });
    EXPECT_TRUE(refused.isError);
    EXPECT_EQ(refused.text, u"This commit is already on the server. Changing its message would rewrite history."_s);
    EXPECT_EQ(visibleDialog(u"rewordDialog"_s), nullptr);

    // The oldest commit not on the server can be reworded; the same message runs nothing.
    const qsizetype logged = f.log().size();
    runDetached(f.state()._commitAction(nodeOf(*f.clone, u"HEAD~2"_s), CommitAction::reword), "test");
    QDialog* dialog = waitForDialog(u"rewordDialog"_s);
    ASSERT_NE(dialog, nullptr);
    // Confirming without editing keeps the message the same, so nothing is run, nothing is logged,
    // and HEAD does not move.
    click(dialog, u"rewordDialogConfirm"_s);
    pump(300);
    EXPECT_FALSE(f.state().busy);
    EXPECT_EQ(f.log().size(), logged);
    EXPECT_EQ(f.clone->head(), head);
}

TEST(CommitActionsRebaseFrom, ThroughThePageToARewrittenBranch) {
    Fixture f(threeCommits);
    f.open();
    const CommitNode second = nodeOf(*f.clone, u"HEAD~1"_s);
    const QString base = f.clone->revParse(u"HEAD~2"_s);
    // Rebasing from "second" gives a plan of two rows, "second" then "third". Dropping row 0
    // should leave "third" directly on "base".
    const LogEntry notice = act(f, second, CommitAction::rebaseFrom, [&] {
        InteractiveRebasePage* plan = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (plan = f.page->window()->findChild<InteractiveRebasePage*>()) && plan->isLoaded(); }));
        ASSERT_EQ(plan->rowCount(), 2);
        EXPECT_EQ(plan->plan().rows[0].commit.summary, u"second"_s);
        plan->setAction(0, RebaseAction::drop);
        ASSERT_TRUE(plan->startButton()->isEnabled());
        plan->startButton()->click();
    });
    EXPECT_FALSE(notice.isError) << notice.text.toStdString();
    EXPECT_EQ(notice.text, u"Rebase finished, “main” is at "_s + shortOf(*f.clone, u"HEAD"_s));
    EXPECT_EQ(f.clone->git({u"log"_s, u"--format=%s"_s}), u"third\nbase"_s);
    EXPECT_EQ(f.clone->revParse(u"HEAD~1"_s), base);
    // b.txt came only from the dropped "second", so its absence shows the drop reached the working
    // tree.
    EXPECT_FALSE(QFile::exists(f.clone->file(u"b.txt"_s)));
}

}  // namespace
}  // namespace zorvik

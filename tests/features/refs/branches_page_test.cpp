// The branches page on repositories made with the git program, driven with QTest in
// an English window with the real engine behind a recorder (which can hold a call to
// show the page while it is busy). git is the oracle of every change.

#include "core/git/git_service_provider.h"
#include "core/ui/notice_overlay.h"
#include "features/refs/branches_page.h"
#include "support/async_helpers.h"
#include "support/git_fixture.h"
#include "support/qt_printers.h"
#include "support/recording_git_service.h"
#include "support/ui_window.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

#include <algorithm>

namespace zorvik {
namespace {

using namespace test;

// Converts UTF-8 literals, so the curly quotes and arrows in the expected texts below compare as
// the page renders them.
QString s(const char* text) { return QString::fromUtf8(text); }

// Each test gets a fresh recorder, a window whose service provider is overridden with it, and a
// fresh repository; open() must come after the repository is prepared, because the page lists
// branches when it is pushed.
class BranchesPageTest : public ::testing::Test {
protected:
    // Shared with the window through the override, so tests can count calls by name and hold or
    // release one.
    std::shared_ptr<RecordingGitService> git = std::make_shared<RecordingGitService>();
    UiWindow ui{{gitServiceProvider.overrideWithValue(git)}};
    GitRepo repo;
    BranchesPage* page = nullptr;
    QFuture<QVariant> closed;

    // Keeps notices on screen for a minute, so notice() still reads a notice when the test gets to
    // it.
    void SetUp() override { NoticeOverlay::defaultDurationMs = 60000; }

    // Pushes a new page and keeps the future it resolves when the page closes; the switching tests
    // read their message from it.
    void open() {
        page = new BranchesPage(repo.path());
        closed = ui.navigator->push(page);
        // Both conditions are needed: a listing was asked for and the busy bar is hidden, so the
        // first listing has finished rather than not yet begun.
        ASSERT_TRUE(waitUntil([&] { return git->calls(s("branches")) >= 1 && !busyBar()->isVisible(); }));
        ASSERT_TRUE(waitUntil([&] { return !page->findChildren<QWidget*>().isEmpty() && shown().size() > 0; }));
    }
    QProgressBar* busyBar() { return page->findChild<QProgressBar*>(s("branchesBusy")); }
    // What the page shows, top to bottom.
    QStringList shown() {
        // If the message label is visible it is all the page shows; otherwise each visible row is
        // collected with its height in the page and the rows are ordered top to bottom.
        QWidget* root = page;
        QList<std::pair<int, QString>> found;
        const auto add = [&](QWidget* w, const QString& text) {
            // isVisibleTo(root) drops rows hidden by an ancestor inside the page, such as the
            // tiles of a collapsed folder.
            if (w->isVisibleTo(root) && w->isVisible()) found.append({w->mapTo(root, QPoint(0, 0)).y(), text});
        };
        if (auto* message = page->findChild<QLabel*>(s("branchesMessage")); message && message->isVisible()) {
            return {message->text()};
        }
        for (auto* w : page->findChildren<QWidget*>(s("branchesDetached"))) add(w, s("(detached)"));
        for (auto* l : page->findChildren<QLabel*>(s("branchesLocal"))) add(l, l->text() + u':');
        for (auto* l : page->findChildren<QLabel*>(s("branchesServerOnly"))) add(l, l->text() + u':');
        for (auto* f : page->findChildren<BranchFolder*>()) {
            // A folder reads as name, slash, count and v when expanded or > when collapsed, e.g.
            // "feature/ 2 >" for two collapsed branches.
            add(f, f->header()->text() + u'/' + u' ' + f->findChild<QLabel*>(s("branchFolderCount"))->text() +
                       (f->isExpanded() ? s(" v") : s(" >")));
        }
        for (auto* t : page->findChildren<BranchTile*>()) {
            const QString title = t->findChild<QLabel*>(s("branchTitle"))->text();
            const bool remote = t->objectName() == s("remoteBranchTile");
            const bool head = t->findChild<QLabel*>(s("branchCheckedOut")) != nullptr;
            // Server tiles get a "cloud " prefix and the checked-out tile a "*" suffix, e.g.
            // "main*".
            add(t, (remote ? s("cloud ") : QString()) + title + (head ? s("*") : QString()));
        }
        // stable_sort keeps the order of collection for rows at the same height.
        std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        QStringList out;
        for (const auto& [y, text] : found) out << text;
        return out;
    }
    // Looks up by the "branch" property, which holds the full name for server tiles, e.g.
    // "origin/x", and the short name for local ones.
    BranchTile* tile(const QString& branch) {
        for (auto* t : page->findChildren<BranchTile*>()) {
            if (t->property("branch").toString() == branch) return t;
        }
        ADD_FAILURE() << "no row " << branch.toStdString();
        return nullptr;
    }
    BranchFolder* folder(const QString& name) {
        for (auto* f : page->findChildren<BranchFolder*>()) {
            if (f->header()->text() == name && f->isVisible()) return f;
        }
        ADD_FAILURE() << "no folder " << name.toStdString();
        return nullptr;
    }
    // An empty string stands for no notice on screen.
    QString notice() {
        NoticeOverlay* n = NoticeOverlay::current(ui.window.get());
        return n ? n->text() : QString();
    }
    // After the page stops being busy, events are pumped briefly so its last updates land before
    // the test reads the screen.
    void waitIdle() {
        ASSERT_TRUE(waitUntil([&] { return !page->isBusy(); }));
        pump(20);
    }
    // git lists refs/heads in refname order, which is the order the expected lists below use.
    QStringList localBranches() {
        return repo.git({s("for-each-ref"), s("--format=%(refname:short)"), s("refs/heads")}).split(u'\n');
    }
};

// No commit is made, so the page shows only its message.
TEST_F(BranchesPageTest, UnbornRepositorySaysThereIsNoCommit) {
    open();
    EXPECT_EQ(shown(), QStringList{s("No branches yet. There is no commit yet.")});
}

struct LayoutCase {
    const char* name;
    QString checkout;  // a branch, or "--detach"
    QStringList shown;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class BranchesLayout : public BranchesPageTest, public ::testing::WithParamInterface<LayoutCase> {};

// origin/main is created next to a local main, yet every case expects "origin/ 1", so only
// origin/x counts as only on the server.
TEST_P(BranchesLayout, FoldersComeFirstAndOpenOnTheCurrentBranch) {
    const LayoutCase& c = GetParam();
    repo.commitFile(s("a.txt"), "a\n");
    repo.git({s("branch"), s("feature/b")});
    repo.git({s("branch"), s("feature/a")});
    repo.git({s("update-ref"), s("refs/remotes/origin/x"), s("main")});
    repo.git({s("update-ref"), s("refs/remotes/upstream/y"), s("main")});
    repo.git({s("update-ref"), s("refs/remotes/origin/main"), s("main")});
    // "--detach" is passed as a flag, not as a branch name.
    if (c.checkout == s("--detach")) {
        repo.git({s("checkout"), s("-q"), s("--detach")});
    } else {
        repo.git({s("checkout"), s("-q"), c.checkout});
    }
    open();
    EXPECT_EQ(shown(), c.shown);
    // Every row but HEAD's can be tapped.
    for (auto* t : page->findChildren<BranchTile*>()) {
        const bool head = t->findChild<QLabel*>(s("branchCheckedOut")) != nullptr;
        EXPECT_EQ(t->isTappable(), !head) << t->property("branch").toString().toStdString();
        // The more button exists only on local tiles other than HEAD's; server tiles have none.
        EXPECT_EQ(t->findChild<QToolButton*>(s("branchMore")) != nullptr, !head && t->objectName() == s("branchTile"));
    }
}

// A folder opens ("v") only when it holds the checked-out branch; inside it tiles show the leaf
// names, "a*" then "b"; the detached marker comes above "Local:".
INSTANTIATE_TEST_SUITE_P(
    Cases, BranchesLayout,
    ::testing::Values(
        LayoutCase{"on main", s("main"),
                   {s("Local:"), s("feature/ 2 >"), s("main*"), s("Only on the server:"), s("origin/ 1 >"),
                    s("upstream/ 1 >")}},
        LayoutCase{"on feature/a", s("feature/a"),
                   {s("Local:"), s("feature/ 2 v"), s("a*"), s("b"), s("main"), s("Only on the server:"),
                    s("origin/ 1 >"), s("upstream/ 1 >")}},
        LayoutCase{"detached", s("--detach"),
                   {s("(detached)"), s("Local:"), s("feature/ 2 >"), s("main"), s("Only on the server:"),
                    s("origin/ 1 >"), s("upstream/ 1 >")}}));

TEST_F(BranchesPageTest, ServerOnlyBranchBecomesATrackingBranch) {
    repo.commitFile(s("a.txt"), "a\n");
    // The remote is added so the new branch's upstream can point at origin.
    repo.git({s("remote"), s("add"), s("origin"), s("https://example.invalid/o.git")});
    repo.git({s("update-ref"), s("refs/remotes/origin/x"), s("main")});
    open();
    QTest::mouseClick(folder(s("origin"))->header(), Qt::LeftButton);
    // mid(3) skips "Local:", "main*" and "Only on the server:", leaving the opened folder and its
    // tile.
    EXPECT_EQ(shown().mid(3), (QStringList{s("origin/ 1 v"), s("cloud x")}));
    EXPECT_EQ(tile(s("origin/x"))->findChild<QLabel*>(s("branchTapToCreate"))->text(),
              s("Tap to create “x” locally and switch to it"));
    QTest::mouseClick(tile(s("origin/x")), Qt::LeftButton);
    // Tapping a server tile creates the branch, switches to it and closes the page; git then
    // confirms HEAD and the upstream.
    EXPECT_EQ(await(closed).toString(), s("Switched to branch “x”"));
    EXPECT_EQ(repo.git({s("rev-parse"), s("--abbrev-ref"), s("HEAD")}), s("x"));
    EXPECT_EQ(repo.git({s("rev-parse"), s("--abbrev-ref"), s("x@{upstream}")}), s("origin/x"));
}

TEST_F(BranchesPageTest, SwitchingAndCreatingCloseThePageWithTheirMessage) {
    repo.commitFile(s("a.txt"), "a\n");
    repo.git({s("branch"), s("other")});
    open();
    // Return on a focused tile switches just as a tap does.
    QTest::keyClick(tile(s("other")), Qt::Key_Return);
    EXPECT_EQ(await(closed).toString(), s("Switched to branch “other”"));
    EXPECT_EQ(repo.git({s("rev-parse"), s("--abbrev-ref"), s("HEAD")}), s("other"));

    open();
    QTest::mouseClick(page->findChild<QPushButton*>(s("branchesNew")), Qt::LeftButton);
    QDialog* dialog = waitForDialog(s("branchNameDialog"));
    ASSERT_NE(dialog, nullptr);
    // Typed with blanks; the page creates "topic", trimmed.
    QTest::keyClicks(dialog->findChild<QLineEdit*>(s("branchName")), s("  topic  "));
    click(dialog, s("branchNameConfirm"));
    EXPECT_EQ(await(closed).toString(), s("Created branch “topic” and switched to it."));
    EXPECT_EQ(repo.git({s("rev-parse"), s("--abbrev-ref"), s("HEAD")}), s("topic"));
    // Creating and switching go to the service as a single createBranch call.
    EXPECT_EQ(git->calls(s("createBranch")), 1);
}

TEST_F(BranchesPageTest, DeleteAsksAndRefusesUnmergedWork) {
    repo.commitFile(s("a.txt"), "a\n");
    repo.git({s("branch"), s("merged")});
    repo.git({s("checkout"), s("-q"), s("-b"), s("unmerged")});
    repo.commitFile(s("b.txt"), "b\n", s("only here"));
    repo.git({s("checkout"), s("-q"), s("main")});
    open();
    // Delete is the first action of a tile's menu.
    const auto chooseDelete = [&](const QString& branch) {
        auto* more = tile(branch)->findChild<QToolButton*>(s("branchMore"));
        ASSERT_TRUE(more->isEnabled());
        more->menu()->actions().front()->trigger();
    };
    struct Case {
        const char* name;
        QString branch;
        bool confirm;
        QString notice;
        QStringList left;
    };
    // The cases run in order on the same page and repository: a cancel deletes nothing, the
    // unmerged branch is refused with an "Error: " notice, and the merged one goes.
    const std::vector<Case> cases{
        {"cancelled", s("merged"), false, QString(), {s("main"), s("merged"), s("unmerged")}},
        {"unmerged is refused", s("unmerged"), true, s("Error: "), {s("main"), s("merged"), s("unmerged")}},
        {"merged goes", s("merged"), true, s("Branch “merged” deleted"), {s("main"), s("unmerged")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Hides the previous case's notice, so it cannot satisfy this case's wait.
        NoticeOverlay::hideCurrent(ui.window.get());
        chooseDelete(c.branch);
        QDialog* dialog = waitForDialog(s("branchDeleteDialog"));
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->findChild<QLabel*>(s("branchDeleteDialogTitle"))->text(),
                  s("Delete branch “") + c.branch + s("”?"));
        click(dialog, c.confirm ? s("branchDeleteDialogConfirm") : s("branchDeleteDialogCancel"));
        if (c.notice.isEmpty()) {
            // With no notice expected, events are pumped for a while before checking that none
            // appeared.
            pump(100);
            EXPECT_EQ(notice(), QString());
        } else {
            ASSERT_TRUE(waitUntil([&] { return notice().startsWith(c.notice); })) << notice().toStdString();
        }
        waitIdle();
        EXPECT_EQ(localBranches(), c.left);
        // Unlike switching, deleting leaves the page open.
        EXPECT_FALSE(closed.isFinished());  // the page stays
    }
    // Two calls: the cancel never reaches the service, the refused delete does.
    EXPECT_EQ(git->calls(s("deleteBranch")), 2);
}

TEST_F(BranchesPageTest, BusyDisablesTapsAndMenusButNotRefresh) {
    repo.commitFile(s("a.txt"), "a\n");
    repo.git({s("branch"), s("first")});
    repo.git({s("branch"), s("second")});
    open();
    // Parks the next deleteBranch call in the recorder until release(), keeping the page busy.
    git->hold(s("deleteBranch"));
    tile(s("first"))->findChild<QToolButton*>(s("branchMore"))->menu()->actions().front()->trigger();
    click(waitForDialog(s("branchDeleteDialog")), s("branchDeleteDialogConfirm"));
    // parked == 1 shows the delete reached the service and is waiting, so the page is busy from
    // here on.
    ASSERT_TRUE(waitUntil([&] { return git->parked(s("deleteBranch")) == 1; }));
    pump(20);
    EXPECT_TRUE(busyBar()->isVisible());
    EXPECT_FALSE(tile(s("second"))->isTappable());
    EXPECT_FALSE(tile(s("second"))->findChild<QToolButton*>(s("branchMore"))->isEnabled());
    EXPECT_FALSE(page->findChild<QPushButton*>(s("branchesNew"))->isEnabled());
    auto* refresh = page->findChild<QToolButton*>(s("branchesRefresh"));
    EXPECT_TRUE(refresh->isEnabled());
    const int listings = git->calls(s("branches"));
    QTest::mouseClick(refresh, Qt::LeftButton);
    // Refresh stays usable while the delete is parked and asks for a new listing.
    ASSERT_TRUE(waitUntil([&] { return git->calls(s("branches")) > listings; }));
    git->release(s("deleteBranch"));
    ASSERT_TRUE(waitUntil([&] { return notice() == s("Branch “first” deleted"); }));
    waitIdle();
    EXPECT_FALSE(busyBar()->isVisible());
    EXPECT_TRUE(tile(s("second"))->isTappable());
}

TEST_F(BranchesPageTest, ManyBranchesAllArrive) {
    repo.commitFile(s("a.txt"), "a\n");
    QByteArray refs;
    // Numbering from 1000 gives every name four digits, so refname order matches numeric order;
    // one update-ref --stdin call creates all 150.
    for (int i = 0; i < 150; ++i) refs += "create refs/heads/b" + QByteArray::number(1000 + i) + " HEAD\n";
    repo.git({s("update-ref"), s("--stdin")}, refs);
    open();
    // 151 tiles: the 150 new branches and main.
    ASSERT_TRUE(waitUntil([&] { return page->findChildren<BranchTile*>().size() == 151; }));
    pump(50);
    const QStringList rows = shown();
    // Row 0 is "Local:"; no name has a slash, so there is no folder and the branches fill rows 1
    // to 150, with main last.
    EXPECT_EQ(rows.value(1), s("b1000"));
    EXPECT_EQ(rows.value(150), s("b1149"));
    EXPECT_EQ(rows.value(151), s("main*"));
}

TEST_F(BranchesPageTest, SyncLineShowsUpstreamAndCounts) {
    repo.commitFile(s("a.txt"), "a\n");
    repo.git({s("remote"), s("add"), s("origin"), s("https://example.invalid/o.git")});
    repo.git({s("update-ref"), s("refs/remotes/origin/topic"), s("main")});
    repo.git({s("checkout"), s("-q"), s("-b"), s("topic"), s("--track"), s("origin/topic")});
    repo.commitFile(s("b.txt"), "b\n");
    // Two commits on topic put it ahead of origin/topic, which stays at main.
    repo.commitFile(s("c.txt"), "c\n");
    repo.git({s("checkout"), s("-q"), s("main")});
    open();
    // rev-list answers "ahead<TAB>behind", so counts[0] is the ahead count, here 2.
    const QStringList counts =
        repo.git({s("rev-list"), s("--left-right"), s("--count"), s("topic...topic@{upstream}")}).split(u'\t');
    auto* topic = tile(s("topic"));
    EXPECT_EQ(topic->findChild<QLabel*>(s("branchUpstream"))->text(), s("origin/topic"));
    const QString sync = topic->findChild<QLabel*>(s("branchSync"))->text();
    EXPECT_TRUE(sync.contains(s("↑ ") + counts[0] + s(" ahead"))) << sync.toStdString();
    // The upstream has its own label, so the sync line does not repeat the branch name.
    EXPECT_FALSE(sync.contains(s("topic"))) << sync.toStdString();
    EXPECT_EQ(tile(s("main"))->findChild<QLabel*>(s("branchNoUpstream"))->text(), s("no upstream"));
}

}  // namespace
}  // namespace zorvik

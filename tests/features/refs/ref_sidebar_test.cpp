// The ref sidebar on repositories made with the git program, driven with QTest in an
// English window with the real engine. The workspace's callbacks are recorders: the
// sidebar only decides what it offers and whom it calls.

#include "core/git/git_service_provider.h"
#include "features/refs/ref_sidebar.h"
#include "features/repositories/repo_providers.h"
#include "support/async_helpers.h"
#include "support/git_fixture.h"
#include "support/qt_printers.h"
#include "support/ui_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

namespace zorvik {
namespace {

using namespace test;

// Wraps QString::fromUtf8, so the typographic quotes and the ellipsis in the expected labels come
// through unchanged.
QString s(const char* text) { return QString::fromUtf8(text); }

// main (checked out, 2 ahead and 1 behind origin/main), feature/a, feature/b; the
// remotes origin (main, feature/x) and upstream (topic); the tags v1.0 and
// release/v2; two stashes.
const GitRepo& sharedRepository() {
    // The static local runs this lambda once, on the first call, and every later call returns the
    // same repository. Tests that use it only read it, and their callbacks only record.
    static const GitRepo repo = [] {
        GitRepo r;
        r.commitFile(s("a.txt"), "a\n", s("base"));
        r.git({s("branch"), s("feature/a")});
        r.git({s("branch"), s("feature/b")});
        // The temporary branch "theirs" holds a commit that main never gets. origin/main and
        // origin/feature/x are pointed at it, which is where main's "1 behind" comes from.
        r.git({s("checkout"), s("-q"), s("-b"), s("theirs")});
        r.commitFile(s("theirs.txt"), "t\n", s("on the server"));
        r.git({s("remote"), s("add"), s("origin"), s("https://example.invalid/o.git")});
        r.git({s("remote"), s("add"), s("upstream"), s("https://example.invalid/u.git")});
        // update-ref writes the remote-tracking refs directly, so no server is contacted and the
        // remotes exist only as names.
        r.git({s("update-ref"), s("refs/remotes/origin/main"), s("theirs")});
        r.git({s("update-ref"), s("refs/remotes/origin/feature/x"), s("theirs")});
        // upstream/topic points at main while main still holds only the base commit.
        r.git({s("update-ref"), s("refs/remotes/upstream/topic"), s("main")});
        r.git({s("checkout"), s("-q"), s("main")});
        // With theirs deleted, its commit stays reachable only through the remote refs. The local
        // branches are then main, feature/a and feature/b, so Branches shows 3.
        r.git({s("branch"), s("-D"), s("theirs")});
        // These two commits come after the remote refs were set, which gives main its "2 ahead".
        r.commitFile(s("b.txt"), "b\n", s("mine 1"));
        r.commitFile(s("c.txt"), "c\n", s("mine 2"));
        // Makes origin/main main's upstream. The sync badge and main@{upstream} compare against
        // it.
        r.git({s("branch"), s("-q"), s("-u"), s("origin/main"), s("main")});
        r.git({s("tag"), s("v1.0")});
        r.git({s("tag"), s("release/v2")});
        // Each round changes a.txt and stashes the change, leaving a clean worktree. "second" ends
        // as stash@{0} and "first" as stash@{1}.
        for (const char* m : {"first", "second"}) {
            r.write(s("a.txt"), QByteArray(m) + '\n');
            r.git({s("stash"), s("push"), s("-q"), s("-m"), s(m)});
        }
        return r;
    }();
    return repo;
}

// Renders one row as a short string so a whole list can be compared in one EXPECT_EQ. Depth adds
// two spaces per level and folders get a trailing slash. A closed folder feature at depth 0
// holding 2 refs gives "feature/ (2) >". HEAD adds "*" and a selected ref adds " [x]".
QString describe(const SidebarRow& row) {
    if (std::holds_alternative<AllTile>(row)) return s("All");
    if (const auto* g = std::get_if<Group>(&row)) {
        return g->title + QStringLiteral(" (%1)").arg(g->count) + (g->expanded ? s(" v") : s(" >"));
    }
    if (const auto* f = std::get_if<FolderTile>(&row)) {
        return QString(f->depth * 2, u' ') + f->name + QStringLiteral("/ (%1)").arg(f->count) +
               (f->expanded ? s(" v") : s(" >"));
    }
    // Any row not matched above is taken to be a RefTile; std::get throws std::bad_variant_access
    // if it is another alternative.
    const auto& t = std::get<RefTile>(row);
    return QString(t.depth * 2, u' ') + t.label + (t.ref.isHead ? s("*") : QString()) + (t.selected ? s(" [x]") : QString());
}

// The fixture uses a real window and engine, a recorder of callback calls, and a recorder of every
// set of refs the sidebar reports as its filter.
class RefSidebarTest : public ::testing::Test {
protected:
    // An empty override list, so the sidebar is served by the real providers.
    UiWindow ui{{}};
    RefSidebar* sidebar = nullptr;
    // The label given to the sidebar as its stash panel. Tests read its visibility to learn
    // whether the Stashes group shows it.
    QWidget* stashes = nullptr;
    // Each recorded call reads "name:fullName", for example "checkout:refs/heads/feature/a".
    QStringList calls;
    QList<QSet<QString>> filters;

    // Sets every callback, each recording its own name and the ref's full name. The menu cases
    // call this the idle state, in which the sidebar may offer every action.
    RefSidebarActions allActions() {
        // Returns a maker of callbacks. The name is a string literal, so the pointer each callback
        // keeps stays valid.
        const auto recorder = [this](const char* name) {
            return [this, name](const CommitRef& ref) { calls << s(name) + u':' + ref.fullName(); };
        };
        RefSidebarActions a;
        a.onCheckout = recorder("checkout");
        a.onNewBranch = [this] { calls << s("newBranch"); };
        a.onRename = recorder("rename");
        a.onDelete = recorder("delete");
        a.onDeleteTag = recorder("deleteTag");
        a.onMerge = recorder("merge");
        a.onCompare = recorder("compare");
        a.onRebase = recorder("rebase");
        a.onUpdate = recorder("update");
        a.onPush = recorder("push");
        a.onDeleteRemote = recorder("deleteRemote");
        a.onPushTag = recorder("pushTag");
        return a;
    }
    // Sets only onCompare. The "busy" cases expect the sidebar to offer only entries and buttons
    // whose callback is set.
    RefSidebarActions onlyCompare() {
        RefSidebarActions a;
        a.onCompare = allActions().onCompare;
        return a;
    }
    // Builds a sidebar on the path, pushes it onto the navigator and waits for its first build.
    // The filter callback appends every set it is given, so a test can read both the last report
    // and how many there were.
    void open(const QString& path, RefSidebarActions actions, QSet<QString> selected = {}) {
        stashes = new QLabel(s("stash panel"));
        stashes->setObjectName(s("fakeStashPanel"));
        auto* footer = new QLabel(s("footer"));
        sidebar = new RefSidebar(stashes, path, std::move(selected),
                                 [this](const QSet<QString>& refs) { filters << refs; }, std::move(actions), footer);
        ui.navigator->push(sidebar);
        waitBuilt();
    }
    // Waits in steps: loading ends, then the branch list provider settles with a value or an
    // error. Short pumps between the steps let rows that arrive a turn later be placed before a
    // test reads them.
    void waitBuilt() {
        ASSERT_TRUE(waitUntil([&] { return !sidebar->isLoading(); }));
        pump(20);  // the branch list and stash count arrive in the same turn or just after
        ASSERT_TRUE(waitUntil([&] {
            return ui.container.read(branchListProvider(sidebar->storedClonePath())).hasValue() ||
                   ui.container.read(branchListProvider(sidebar->storedClonePath())).hasError();
        }));
        pump(20);
    }
    // Describes the sidebar's rows in display order, so an index here is also an index into
    // sidebar->rows().
    QStringList rows() {
        QStringList out;
        for (const SidebarRow& r : sidebar->rows()) out << describe(r);
        return out;
    }
    // Returns the index of the first row whose trimmed description matches, so callers need not
    // write the depth indent. With no match it records a failure listing all rows and returns -1;
    // callers assert the index before they use it.
    int rowOf(const QString& described) {
        const QStringList all = rows();
        for (int i = 0; i < all.size(); ++i) {
            if (all[i].trimmed() == described) return i;
        }
        ADD_FAILURE() << "no row " << described.toStdString() << " in " << all.join(u'|').toStdString();
        return -1;
    }
    // Clears the field first so each call replaces the query instead of adding to it. It then
    // types key by key, so the field's text-change handling runs as it does for a user.
    void search(const QString& text) {
        sidebar->searchField()->clear();
        QTest::keyClicks(sidebar->searchField(), text);
    }
    // Clicks the centre of the row's label rect, away from its buttons, which counts as tapping
    // the row itself.
    void clickRow(int row) {
        QTest::mouseClick(sidebar->list(), Qt::LeftButton, {}, sidebar->list()->labelRect(row).center());
    }
};

// One search case: the text typed, the rows expected, and the sidebar message, which is empty
// whenever rows show.
struct SearchCase {
    const char* name;
    QString query;
    QStringList rows;
    QString message;
};

// Makes gtest print a case by its name in test names and failure output.
void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

class RefSidebarSearch : public RefSidebarTest, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(RefSidebarSearch, ShowsTheMatchingRefs) {
    const SearchCase& c = GetParam();
    open(sharedRepository().path(), allActions());
    // An empty query leaves the field empty, and the unfiltered list shows.
    search(c.query);
    EXPECT_EQ(rows(), c.rows);
    EXPECT_EQ(sidebar->message(), c.message);
    // The stash panel lives in the Stashes group, which a search hides.
    EXPECT_FALSE(stashes->isVisible());
}

// With no search only Branches starts open, and closed groups and folders still show their full
// counts. A query opens every group and folder that holds a match and recounts them, and groups
// without a match drop out. "  FEAT " and " Main " show that the query is trimmed and compared
// without case; "zzz" leaves no rows, only the message.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefSidebarSearch,
    ::testing::Values(
        SearchCase{"no search",
                   QString(),
                   {"All", "Branches (3) v", "feature/ (2) >", "main*", "origin (2) >", "upstream (1) >", "Tags (2) >",
                    "Stashes (2) >"},
                   QString()},
        SearchCase{"FEAT with blanks opens every group and folder",
                   s("  FEAT "),
                   {"All", "Branches (2) v", "feature/ (2) v", "  a", "  b", "origin (1) v", "feature/ (1) v", "  x"},
                   QString()},
        SearchCase{"Main in any case",
                   s(" Main "),
                   {"All", "Branches (1) v", "main*", "origin (1) v", "main"},
                   QString()},
        SearchCase{"tags only", s("v"), {"All", "Tags (2) v", "release/ (1) v", "  v2", "v1.0"}, QString()},
        SearchCase{"no match", s("zzz"), {}, s("Nothing found.")}));

// A fresh repository has no commit and so no refs. No rows show, the message explains this, and
// the stash panel stays hidden.
TEST_F(RefSidebarTest, RepositoryWithoutRefsSaysNoBranchesYet) {
    GitRepo empty;
    open(empty.path(), allActions());
    EXPECT_EQ(rows(), QStringList());
    EXPECT_EQ(sidebar->message(), s("No branches yet."));
    EXPECT_FALSE(stashes->isVisible());
}

// A plain directory makes reading the refs fail. The prefix "Cannot be read: " is 16 characters,
// so a size above 20 shows that at least five characters of reason follow it.
TEST_F(RefSidebarTest, UnreadableRefsSayWhy) {
    TempDir notARepository;
    open(notARepository.path(), allActions());
    EXPECT_TRUE(sidebar->message().startsWith(s("Cannot be read: "))) << sidebar->message().toStdString();
    EXPECT_GT(sidebar->message().size(), 20);
    // The search field stays usable.
    EXPECT_TRUE(sidebar->searchField()->isEnabled());
}

// One menu case. The query brings the row into view, the row is matched after trimming, and the
// expected menu labels and inline buttons are listed in order.
struct MenuCase {
    const char* name;
    QString query;  // brings the row into view
    QString row;
    bool idle;  // all callbacks, else only onCompare
    QStringList menu;
    QList<RefSidebar::Button> buttons;
};

void PrintTo(const MenuCase& c, std::ostream* os) { *os << c.name; }

class RefSidebarMenu : public RefSidebarTest, public ::testing::WithParamInterface<MenuCase> {};

using B = RefSidebar::Button;

// Reads the menu and buttons through the sidebar's test hooks, then runs every entry. Each entry
// must make exactly one recorded call, and that call must name the row's ref.
TEST_P(RefSidebarMenu, OffersWhatTheKindAllows) {
    const MenuCase& c = GetParam();
    open(sharedRepository().path(), c.idle ? allActions() : onlyCompare());
    search(c.query);
    const int row = rowOf(c.row);
    ASSERT_GE(row, 0);
    // rowOf indexes rows(), which follows sidebar->rows(), so the index picks the tile it
    // described.
    const auto& tile = std::get<RefTile>(sidebar->rows()[std::size_t(row)]);
    QStringList labels;
    for (const MenuEntry& e : sidebar->_menuFor(tile.ref)) labels << e.label;
    EXPECT_EQ(labels, c.menu);
    EXPECT_EQ(sidebar->_buttonsOf(row), c.buttons);
    // Every entry calls its callback with the row's ref.
    for (const MenuEntry& e : sidebar->_menuFor(tile.ref)) e.action();
    // One call per entry: no entry fires two callbacks and none fires nothing.
    EXPECT_EQ(calls.size(), c.menu.size());
    for (const QString& call : calls) EXPECT_TRUE(call.endsWith(u':' + tile.ref.fullName())) << call.toStdString();
}

// The full menu of a local branch while main is checked out. The same list is checked against the
// real popup in MenuAndButtonsCallTheWorkspace.
const QStringList kLocalMenu{s("Merge into “main”"), s("Compare with main"), s("Rebase “main” onto this branch"),
                             s("Update from server"), s("Push to server"), s("Rename …"), s("Delete …")};

// HEAD offers only Rename and, with only onCompare set, nothing at all. A remote branch drops
// update, push and rename and deletes on the server instead. A tag gets a delete button and the
// server entries. Every other busy case keeps only Compare and the more button.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefSidebarMenu,
    ::testing::Values(
        MenuCase{"HEAD", QString(), s("main*"), true, {s("Rename …")}, {B::more}},
        MenuCase{"HEAD while busy", QString(), s("main*"), false, {}, {}},
        MenuCase{"local", s("feature/a"), s("a"), true, kLocalMenu, {B::checkOut, B::more}},
        MenuCase{"local while busy", s("feature/a"), s("a"), false, {s("Compare with main")}, {B::more}},
        MenuCase{"remote", s("feature/x"), s("x"), true,
                 {s("Merge into “main”"), s("Compare with main"), s("Rebase “main” onto this branch"),
                  s("Delete on the server")},
                 {B::checkOut, B::more}},
        MenuCase{"remote while busy", s("feature/x"), s("x"), false, {s("Compare with main")}, {B::more}},
        MenuCase{"tag", s("v1.0"), s("v1.0"), true, {s("Compare with main"), s("Delete on the server"), s("Push to the server")},
                 {B::deleteTag, B::more}},
        MenuCase{"tag while busy", s("v1.0"), s("v1.0"), false, {s("Compare with main")}, {B::more}}));

// With HEAD detached there is no current branch. Compare names HEAD, the merge and rebase entries
// drop out, and the detached HEAD ref itself gets no menu.
TEST_F(RefSidebarTest, DetachedHeadComparesWithHead) {
    GitRepo repo;
    repo.commitFile(s("a.txt"), "a\n");
    repo.git({s("branch"), s("other")});
    repo.git({s("checkout"), s("-q"), s("--detach")});
    open(repo.path(), allActions());
    const int row = rowOf(s("other"));
    const auto& tile = std::get<RefTile>(sidebar->rows()[std::size_t(row)]);
    QStringList labels;
    for (const MenuEntry& e : sidebar->_menuFor(tile.ref)) labels << e.label;
    EXPECT_EQ(labels, (QStringList{s("Compare with HEAD"), s("Update from server"), s("Push to server"), s("Rename …"),
                                   s("Delete …")}));
    EXPECT_EQ(sidebar->_menuFor(CommitRef{s("HEAD"), RefKind::detachedHead, true}).size(), 0);
}

// Drives the real widgets: the check-out button first, then the popup from the more button, then
// the keyboard.
TEST_F(RefSidebarTest, MenuAndButtonsCallTheWorkspace) {
    open(sharedRepository().path(), allActions());
    search(s("feature/a"));
    const int row = rowOf(s("a"));
    QTest::mouseClick(sidebar->list(), Qt::LeftButton, {}, sidebar->list()->buttonRect(row, B::checkOut).center());
    EXPECT_EQ(calls, QStringList{s("checkout:refs/heads/feature/a")});
    QTest::mouseClick(sidebar->list(), Qt::LeftButton, {}, sidebar->list()->buttonRect(row, B::more).center());
    QMenu* menu = nullptr;
    // The popup opens asynchronously. The assignment inside the lambda keeps the popup it found
    // for the checks below.
    ASSERT_TRUE(waitUntil([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr; }));
    QStringList labels;
    // The labels are read from each action's data, not from its text.
    for (QAction* a : menu->actions()) labels << a->data().toString();
    EXPECT_EQ(labels, kLocalMenu);
    // Index 6 is "Delete …", the last of the seven entries in kLocalMenu.
    menu->actions().at(6)->trigger();
    menu->close();
    EXPECT_EQ(calls.last(), s("delete:refs/heads/feature/a"));
    // Keyboard: the menu key opens the same menu on the current row.
    sidebar->list()->setFocus();
    sidebar->list()->setCurrentRow(row);
    QTest::keyClick(sidebar->list(), Qt::Key_Menu);
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; }));
    QApplication::activePopupWidget()->close();
    // Right moves onto the row's first button, Enter presses it.
    QTest::keyClick(sidebar->list(), Qt::Key_Right);
    QTest::keyClick(sidebar->list(), Qt::Key_Return);
    EXPECT_EQ(calls.last(), s("checkout:refs/heads/feature/a"));
}

// Runs the idle and the busy round in one test. Each round clears the calls and pops its sidebar
// at the end, so the next round opens a fresh one.
TEST_F(RefSidebarTest, NewBranchButtonNeedsItsCallback) {
    for (bool idle : {true, false}) {
        SCOPED_TRACE(idle);
        calls.clear();
        open(sharedRepository().path(), idle ? allActions() : onlyCompare());
        const int row = rowOf(s("Branches (3) v"));
        // The new-branch button sits on the Branches header. Without onNewBranch a press records
        // nothing.
        QTest::mouseClick(sidebar->list(), Qt::LeftButton, {}, sidebar->list()->buttonRect(row, B::newBranch).center());
        EXPECT_EQ(calls, idle ? QStringList{s("newBranch")} : QStringList());
        EXPECT_EQ(rows().value(row), s("Branches (3) v"));  // the press did not close the group
        ui.navigator->pop();
    }
}

// Compares the badge with git's own count. rev-list --left-right --count on main...main@{upstream}
// prints ahead and behind separated by a tab, here "2\t1".
TEST_F(RefSidebarTest, SyncBadgeMatchesGit) {
    const GitRepo& repo = sharedRepository();
    open(repo.path(), allActions());
    const QStringList counts = repo.git({s("rev-list"), s("--left-right"), s("--count"), s("main...main@{upstream}")})
                                   .split(u'\t');
    ASSERT_EQ(counts.size(), 2);
    const std::optional<SyncBadge> badge = sidebar->_badgeOf(rowOf(s("main*")));
    ASSERT_TRUE(badge);
    EXPECT_EQ(badge->ahead, counts[0].toInt());
    EXPECT_EQ(badge->behind, counts[1].toInt());
    // The tooltip names only the directions that are not zero, so {0, 3} gives just the behind
    // part.
    EXPECT_EQ(badge->tooltip(l10n(sidebar)), s("↑ 2 ahead · ↓ 1 behind"));
    EXPECT_EQ((SyncBadge{0, 3}.tooltip(l10n(sidebar))), s("↓ 3 behind"));
    // Branches without upstream, remote branches and tags carry none.
    search(s("a"));
    for (int i = 0; i < int(sidebar->rows().size()); ++i) {
        if (rows()[i].trimmed() != s("main*")) {
            EXPECT_FALSE(sidebar->_badgeOf(i)) << rows()[i].toStdString();
        }
    }
}

// feature/a starts selected. A click on a selected ref reports an empty set, a click on another
// ref reports just that ref, and a click on All reports an empty set. Four clicks make four
// reports.
TEST_F(RefSidebarTest, TappingFiltersAndTogglesTheSelection) {
    open(sharedRepository().path(), allActions(), {s("refs/heads/feature/a")});
    // The selected ref's folder starts open, its row highlighted.
    EXPECT_EQ(rows().mid(1, 4), (QStringList{s("Branches (3) v"), s("feature/ (2) v"), s("  a [x]"), s("  b")}));
    clickRow(rowOf(s("a [x]")));
    EXPECT_EQ(filters.last(), QSet<QString>());
    clickRow(rowOf(s("b")));
    EXPECT_EQ(filters.last(), QSet<QString>{s("refs/heads/feature/b")});
    sidebar->setSelectedRefs({s("refs/heads/feature/b")});
    clickRow(rowOf(s("b [x]")));
    EXPECT_EQ(filters.last(), QSet<QString>());
    clickRow(rowOf(s("All")));
    EXPECT_EQ(filters.last(), QSet<QString>());
    EXPECT_EQ(filters.size(), 4);
}

// Opens origin and closes Branches, reloads the refs, then checks that a search and its end reset
// the open state to the default.
TEST_F(RefSidebarTest, OpenStateSurvivesRebuildsAndResetsWithSearch) {
    open(sharedRepository().path(), allActions());
    clickRow(rowOf(s("origin (2) >")));
    clickRow(rowOf(s("Branches (3) v")));
    // With Branches closed its folder and main leave the list, so origin moves up to row 2 and
    // shows its feature folder and main.
    EXPECT_EQ(rows(), (QStringList{s("All"), s("Branches (3) >"), s("origin (2) v"), s("feature/ (1) >"), s("main"),
                                   s("upstream (1) >"), s("Tags (2) >"), s("Stashes (2) >")}));
    // A reload of the refs keeps what the user opened and closed.
    const int before = sidebar->builds();
    // Invalidating the refs provider makes the sidebar rebuild. builds() counts the rebuilds, so
    // the wait sees a new one rather than the old state.
    ui.container.invalidate(repoRefsProvider);
    ASSERT_TRUE(waitUntil([&] { return sidebar->builds() > before && !sidebar->isLoading(); }));
    pump(20);
    EXPECT_EQ(rows().value(1), s("Branches (3) >"));
    EXPECT_EQ(rows().value(2), s("origin (2) v"));
    // A search starts afresh, and so does its end.
    search(s("main"));
    EXPECT_EQ(rows().value(1), s("Branches (1) v"));
    // After the search ends the default state returns: Branches open at row 1 with feature/ and
    // main* below it, so origin is back at row 4 and closed.
    search(QString());
    EXPECT_EQ(rows().value(1), s("Branches (3) v"));
    EXPECT_EQ(rows().value(4), s("origin (2) >"));
}

// The Stashes group is the last row and hosts the stash panel, which shows only while the group is
// open.
TEST_F(RefSidebarTest, StashesGroupHoldsThePanel) {
    open(sharedRepository().path(), allActions());
    EXPECT_FALSE(stashes->isVisible());
    clickRow(rowOf(s("Stashes (2) >")));
    EXPECT_EQ(rows().last(), s("Stashes (2) v"));
    EXPECT_TRUE(stashes->isVisible());
    // Keyboard: Left closes it again.
    sidebar->list()->setFocus();
    // The last row is the Stashes header, so Left on it closes the group.
    sidebar->list()->setCurrentRow(int(sidebar->rows().size()) - 1);
    QTest::keyClick(sidebar->list(), Qt::Key_Left);
    EXPECT_FALSE(stashes->isVisible());
}

// A branch name with markup characters is found with its exact text, so the row label is not read
// as markup.
TEST_F(RefSidebarTest, LabelsArePlainText) {
    GitRepo repo;
    repo.commitFile(s("a.txt"), "a\n");
    repo.git({s("branch"), s("x<i>y")});
    open(repo.path(), allActions());
    EXPECT_GE(rowOf(s("x<i>y")), 0);
    auto labels = QStringList();
    // Builds a menu for a local branch named "a&b" that is not HEAD. The first label names the
    // checked-out branch, main, unchanged.
    for (const MenuEntry& e : sidebar->_menuFor(CommitRef{s("a&b"), RefKind::localBranch, false})) labels << e.label;
    EXPECT_EQ(labels.value(0), s("Merge into “main”"));
}

}  // namespace
}  // namespace zorvik

namespace zorvik {
namespace {

// A switch made by keys moves HEAD out of the folder that was open for it: the folder
// stays open and the keyboard stays on the row it was on, not on whatever row comes
// to that place.
TEST_F(RefSidebarTest, ASwitchByKeysKeepsTheRowAndTheFolderBesideIt) {
    // Three branches beside main. HEAD starts on alpha/x, so the alpha folder is open when the
    // sidebar first shows.
    GitRepo repo;
    repo.commitFile(s("a.txt"), "a\n", s("base"));
    for (const char* name : {"alpha/x", "alpha/y", "zeta"}) repo.git({s("branch"), s(name)});
    repo.git({s("checkout"), s("-q"), s("alpha/x")});
    RefSidebarActions actions = allActions();
    // This checkout really switches the branch and invalidates the refs, so the sidebar rebuilds
    // while the keyboard sits on a row.
    actions.onCheckout = [&](const CommitRef& ref) {
        repo.git({s("checkout"), s("-q"), ref.name});
        ui.container.invalidate(repoRefsProvider);
    };
    open(repo.path(), actions);
    ASSERT_EQ(rows(), (QStringList{s("All"), s("Branches (4) v"), s("alpha/ (2) v"), s("  x*"), s("  y"), s("main"),
                                   s("zeta"), s("Stashes (0) >")}));
    RefList* list = sidebar->list();
    list->setFocus(Qt::TabFocusReason);
    // The keyboard starts on main, the row that becomes HEAD after the switch.
    list->setCurrentRow(rowOf(s("main")));
    // To the row's check-out button, then Enter.
    QTest::keyClick(list, Qt::Key_Right);
    QTest::keyClick(list, Qt::Key_Return);
    // Waits for the rebuild that marks main as HEAD, then pumps so any focus handling after it has
    // run.
    ASSERT_TRUE(waitUntil([&] { return rows().contains(s("main*")); }));
    pump(20);
    EXPECT_EQ(rows(), (QStringList{s("All"), s("Branches (4) v"), s("alpha/ (2) v"), s("  x"), s("  y"), s("main*"),
                                   s("zeta"), s("Stashes (0) >")}));
    // The current row is still main's. Comparing against rowOf also shows that the row did not
    // move.
    EXPECT_EQ(list->currentRow(), rowOf(s("main*")));
}

}  // namespace
}  // namespace zorvik

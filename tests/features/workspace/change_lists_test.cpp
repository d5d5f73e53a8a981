// The change lists over statuses of repositories made with the git program, whose
// own porcelain status is the oracle for what each section holds. Staging runs
// through the real engine; the widgets are driven with QTest and with synthetic drag
// events (a real drag runs a nested event loop that offscreen Qt cannot feed).

#include "core/git/libgit2_git_service.h"
#include "core/ui/keyboard_list.h"
#include "core/ui/scheme_colors.h"
#include "features/workspace/branch_card.h"
#include "features/workspace/change_lists.h"
#include "l10n/app_localizations.h"
#include "support/async_helpers.h"
#include "support/git_fixture.h"
#include "support/painted_text.h"
#include "support/qt_printers.h"
#include "support/ui_window.h"

#include <gtest/gtest.h>

#include <QMimeData>
#include <QScrollBar>
#include <QTest>

#include <memory>

namespace zorvik {
namespace {

using namespace test;

QString s(const char* text) { return QString::fromUtf8(text); }

// One engine, shared at namespace scope: the page's staging actions and statusOf both go through
// it, so the lists always read the status that the same engine just changed.
const Libgit2GitService engine;

}  // namespace

// Lets gtest print a FileChange in a failed comparison as its path, a " (staged)" mark and its
// kind as a number. It sits in zorvik, not in the anonymous namespace, because argument-dependent
// lookup ignores using-directives and would not find it there.
void PrintTo(const FileChange& c, std::ostream* os) {
    *os << c.path.toStdString() << (c.staged ? " (staged)" : "") << " kind " << int(c.kind);
}

namespace {

// Blocks on the engine's future, so each call sees the repository exactly as it stands after the
// previous step.
RepoStatus statusOf(const GitRepo& repo) {
    return await(engine.status(repo.path()));
}

// Staged and not-staged paths as `git status --porcelain=v2` reports them.
struct GitSides {
    // Both lists hold paths as porcelain prints them; an untracked folder stays one entry with a
    // trailing slash, such as "dir/".
    QStringList staged, notStaged;
};
// Parses porcelain v2 lines. "? path" is untracked, so dropping the first two characters leaves
// the path. "1 XY sub mH mI mW hH hI path" is a tracked change: X is the index side and Y the work
// tree side, and '.' means no change on that side. Fields from the eighth on are joined again
// because paths may hold spaces, as "old name.txt" does.
GitSides sidesOfGit(const GitRepo& repo) {
    GitSides sides;
    // The engine lists a staged rename as its two paths and a new folder as one row.
    const QString out = repo.git({s("status"), s("--porcelain=v2"), s("--no-renames")});
    for (const QString& line : out.split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList f = line.split(u' ');
        // Untracked entries are always on the not-staged side.
        if (f[0] == s("?")) {
            sides.notStaged << line.mid(2);
        } else if (f[0] == s("1")) {
            // Example: "1 MM …" for both.txt adds it to both lists; "1 M. …" for Zeta.txt adds it
            // only to staged.
            if (f[1][0] != u'.') sides.staged << f.mid(8).join(u' ');
            if (f[1][1] != u'.') sides.notStaged << f.mid(8).join(u' ');
        } else if (f[0] == s("2")) {
            // A type-2 line carries an extra score field and "new\told" at its end; the part
            // before the tab is the current path. With --no-renames such lines are not expected;
            // the branch only keeps the parse complete.
            const QString path = f.mid(9).join(u' ').section(u'\t', 0, 0);
            if (f[1][0] != u'.') sides.staged << path;
            if (f[1][1] != u'.') sides.notStaged << path;
        }
    }
    // QStringList::sort is case sensitive by default, so "Zeta.txt" sorts before "alpha.txt". This
    // matches the code-unit order the model is expected to keep.
    sides.staged.sort();
    sides.notStaged.sort();
    return sides;
}

// Reduces changes to their paths in list order. Comparisons against the sorted git sides therefore
// also check the model's order.
QStringList pathsOf(const QList<FileChange>& changes) {
    QStringList paths;
    for (const FileChange& c : changes) paths << c.path;
    return paths;
}

// Staged, unstaged, both, untracked, deleted and renamed changes, and a branch two
// commits ahead of its upstream.
struct Fixture {
    // Holds the bare repository "origin.git" that serves as the upstream of main.
    TempDir remote;
    GitRepo repo;
    Fixture() {
        repo.commitFile(s("both.txt"), "1\n2\n3\n");
        repo.commitFile(s("gone.txt"), "gone\n");
        repo.commitFile(s("old name.txt"), "renamed content that is long enough\n");
        repo.commitFile(s("Zeta.txt"), "z\n");
        repo.commitFile(s("alpha.txt"), "a\n");
        runGit(remote.path(), {s("init"), s("--bare"), s("-b"), s("main"), s("origin.git")});
        repo.git({s("remote"), s("add"), s("origin"), remote.file(s("origin.git"))});
        repo.git({s("push"), s("-u"), s("origin"), s("main")});
        repo.commitFile(s("ahead1.txt"), "1\n");
        repo.commitFile(s("ahead2.txt"), "2\n");
        repo.write(s("both.txt"), "one\n2\n3\n");
        repo.git({s("add"), s("both.txt")});
        repo.write(s("both.txt"), "one\n2\nthree\n");
        repo.write(s("Zeta.txt"), "zz\n");
        repo.git({s("add"), s("Zeta.txt")});
        repo.write(s("alpha.txt"), "aa\n");
        repo.remove(s("gone.txt"));
        repo.git({s("mv"), s("old name.txt"), s("new name.txt")});
        repo.write(s("dir/untracked.txt"), "u\n");
    }
};

// Plays the page around the lists: the selection follows `openDiff`, `dragging`
// follows the drags, staging goes to the real engine and the status is read again.
struct Page {
    // Referenced, not copied: the repository must outlive the page.
    const GitRepo& repo;
    // Created with the host widget as its Qt parent, which owns it.
    ChangeLists* lists = nullptr;
    // The page's own copy of what the lists show. Tests edit it directly (busy, selected,
    // unreadable) and then call apply.
    ChangeListState state;
    // Every action appends a readable name here in the order it fired; tests compare the list
    // exactly, so extra calls fail them.
    QStringList calls;
    // Discard never reaches git, so the fixture's files stay as they were; only the lists handed
    // over are recorded.
    QList<QList<FileChange>> discarded;

    // Wires each action the way the real page would. Selection and drag state change only through
    // these callbacks, and each one ends with apply so the lists see the new state.
    Page(const GitRepo& r, bool wide, QWidget* parent) : repo(r) {
        ChangeListActions actions;
        actions.openDiff = [this](const FileChange& c) {
            calls << s("diff ") + c.path + (c.staged ? s(" staged") : QString());
            state.selected = c;
            apply();
        };
        actions.stage = [this](const FileChange& c) { run(s("stage ") + c.path, engine.stage(repo.path(), {c.path})); };
        actions.unstage = [this](const FileChange& c) {
            run(s("unstage ") + c.path, engine.unstage(repo.path(), {c.path}));
        };
        actions.stageAll = [this](const QList<FileChange>& l) { run(s("stage all"), engine.stage(repo.path(), pathsOf(l))); };
        actions.unstageAll = [this](const QList<FileChange>& l) {
            run(s("unstage all"), engine.unstage(repo.path(), pathsOf(l)));
        };
        actions.discard = [this](const QList<FileChange>& l) {
            calls << s("discard ") + pathsOf(l).join(u',');
            discarded << l;
        };
        // Stages or unstages one file, then moves the selection to the same path on the other
        // side. This lets the selection follow the file, as the Space key test expects.
        actions.toggleWholeFile = [this](const FileChange& c) {
            if (c.staged) {
                run(s("unstage ") + c.path, engine.unstage(repo.path(), {c.path}));
            } else {
                run(s("stage ") + c.path, engine.stage(repo.path(), {c.path}));
            }
            state.selected = FileChange{c.path, c.kind, !c.staged};
            apply();
        };
        // Applied at once, so the model can show both sections during a drag.
        actions.setDragging = [this](bool on) {
            state.dragging = on;
            apply();
        };
        // The actions are moved into the lists, and their lambdas capture this page. The status is
        // read only afterwards, so the first apply has a real status to show.
        lists = new ChangeLists(wide, std::move(actions), parent);
        state.status = statusOf(repo);
        apply();
    }
    // Records the name before waiting, then re-reads the status only after the future finishes.
    // The lists therefore reflect the completed git operation, never a partial one.
    void run(const QString& name, QFuture<void> future) {
        calls << name;
        await(future);
        state.status = statusOf(repo);
        apply();
    }
    // Pushes the whole state each time; the lists derive rows, selection and drag zones from it.
    void apply() { lists->setState(state); }
    ChangeListView* view() const { return lists->view(); }
    // Returns the row's rectangle in viewport coordinates, which is where the tests send mouse
    // clicks.
    QRect rowRect(int row) const { return view()->visualRect(lists->model()->index(row)); }
    // Always passes modified as the kind. The tests also look up deleted and renamed files this
    // way and expect a row, so the lookup relies only on path and side.
    int rowOf(const QString& path, bool staged) const {
        return lists->model()->rowOf(FileChange{path, FileChangeKind::modified, staged});
    }
};

class ChangeListsTest : public ::testing::Test {
protected:
    UiWindow ui{{}};
    // Each page gets its own host pushed onto the window's navigator, so the lists live inside the
    // window and its localization scope.
    QWidget* host() {
        auto* w = new QWidget;
        ui.navigator->push(w);
        return w;
    }
    // A fixed 480×640 size keeps row geometry and scrolling the same on every run. processEvents
    // lets layout and the first paint happen before the test measures rectangles.
    std::unique_ptr<Page> open(const GitRepo& repo, bool wide) {
        QWidget* parent = host();
        auto page = std::make_unique<Page>(repo, wide, parent);
        page->lists->resize(480, 640);
        page->lists->show();
        QApplication::processEvents();
        return page;
    }
};

TEST_F(ChangeListsTest, SectionsHoldWhatGitReportsInPathOrder) {
    Fixture f;
    // Checking the oracle first means a change in git or in the fixture fails here, with a clear
    // message, rather than as a model mismatch.
    const GitSides oracle = sidesOfGit(f.repo);
    ASSERT_EQ(oracle.staged, (QStringList{s("Zeta.txt"), s("both.txt"), s("new name.txt"), s("old name.txt")}));
    auto page = open(f.repo, true);
    const ChangeListModel* model = page->lists->model();
    EXPECT_EQ(pathsOf(model->stagedList()), oracle.staged);
    QStringList notStaged = pathsOf(model->notStagedList());
    EXPECT_EQ(notStaged, oracle.notStaged);
    EXPECT_TRUE(std::is_sorted(notStaged.begin(), notStaged.end())) << "code unit order: upper case first";
    // The keyboard walks all staged rows first, then all not-staged rows.
    EXPECT_EQ(model->keyboardOrder(), model->stagedList() + model->notStagedList());

    using Kind = ChangeListModel::Kind;
    // Collapses consecutive rows of the same kind into one entry, so the check covers the section
    // layout rather than the row counts.
    QList<Kind> kinds;
    for (const auto& item : model->items()) {
        if (kinds.isEmpty() || kinds.last() != item.kind) kinds << item.kind;
    }
    EXPECT_EQ(kinds, (QList<Kind>{Kind::stagedHeader, Kind::staged, Kind::notStagedHeader, Kind::notStaged, Kind::gap}));
    // Row 0 is the staged header; its count is the four staged paths of the fixture.
    EXPECT_EQ(model->item(0).count, 4);
}

// The staged a.txt, the modified b.txt and the untracked new.txt make 3 changes. The commits c and
// d, made after the push, make "2 ahead".
TEST_F(ChangeListsTest, SummaryAndBranchLineFromRealStatuses) {
    TempDir remote;
    GitRepo repo;
    repo.commitFile(s("a.txt"), "a\n");
    repo.commitFile(s("b.txt"), "b\n");
    runGit(remote.path(), {s("init"), s("--bare"), s("-b"), s("main"), s("origin.git")});
    repo.git({s("remote"), s("add"), s("origin"), remote.file(s("origin.git"))});
    repo.git({s("push"), s("-u"), s("origin"), s("main")});
    repo.commitFile(s("c.txt"), "c\n");
    repo.commitFile(s("d.txt"), "d\n");
    repo.write(s("a.txt"), "aa\n");
    repo.git({s("add"), s("a.txt")});
    repo.write(s("b.txt"), "bb\n");
    repo.write(s("new.txt"), "n\n");
    const RepoStatus status = statusOf(repo);
    ASSERT_EQ(status.changes.size(), 3);
    const AppLocalizationsEn en;
    EXPECT_EQ(_summary(status, en), s("3 changes · origin/main (2 ahead, 0 behind)"));
    EXPECT_EQ(_branchLabel(status, en), s("main"));

    // A repository with no commit is unborn: one untracked file and no branch to track.
    GitRepo fresh;
    fresh.write(s("a.txt"), "a\n");
    const RepoStatus unborn = statusOf(fresh);
    EXPECT_EQ(_summary(unborn, en), s("1 change · no upstream"));
    GitRepo detached;
    detached.commitFile(s("a.txt"), "a\n");
    // A detached HEAD has no branch, so it has no upstream, and the tree is clean.
    detached.git({s("checkout"), s("-q"), s("--detach")});
    const RepoStatus clean = statusOf(detached);
    EXPECT_EQ(_summary(clean, en), s("No changes · no upstream"));

    const AppLocalizationsDe de;
    const AppLocalizationsIt it;
    struct Case {
        const AppLocalizations* texts;
        QString noCommit, detachedHead, summary;
    };
    // The detached-HEAD label stays the same in all three languages; only the unborn label and the
    // summary are translated.
    for (const Case& c : {Case{&en, s("(no commit yet)"), s("(detached HEAD)"), s("1 change · no upstream")},
                          Case{&de, s("(noch kein Commit)"), s("(detached HEAD)"), s("1 Änderung · kein Upstream")},
                          Case{&it, s("(ancora nessun commit)"), s("(detached HEAD)"), s("1 modifica · nessun upstream")}}) {
        EXPECT_EQ(_branchLabel(unborn, *c.texts), c.noCommit);
        EXPECT_EQ(_branchLabel(clean, *c.texts), c.detachedHead);
        EXPECT_EQ(_summary(unborn, *c.texts), c.summary);
    }
}

// The row buttons and header actions, each followed by git's own status.
TEST_F(ChangeListsTest, ButtonsAgreeWithGitStatus) {
    // where finds the point to click, call is the single action name expected, and expect edits
    // git's state from before the click into the state expected after it.
    struct Case {
        const char* name;
        std::function<QPoint(Page&)> where;
        QString call;
        std::function<void(GitSides&)> expect;
    };
    // Finds the section's header row, gathers its action labels and asks the delegate where it
    // lays them out, leaving the area from headerKeepFree clear. Index 0 is "Stage all" or
    // "Unstage all".
    const auto headerAction = [](Page& p, bool staged, int which) {
        const int row = p.lists->model()->zoneRows(staged).first;
        const auto& view = *p.view();
        QStringList labels;
        for (const auto& a : view.headerActions(row)) labels << a.label;
        return static_cast<const ChangeListDelegate*>(view.itemDelegate())
            ->headerActionRects(p.rowRect(row), labels, view.headerKeepFree(row))[which]
            .center();
    };
    // Returns the centre of the row's single stage or unstage button.
    const auto rowButton = [](Page& p, const QString& path, bool staged) {
        const auto* d = static_cast<const ChangeListDelegate*>(p.view()->itemDelegate());
        return d->actionRect(p.rowRect(p.rowOf(path, staged))).center();
    };
    const QStringList renamed{s("new name.txt"), s("old name.txt")};
    const std::vector<Case> cases = {
        {"stage a row", [&](Page& p) { return rowButton(p, s("alpha.txt"), false); }, s("stage alpha.txt"),
         [&](GitSides& g) {
             // Only alpha.txt moves; both.txt keeps its unstaged half.
             g.staged = QStringList{s("Zeta.txt"), s("alpha.txt"), s("both.txt")} + renamed;
             g.notStaged = {s("both.txt"), s("dir/"), s("gone.txt")};
         }},
        {"unstage a row", [&](Page& p) { return rowButton(p, s("Zeta.txt"), true); }, s("unstage Zeta.txt"),
         [&](GitSides& g) {
             g.staged = QStringList{s("both.txt")} + renamed;
             // Zeta.txt goes back to not staged; the staged half of both.txt and the rename stay.
             g.notStaged = {s("Zeta.txt"), s("alpha.txt"), s("both.txt"), s("dir/"), s("gone.txt")};
         }},
        {"stage all", [&](Page& p) { return headerAction(p, false, 0); }, s("stage all"),
         [&](GitSides& g) {
             // After staging, the untracked folder is listed by its file, "dir/untracked.txt",
             // rather than as "dir/". The deletion of gone.txt is staged too, leaving nothing
             // unstaged.
             g.staged = QStringList{s("Zeta.txt"), s("alpha.txt"), s("both.txt"), s("dir/untracked.txt"), s("gone.txt")} +
                        renamed;
             g.notStaged.clear();
         }},
        {"unstage all", [&](Page& p) { return headerAction(p, true, 0); }, s("unstage all"),
         [&](GitSides& g) {
             // The rename falls apart into a new file and a deletion, both unstaged.
             g.staged.clear();
             g.notStaged = QStringList{s("Zeta.txt"), s("alpha.txt"), s("both.txt"), s("dir/"), s("gone.txt")} + renamed;
         }},
    };
    // Each case builds a fresh fixture, so no case sees another's staging.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        auto page = open(f.repo, true);
        // Taken before the click; expect edits this copy.
        GitSides expected = sidesOfGit(f.repo);
        QTest::mouseClick(page->view()->viewport(), Qt::LeftButton, {}, c.where(*page));
        EXPECT_EQ(page->calls, QStringList{c.call});
        c.expect(expected);
        GitSides now = sidesOfGit(f.repo);
        // Sorting here lets the cases list paths in any order.
        expected.staged.sort();
        expected.notStaged.sort();
        EXPECT_EQ(now.staged, expected.staged);
        EXPECT_EQ(now.notStaged, expected.notStaged);
        // The model's lists must equal git's sorted sides, which also checks that the lists were
        // reloaded after the action.
        EXPECT_EQ(pathsOf(page->lists->model()->stagedList()), now.staged) << "the lists follow";
        EXPECT_EQ(pathsOf(page->lists->model()->notStagedList()), now.notStaged);
    }
}

TEST_F(ChangeListsTest, DiscardButtonsAndBusyState) {
    Fixture f;
    auto page = open(f.repo, true);
    const auto* d = static_cast<const ChangeListDelegate*>(page->view()->itemDelegate());
    // The alpha.txt row in the not-staged section; its discard button is clicked first.
    const int alpha = page->rowOf(s("alpha.txt"), false);
    QTest::mouseClick(page->view()->viewport(), Qt::LeftButton, {}, d->discardRect(page->rowRect(alpha)).center());
    // The first row of the not-staged zone is its header, which carries both header actions.
    const int discardAll = page->lists->model()->zoneRows(false).first;
    QStringList labels;
    for (const auto& a : page->view()->headerActions(discardAll)) labels << a.label;
    EXPECT_EQ(labels, (QStringList{s("Stage all"), s("Discard all")}));
    QTest::mouseClick(page->view()->viewport(), Qt::LeftButton, {},
                      d->headerActionRects(page->rowRect(discardAll), labels)[1].center());
    // One discard for the row and one for the header. Since discard leaves git alone, the second
    // one receives the whole not-staged list, which is still unchanged.
    ASSERT_EQ(page->discarded.size(), 2);
    EXPECT_EQ(pathsOf(page->discarded[0]), QStringList{s("alpha.txt")});
    EXPECT_EQ(pathsOf(page->discarded[1]), pathsOf(page->lists->model()->notStagedList()));
    EXPECT_EQ(page->view()->tooltipFor(alpha, RowPart::discard), s("Discard"));
    EXPECT_EQ(page->view()->tooltipFor(alpha, RowPart::action), s("Stage"));
    EXPECT_EQ(page->view()->tooltipFor(page->rowOf(s("Zeta.txt"), true), RowPart::action), s("Unstage"));

    // While an operation runs the buttons do nothing, but a row still opens its diff.
    page->calls.clear();
    // Busy is set only in the page's state; apply delivers it to the lists.
    page->state.busy = true;
    page->apply();
    QTest::mouseClick(page->view()->viewport(), Qt::LeftButton, {}, d->actionRect(page->rowRect(alpha)).center());
    QTest::mouseClick(page->view()->viewport(), Qt::LeftButton, {}, d->discardRect(page->rowRect(alpha)).center());
    // While busy, header actions stay listed but have no callback.
    EXPECT_TRUE(page->view()->headerActions(discardAll)[0].run == nullptr);
    QTest::mouseClick(page->view()->viewport(), Qt::LeftButton, {}, page->rowRect(alpha).center());
    EXPECT_EQ(page->calls, QStringList{s("diff alpha.txt")});
    // Git is still as the lists show it, so neither the busy clicks nor the earlier discards
    // changed anything on disk.
    EXPECT_EQ(sidesOfGit(f.repo).notStaged, pathsOf(page->lists->model()->notStagedList()));
}

TEST_F(ChangeListsTest, KeyboardWalksStagedThenNotStaged) {
    Fixture f;
    // Twenty-five more untracked files, more-00 to more-24, make the list taller than the view, so
    // paging and scrolling into view come into play.
    for (int i = 0; i < 25; ++i) f.repo.write(QStringLiteral("more-%1.txt").arg(i, 2, 10, QChar(u'0')), "x\n");
    auto page = open(f.repo, true);
    KeyboardList* keys = page->lists->keyboardList();
    ASSERT_NE(keys, nullptr);
    keys->setFocus();
    const QList<FileChange> order = page->lists->model()->keyboardOrder();
    // Gives a default FileChange when nothing is selected, so comparisons never dereference an
    // empty optional.
    const auto selected = [&] { return page->state.selected ? *page->state.selected : FileChange{}; };

    // With nothing selected, Down selects the first row of the keyboard order, which is the staged
    // Zeta.txt.
    QTest::keyClick(keys, Qt::Key_Down);
    EXPECT_EQ(selected(), order.first());
    EXPECT_EQ(page->calls.last(), s("diff Zeta.txt staged")) << "the first staged row shows its diff";
    // The test expects a page to be ten rows, from order[0] to order[10].
    QTest::keyClick(keys, Qt::Key_PageDown);
    EXPECT_EQ(selected(), order[10]);
    QTest::keyClick(keys, Qt::Key_PageUp);
    EXPECT_EQ(selected(), order[0]);

    page->state.selected.reset();
    page->apply();
    // With nothing selected, Up wraps to the last row, which is an unstaged file.
    QTest::keyClick(keys, Qt::Key_Up);
    EXPECT_EQ(selected(), order.last());
    EXPECT_FALSE(selected().staged);
    EXPECT_TRUE(page->view()->viewport()->rect().intersects(page->rowRect(page->lists->model()->rowOf(order.last()))))
        << "the selected row is scrolled into view";

    // Delete on an unstaged row asks to discard it, on a staged row nothing happens.
    QTest::keyClick(keys, Qt::Key_Delete);
    EXPECT_EQ(page->calls.last(), s("discard ") + order.last().path);
    QTest::keyClick(keys, Qt::Key_Home);
    // Counted after Home, because moving the selection itself adds a diff call.
    const int calls = int(page->calls.size());
    QTest::keyClick(keys, Qt::Key_Delete);
    EXPECT_EQ(page->calls.size(), calls);

    // Space moves the file to the other list and the selection with it.
    QTest::keyClick(keys, Qt::Key_Space);
    EXPECT_EQ(page->calls.last(), s("unstage Zeta.txt"));
    EXPECT_FALSE(sidesOfGit(f.repo).staged.contains(s("Zeta.txt")));
    // After the unstage, the keyboard index must point at the file's new place in the rebuilt
    // order.
    EXPECT_EQ(keys->selectedIndex(), page->lists->model()->keyboardOrder().indexOf(selected()));
    EXPECT_FALSE(selected().staged);

    // Busy: Space and Delete do nothing.
    page->state.busy = true;
    page->apply();
    const int before = int(page->calls.size());
    QTest::keyClick(keys, Qt::Key_Space);
    QTest::keyClick(keys, Qt::Key_Delete);
    EXPECT_EQ(page->calls.size(), before);
}

TEST_F(ChangeListsTest, ReloadKeepsScrollAndMovesRowsInPlace) {
    GitRepo repo;
    repo.commitFile(s("base.txt"), "b\n");
    // Two hundred untracked files, f000 to f199, padded to three digits so their string order
    // matches their numbers.
    for (int i = 0; i < 200; ++i) repo.write(QStringLiteral("f%1.txt").arg(i, 3, 10, QChar(u'0')), "x\n");
    auto page = open(repo, true);
    ChangeListModel* model = page->lists->model();
    QScrollBar* bar = page->view()->verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    const int value = bar->value();
    // A persistent index on f150 shows whether the reload moved rows in place or rebuilt the
    // model.
    const QPersistentModelIndex kept = model->index(page->rowOf(s("f150.txt"), false));
    int resets = 0;
    // A reset would invalidate kept and jump the scroll position, so the reload must produce none.
    QObject::connect(model, &QAbstractItemModel::modelReset, [&] { ++resets; });

    // f199 was never committed, so deleting it drops it from the status altogether. f150 stays
    // untracked in the same row, and f000 moves to a new staged section: 200 − 2 leaves 198
    // not-staged rows.
    repo.remove(s("f199.txt"));
    repo.write(s("f150.txt"), "changed\n");
    repo.git({s("add"), s("f000.txt")});
    page->state.status = statusOf(repo);
    page->apply();
    QApplication::processEvents();
    EXPECT_EQ(resets, 0);
    EXPECT_TRUE(kept.isValid());
    EXPECT_EQ(model->item(kept.row()).change.path, s("f150.txt"));
    EXPECT_EQ(pathsOf(model->stagedList()), QStringList{s("f000.txt")});
    EXPECT_EQ(model->notStagedList().size(), 198);
    // The new staged section adds rows above the visible part, so the check allows two row heights
    // of drift.
    EXPECT_NEAR(bar->value(), value, 2 * ChangeListDelegate::changeHeight) << "the list did not jump";
}

// Drops by synthetic events: the data comes from the list's own drag start.
TEST_F(ChangeListsTest, DropsAcceptOnlyThisListsOwnDrag) {
    struct Case {
        const char* name;
        bool fromStaged;  // the dragged row
        bool ontoStaged;  // the zone
        bool busy;
        // Takes ownership of the data from the list's own drag start and returns what the drop
        // delivers.
        std::function<QMimeData*(QMimeData* own)> data;  // what arrives
        bool staged;                                     // the file is staged afterwards
    };
    const auto own = [](QMimeData* d) { return d; };
    // Keeps the dragged change but swaps the token, so only the token can make the drop fail.
    const auto otherToken = [](QMimeData* d) {
        const auto dragged = readChangeDragData(d);
        delete d;
        return makeChangeDragData(dragged->change, QByteArray("another page's drag"));
    };
    // Same bytes under another MIME type, so only the type can make the drop fail.
    const auto foreign = [](QMimeData* d) {
        auto* other = new QMimeData;
        other->setData(s("application/x-other"), d->data(QString::fromLatin1(changeMimeType)));
        delete d;
        return other;
    };
    const auto plain = [](QMimeData* d) {
        auto* other = new QMimeData;
        other->setText(s("alpha.txt"));
        delete d;
        return other;
    };
    const std::vector<Case> cases = {
        {"unstaged onto staged", false, true, false, own, true},
        {"staged onto unstaged", true, false, false, own, false},
        {"staged onto staged", true, true, false, own, true},
        {"unstaged onto unstaged", false, false, false, own, false},
        {"while busy", false, true, true, own, false},
        {"another page's token", false, true, false, otherToken, false},
        {"foreign type", false, true, false, foreign, false},
        {"plain text", false, true, false, plain, false},
    };
    // A fresh repository with one changed file, staged when the drag starts from staged, so before
    // the drag only one section exists.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GitRepo repo;
        repo.commitFile(s("alpha.txt"), "a\n");
        repo.write(s("alpha.txt"), "b\n");
        if (c.fromStaged) repo.git({s("add"), s("alpha.txt")});
        auto page = open(repo, true);
        page->state.busy = c.busy;
        page->apply();
        ChangeListView* view = page->view();
        const FileChange dragged = c.fromStaged ? page->lists->model()->stagedList().first()
                                                : page->lists->model()->notStagedList().first();
        ASSERT_EQ(page->lists->model()->zoneRows(!c.fromStaged).first, -1) << "the other section is absent";
        // Starting the drag reaches setDragging through the actions, which makes the page show
        // both sections.
        QMimeData* data = c.data(view->beginDrag(dragged));
        ASSERT_TRUE(page->state.dragging);
        const QRect zone = view->zoneRect(c.ontoStaged);
        ASSERT_FALSE(zone.isEmpty()) << "both sections show during a drag";
        const QPoint at = zone.center();
        // Enter, move and drop are sent in the order Qt delivers them; acceptance is read from the
        // move and from the drop.
        QDragEnterEvent enter(at, Qt::MoveAction, data, Qt::LeftButton, {});
        QApplication::sendEvent(view->viewport(), &enter);
        QDragMoveEvent move(at, Qt::MoveAction, data, Qt::LeftButton, {});
        QApplication::sendEvent(view->viewport(), &move);
        const bool accepted = move.isAccepted();
        QDropEvent drop(at, Qt::MoveAction, data, Qt::LeftButton, {});
        QApplication::sendEvent(view->viewport(), &drop);
        view->endDrag();
        EXPECT_FALSE(page->state.dragging);
        // A git action runs only when the file changes side. For example, unstaged onto staged
        // with its own data ends staged, so a run is expected. While busy, the file stays
        // unstaged, so no run happens and nothing is accepted.
        const bool expectRun = c.staged != c.fromStaged;
        EXPECT_EQ(accepted, expectRun);
        EXPECT_EQ(drop.isAccepted(), expectRun);
        EXPECT_EQ(page->calls.size(), expectRun ? 1 : 0) << page->calls.join(u';').toStdString();
        EXPECT_EQ(sidesOfGit(repo).staged, c.staged ? QStringList{s("alpha.txt")} : QStringList{});
        // The synthetic events do not own their data, so it is freed here.
        delete data;
    }
}

TEST_F(ChangeListsTest, AnEmptySectionShowsOnlyDuringADragWithItsHint) {
    GitRepo repo;
    repo.commitFile(s("alpha.txt"), "a\n");
    repo.write(s("alpha.txt"), "b\n");
    auto page = open(repo, true);
    using Kind = ChangeListModel::Kind;
    const auto kinds = [&] {
        QList<Kind> k;
        for (const auto& item : page->lists->model()->items()) k << item.kind;
        return k;
    };
    EXPECT_EQ(kinds(), (QList<Kind>{Kind::notStagedHeader, Kind::notStaged, Kind::gap}));
    // Starting a drag adds the staged header with a hint row and a count of 0 as the drop target.
    std::unique_ptr<QMimeData> data(page->view()->beginDrag(page->lists->model()->notStagedList().first()));
    EXPECT_EQ(kinds(), (QList<Kind>{Kind::stagedHeader, Kind::stagedHint, Kind::notStagedHeader, Kind::notStaged, Kind::gap}));
    EXPECT_EQ(page->lists->model()->item(0).count, 0);
    page->view()->endDrag();
    EXPECT_EQ(kinds(), (QList<Kind>{Kind::notStagedHeader, Kind::notStaged, Kind::gap}));

    // A clean tree: nothing but the gap, and the keys do nothing.
    GitRepo clean;
    clean.commitFile(s("a.txt"), "a\n");
    auto empty = open(clean, true);
    // A clean tree leaves only the gap row; there is nothing to select, so no key produces a call,
    // not even a diff.
    EXPECT_EQ(empty->lists->model()->rowCount(), 1);
    empty->lists->keyboardList()->setFocus();
    for (const auto key : {Qt::Key_Down, Qt::Key_Up, Qt::Key_Space, Qt::Key_Delete}) {
        QTest::keyClick(empty->lists->keyboardList(), key);
    }
    EXPECT_TRUE(empty->calls.isEmpty());
}

TEST_F(ChangeListsTest, NarrowListStartsWithTheBranchCard) {
    Fixture f;
    // Opened with wide set to false; only then does row 0 become the card.
    auto page = open(f.repo, false);
    auto* card = new BranchCard;
    int branches = 0;
    // Only the first callback is given; the empty ones disable their buttons, as checked below.
    card->update(page->state.status, {[&] { ++branches; }, {}, {}, {}});
    page->lists->setCard(card);
    QApplication::processEvents();
    EXPECT_EQ(page->lists->model()->item(0).kind, ChangeListModel::Kind::card);
    EXPECT_EQ(card->branchText(), s("main"));
    // 8 changes: the fixture's 4 staged and 4 not-staged entries.
    EXPECT_EQ(card->summaryText(), s("8 changes · origin/main (2 ahead, 0 behind)"));
    EXPECT_EQ(card->geometry(), page->rowRect(0)) << "the card lies over its row";
    EXPECT_GE(card->height(), card->sizeHint().height());
    QTest::mouseClick(card->findChild<QWidget*>(s("branchCardBranch")), Qt::LeftButton);
    EXPECT_EQ(branches, 1);
    EXPECT_FALSE(card->findChild<QWidget*>(s("branchCardNewBranch"))->isEnabled()) << "no callback: disabled";
    // The card scrolls with the rows.
    page->view()->verticalScrollBar()->setValue(40);
    QApplication::processEvents();
    EXPECT_EQ(card->y(), page->rowRect(0).y());
}

// Rows of one folder stay apart in a narrow list: each keeps its file name whole and
// the folders are cut from their start, behind "…", as the diff header cuts them.
TEST_F(ChangeListsTest, NarrowRowsKeepTheFileNameAndCutTheFoldersFromTheStart) {
    GitRepo repo;
    const QString folder = s("app/features/workspace/components/dialogs/");
    const QStringList names = {s("first_dialog_of_the_page.cpp"), s("second_dialog_of_the_page.cpp")};
    // Two long paths in one folder plus a README with no folder. The second dialog ends staged
    // only, because it is added after its last write.
    for (const QString& name : names) repo.commitFile(folder + name, "1\n");
    repo.commitFile(s("README"), "r\n");
    for (const QString& name : names) repo.write(folder + name, "2\n");
    repo.write(folder + names[1], "staged\n");
    repo.git({s("add"), folder + names[1]});
    repo.write(s("README"), "changed\n");
    auto page = open(repo, true);
    // Narrowed after opening, so the long paths no longer fit in their rows.
    page->lists->resize(400, 640);
    QApplication::processEvents();
    // Records the text actually painted in the viewport; paintedLine joins the runs within a row's
    // band.
    const std::vector<PaintedRun> runs = paintedRuns(page->view()->viewport());
    struct Row {
        QString path;
        bool staged;
    };
    for (const Row& row : {Row{folder + names[0], false}, Row{folder + names[1], true}, Row{s("README"), false}}) {
        SCOPED_TRACE(row.path.toStdString());
        const int index = page->rowOf(row.path, row.staged);
        ASSERT_GE(index, 0);
        const QRect rect = page->rowRect(index);
        const QString line = paintedLine(runs, rect.top(), rect.height());
        const QString name = row.path.section(u'/', -1);
        EXPECT_TRUE(line.contains(name)) << line.toStdString();
        if (row.path.contains(u'/')) {
            // Too long for the row: "…", then the end of the folders, then the name.
            EXPECT_FALSE(line.contains(row.path)) << line.toStdString();
            EXPECT_TRUE(line.contains(QStringLiteral("\u2026")) && line.indexOf(QStringLiteral("\u2026")) < line.indexOf(name))
                << line.toStdString();
            // The text between "…" and the file name must be a tail of the folder, showing the cut
            // is taken from the start.
            const QString shownFolders = line.mid(line.indexOf(QStringLiteral("\u2026")) + 1,
                                                  line.indexOf(name) - line.indexOf(QStringLiteral("\u2026")) - 1);
            EXPECT_TRUE(folder.endsWith(shownFolders)) << shownFolders.toStdString();
        }
    }
}

// A row whose file may not be read carries a mark in the error colour beside its
// buttons and says why in its tooltip, in the window's language; other rows carry
// neither. As root every file is readable: the engine's row is set here as its own
// test (UnreadableFile) shows the status gives it.
TEST_F(ChangeListsTest, UnreadableFileRowIsMarked) {
    Fixture f;
    auto page = open(f.repo, true);
    // Only the state is changed, so the flag reaches the lists without git being involved.
    for (FileChange& c : page->state.status.changes) c.unreadable = c.path == s("alpha.txt") && !c.staged;
    page->apply();
    QApplication::processEvents();
    const auto* d = static_cast<const ChangeListDelegate*>(page->view()->itemDelegate());
    const int alpha = page->rowOf(s("alpha.txt"), false);
    const int zeta = page->rowOf(s("Zeta.txt"), true);
    const int gone = page->rowOf(s("gone.txt"), false);
    ASSERT_GE(alpha, 0);
    ASSERT_GE(gone, 0);

    const QRect mark = d->unreadableMarkRect(alpha, page->rowRect(alpha));
    ASSERT_FALSE(mark.isEmpty());
    EXPECT_TRUE(page->rowRect(alpha).contains(mark));
    // The mark sits inside the row and entirely to the left of its discard button.
    EXPECT_LT(mark.right(), d->discardRect(page->rowRect(alpha)).left()) << "left of the row's buttons";
    EXPECT_TRUE(d->unreadableMarkRect(zeta, page->rowRect(zeta)).isEmpty());
    EXPECT_TRUE(d->unreadableMarkRect(gone, page->rowRect(gone)).isEmpty());
    // Painted in the error colour; the same place of another row shows none of it.
    const QImage shot = page->view()->viewport()->grab().toImage();
    const QColor error = SchemeColors::error(page->view()->palette());
    const auto errorInk = [&](const QRect& area) {
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                // Maps widget coordinates to image pixels by the ratio of their sizes, which
                // differ when the device pixel ratio is not 1.
                const QColor c = shot.pixelColor(x * shot.width() / page->view()->viewport()->width(),
                                                 y * shot.height() / page->view()->viewport()->height());
                // A summed channel difference below 40 counts as error ink, allowing for
                // antialiased edges.
                if (std::abs(c.red() - error.red()) + std::abs(c.green() - error.green()) +
                        std::abs(c.blue() - error.blue()) < 40) {
                    return true;
                }
            }
        }
        return false;
    };
    EXPECT_TRUE(errorInk(mark));
    // The same rectangle shifted down to the gone.txt row must hold no error ink.
    EXPECT_FALSE(errorInk(mark.translated(0, page->rowRect(gone).top() - page->rowRect(alpha).top())));

    struct Case {
        const char* language;
        const char* tip;
    };
    for (const Case& c : {Case{"en", "This file cannot be read (no permission). Git lists it as changed; its content "
                                     "can be neither shown nor staged."},
                          Case{"de", "Diese Datei lässt sich nicht lesen (keine Berechtigung). Git führt sie als "
                                     "geändert; ihr Inhalt lässt sich weder anzeigen noch vormerken."},
                          Case{"it", "Questo file non si può leggere (permesso negato). Git lo elenca come modificato; "
                                     "il suo contenuto non si può né mostrare né mettere in stage."}}) {
        SCOPED_TRACE(c.language);
        // Switching the locale of the view's scope changes the tooltip text, while the mark stays.
        LocalizationScope::of(page->view())->setLocale(QLocale(QString::fromLatin1(c.language)));
        EXPECT_EQ(page->view()->tooltipFor(alpha, RowPart::row), s(c.tip));
        EXPECT_EQ(page->view()->tooltipFor(gone, RowPart::row), QString());
        EXPECT_EQ(page->view()->tooltipFor(zeta, RowPart::row), QString());
        EXPECT_FALSE(d->unreadableMarkRect(alpha, page->rowRect(alpha)).isEmpty());
    }
    // The row still opens its diff (which names the file as unreadable).
    QTest::mouseClick(page->view()->viewport(), Qt::LeftButton, {}, page->rowRect(alpha).center());
    EXPECT_EQ(page->calls, QStringList{s("diff alpha.txt")});
}

}  // namespace
}  // namespace zorvik

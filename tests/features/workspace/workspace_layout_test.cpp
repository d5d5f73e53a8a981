// The workspace page's layouts, geometry, saved pane widths, keys and modes, on a
// repository made with the git program, driven with QTest in an English window.

#include "core/theme/app_theme.h"
#include "core/ui/adaptive_actions.h"
#include "core/ui/app_bar.h"
#include "core/ui/empty_state.h"
#include "core/ui/path_text.h"
#include "features/history/commit_details_panel.h"
#include "features/history/compare_page.h"
#include "features/history/history_view.h"
#include "features/refs/ref_sidebar.h"
#include "features/workspace/credentials_tile.h"
#include "features/workspace/diff_pane.h"
#include "workspace_fixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

namespace zorvik {
namespace {

using namespace test;

// Wraps QString::fromUtf8 so the many text literals below stay short.
QString s(const char* text) {
    return QString::fromUtf8(text);
}

// Each test gets a fresh harness and a fresh repository with two commits, and then opens the
// workspace page itself through open(). The helpers read the page's state through st().
class WorkspaceLayoutTest : public ::testing::Test {
protected:
    WorkspaceHarness h;
    GitRepo repo;

    void SetUp() override {
        repo.commitFile(s("a.txt"), "a\n", s("first"));
        repo.commitFile(s("b.txt"), "b\n", s("second"));
    }
    // Opens the repository at the given window width, 1280 by default, which is above the
    // 1000-pixel wide threshold. The entry is built from the remote address, and the harness keeps
    // the page so st() can reach its state.
    RepoDetailPage* open(int width = 1280) { return h.open(WorkspaceHarness::entryFor(s("https://example.com/ada/app.git")), repo.path(), width); }
    RepoDetailPageState& st() { return h.state(); }
    // This is the widget the body stack shows now: narrowSlot when narrow, wideRow when wide.
    QWidget* shownBody() { return st().bodyStack->currentWidget(); }
    // The widths the wide row shows: sidebar, fixed column, expanding column.
    std::tuple<int, int, int> columns() {
        // Which widgets count as fixed and expanding depends on the mode. History mode pairs the
        // details column with the history column. Commit mode pairs the changes column with the
        // diff column.
        WideRow* row = st().wideRow;
        const bool history = st().mode == WorkMode::history;
        const int fixed = history ? row->detailsColumn->width() : row->changesColumn->width();
        const int rest = history ? row->historyColumn->width() : row->diffColumn->width();
        return {row->sidebarColumn->width(), fixed, rest};
    }
    // Simulates a horizontal drag by dx pixels: a press at the divider's centre, one move, then a
    // release at the end point.
    void drag(PaneDivider* divider, int dx) {
        const QPoint start = divider->rect().center();
        QTest::mousePress(divider, Qt::LeftButton, {}, start);
        // The move event is built by hand so that its buttons state holds the left button, as a
        // move during a real drag would. The divider can then treat it as part of a drag.
        QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(dx, 0)), divider->mapToGlobal(QPointF(start + QPoint(dx, 0))),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(divider, &move);
        QTest::mouseRelease(divider, Qt::LeftButton, {}, start + QPoint(dx, 0));
    }
    // Sends one key click and then pumps the event loop briefly so the page can react before the
    // test checks its state.
    void key(int keyCode, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* target = QApplication::focusWidget();
        // A widget outside the page may hold the focus, or none may. In that case the key goes to
        // the page itself, so page shortcuts are still reached.
        if (!target || !h.page->isAncestorOf(target)) target = h.page;
        QTest::keyClick(target, Qt::Key(keyCode), modifiers);
        pump(10);
    }
};

// The layout switches exactly at 1000 pixels: 999 is narrow and 1000 is wide. The check goes both
// ways, and the mode switch is shown only when wide.
TEST_F(WorkspaceLayoutTest, TheLayoutFollowsTheWidthAtThousandPixels) {
    open(999);
    EXPECT_FALSE(st().wide);
    EXPECT_EQ(shownBody(), st().narrowSlot);
    EXPECT_TRUE(st().modeSwitch->isHidden());
    h.resize(1000);
    // Resizing is handled asynchronously, so the test waits for the wide flag instead of checking
    // it at once.
    ASSERT_TRUE(waitUntil([&] { return st().wide; }));
    EXPECT_EQ(shownBody(), st().wideRow);
    EXPECT_FALSE(st().modeSwitch->isHidden());
    h.resize(999);
    ASSERT_TRUE(waitUntil([&] { return !st().wide; }));
    EXPECT_EQ(shownBody(), st().narrowSlot);
}

// The two dividers take 18 pixels together. In every row the three widths plus 18 equal the window
// width.
TEST_F(WorkspaceLayoutTest, WideGeometryTable) {
    struct Case {
        const char* what;
        double width, sidebar, details;
        double shownSidebar, shownDetails, rest;
    };
    // The minimums implied here are 180 for the sidebar, 300 for details and 320 for the rest. At
    // 1000 pixels with details at 440, the rest holds at 320 and the sidebar gets the remainder:
    // 1000 - 18 - 440 - 320 = 222. With details wanted at 5000 and width 1200, the sidebar drops
    // to 180 and details take 1200 - 18 - 180 - 320 = 682.
    const QList<Case> cases{
        {"1000 with the initial widths", 1000, 260, 440, 222, 440, 320},
        {"1280 with the initial widths", 1280, 260, 440, 260, 440, 562},
        {"1200 with details 5000", 1200, 260, 5000, 180, 682, 320},
        {"1600 with details 5000", 1600, 260, 5000, 180, 1082, 320},
        {"a tiny wanted sidebar", 1280, 10, 440, 180, 440, 642},
        {"a tiny wanted details column", 1280, 260, 10, 260, 300, 702},
    };
    for (const Case& c : cases) {
        const WideGeometry g = _wideGeometry(c.width, c.sidebar, c.details);
        EXPECT_EQ(g.sidebar, c.shownSidebar) << c.what;
        EXPECT_EQ(g.details, c.shownDetails) << c.what;
        EXPECT_EQ(g.rest, c.rest) << c.what;
    }
}

TEST_F(WorkspaceLayoutTest, ThePageShowsTheGeometryInBothModesAndAfterGrowing) {
    // The oversized width is stored before the page opens, so the page must take it from the
    // settings at start-up.
    await(h.settings->setPaneWidth(s("details"), 5000));
    open(1200);
    ASSERT_TRUE(waitUntil([&] { return st().detailsWidth == 5000; }));
    pump(20);
    // This reproduces the 1200-pixel row of the table above on the live widgets.
    EXPECT_EQ(columns(), std::make_tuple(180, 682, 320));
    // In history mode the details column sits on the right. The history column therefore starts
    // just after the sidebar and one divider.
    EXPECT_EQ(st().wideRow->historyColumn->x(), 180 + PaneDivider::thickness) << "history left of the details";
    st().setState([&] { st().mode = WorkMode::commit; });
    ASSERT_TRUE(waitUntil([&] { return st().wideRow->changesColumn->isVisible(); }));
    EXPECT_EQ(columns(), std::make_tuple(180, 682, 320));
    // Commit mode swaps the sides. The changes column takes the fixed width but sits left of the
    // diff, so it starts where the history column did.
    EXPECT_EQ(st().wideRow->changesColumn->x(), 180 + PaneDivider::thickness) << "changes left of the diff";
    EXPECT_FALSE(st().wideRow->historyColumn->isVisible());
    h.resize(1600);
    // Growing from 1200 to 1600 gives the whole extra 400 pixels to the fixed column, because its
    // wanted width is 5000: 682 + 400 = 1082.
    ASSERT_TRUE(waitUntil([&] { return std::get<1>(columns()) == 1082; }));
    EXPECT_EQ(columns(), std::make_tuple(180, 1082, 320));
}

TEST_F(WorkspaceLayoutTest, StoredWidthsThatAreNoPositiveNumbersAreIgnored) {
    // The settings file as another version (or a hand) may have left it.
    struct Case {
        const char* what;
        QByteArray stored;
    };
    // Each case rewrites the whole settings file with both keys set to the same bad value, so the
    // last case's value is what the page later finds.
    for (const Case& c : QList<Case>{{"zero", "0"}, {"negative", "-5"}, {"text", "\"x\""}}) {
        QFile file(h.settingsFolder.file(s("local_settings.json")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{\"pane_width_sidebar\": " + c.stored + ", \"pane_width_details\": " + c.stored + "}");
        file.close();
        const std::optional<double> read = await(h.settings->paneWidth(s("sidebar")));
        // A stored value of zero, below zero or not a number must read back as no value at all,
        // not as a width.
        EXPECT_EQ(read, std::nullopt) << c.what;
    }
    open(1280);
    pump(100);
    // With nothing usable stored, the page falls back to its initial widths of 260 and 440.
    EXPECT_EQ(st().sidebarWidth, 260.0);
    EXPECT_EQ(st().detailsWidth, 440.0);
    EXPECT_EQ(columns(), std::make_tuple(260, 440, 562));
}

TEST_F(WorkspaceLayoutTest, DraggingTheDividersSavesTheWantedWidthsForTheNextPage) {
    open(1280);
    drag(st().wideRow->sidebarDivider, 40);
    // 260 + 40 = 300. The wanted sidebar width follows the drag distance directly.
    EXPECT_EQ(st().sidebarWidth, 300.0);
    // History mode: the details column lies right of the divider; dragging left widens it.
    drag(st().wideRow->secondDivider, -60);
    // 440 + 60 = 500, because the drag went left while the column lies to the right of the
    // divider.
    EXPECT_EQ(st().detailsWidth, 500.0);
    // The rest is 1280 - 300 - 500 - 18 = 462.
    EXPECT_EQ(columns(), std::make_tuple(300, 500, 1280 - 300 - 500 - 18));
    // Commit mode: the changes column lies left of it; dragging left narrows it.
    st().setState([&] { st().mode = WorkMode::commit; });
    ASSERT_TRUE(waitUntil([&] { return st().wideRow->changesColumn->isVisible(); }));
    drag(st().wideRow->secondDivider, -100);
    // The same stored width now belongs to the changes column, which lies left of the divider: 500
    // - 100 = 400.
    EXPECT_EQ(st().detailsWidth, 400.0);
    EXPECT_EQ(std::get<1>(columns()), 400);
    // A drag past a limit starts the next step from the shown width.
    drag(st().wideRow->sidebarDivider, -500);
    // The wanted width is kept unclamped at -200, while the shown column stops at its 180 minimum.
    EXPECT_EQ(st().sidebarWidth, 300.0 - 500.0);
    EXPECT_EQ(std::get<0>(columns()), 180);
    drag(st().wideRow->sidebarDivider, 10);
    // 180 + 10 = 190. The next step starts from the shown 180, not from the wanted -200.
    EXPECT_EQ(st().sidebarWidth, 190.0);
    // Saving happens asynchronously, so the test polls the settings until the last wanted width is
    // written.
    ASSERT_TRUE(waitUntil([&] { return await(h.settings->paneWidth(s("sidebar"))) == 190.0; }));
    EXPECT_EQ(await(h.settings->paneWidth(s("details"))), 400.0);

    // Popping the page and opening a new one checks that the saved widths, not the initial ones,
    // are read at start-up.
    h.ui->navigator->pop();
    pump(20);
    open(1280);
    ASSERT_TRUE(waitUntil([&] { return st().sidebarWidth == 190.0 && st().detailsWidth == 400.0; }));
    pump(20);
    EXPECT_EQ(std::get<0>(columns()), 190);
}

// In the wide layout Escape clears one selection per press: first the commit file, then the
// working-tree change. The selected commit stays, and the page is never popped. In the narrow
// layout Escape changes nothing.
TEST_F(WorkspaceLayoutTest, EscapeClosesTheCommitFileThenTheChangeAndNothingWhenNarrow) {
    open(1280);
    const FileChange change{s("b.txt"), FileChangeKind::modified, false};
    CommitNode commit;
    commit.id = repo.head();
    commit.summary = s("second");
    const CommitFile file{s("b.txt"), FileChangeKind::added};
    // Sets all three selections at once and rebuilds synchronously, so each Escape starts from a
    // known state.
    auto select = [&] {
        st().selectedChange = change;
        st().selectedCommit = commit;
        st().selectedCommitFile = file;
        st().rebuildNow();
    };
    select();
    key(Qt::Key_Escape);
    EXPECT_FALSE(st().selectedCommitFile);
    EXPECT_EQ(st().selectedChange, change);
    EXPECT_TRUE(st().selectedCommit);
    key(Qt::Key_Escape);
    EXPECT_FALSE(st().selectedChange);
    EXPECT_EQ(h.ui->navigator->top(), h.page) << "Escape never leaves the page";
    // The third Escape finds nothing left to clear and must still keep the page on top.
    key(Qt::Key_Escape);
    EXPECT_EQ(h.ui->navigator->top(), h.page);

    h.resize(900);
    ASSERT_TRUE(waitUntil([&] { return !st().wide; }));
    // The same selections are made again after the switch to narrow, so the no-op below is
    // measured from a full selection.
    select();
    key(Qt::Key_Escape);
    EXPECT_TRUE(st().selectedCommitFile) << "narrow: Escape does nothing";
    EXPECT_TRUE(st().selectedChange);
    EXPECT_EQ(h.ui->navigator->top(), h.page);
}

TEST_F(WorkspaceLayoutTest, CtrlOneAndTwoSwitchTheModeOnlyWhenWide) {
    open(900);
    // Narrow: Ctrl+2 must leave the mode at history, which is its value when the page opens.
    key(Qt::Key_2, Qt::ControlModifier);
    EXPECT_EQ(st().mode, WorkMode::history);
    h.resize(1280);
    ASSERT_TRUE(waitUntil([&] { return st().wide; }));
    EXPECT_EQ(st().mode, WorkMode::history) << "the narrow key changed nothing";
    // After widening, the segmented switch reflects the mode that was kept.
    EXPECT_TRUE(st().historySegment->isChecked());
    key(Qt::Key_2, Qt::ControlModifier);
    EXPECT_EQ(st().mode, WorkMode::commit);
    // The switch's checked state updates after the rebuild, so the test waits for it.
    ASSERT_TRUE(waitUntil([&] { return st().commitSegment->isChecked(); }));
    EXPECT_FALSE(st().historySegment->isChecked());
    key(Qt::Key_1, Qt::ControlModifier);
    EXPECT_EQ(st().mode, WorkMode::history);
    // The keys also work while the history's list has the focus.
    ASSERT_TRUE(waitUntil([&] { return st().historyView && st().historyView->listFocusTarget(); }));
    // Focus moves into the history list to show that the shortcut is not swallowed by a focused
    // child of the page.
    st().historyView->listFocusTarget()->setFocus();
    key(Qt::Key_2, Qt::ControlModifier);
    EXPECT_EQ(st().mode, WorkMode::commit);
    // The switch works with the mouse too.
    QTest::mouseClick(st().historySegment, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return st().mode == WorkMode::history; }));
}

TEST_F(WorkspaceLayoutTest, HistoryModeSelectsFiltersAndShowsTheDetails) {
    open(1280);
    ASSERT_TRUE(waitUntil([&] { return st().historyView && !st().historyView->isLoading(); }));
    // The details column fills a turn after the rest of the first body; it still shows.
    EmptyState* none = nullptr;
    // The empty state appears a turn later than the rest of the body, so the test polls both for
    // its existence and for it being visible.
    ASSERT_TRUE(waitUntil([&] {
        none = st().wideRow->detailsColumn->findChild<EmptyState*>(s("workspaceNoCommitSelected"));
        return none && none->isVisible();
    }));
    // With nothing changed in the tree, the empty state has no action button.
    EXPECT_FALSE(none->findChild<QPushButton*>(s("emptyStateAction"))) << "a clean tree offers no commit";

    // A change in the tree: the invitation offers to commit it.
    repo.write(s("a.txt"), "changed\n");
    // Writes a change to a.txt, then makes the page reload from disk so the empty state can count
    // the change.
    st()._reloadFromDisk(false);
    QPushButton* commitButton = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        auto* empty = st().wideRow->detailsColumn->findChild<EmptyState*>(s("workspaceNoCommitSelected"));
        commitButton = empty ? empty->findChild<QPushButton*>(s("emptyStateAction")) : nullptr;
        return commitButton && commitButton->isVisible();
    }));
    // One modified file gives the label with the count 1, as rendered in the English window.
    EXPECT_EQ(commitButton->text(), s("Commit 1 change"));
    QTest::mouseClick(commitButton, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return st().mode == WorkMode::commit; }));
    // The mode is put back to history directly, because the commit mode was already checked.
    st().setState([&] { st().mode = WorkMode::history; });

    // Selecting a commit shows its details; a filter from the sidebar clears the file.
    CommitNode commit;
    commit.id = repo.head();
    commit.summary = s("second");
    // The commit is selected through the history view's own selection callback, as a click in the
    // list would do.
    st().historyView->config().selection(commit);
    ASSERT_TRUE(waitUntil([&] { return st().detailsPanel != nullptr; }));
    EXPECT_EQ(st().detailsPanel->config().commit.id, repo.head());
    st().setState([&] { st().selectedCommitFile = CommitFile{s("b.txt"), FileChangeKind::added}; });
    ASSERT_TRUE(waitUntil([&] { return st().commitDiffPane != nullptr; }));
    // Selecting a file of the commit replaces the history view in the history stack with a diff
    // pane for that file.
    EXPECT_EQ(st().historyStack->currentWidget(), st().commitDiffPane.data());
    st().setState([&] { st().mode = WorkMode::commit; });
    // A sidebar filter issued while in commit mode switches to history mode, drops the selected
    // commit file and passes the refs on to the history view.
    st().onFilter({s("refs/heads/main")});
    ASSERT_TRUE(waitUntil([&] { return st().historyStack->currentWidget() == st().historyView.data(); }));
    EXPECT_EQ(st().mode, WorkMode::history);
    EXPECT_FALSE(st().selectedCommitFile);
    EXPECT_EQ(st().historyView->config().refs, QSet<QString>{s("refs/heads/main")});
    EXPECT_EQ(st().sidebar->findChild<QLineEdit*>() != nullptr, true);
}

TEST_F(WorkspaceLayoutTest, CompareOpensTheComparisonAgainstTheCurrentBranch) {
    // A topic branch one commit behind HEAD gives the comparison a distinct base.
    repo.git({s("branch"), s("topic"), s("HEAD~1")});
    open(1280);
    const QString branch = repo.git({s("branch"), s("--show-current")}).trimmed();
    ASSERT_TRUE(st().sidebar);
    // The sidebar's compare entry stays while an operation runs.
    st().busy = true;
    const RefSidebarActions actions = st()._sidebarActions();
    EXPECT_TRUE(actions.onCompare);
    st().busy = false;
    actions.onCompare(CommitRef{s("topic"), RefKind::localBranch, false});
    ComparePage* compare = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (compare = qobject_cast<ComparePage*>(h.ui->navigator->top())) != nullptr; }));
    // The chosen branch becomes the base, with its full ref name.
    EXPECT_EQ(compare->base(), (CompareSide{s("topic"), s("refs/heads/topic")}));
    // The target is the checked-out branch, addressed as HEAD.
    EXPECT_EQ(compare->target(), (CompareSide{branch, s("HEAD")}));
}

TEST_F(WorkspaceLayoutTest, TheToolbarHasTheFrameRowsInTableOrder) {
    open(1280);
    // The frame's own rows in table order; the rows of the other pieces stand between them.
    const QStringList frameRows{s("Fetch"), s("Push"), s("Refresh"), s("Repository settings"), s("Recent messages")};
    QStringList labels;
    // Only the frame's own labels are kept, so the check covers their relative order and ignores
    // any other rows.
    for (const ToolbarAction& a : st().toolbar->actions())
        if (frameRows.contains(a.label)) labels << a.label;
    EXPECT_EQ(labels, frameRows);
    // At 1280 pixels the toolbar gets the window width minus 480.
    EXPECT_EQ(st().toolbar->availableWidth(), 1280 - 480);
    h.resize(600);
    ASSERT_TRUE(waitUntil([&] { return !st().wide; }));
    // The narrow bar keeps the repository's name whole; the toolbar gives up buttons.
    const auto* title = st().appBar->findChild<QLabel*>(s("appBarTitle"));
    ASSERT_NE(title, nullptr);
    // The title label's width is polled until it reaches its size hint, meaning the repository
    // name is not elided.
    EXPECT_TRUE(waitUntil([&] { return title->width() >= title->sizeHint().width(); }))
        << title->width() << " < " << title->sizeHint().width();
    // In the narrow bar the toolbar gets less than 450 of the 600 pixels, leaving room for the
    // title.
    EXPECT_LT(st().toolbar->availableWidth(), 600 - 150);
    // While an operation runs only Refresh, settings and messages stay enabled.
    BusyHold hold = st()._holdBusy();
    ASSERT_TRUE(hold);
    EXPECT_FALSE(st()._holdBusy()) << "one write at a time";
    st().rebuildNow();
    QStringList enabled;
    for (const ToolbarAction& a : st().toolbar->actions()) {
        // An action counts as enabled exactly when it has a press handler.
        if (a.onPressed) enabled << a.label;
    }
    EXPECT_EQ(enabled, (QStringList{s("Refresh"), s("Repository settings"), s("Recent messages")}));
    EXPECT_FALSE(st().progressLine->isHidden());
    // Releasing the hold clears busy asynchronously, so the test waits before rebuilding and
    // checking that the progress line is hidden again.
    hold.reset();
    ASSERT_TRUE(waitUntil([&] { return !st().busy; }));
    st().rebuildNow();
    EXPECT_TRUE(st().progressLine->isHidden());
}

}  // namespace
}  // namespace zorvik

namespace zorvik {
namespace {

// For each language, window width and changes-column width, the diff header of a long path must
// keep the file name at the end of the shown text. The whole-file button must appear either in
// full or as an icon with a tooltip, and the header's parts must not overlap.
TEST(WorkspaceDiffHeader, TheFileNameStaysAndTheWholeFileButtonIsNeverCut) {
    struct Case {
        const char* language;
        int width;
        double details;  // the wanted width of the changes column
    };
    const Case cases[] = {
        {"en", 1366, 440}, {"de", 1366, 440}, {"de", 1366, 900}, {"it", 1000, 440}, {"de", 1000, 440},
    };
    const QString name = QStringLiteral("parser_engine_v2.cpp");
    const QString path = QStringLiteral("src/core/module_with_a_long_name/deeper/") + name;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " " + std::to_string(c.width) + " " + std::to_string(int(c.details)));
        // Each case builds its own repository and harness, so the language given to the harness
        // takes effect for the whole page.
        test::GitRepo repo;
        repo.commitFile(path, "one\n", QStringLiteral("first"));
        // Rewriting the committed file leaves one modified change to select.
        repo.write(path, "two\n");
        test::WorkspaceHarness h(std::make_shared<test::RecordingGitService>(), c.language);
        h.open(test::WorkspaceHarness::entryFor(QStringLiteral("https://example.com/ada/app.git")), repo.path(), c.width);
        RepoDetailPageState& st = h.state();
        // Mode, column width and selection are set in one state update, so the diff pane is built
        // once with all three.
        st.setState([&] {
            st.mode = WorkMode::commit;
            st.detailsWidth = c.details;
            st.selectedChange = FileChange{path, FileChangeKind::modified, false};
        });
        ASSERT_TRUE(test::waitUntil([&] { return st._diffPane && st._diffPane->isVisible(); }));
        test::pump(30);
        DiffPane* pane = st._diffPane;
        EXPECT_TRUE(pane->pathText()->shownText().endsWith(name)) << pane->pathText()->shownText().toStdString();
        QPushButton* whole = pane->wholeFileButton();
        const QString label = pane->wholeFileLabel();
        ASSERT_FALSE(label.isEmpty());
        // An empty button text means the button switched to its icon form. The label must then
        // remain reachable through the tooltip, compared in its HTML-escaped form.
        if (whole->text().isEmpty()) {
            EXPECT_FALSE(whole->icon().isNull());
            EXPECT_TRUE(whole->toolTip().contains(label.toHtmlEscaped())) << whole->toolTip().toStdString();
        } else {
            EXPECT_EQ(whole->text(), label);
            // When the text is shown, the button must be at least as wide as its size hint, so the
            // text is never clipped.
            EXPECT_GE(whole->width(), whole->sizeHint().width()) << "the label is squeezed";
        }
        // Nothing of the header overlaps, and everything lies inside it.
        QWidget* header = pane->closeButton()->parentWidget();
        QList<QRect> parts;
        for (QWidget* w : {static_cast<QWidget*>(pane->pathText()), static_cast<QWidget*>(whole), static_cast<QWidget*>(pane->closeButton())}) {
            const QRect r(w->mapTo(header, QPoint(0, 0)), w->size());
            EXPECT_TRUE(header->rect().contains(r)) << w->objectName().toStdString();
            // Each part is compared with the parts placed before it, which covers all three pairs.
            for (const QRect& other : parts) EXPECT_FALSE(r.intersects(other)) << w->objectName().toStdString();
            parts << r;
        }
        // The harness is closed explicitly at the end of each case, and the close must succeed
        // before the next case starts.
        ASSERT_TRUE(h.close());
    }
}

}  // namespace
}  // namespace zorvik

namespace zorvik {
namespace {

// The wide sidebar at its narrowest (180 pixels): the credentials tile's two lines
// each get the height their wrapped text needs and lie one under the other; the
// current branch, 2 ahead and 1 behind its upstream, keeps its whole name beside the
// counts, which give way first. German and Italian, whose texts are the longest.
TEST(WorkspaceSidebar, AtItsNarrowestTheCurrentBranchAndTheCredentialsStayReadable) {
    // The application's text sizes.
    AppTheme::apply(*qApp, AppTheme::cached(false));
    for (const char* language : {"de", "it"}) {
        SCOPED_TRACE(language);
        test::GitRepo repo;
        repo.commitFile(QStringLiteral("a.txt"), "a\n", QStringLiteral("first"));
        // The first commit is remembered as the point where the remote's history splits off.
        const QString base = repo.head();
        repo.commitFile(QStringLiteral("b.txt"), "b\n", QStringLiteral("second"));
        repo.commitFile(QStringLiteral("c.txt"), "c\n", QStringLiteral("third"));
        // A temporary branch from the first commit gets one commit of its own. That commit then
        // lives only in the remote-tracking ref, which leaves main 2 commits ahead (second, third)
        // and 1 behind (theirs).
        repo.git({QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("server"), base});
        const QString theirs = repo.commitFile(QStringLiteral("d.txt"), "d\n", QStringLiteral("theirs"));
        repo.git({QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("main")});
        repo.git({QStringLiteral("branch"), QStringLiteral("-D"), QStringLiteral("server")});
        repo.git({QStringLiteral("remote"), QStringLiteral("add"), QStringLiteral("origin"), QStringLiteral("https://example.com/ada/app.git")});
        // The remote-tracking ref is written directly, so no fetch is needed for main to get an
        // upstream.
        repo.git({QStringLiteral("update-ref"), QStringLiteral("refs/remotes/origin/main"), theirs});
        repo.git({QStringLiteral("branch"), QStringLiteral("-q"), QStringLiteral("--set-upstream-to=origin/main"), QStringLiteral("main")});
        test::WorkspaceHarness h(std::make_shared<test::RecordingGitService>(), language);
        h.open(test::WorkspaceHarness::entryFor(QStringLiteral("https://example.com/ada/app.git")), repo.path(), 1366);
        RepoDetailPageState& st = h.state();
        st.setState([&] { st.sidebarWidth = 180; });
        // The test waits until the sidebar column really is 180 pixels and the credentials tile is
        // shown.
        ASSERT_TRUE(test::waitUntil([&] { return st.wideRow->sidebarColumn->width() == 180 && st.sidebarTile && st.sidebarTile->isVisible(); }));

        // The current branch's row, with its counts.
        RefList* list = st.sidebar->list();
        int mainRow = -1;
        // The search looks for the head ref whose row carries a badge. If several match, the last
        // index wins, and -1 means none was found yet.
        ASSERT_TRUE(test::waitUntil([&] {
            const std::vector<SidebarRow>& rows = st.sidebar->rows();
            for (int i = 0; i < int(rows.size()); ++i) {
                const auto* tile = std::get_if<RefTile>(&rows[std::size_t(i)]);
                if (tile && tile->ref.isHead && st.sidebar->_badgeOf(i)) mainRow = i;
            }
            return mainRow >= 0;
        }));
        const QString name = std::get<RefTile>(st.sidebar->rows()[std::size_t(mainRow)]).label;
        EXPECT_EQ(name, QStringLiteral("main"));
        // The font of the row is taken from the list, so the width needed by the name is measured
        // as the list draws it.
        const QFontMetrics nameMetrics(list->labelFont(mainRow));
        // The layouts settle over a few turns of the event loop.
        const auto settled = [&] {
            test::waitUntil([&] {
                QList<QLabel*> shown = st.sidebarTile->credentialsRow()->findChildren<QLabel*>();
                for (QLabel* label : shown) {
                    if (label->hasHeightForWidth() && label->height() < label->heightForWidth(label->width())) return false;
                    for (const QString& word : label->text().split(u' ', Qt::SkipEmptyParts)) {
                        if (label->fontMetrics().horizontalAdvance(word) > label->width()) return false;
                    }
                }
                return list->width() <= 180 && list->labelRect(mainRow).width() >= nameMetrics.horizontalAdvance(name);
            }, 3000);
        };
        settled();
        EXPECT_GE(list->labelRect(mainRow).width(), nameMetrics.horizontalAdvance(name)) << "the name is cut";
        // The group of local branches keeps its title whole beside its count.
        for (int i = 0; i < int(st.sidebar->rows().size()); ++i) {
            const auto* group = std::get_if<Group>(&st.sidebar->rows()[std::size_t(i)]);
            // Only groups above the current branch's row are checked, which includes the
            // local-branch group that contains it.
            if (!group || i > mainRow) continue;
            EXPECT_GE(list->labelRect(i).width(), QFontMetrics(list->labelFont(i)).horizontalAdvance(group->title))
                << group->title.toStdString() << " is cut";
        }
        const QRect counts = list->badgeRect(mainRow);
        // A null badge rect means the counts were dropped to make room. Otherwise they must sit
        // beside the name without covering it.
        if (!counts.isNull()) EXPECT_FALSE(counts.intersects(list->labelRect(mainRow)));

        // The credentials tile's title and second line.
        TileRow* row = st.sidebarTile->credentialsRow();
        ASSERT_TRUE(row->isVisible());
        QList<QLabel*> lines;
        for (const char* n : {"credentialsTileTitle", "credentialsTileSubtitle"}) {
            auto* label = row->findChild<QLabel*>(QString::fromLatin1(n));
            ASSERT_TRUE(label) << n;
            lines << label;
        }
        const QRect title(lines[0]->mapTo(row, QPoint(0, 0)), lines[0]->size());
        const QRect second(lines[1]->mapTo(row, QPoint(0, 0)), lines[1]->size());
        EXPECT_FALSE(title.intersects(second)) << "title " << title << " second line " << second;
        for (QLabel* label : lines) {
            const QRect place(label->mapTo(row, QPoint(0, 0)), label->size());
            EXPECT_TRUE(row->rect().contains(place)) << label->objectName().toStdString() << place;
            // Tall enough for the text as it wraps, and no word wider than the label.
            const int needed = label->hasHeightForWidth() ? label->heightForWidth(label->width()) : label->sizeHint().height();
            EXPECT_GE(label->height(), needed) << label->objectName().toStdString() << ": " << label->text().toStdString();
            const QFontMetrics metrics(label->font());
            for (const QString& word : label->text().split(u' ', Qt::SkipEmptyParts)) {
                EXPECT_LE(metrics.horizontalAdvance(word), label->width()) << word.toStdString() << " is cut";
            }
        }
        // A profile name that wraps over lines gets them all.
        row->setTexts(row->title(), QStringLiteral("Arbeitsprofil der Abteilung Entwicklung"));
        test::pump(50);
        settled();
        EXPECT_GE(lines[1]->height(), lines[1]->heightForWidth(lines[1]->width()));
        // More than twice the line height means at least three lines are shown.
        EXPECT_GT(lines[1]->height(), 2 * lines[1]->fontMetrics().height()) << "three lines";
        EXPECT_FALSE(QRect(lines[0]->mapTo(row, QPoint(0, 0)), lines[0]->size())
                         .intersects(QRect(lines[1]->mapTo(row, QPoint(0, 0)), lines[1]->size())));
        EXPECT_TRUE(row->rect().contains(QRect(lines[1]->mapTo(row, QPoint(0, 0)), lines[1]->size())));
        // Narrowed with that name shown (a divider's drag, no rebuild), the row grows for
        // the lines it wraps into.
        st.wideRow->place(st.mode, 320, st.detailsWidth);
        ASSERT_TRUE(test::waitUntil([&] { return st.wideRow->sidebarColumn->width() == 320; }));
        test::pump(50);
        const int wideHeight = lines[1]->height();
        st.wideRow->place(st.mode, 180, st.detailsWidth);
        ASSERT_TRUE(test::waitUntil([&] { return st.wideRow->sidebarColumn->width() == 180; }));
        test::pump(50);
        settled();
        // Going from 320 back to 180 makes the text wrap into more lines, so the second line must
        // end up taller than it was at 320.
        EXPECT_GT(lines[1]->height(), wideHeight);
        EXPECT_GE(lines[1]->height(), lines[1]->heightForWidth(lines[1]->width()));
        EXPECT_TRUE(row->rect().contains(QRect(lines[1]->mapTo(row, QPoint(0, 0)), lines[1]->size())));
        ASSERT_TRUE(h.close());
    }
}

}  // namespace
}  // namespace zorvik

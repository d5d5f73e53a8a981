// Where the keyboard focus stays on the workspace page while the user works: after the
// mode keys, a question, a dialog or an operation it is where the user was, or on the
// list (with its current row), never on the Back button where the next Space would
// leave the page and never on a control whose next press does harm; and Tab walks the
// page in reading order. Real keys and clicks through QTest on a repository made with
// the git program, an English window.

#include "core/theme/app_theme.h"
#include "core/theme/control_behaviour.h"
#include "core/ui/app_bar.h"
#include "core/ui/keyboard_list.h"
#include "core/ui/painted_button_key.h"
#include "features/diff/diff_view.h"
#include "features/history/history_view.h"
#include "features/messages/message_log.h"
#include "features/refs/ref_sidebar.h"
#include "features/workspace/change_lists.h"
#include "features/workspace/commit_form.h"
#include "features/workspace/diff_pane.h"
#include "support/child_process.h"
#include "support/focus_walk.h"
#include "support/x11_windows.h"
#include "workspace_fixture.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QPushButton>
#include <QToolButton>
#include <QWindow>

namespace zorvik {
namespace {

using namespace test;
using namespace Qt::StringLiterals;

class WorkspaceFocusTest : public ::testing::Test {
protected:
    WorkspaceHarness h;
    GitRepo repo;

    void SetUp() override {
        AppTheme::apply(*qApp, AppTheme::cached(false));
        repo.commitFile(u"a.txt"_s, "a\n", u"first"_s);
        repo.commitFile(u"b.txt"_s, "one\ntwo\nthree\nfour\nfive\nsix\nseven\neight\nnine\nten\n", u"second"_s);
        // One staged and two unstaged changes; b.txt has two hunks.
        repo.write(u"a.txt"_s, "a staged\n");
        repo.git({u"add"_s, u"a.txt"_s});
        repo.write(u"b.txt"_s, "ONE\ntwo\nthree\nfour\nfive\nsix\nseven\neight\nnine\nTEN\n");
        repo.write(u"c.txt"_s, "new\n");
    }
    RepoDetailPage* open(int width = 1280) {
        RepoDetailPage* page = h.open(WorkspaceHarness::entryFor(u"https://example.com/ada/app.git"_s), repo.path(), width);
        h.ui->window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(h.ui->window.get()));
        EXPECT_TRUE(waitUntil([&] { return focused() && page->isAncestorOf(focused()); }));
        return page;
    }
    RepoDetailPageState& st() { return h.state(); }
    static QWidget* focused() { return QApplication::focusWidget(); }
    QWidget* back() const { return h.page->findChild<AppBar*>()->backButton(); }
    static std::string nameOf(const QWidget* w) {
        if (!w) return "nothing";
        return (w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName()).toStdString();
    }
    void toCommitMode() {
        st()._switchMode(WorkMode::commit);
        st().rebuildNow();
        ASSERT_TRUE(waitUntil([&] { return st()._wideList && st()._wideList->keyboardList()->isVisible(); }));
    }
    KeyboardList* wideList() { return st()._wideList->keyboardList(); }
    ChangeListView* wideView() { return st()._wideList->view(); }
    bool settled() {
        return waitUntil([&] { return !st().busy && st().status() && !st().statusValue.isLoading(); }, 60000);
    }
    QString staged() const { return repo.git({u"diff"_s, u"--cached"_s, u"--name-only"_s}); }
    QString unstaged() const { return repo.git({u"diff"_s, u"--name-only"_s}); }
};

TEST_F(WorkspaceFocusTest, TheModeKeysTakeTheFocusToTheModesList) {
    open();
    ASSERT_TRUE(waitUntil([&] { return focused() == st().historyView->listFocusTarget(); })) << nameOf(focused());
    QTest::keyClick(focused(), Qt::Key_2, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return st().mode == WorkMode::commit; }));
    EXPECT_TRUE(waitUntil([&] { return st()._wideList && focused() == wideList(); })) << nameOf(focused());
    EXPECT_NE(focused(), back());
    // The list keeps the change it shows.
    QTest::keyClick(focused(), Qt::Key_Down);
    ASSERT_TRUE(waitUntil([&] { return st().selectedChange.has_value(); }));
    const QString chosen = st().selectedChange->path;
    QTest::keyClick(focused(), Qt::Key_1, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return st().mode == WorkMode::history; }));
    EXPECT_TRUE(waitUntil([&] { return focused() && focused() == st().historyView->listFocusTarget(); })) << nameOf(focused());
    QTest::keyClick(focused(), Qt::Key_2, Qt::ControlModifier);
    EXPECT_TRUE(waitUntil([&] { return focused() == wideList(); })) << nameOf(focused());
    ASSERT_TRUE(st().selectedChange.has_value());
    EXPECT_EQ(st().selectedChange->path, chosen);
}

TEST_F(WorkspaceFocusTest, TheDiscardQuestionGivesTheFocusBackWhereTheUserWas) {
    struct Case {
        const char* name;
        bool byMouse;
        bool confirm;
    };
    const Case cases[] = {
        {"keys, cancelled", false, false},
        {"mouse, cancelled", true, false},
        {"keys, confirmed", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.confirm) {
            // One unstaged change left, so that "Discard all" goes with it.
            repo.git({u"checkout"_s, u"--"_s, u"b.txt"_s});
        }
        open();
        toCommitMode();
        ASSERT_TRUE(settled());
        QWidget* expected = nullptr;
        if (c.byMouse) {
            // The discard button of the first unstaged row.
            const ChangeListModel* rows = wideView()->listModel();
            int row = 0;
            while (row < rows->rowCount() && rows->item(row).kind != ChangeListModel::Kind::notStaged) ++row;
            ASSERT_LT(row, rows->rowCount());
            auto* delegate = static_cast<ChangeListDelegate*>(wideView()->itemDelegate());
            const QRect discard = delegate->discardRect(wideView()->visualRect(rows->index(row)));
            QTest::mouseClick(wideView()->viewport(), Qt::LeftButton, {}, discard.center());
            expected = wideList();
        } else {
            PaintedButtonKey* discardAll = wideView()->headerKey(false, 1);
            ASSERT_TRUE(discardAll);
            discardAll->setFocus(Qt::TabFocusReason);
            QTest::keyClick(discardAll, Qt::Key_Space);
            expected = c.confirm ? static_cast<QWidget*>(wideList()) : discardAll;
        }
        QDialog* dialog = waitForDialog(u"discardDialog"_s);
        ASSERT_TRUE(dialog);
        dialog->activateWindow();
        ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == dialog; }));
        if (c.byMouse) {
            clickLaidOut(dialog->findChild<QPushButton*>(c.confirm ? u"discardConfirm"_s : u"discardCancel"_s));
        } else if (c.confirm) {
            dialog->findChild<QPushButton*>(u"discardConfirm"_s)->setFocus(Qt::TabFocusReason);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        } else {
            QTest::keyClick(dialog, Qt::Key_Escape);
        }
        ASSERT_TRUE(waitUntil([&] { return !visibleDialog(u"discardDialog"_s); }));
        // The window manager activates the window again.
        h.ui->window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(h.ui->window.get()));
        ASSERT_TRUE(settled());
        if (c.confirm) {
            ASSERT_TRUE(waitUntil([&] { return unstaged().isEmpty() && !wideView()->headerKey(false, 1); }));
        }
        EXPECT_TRUE(waitUntil([&] { return focused() == expected; })) << "focus on " << nameOf(focused());
        EXPECT_NE(focused(), back());
        ASSERT_TRUE(h.close());
    }
}

TEST_F(WorkspaceFocusTest, TheNarrowCommitDialogGivesTheFocusBack) {
    open(800);
    QPushButton* fab = st().floatingCommit;
    ASSERT_TRUE(fab);
    // Cancelled: back on the floating button.
    fab->setFocus(Qt::TabFocusReason);
    QTest::keyClick(fab, Qt::Key_Return);
    QDialog* dialog = waitForDialog(u"CommitDialog"_s);
    ASSERT_TRUE(dialog);
    dialog->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == dialog; }));
    QTest::keyClick(dialog, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !visibleDialog(u"CommitDialog"_s); }));
    h.ui->window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(h.ui->window.get()));
    EXPECT_TRUE(waitUntil([&] { return focused() == fab; })) << "focus on " << nameOf(focused());
    // Committed: the button goes with the staged change, the list takes the focus.
    QTest::keyClick(fab, Qt::Key_Return);
    dialog = waitForDialog(u"CommitDialog"_s);
    ASSERT_TRUE(dialog);
    dialog->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == dialog; }));
    auto* form = dialog->findChild<CommitForm*>();
    ASSERT_TRUE(waitUntil([&] { return !form->findChild<QLineEdit*>(u"commitFormName"_s)->text().isEmpty(); }));
    QTest::keyClicks(form->messageField(), u"Commit from the dialog"_s);
    QTest::keyClick(form->messageField(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return !visibleDialog(u"CommitDialog"_s); }, 60000));
    h.ui->window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(h.ui->window.get()));
    ASSERT_TRUE(waitUntil([&] { return staged().isEmpty(); }));
    ASSERT_TRUE(settled());
    EXPECT_TRUE(waitUntil([&] { return focused() == st()._narrowList->view(); })) << "focus on " << nameOf(focused());
}

TEST_F(WorkspaceFocusTest, AfterAnOperationTheNextKeyDoesNoHarm) {
    open();
    toCommitMode();
    ASSERT_TRUE(settled());

    // "Unstage all" by keyboard: the list, not "Stage all" that would undo it.
    PaintedButtonKey* unstageAll = wideView()->headerKey(true, 0);
    ASSERT_TRUE(unstageAll);
    unstageAll->setFocus(Qt::TabFocusReason);
    QTest::keyClick(unstageAll, Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return staged().isEmpty(); }));
    ASSERT_TRUE(settled());
    ASSERT_TRUE(waitUntil([&] { return !wideView()->headerKey(true, 0); }));
    EXPECT_TRUE(waitUntil([&] { return focused() == wideList(); })) << "focus on " << nameOf(focused());

    repo.git({u"add"_s, u"a.txt"_s});
    st()._reloadFromDisk(true);
    ASSERT_TRUE(waitUntil([&] { return st().commitFormWidget && st().status() && !st().statusValue.isLoading() &&
                                       st().commitFormWidget->findChild<QPushButton*>(u"commitFormButton"_s)->isEnabled(); }));
    CommitForm* form = st().commitFormWidget;
    auto* button = form->findChild<QPushButton*>(u"commitFormButton"_s);
    ASSERT_TRUE(waitUntil([&] { return !form->findChild<QLineEdit*>(u"commitFormName"_s)->text().isEmpty(); }));

    // The empty-message check: the typing goes into the message.
    button->setFocus(Qt::TabFocusReason);
    QTest::keyClick(button, Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return focused() == form->messageField(); })) << "focus on " << nameOf(focused());
    QTest::keyClicks(focused(), u"Fix a"_s);
    EXPECT_EQ(form->messageField()->toPlainText(), u"Fix a"_s);

    // Ctrl+Enter commits; the message field keeps the focus for the next message.
    QTest::keyClick(form->messageField(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return staged().isEmpty(); }, 60000));
    ASSERT_TRUE(settled());
    EXPECT_TRUE(waitUntil([&] { return focused() == form->messageField(); })) << "focus on " << nameOf(focused());
    EXPECT_EQ(repo.git({u"log"_s, u"-1"_s, u"--format=%s"_s}), u"Fix a"_s);
}

// The toolbar's button that opens a dialog gets the focus back when the dialog closes,
// cancelled or used, though the operation the answer started disabled it and rebuilt
// its row; never the list, never Back.
TEST_F(WorkspaceFocusTest, TheToolbarsDialogsGiveTheFocusBackToTheirButton) {
    struct Case {
        const char* name;
        const char* dialog;
        const char* field;
        QString typed;  // empty: cancelled with Escape
    };
    const Case cases[] = {
        {"new branch, cancelled", "branchNameDialog", "branchName", {}},
        {"new branch, created", "branchNameDialog", "branchName", u"topic"_s},
        {"tag, cancelled", "tagDialog", "tagName", {}},
        {"tag, created", "tagDialog", "tagName", u"v1"_s},
    };
    open();
    ASSERT_TRUE(settled());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString label = QString::fromLatin1(c.dialog) == u"tagDialog"_s ? u"Create tag"_s : u"New branch"_s;
        const auto toolbarButton = [&]() -> QToolButton* {
            for (auto* b : st().toolbar->findChildren<QToolButton*>()) {
                if (b->toolTip() == label && b->isVisible() && b->isEnabled()) return b;
            }
            return nullptr;
        };
        ASSERT_TRUE(waitUntil([&] { return toolbarButton() != nullptr; }));
        QToolButton* button = toolbarButton();
        button->setFocus(Qt::TabFocusReason);
        QTest::keyClick(button, Qt::Key_Return);
        QDialog* dialog = waitForDialog(QString::fromLatin1(c.dialog));
        ASSERT_TRUE(dialog);
        dialog->activateWindow();
        ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == dialog; }));
        // A question alone shows no busy page: the toolbar behind the dialog stays on.
        pump(20);
        EXPECT_FALSE(st().busy);
        if (c.typed.isEmpty()) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        } else {
            auto* field = dialog->findChild<QLineEdit*>(QString::fromLatin1(c.field));
            ASSERT_TRUE(field);
            field->setFocus(Qt::OtherFocusReason);
            QTest::keyClicks(field, c.typed);
            QTest::keyClick(field, Qt::Key_Return);
        }
        ASSERT_TRUE(waitUntil([&] { return !visibleDialog(QString::fromLatin1(c.dialog)); }));
        h.ui->window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(h.ui->window.get()));
        ASSERT_TRUE(settled());
        if (!c.typed.isEmpty()) {
            const QString ref = QString::fromLatin1(c.dialog) == u"tagDialog"_s ? u"refs/tags/"_s : u"refs/heads/"_s;
            EXPECT_EQ(repo.tryGit({u"rev-parse"_s, u"-q"_s, u"--verify"_s, ref + c.typed}).exitCode, 0);
        }
        EXPECT_TRUE(waitUntil([&] { return focused() && focused() == toolbarButton(); })) << "focus on " << nameOf(focused());
        EXPECT_NE(focused(), back());
        // With its ring: the user worked with the keyboard.
        FocusRing* ring = FocusRing::existing(h.ui->window.get());
        EXPECT_TRUE(ring && ring->isVisible() && ring->target() == focused());
    }
}

// A section that comes with a rebuild (the staged one, after staging a file) puts its
// button where it is shown, above the other section's: Tab from the list meets them in
// reading order, not in the order they were made.
TEST_F(WorkspaceFocusTest, TabMeetsTheSectionButtonsInReadingOrderAfterARebuild) {
    repo.git({u"reset"_s, u"-q"_s});
    open();
    toCommitMode();
    ASSERT_TRUE(settled());
    ASSERT_TRUE(waitUntil([&] { return wideView()->headerKey(false, 0) && !wideView()->headerKey(true, 0); }));
    // Staging one file.
    awaitTask(st()._stage(FileChange{u"b.txt"_s, FileChangeKind::modified, false}));
    ASSERT_TRUE(waitUntil([&] { return !staged().isEmpty(); }));
    ASSERT_TRUE(settled());
    ASSERT_TRUE(waitUntil([&] { return wideView()->headerKey(true, 0) && wideView()->headerKey(false, 1); }));
    pump(20);
    wideList()->setFocus(Qt::TabFocusReason);
    QStringList walked;
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(focused(), Qt::Key_Tab);
        walked << (focused() ? focused()->objectName() : u"nothing"_s);
    }
    EXPECT_EQ(walked, (QStringList{u"changesUnstageAllKey"_s, u"changesStageAllKey"_s, u"changesDiscardAllKey"_s}))
        << walked.join(u", "_s).toStdString();
}

// Work done with the mouse shows no focus ring, also where the page moves the focus
// itself afterwards (the diff closed, the commit's button gone with the staged change):
// neither the window's ring nor the list's own outline.
TEST_F(WorkspaceFocusTest, ClicksLeaveNoFocusRing) {
    open();
    toCommitMode();
    ASSERT_TRUE(settled());
    const auto ringShown = [&]() -> std::string {
        FocusRing* ring = FocusRing::existing(h.ui->window.get());
        if (ring && ring->isVisible()) return "ring around " + nameOf(ring->target());
        if (wideList()->showsRing()) return "the list's outline";
        return {};
    };
    // A change row.
    const ChangeListModel* rows = wideView()->listModel();
    int row = 0;
    while (row < rows->rowCount() && rows->item(row).kind != ChangeListModel::Kind::notStaged) ++row;
    ASSERT_LT(row, rows->rowCount());
    const QRect rowRect = wideView()->visualRect(rows->index(row));
    QTest::mouseClick(wideView()->viewport(), Qt::LeftButton, {}, QPoint(rowRect.left() + 40, rowRect.center().y()));
    ASSERT_TRUE(waitUntil([&] { return st()._diffPane != nullptr; }));
    ASSERT_TRUE(settled());
    pump(50);
    EXPECT_EQ(ringShown(), "") << "after a click on a row";
    EXPECT_EQ(focused(), wideList());
    // The diff's close button.
    QWidget* close = st()._diffPane->closeButton();
    ASSERT_TRUE(waitUntil([&] { return close->isVisible(); }));
    QTest::mouseClick(close, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !st().selectedChange.has_value(); }));
    pump(50);
    EXPECT_EQ(ringShown(), "") << "after closing the diff";
    // The commit button.
    CommitForm* form = st().commitFormWidget;
    ASSERT_TRUE(form);
    ASSERT_TRUE(waitUntil([&] { return !form->findChild<QLineEdit*>(u"commitFormName"_s)->text().isEmpty(); }));
    QTest::mouseClick(form->messageField()->viewport(), Qt::LeftButton);
    QTest::keyClicks(form->messageField(), u"By mouse"_s);
    auto* button = form->findChild<QPushButton*>(u"commitFormButton"_s);
    ASSERT_TRUE(waitUntil([&] { return button->isEnabled(); }));
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return staged().isEmpty(); }, 60000));
    ASSERT_TRUE(settled());
    pump(50);
    EXPECT_EQ(ringShown(), "") << "after committing by mouse";
    EXPECT_NE(focused(), back());
}

// While an operation holds the page, what the user asks for is refused with a word:
// once for each busy time, whether by a key on a row, a click on a greyed button or
// an entry that asks for the hold; the next busy time tells again.
TEST_F(WorkspaceFocusTest, ARefusalWhileBusySaysWhyOnce) {
    open();
    toCommitMode();
    ASSERT_TRUE(settled());
    const QString why = u"Another operation is still running. Try again once it has finished."_s;
    const auto shownToolbarButton = [&]() -> QWidget* {
        for (auto* b : st().toolbar->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly)) {
            if (b->isVisible()) return b;
        }
        return nullptr;
    };
    const auto told = [&] {
        const QList<LogEntry> entries = h.log();
        return std::count_if(entries.cbegin(), entries.cend(), [&](const LogEntry& e) { return e.text == why; });
    };
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        BusyHold hold = st()._holdBusy();
        ASSERT_TRUE(hold);
        st().rebuildNow();
        EXPECT_EQ(told(), round - 1);
        // Space on a change row.
        wideList()->setFocus(Qt::TabFocusReason);
        st().setState([&] { st().selectedChange = FileChange{u"b.txt"_s, FileChangeKind::modified, false}; });
        pump(50);
        QTest::keyClick(wideList(), Qt::Key_Space);
        EXPECT_TRUE(waitUntil([&] { return told() == round; }));
        // A greyed toolbar button, then an entry: nothing more. The change of row
        // rebuilds the toolbar, whose new buttons show on a later turn of the loop.
        const auto greyed = [&] {
            QWidget* b = shownToolbarButton();
            return b && !b->isEnabled();
        };
        ASSERT_TRUE(waitUntil(greyed));
        QWidget* action = shownToolbarButton();
        QTest::mouseClick(action, Qt::LeftButton);
        EXPECT_FALSE(st()._holdBusy());
        pump(20);
        EXPECT_EQ(told(), round);
        EXPECT_TRUE(unstaged().contains(u"b.txt"_s)) << "nothing was staged";
        hold.reset();
        ASSERT_TRUE(settled());
        st().rebuildNow();
    }
    // A click on a greyed button alone tells too.
    BusyHold hold = st()._holdBusy();
    st().rebuildNow();
    ASSERT_TRUE(waitUntil([&] {
        QWidget* b = shownToolbarButton();
        return b && !b->isEnabled();
    }));
    QWidget* action = shownToolbarButton();
    QTest::mouseClick(action, Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return told() == 3; }));
}

// A branch of the history's filter that is deleted (here or by the git program) leaves
// the filter; the history shows what is left and the mode stays as it was.
TEST_F(WorkspaceFocusTest, AVanishedBranchLeavesTheHistoryFilter) {
    repo.git({u"branch"_s, u"topic"_s});
    open();
    ASSERT_TRUE(settled());
    st().onFilter({u"refs/heads/topic"_s});
    st().rebuildNow();
    ASSERT_EQ(st().selectedRefs, QSet<QString>{u"refs/heads/topic"_s});
    toCommitMode();
    repo.git({u"branch"_s, u"-D"_s, u"topic"_s});
    st()._reloadFromDisk(true);
    EXPECT_TRUE(waitUntil([&] { return st().selectedRefs.isEmpty(); })) << st().selectedRefs.size();
    EXPECT_EQ(st().mode, WorkMode::commit);
    EXPECT_TRUE(st().sidebar && st().sidebar->rows().size() > 0);
}

// The first Shift+Tab after a mode key moves back from the mode's list to the control
// before it, every time.
TEST_F(WorkspaceFocusTest, ShiftTabMovesRightAfterAModeKey) {
    open();
    ASSERT_TRUE(waitUntil([&] { return focused() == st().historyView->listFocusTarget(); })) << nameOf(focused());
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const bool commit = round % 2 == 0;
        QTest::keyClick(focused(), commit ? Qt::Key_2 : Qt::Key_1, Qt::ControlModifier);
        QWidget* list = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            list = commit ? (st()._wideList ? static_cast<QWidget*>(wideList()) : nullptr) : st().historyView->listFocusTarget();
            return list && focused() == list;
        })) << nameOf(focused());
        const QList<QWidget*> stops = st()._tabStops();
        const qsizetype at = stops.indexOf(list);
        ASSERT_GT(at, 0);
        QTest::keyClick(focused(), Qt::Key_Tab, Qt::ShiftModifier);
        EXPECT_NE(focused(), list) << "Shift+Tab did not move";
        EXPECT_NE(focused(), back());
        QTest::keyClick(focused(), Qt::Key_Tab);
        EXPECT_EQ(focused(), list) << nameOf(focused());
    }
}

// While the narrow commit dialog is open, the hold disables the floating button behind
// it: the control that holds the window's focus meanwhile shows no ring (the keys go
// to the dialog), least of all Back.
TEST_F(WorkspaceFocusTest, NoRingBehindTheNarrowCommitDialog) {
    open(640);
    QPushButton* fab = st().floatingCommit;
    ASSERT_TRUE(fab);
    fab->setFocus(Qt::TabFocusReason);
    QTest::keyClick(fab, Qt::Key_Return);
    QDialog* dialog = waitForDialog(u"CommitDialog"_s);
    ASSERT_TRUE(dialog);
    // The hold's build, before the dialog is the active window.
    st().rebuildNow();
    ASSERT_TRUE(waitUntil([&] { return !fab->isEnabled(); }));
    pump(50);
    FocusRing* ring = FocusRing::existing(h.ui->window.get());
    EXPECT_FALSE(ring && ring->isVisible() && ring->target()) << "ring around " << nameOf(ring ? ring->target() : nullptr);
    dialog->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == dialog; }));
    QTest::keyClick(dialog, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !visibleDialog(u"CommitDialog"_s); }));
    h.ui->window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(h.ui->window.get()));
    EXPECT_TRUE(waitUntil([&] { return focused() == fab; })) << "focus on " << nameOf(focused());
}

// Which part of the page a control lies in, in reading order.
int partOf(RepoDetailPageState& st, QWidget* w) {
    const auto in = [w](const QWidget* area) { return area && area->isAncestorOf(w); };
    if (in(st.toolbar)) return 1;
    if (in(st.appBar)) return 0;
    if (in(st.wideRow->sidebarColumn)) return 2;
    if (in(st.changeListSlot)) return qobject_cast<PaintedButtonKey*>(w) ? 4 : 3;
    if (st._diffPane && in(st._diffPane->view())) return 6;
    if (in(st.wideRow->diffColumn)) return 5;
    if (in(st.commitFormArea)) return 7;
    return 8;
}

TEST_F(WorkspaceFocusTest, TabWalksThePageInReadingOrderEveryTime) {
    open();
    toCommitMode();
    ASSERT_TRUE(settled());
    // b.txt's diff with its hunk buttons.
    st().setState([&] { st().selectedChange = FileChange{u"b.txt"_s, FileChangeKind::modified, false}; });
    ASSERT_TRUE(waitUntil([&] { return st()._diffPane && !st()._diffPane->view()->visibleHunkButtons().isEmpty(); }));
    pump(20);
    QStringList first;
    // The page at rest: a reload that the window's activation or the watcher starts
    // disables the toolbar and the sections' buttons while it loads, which takes them out
    // of the walk for that moment. Walked until two walks at rest agree.
    const auto atRest = [&] {
        auto* action = h.page->findChild<QWidget*>(u"toolbarAction0"_s);
        PaintedButtonKey* discardAll = wideView()->headerKey(false, 1);
        return !st().busy && st().status() && !st().statusValue.isLoading() && action && action->isEnabled() &&
               discardAll && discardAll->isEnabled() && st()._diffPane &&
               !st()._diffPane->view()->visibleHunkButtons().isEmpty();
    };
    const auto walkAtRest = [&] {
        QList<QWidget*> previous;
        for (int attempt = 0; attempt < 10; ++attempt) {
            if (!waitUntil(atRest, 60000)) break;
            pump(50);
            back()->setFocus(Qt::TabFocusReason);
            const QList<QWidget*> walked = tabWalk();
            if (!atRest()) continue;
            if (walked == previous) return walked;
            previous = walked;
        }
        ADD_FAILURE() << "the page never came to rest";
        return previous;
    };
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const QList<QWidget*> walked = walkAtRest();
        QStringList names;
        int last = -1;
        bool ordered = true;
        for (QWidget* w : walked) {
            const int part = partOf(st(), w);
            names << QString::number(part) + u':' + w->objectName();
            if (part < last) ordered = false;
            last = std::max(last, part);
        }
        EXPECT_TRUE(ordered) << names.join(u", "_s).toStdString();
        // Every part is reached.
        for (int part = 0; part <= 7; ++part) {
            EXPECT_TRUE(std::any_of(walked.cbegin(), walked.cend(), [&](QWidget* w) { return partOf(st(), w) == part; }))
                << "part " << part << ": " << names.join(u", "_s).toStdString();
        }
        // Right after the list its section buttons, in the order shown.
        const qsizetype at = walked.indexOf(wideList());
        ASSERT_GE(at, 0);
        ASSERT_GT(walked.size(), at + 3);
        EXPECT_EQ(walked[at + 1]->objectName(), u"changesUnstageAllKey"_s);
        EXPECT_EQ(walked[at + 2]->objectName(), u"changesStageAllKey"_s);
        EXPECT_EQ(walked[at + 3]->objectName(), u"changesDiscardAllKey"_s);
        if (run == 0) {
            first = names;
            // A reload rebuilds the lists and the section buttons.
            st()._reloadFromDisk(true);
            ASSERT_TRUE(settled());
        } else {
            EXPECT_EQ(names, first);
        }
    }
}

// A dialog that a double-click on its toolbar button opened: the second press lands
// on the window below, which the X11 platform then activates (with a window manager
// that gives the focus on click). The dialog takes the keyboard back, and what is
// typed goes into its field. The offscreen platform activates nothing on a press:
// the child runs on a virtual X display of its own, with openbox, clicked by xdotool.
TEST_F(WorkspaceFocusTest, OnX11Child) {
    if (!qEnvironmentVariableIsSet("ZORVIK_X11_CHILD")) GTEST_SKIP() << "started by WorkspaceFocusOnX11.* only";
    open();
    ASSERT_TRUE(settled());
    const auto newBranchButton = [&]() -> QToolButton* {
        for (auto* b : st().toolbar->findChildren<QToolButton*>()) {
            if (b->toolTip() == u"New branch"_s && b->isVisible() && b->isEnabled()) return b;
        }
        return nullptr;
    };
    // The window manager places and frames the window after it is shown, and a
    // refresh may build the toolbar anew, later on a busy machine: the click goes
    // where one button has stayed for a while.
    QPointer<QToolButton> button;
    QPoint at;
    ASSERT_TRUE(waitUntil([&] {
        QToolButton* now = newBranchButton();
        if (!now || !now->window()->windowHandle() || !now->window()->windowHandle()->isExposed()) return false;
        const QPoint where = now->mapToGlobal(now->rect().center());
        const bool still = button == now && where == at;
        button = now;
        at = where;
        if (!still) pump(300);
        return still;
    }));
    QProcess xdotool;
    xdotool.start(u"xdotool"_s, {u"mousemove"_s, QString::number(at.x()), QString::number(at.y()), u"click"_s,
                                 u"--repeat"_s, u"2"_s, u"--delay"_s, u"80"_s, u"1"_s});
    // The page answers the first click while the second is on its way.
    ASSERT_TRUE(waitUntil([&] { return xdotool.state() == QProcess::NotRunning; }, 20000));
    ASSERT_EQ(xdotool.exitCode(), 0);
    QDialog* dialog = waitForDialog(u"branchNameDialog"_s);
    ASSERT_TRUE(dialog);
    auto* field = dialog->findChild<QLineEdit*>(u"branchName"_s);
    pump(1000);
    EXPECT_TRUE(waitUntil([&] { return QApplication::activeWindow() == dialog && focused() == field; }))
        << "focus on " << nameOf(focused());
}

}  // namespace

TEST(WorkspaceFocusOnX11, ADialogOpenedByADoubleClickKeepsTheKeyboard) {
    const VirtualDisplay display(QSize(1366, 768));
    ASSERT_FALSE(display.name().isEmpty()) << "Xvfb did not start";
    QProcess windowManager;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"DISPLAY"_s, display.name());
    windowManager.setProcessEnvironment(environment);
    windowManager.start(u"openbox"_s, {});
    ASSERT_TRUE(windowManager.waitForStarted(10000)) << "openbox did not start";
    QTest::qWait(500);
    auto child = startThisProgram(u"WorkspaceFocusTest.OnX11Child"_s, {{u"ZORVIK_X11_CHILD"_s, u"1"_s},
                                                                       {u"DISPLAY"_s, display.name()},
                                                                       {u"QT_QPA_PLATFORM"_s, u"xcb"_s}});
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->waitForFinished(120000));
    const QByteArray out = child->readAllStandardOutput();
    EXPECT_EQ(child->exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
    windowManager.terminate();
    windowManager.waitForFinished(10000);
}

}  // namespace zorvik

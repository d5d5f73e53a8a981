// The workspace page from the keyboard alone: where the focus is when it opens, what
// Tab reaches (the header actions of the change lists, both mode segments, the
// history button of a commit's file), the Menu key on a history row, and the focus
// ring on each stop. A repository made with the git program, an English window.

#include "core/theme/app_theme.h"
#include "core/theme/control_behaviour.h"
#include "core/ui/keyboard_list.h"
#include "core/ui/painted_button_key.h"
#include "features/history/commit_details_panel.h"
#include "features/history/commit_file_list.h"
#include "features/history/file_history_page.h"
#include "features/history/history_view.h"
#include "features/workspace/change_lists.h"
#include "support/focus_walk.h"
#include "workspace_fixture.h"

#include <QMenu>
#include <QPushButton>
#include <QToolButton>

namespace zorvik {
namespace {

using namespace test;
using namespace Qt::StringLiterals;

QMenu* visibleMenu(const QString& name) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* menu = qobject_cast<QMenu*>(w);
        if (menu && menu->objectName() == name && menu->isVisible()) return menu;
    }
    return nullptr;
}

class WorkspaceKeyboardTest : public ::testing::Test {
protected:
    WorkspaceHarness h;
    GitRepo repo;

    void SetUp() override {
        // The application's controls: the focus ring, Enter on buttons.
        AppTheme::apply(*qApp, AppTheme::cached(false));
        repo.commitFile(u"a.txt"_s, "a\n", u"first"_s);
        repo.commitFile(u"b.txt"_s, "b\n", u"second"_s);
        // One staged and two unstaged changes.
        repo.write(u"a.txt"_s, "a staged\n");
        repo.git({u"add"_s, u"a.txt"_s});
        repo.write(u"b.txt"_s, "b changed\n");
        repo.write(u"c.txt"_s, "new\n");
    }
    RepoDetailPage* open(int width = 1280) {
        RepoDetailPage* page = h.open(WorkspaceHarness::entryFor(u"https://example.com/ada/app.git"_s), repo.path(), width);
        h.ui->window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(h.ui->window.get()));
        return page;
    }
    RepoDetailPageState& st() { return h.state(); }
    QWidget* focused() const { return QApplication::focusWidget(); }
    QColor primary() const { return AppTheme::cached(false).scheme.primary; }
    QString unstaged() const { return repo.git({u"diff"_s, u"--name-only"_s}); }
};

TEST_F(WorkspaceKeyboardTest, TheFirstListTakesTheFocusWhenThePageOpensNeverThePage) {
    struct Case {
        const char* name;
        int width;
    };
    const Case cases[] = {{"wide", 1280}, {"narrow", 800}};
    for (const Case& c : cases) {
        RepoDetailPage* page = open(c.width);
        EXPECT_EQ(page->focusPolicy(), Qt::NoFocus) << c.name;
        // The history's list is made anew by its first load.
        const auto expected = [&]() -> QWidget* {
            if (c.width < 1000) return st()._narrowList ? st()._narrowList->view() : nullptr;
            return st().historyView ? st().historyView->listFocusTarget() : nullptr;
        };
        ASSERT_TRUE(waitUntil([&] { return focused() && focused() == expected(); })) << c.name << ": focus on "
            << (focused() ? focused()->objectName().toStdString() : std::string("nothing"));
        if (c.width < 1000) {
            // The keyboard's place shows on the first change, not on the branch card.
            ChangeListView* view = st()._narrowList->view();
            ASSERT_TRUE(view->currentIndex().isValid()) << c.name;
            EXPECT_TRUE(ChangeListModel::isChange(view->listModel()->item(view->currentIndex().row()).kind)) << c.name;
        }
        // Tab never stops on the page itself.
        const QList<QWidget*> walked = tabWalk();
        EXPECT_FALSE(walked.contains(page)) << c.name;
        ASSERT_TRUE(h.close());
    }
}

TEST_F(WorkspaceKeyboardTest, TabReachesTheHeaderActionsAndBothModeSegmentsEachWithItsRing) {
    open();
    st()._switchMode(WorkMode::commit);
    pump(20);
    ASSERT_TRUE(st()._wideList);
    KeyboardList* list = st()._wideList->keyboardList();
    list->setFocus(Qt::TabFocusReason);
    const QList<QWidget*> walked = tabWalk();
    QStringList names;
    for (QWidget* w : walked) names << w->objectName();
    // Right after the list, in the order the actions are shown.
    const qsizetype at = walked.indexOf(list);
    ASSERT_GE(at, 0);
    ASSERT_GT(walked.size(), at + 3) << names.join(u", ").toStdString();
    EXPECT_EQ(walked[at + 1]->objectName(), u"changesUnstageAllKey"_s) << names.join(u", ").toStdString();
    EXPECT_EQ(walked[at + 2]->objectName(), u"changesStageAllKey"_s);
    EXPECT_EQ(walked[at + 3]->objectName(), u"changesDiscardAllKey"_s);
    EXPECT_TRUE(names.contains(u"workspaceModeHistory"_s)) << names.join(u", ").toStdString();
    EXPECT_TRUE(names.contains(u"workspaceModeCommit"_s)) << names.join(u", ").toStdString();

    for (const char* name : {"changesUnstageAllKey", "changesStageAllKey", "changesDiscardAllKey",
                             "workspaceModeHistory", "workspaceModeCommit"}) {
        QWidget* control = st().page().findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_TRUE(control) << name;
        control->setFocus(Qt::TabFocusReason);
        QString why;
        EXPECT_TRUE(showsFocus(control, primary(), &why)) << name << ": " << why.toStdString();
    }
    // The stand-in lies on the painted action and says what it does.
    ChangeListView* view = st()._wideList->view();
    PaintedButtonKey* stageAll = view->headerKey(false, 0);
    ASSERT_TRUE(stageAll);
    EXPECT_EQ(stageAll->text(), u"Stage all"_s);
    EXPECT_EQ(view->headerKey(false, 1)->text(), u"Discard all"_s);
    EXPECT_EQ(view->headerKey(true, 0)->text(), u"Unstage all"_s);

    // Enter on "Stage all" stages every unstaged file (git is the judge).
    EXPECT_FALSE(unstaged().isEmpty());
    stageAll->setFocus(Qt::TabFocusReason);
    QTest::keyClick(stageAll, Qt::Key_Return);
    ASSERT_TRUE(h.waitIdle());
    ASSERT_TRUE(waitUntil([&] { return st().status() && !st().statusValue.isLoading() && !view->headerKey(false, 0); }));
    EXPECT_TRUE(unstaged().isEmpty());
    EXPECT_EQ(repo.git({u"diff"_s, u"--cached"_s, u"--name-only"_s}), u"a.txt\nb.txt\nc.txt"_s);
    // Space on "Unstage all" takes them all back.
    PaintedButtonKey* unstageAll = view->headerKey(true, 0);
    ASSERT_TRUE(unstageAll);
    unstageAll->setFocus(Qt::TabFocusReason);
    QTest::keyClick(unstageAll, Qt::Key_Space);
    ASSERT_TRUE(h.waitIdle());
    ASSERT_TRUE(waitUntil([&] { return repo.git({u"diff"_s, u"--cached"_s, u"--name-only"_s}).isEmpty(); }));
}

TEST_F(WorkspaceKeyboardTest, TheCommitSegmentIsATabStopAndEnterChoosesIt) {
    open();
    ASSERT_EQ(st().mode, WorkMode::history);
    st().historySegment->setFocus(Qt::TabFocusReason);
    QTest::keyClick(st().historySegment, Qt::Key_Tab);
    EXPECT_EQ(focused(), st().commitSegment);
    QTest::keyClick(st().commitSegment, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return st().mode == WorkMode::commit; }));
    EXPECT_TRUE(st().commitSegment->isChecked());
    EXPECT_FALSE(st().historySegment->isChecked());
    // The chosen segment stays chosen when chosen again.
    QTest::keyClick(st().commitSegment, Qt::Key_Return);
    pump(20);
    EXPECT_TRUE(st().commitSegment->isChecked());
    EXPECT_EQ(st().mode, WorkMode::commit);
}

TEST_F(WorkspaceKeyboardTest, MenuKeyAndShiftF10OpenTheMenuOfTheHistoryRow) {
    open();
    ASSERT_TRUE(waitUntil([&] {
        return !st().historyView->isLoading() && focused() && focused() == st().historyView->listFocusTarget();
    }));
    QTest::keyClick(st().historyView->listFocusTarget(), Qt::Key_Down);
    // The page passes the chosen commit back to the list as its selection.
    ASSERT_TRUE(waitUntil([&] {
        auto* keys = qobject_cast<KeyboardList*>(st().historyView->listFocusTarget());
        return st().selectedCommit.has_value() && keys && keys->selectedIndex() >= 0;
    }));
    const QString chosen = st().selectedCommit->id;
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    for (const Case& c : {Case{Qt::Key_Menu, Qt::NoModifier}, Case{Qt::Key_F10, Qt::ShiftModifier}}) {
        QTest::keyClick(st().historyView->listFocusTarget(), c.key, c.modifiers);
        QMenu* menu = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (menu = visibleMenu(u"commitMenu"_s)) != nullptr; })) << int(c.key);
        EXPECT_EQ(st().selectedCommit->id, chosen);
        EXPECT_TRUE(menu->activeAction()) << "opened by keyboard: its first item is marked";
        menu->close();
        ASSERT_TRUE(waitUntil([&] { return !visibleMenu(u"commitMenu"_s); }));
    }
    // F10 alone is no menu key.
    QTest::keyClick(st().historyView->listFocusTarget(), Qt::Key_F10);
    pump(50);
    EXPECT_FALSE(visibleMenu(u"commitMenu"_s));
}

TEST_F(WorkspaceKeyboardTest, TheHistoryButtonOfACommitFileIsReachedByTab) {
    open();
    ASSERT_TRUE(waitUntil([&] {
        return !st().historyView->isLoading() && focused() && focused() == st().historyView->listFocusTarget();
    }));
    QTest::keyClick(st().historyView->listFocusTarget(), Qt::Key_Down);  // the newest commit: b.txt
    ASSERT_TRUE(waitUntil([&] { return st().detailsPanel && st().detailsPanel->fileListFocus(); }));
    auto* files = st().detailsPanel->findChild<CommitFileList*>();
    ASSERT_TRUE(files);
    ASSERT_TRUE(waitUntil([&] { return !files->isLoading() && files->files().size() == 1; }));
    files->focusTarget()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(files->focusTarget(), Qt::Key_Tab);
    PaintedButtonKey* history = files->historyKey();
    ASSERT_EQ(focused(), history);
    EXPECT_TRUE(history->text().endsWith(u"b.txt"_s)) << history->text().toStdString();
    QString why;
    EXPECT_TRUE(showsFocus(history, primary(), &why)) << why.toStdString();
    // It lies on the row's painted button.
    const QRect painted = files->view()->historyButtonRect(0);
    EXPECT_EQ(history->geometry(), painted);
    QTest::keyClick(history, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<FileHistoryPage*>(h.ui->navigator->top()) != nullptr; }));
}

// Tab onto the commit form's "Commit" button, in both themes: its ring runs around the
// button (the form leaves room for it below its last row) and stands out from what is
// there without the focus.
TEST_F(WorkspaceKeyboardTest, TheCommitButtonShowsItsRingInBothThemes) {
    repo.git({u"config"_s, u"user.name"_s, u"Repo Person"_s});
    repo.git({u"config"_s, u"user.email"_s, u"repo@example.com"_s});
    for (const bool dark : {true, false}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        AppTheme::apply(*qApp, AppTheme::cached(dark));
        open();
        st()._switchMode(WorkMode::commit);
        QPushButton* commit = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            commit = h.page->findChild<QPushButton*>(u"commitFormButton"_s);
            return commit && commit->isVisible() && commit->isEnabled();
        }));
        pump(100);
        QWidget* window = h.ui->window.get();
        // Before: the focus on the control before it.
        QWidget* before = commit->previousInFocusChain();
        while (before && !(before->isVisible() && before->isEnabled() && (before->focusPolicy() & Qt::TabFocus)))
            before = before->previousInFocusChain();
        ASSERT_TRUE(before);
        before->setFocus(Qt::TabFocusReason);
        pump(20);
        const QImage plain = window->grab().toImage();
        QTest::keyClick(before, Qt::Key_Tab);
        pump(20);
        ASSERT_EQ(focused(), commit);
        FocusRing* ring = FocusRing::existing(window);
        ASSERT_TRUE(ring && ring->isVisible() && ring->target() == commit);
        EXPECT_FALSE(ring->isInside()) << "the form leaves the ring its room";
        const QImage ringed = window->grab().toImage();
        const QRectF around = ring->ringRect();
        int most = 0;
        for (int y = int(around.top() + 8); y <= int(around.bottom() - 8); ++y) {
            for (int x = int(around.left()) - 1; x <= int(around.left()) + 2; ++x) {
                const QColor a = plain.pixelColor(x, y);
                const QColor b = ringed.pixelColor(x, y);
                most = std::max({most, std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                                 std::abs(a.blue() - b.blue())});
            }
        }
        EXPECT_GE(most, 60) << "no ring to be seen";
        ASSERT_TRUE(h.close());
    }
    AppTheme::apply(*qApp, AppTheme::cached(false));
}

}  // namespace
}  // namespace zorvik

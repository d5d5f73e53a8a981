// The interactive rebase page on branches made by the git program, driven with QTest
// in an English window: the rules for "Start", moving rows by keyboard and by
// dragging a handle with synthetic mouse events, and the plan it answers, which the
// engine runs; git's own interactive rebase with the same todo list is the oracle.

#include "core/cloud/cloud_providers.h"
#include "core/git/git_service_provider.h"
#include "core/ui/app_bar.h"
#include "features/workspace/interactive_rebase_page.h"
#include "support/async_helpers.h"
#include "support/cloud_fixture.h"
#include "support/git_fixture.h"
#include "support/qt_printers.h"
#include "support/recording_git_service.h"
#include "support/ui_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace zorvik {
namespace {

using namespace test;

QString s(const char* text) { return QString::fromUtf8(text); }

using A = RebaseAction;

// Each test gets a fresh sandbox cloud and a recording git service, both injected into the
// window's providers, plus an empty repository made by the git program.
class RebasePageTest : public ::testing::Test {
protected:
    CloudSandbox cloud;
    std::unique_ptr<cloud::CloudApp> app = cloud.app();
    std::shared_ptr<RecordingGitService> git = std::make_shared<RecordingGitService>();
    UiWindow ui{{cloudAppProvider.overrideWithValue(app.get()), gitServiceProvider.overrideWithValue(git)}};
    GitRepo repo;
    QString base;
    QStringList ids;  // the commits above the base, oldest first
    InteractiveRebasePage* page = nullptr;
    // The future returned by pushing the page; it finishes when the page is popped, with the
    // page's answer as its value.
    std::optional<QFuture<QVariant>> result;

    // A base commit and `count` commits above it, each adding a file of its own.
    void commits(int count) {
        base = repo.commitFile(s("base.txt"), "base\n", s("base"));
        for (int i = 1; i <= count; ++i) {
            ids << repo.commitFile(QStringLiteral("c%1.txt").arg(i), QByteArray::number(i) + '\n',
                                   QStringLiteral("Commit %1\n\nBody of %1").arg(i));
        }
    }
    void open() {
        page = new InteractiveRebasePage(repo.path(), base, s("main"));
        result = ui.navigator->push(page);
        // Waiting for either outcome lets a load failure end the wait at once instead of running
        // into a timeout.
        ASSERT_TRUE(waitUntil([&] { return page->isLoaded() || failureText().size(); }));
    }
    // Gives an empty text while the failure label is missing or hidden.
    QString failureText() {
        auto* label = page->findChild<QLabel*>(s("rebaseFailure"));
        return label && label->isVisible() ? label->text() : QString();
    }
    QModelIndex row(int i) { return page->model()->index(i); }
    // The rows' short ids from top to bottom, which is the planned order, oldest first.
    QStringList order() {
        QStringList shown;
        for (int i = 0; i < page->rowCount(); ++i) shown << row(i).data(RebaseListModel::shortIdRole).toString();
        return shown;
    }
    // The wait ends only when the active popup is the action menu; callers check the returned
    // pointer, which can be null after a timeout.
    QMenu* openMenu() {
        QMenu* menu = nullptr;
        waitUntil([&] {
            menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            return menu && menu->objectName() == s("rebaseActionMenu");
        });
        return menu;
    }
    // The action the row's menu marks as chosen.
    QString shownAction(int r) {
        // The menu is closed again so the next `choose` or keyboard step does not find a stale
        // popup; with no menu the result is an empty text.
        page->chooseAction(r);
        QMenu* menu = openMenu();
        QString checked;
        for (QAction* action : menu ? menu->actions() : QList<QAction*>()) {
            if (action->isChecked()) checked = action->text();
        }
        if (menu) menu->close();
        return checked;
    }
    // The first 7 characters of the full id, the same short form that `shortIdRole` shows.
    QString shortOf(int commit) { return ids[commit].left(7); }
    bool invalidShown() { return page->findChild<QLabel*>(s("rebaseFirstInvalid"))->isVisible(); }

    // Chooses an action of a row through the menu of its chip.
    void choose(int r, const QString& label) {
        // Under load the window system's focus and activation changes (those of the
        // last menu's closing among them) and the list's relayouts can arrive after
        // the chip was found: the list scrolls away under the click, or the new menu
        // is closed again. They are let in before the chip is looked up, and the
        // click is repeated until this row's menu stays open.
        QMenu* menu = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            page->list()->scrollTo(row(r));
            const QPoint chip = page->actionRect(r).center();
            // A chip that is still outside the viewport after scrolling is not clicked; the wait
            // tries again once the relayout has settled.
            if (!page->list()->viewport()->rect().contains(chip)) return false;
            QTest::mouseClick(page->list()->viewport(), Qt::LeftButton, {}, chip);
            QCoreApplication::processEvents();
            menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            // Requiring that row `r` is current makes sure the open menu belongs to the clicked
            // row and not to one that scrolled under the cursor.
            if (menu && menu->objectName() == s("rebaseActionMenu") && page->list()->currentIndex().row() == r) {
                return true;
            }
            if (menu) menu->close();
            menu = nullptr;
            return false;
        }));
        // The matching action is triggered and the menu closed; a label that the menu does not
        // offer fails the test.
        for (QAction* action : menu->actions()) {
            if (action->text() == label) {
                action->trigger();
                menu->close();
                return;
            }
        }
        FAIL() << "no action " << label.toStdString();
    }
    // Clears the field with select-all and Delete, then types line by line with Return between the
    // lines, so "  \n " becomes two spaces, a line break and one space, as a user would type it.
    void type(int r, const QString& text) {
        QPlainTextEdit* field = page->messageField(r);
        ASSERT_NE(field, nullptr);
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Delete);
        const QStringList lines = text.split(u'\n');
        for (int i = 0; i < lines.size(); ++i) {
            if (i > 0) QTest::keyClick(field, Qt::Key_Return);
            QTest::keyClicks(field, lines[i]);
        }
    }
};

// ---- the rules for "Start" --------------------------------------------------------------

struct Op {
    // One step of a start case: move a row, choose an action by its menu label, or type a message
    // into a reworded row.
    enum Kind { move, action, message } kind;
    int row = 0;
    int to = 0;
    const char* text = "";
};
Op moveOp(int from, int to) { return {Op::move, from, to}; }
Op actionOp(int row, const char* label) { return {Op::action, row, 0, label}; }
Op messageOp(int row, const char* text) { return {Op::message, row, 0, text}; }

// `enabled` is the expected state of Start after all the steps, and `invalid` says whether the
// "first commit cannot be squashed" label is shown.
struct StartCase {
    const char* name;
    int commits;
    std::vector<Op> ops;
    bool enabled;
    bool invalid;
};

// Gives each parameter its case name in gtest output.
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class StartRules : public RebasePageTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartRules, FollowEveryChange) {
    const StartCase& c = GetParam();
    commits(c.commits);
    open();
    ASSERT_EQ(page->rowCount(), c.commits);
    // A plan that equals the loaded order with every row kept changes nothing, so Start is off
    // right after loading.
    EXPECT_FALSE(page->startButton()->isEnabled());
    for (const Op& op : c.ops) {
        switch (op.kind) {
        case Op::move: page->moveRow(op.row, op.to); break;
        case Op::action: choose(op.row, s(op.text)); break;
        case Op::message: type(op.row, s(op.text)); break;
        }
    }
    EXPECT_EQ(page->startButton()->isEnabled(), c.enabled);
    EXPECT_EQ(invalidShown(), c.invalid);
    if (c.invalid) {
        EXPECT_EQ(page->findChild<QLabel*>(s("rebaseFirstInvalid"))->text(),
                  s("The first commit cannot be squashed, there is none before it."));
    }
}

// The rule the cases follow: the first row that is not dropped must not be squash or fixup. In
// "drop first, squash second" the squash is the first kept row, so it is invalid, while in "drop
// first, fixup third" row 1 comes before the fixup. A blank reword message, or a return to the
// loaded plan, only disables Start and shows no label.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartRules,
    ::testing::Values(
        StartCase{"just loaded", 3, {}, false, false},
        StartCase{"moved down", 3, {moveOp(0, 1)}, true, false},
        StartCase{"moved down and back", 3, {moveOp(0, 1), moveOp(1, 0)}, false, false},
        StartCase{"squash first", 3, {actionOp(0, "Squash")}, false, true},
        StartCase{"fixup first", 3, {actionOp(0, "Fixup (discard message)")}, false, true},
        StartCase{"squash moved to the top", 3, {actionOp(2, "Squash"), moveOp(2, 0)}, false, true},
        StartCase{"squash second", 3, {actionOp(1, "Squash")}, true, false},
        StartCase{"drop first, squash second", 3, {actionOp(0, "Drop"), actionOp(1, "Squash")}, false, true},
        StartCase{"drop first, fixup third", 3, {actionOp(0, "Drop"), actionOp(2, "Fixup (discard message)")}, true, false},
        StartCase{"all dropped", 3, {actionOp(0, "Drop"), actionOp(1, "Drop"), actionOp(2, "Drop")}, true, false},
        StartCase{"all dropped but a squash", 2, {actionOp(0, "Drop"), actionOp(1, "Squash")}, false, true},
        StartCase{"reword with its message", 3, {actionOp(1, "Edit message")}, true, false},
        StartCase{"blank reword", 3, {actionOp(1, "Edit message"), messageOp(1, "  \n ")}, false, false},
        StartCase{"blank reword typed again", 3,
                  {actionOp(1, "Edit message"), messageOp(1, " "), messageOp(1, "x")}, true, false},
        StartCase{"blank reword left for keep", 3, {actionOp(1, "Edit message"), messageOp(1, ""), actionOp(1, "Keep")},
                  false, false},
        StartCase{"kept again", 3, {actionOp(1, "Drop"), actionOp(1, "Keep")}, false, false},
        StartCase{"single commit as loaded", 1, {}, false, false},
        StartCase{"single commit squashed", 1, {actionOp(0, "Squash")}, false, true},
        StartCase{"single commit dropped", 1, {actionOp(0, "Drop")}, true, false},
        StartCase{"single commit reworded", 1, {actionOp(0, "Edit message")}, true, false}));

TEST_F(RebasePageTest, ShowsTheRowsOldestFirstWithTheirTexts) {
    commits(3);
    // Markup and "&" in a subject must appear as literal text in the row.
    repo.commitFile(s("plain.txt"), "x\n", s("<b>not bold</b> & more"));
    ids << repo.head();
    open();
    EXPECT_EQ(page->findChild<AppBar*>()->title(), s("Interactive rebase onto “main”"));
    EXPECT_EQ(page->startButton()->text(), s("Start"));
    EXPECT_TRUE(page->startButton()->isVisible());
    EXPECT_EQ(order(), (QStringList{shortOf(0), shortOf(1), shortOf(2), shortOf(3)}));
    // A row shows the short id, two spaces, then the subject line only.
    EXPECT_EQ(row(3).data().toString(), shortOf(3) + s("  <b>not bold</b> & more"));
    EXPECT_EQ(row(0).data().toString(), shortOf(0) + s("  Commit 1"));
    EXPECT_EQ(shownAction(0), s("Keep"));
    EXPECT_EQ(labelText(page, s("rebaseHint")),
              s("The oldest commits are at the top. Change the order by dragging or with Alt+↑/↓."));
    EXPECT_EQ(labelText(page, s("rebaseWarning")),
              s("History will be rewritten. Commits that are already pushed need “Force push” afterwards. On "
                "conflicts the rebase stops and changes nothing."));

    // A dropped row is struck through; a reworded one shows its message for editing,
    // and switching away and back keeps what was typed.
    choose(1, s("Drop"));
    EXPECT_TRUE(row(1).data(Qt::FontRole).value<QFont>().strikeOut());
    EXPECT_FALSE(row(0).data(Qt::FontRole).value<QFont>().strikeOut());
    EXPECT_EQ(shownAction(1), s("Drop"));
    // The height of a kept row, so the test can see the row grow when its message field appears.
    const int pickHeight = page->list()->visualRect(row(1)).height();
    choose(1, s("Edit message"));
    EXPECT_FALSE(row(1).data(Qt::FontRole).value<QFont>().strikeOut());
    ASSERT_NE(page->messageField(1), nullptr);
    ASSERT_TRUE(waitUntil([&] { return page->list()->visualRect(row(1)).height() > pickHeight; }));
    EXPECT_TRUE(page->messageField(1)->isVisible());
    EXPECT_TRUE(page->list()->visualRect(row(1)).contains(page->messageField(1)->geometry()));
    EXPECT_EQ(page->messageField(1)->toPlainText(), s("Commit 2\n\nBody of 2"));
    EXPECT_EQ(page->messageField(1)->placeholderText(), s("New message"));
    type(1, s("Edited"));
    page->list()->setFocus();
    choose(1, s("Keep"));
    // Going back to Keep removes the message field, but the typed text is kept for the next time
    // the row is reworded.
    EXPECT_EQ(page->messageField(1), nullptr);
    choose(1, s("Edit message"));
    EXPECT_EQ(page->messageField(1)->toPlainText(), s("Edited"));

    // The keyboard opens the current row's menu too.
    page->list()->setFocus();
    page->list()->setCurrentIndex(row(2));
    // Space opens the current row's menu. In this menu's order, four Downs and Return choose Drop,
    // as the check on the plan confirms.
    QTest::keyClick(page->list(), Qt::Key_Space);
    QMenu* menu = openMenu();
    ASSERT_NE(menu, nullptr);
    QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Return);
    EXPECT_EQ(page->plan().rows[2].action, A::drop);
}

TEST_F(RebasePageTest, AnUnreadableRangeShowsItsFailureAndNoStart) {
    commits(1);
    // A base id that the repository cannot resolve, so loading fails without any rows.
    page = new InteractiveRebasePage(repo.path(), s("0123456789012345678901234567890123456789"), s("main"));
    ui.navigator->push(page);
    ASSERT_TRUE(waitUntil([&] { return !failureText().isEmpty(); }));
    EXPECT_FALSE(page->startButton()->isVisible());
    EXPECT_FALSE(failureText().startsWith(s("Error")));
    EXPECT_EQ(page->rowCount(), 0);
}

// ---- moving rows --------------------------------------------------------------------------

TEST_F(RebasePageTest, AltUpAndDownMoveTheRowWithTheFocus) {
    commits(4);
    open();
    const QStringList loaded = order();
    RebaseListView* list = page->list();
    list->setFocus();
    list->setCurrentIndex(row(0));
    // Alt+Up on the first row and Alt+Down on the last are no-ops, so the plan stays unchanged and
    // Start stays off.
    QTest::keyClick(list, Qt::Key_Up, Qt::AltModifier);
    EXPECT_EQ(order(), loaded) << "Alt+Up on the first row";
    list->setCurrentIndex(row(3));
    QTest::keyClick(list, Qt::Key_Down, Qt::AltModifier);
    EXPECT_EQ(order(), loaded) << "Alt+Down on the last row";
    EXPECT_FALSE(page->startButton()->isEnabled());

    list->setCurrentIndex(row(0));
    QTest::keyClick(list, Qt::Key_Down, Qt::AltModifier);
    EXPECT_EQ(order(), (QStringList{shortOf(1), shortOf(0), shortOf(2), shortOf(3)}));
    EXPECT_EQ(list->currentIndex().row(), 1) << "the keyboard stays with the moved row";
    EXPECT_TRUE(page->startButton()->isEnabled());
    // Held down, the key repeats and the row goes on down to the end.
    for (int i = 0; i < 3; ++i) QTest::simulateEvent(list, true, Qt::Key_Down, Qt::AltModifier, QString(), i > 0);
    QTest::simulateEvent(list, false, Qt::Key_Down, Qt::AltModifier, QString(), false);
    EXPECT_EQ(order(), (QStringList{shortOf(1), shortOf(2), shortOf(3), shortOf(0)}));
    // Plain Up and Down only move the keyboard.
    QTest::keyClick(list, Qt::Key_Up);
    EXPECT_EQ(list->currentIndex().row(), 2);
    EXPECT_EQ(order(), (QStringList{shortOf(1), shortOf(2), shortOf(3), shortOf(0)}));

    // Also from inside the message field of a reworded row.
    choose(1, s("Edit message"));
    QPlainTextEdit* field = page->messageField(1);
    ASSERT_NE(field, nullptr);
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Up, Qt::AltModifier);
    EXPECT_EQ(order(), (QStringList{shortOf(2), shortOf(1), shortOf(3), shortOf(0)}));
    EXPECT_EQ(page->messageField(0), field);
    EXPECT_EQ(field->toPlainText(), s("Commit 3\n\nBody of 3"));
    EXPECT_EQ(page->plan().rows[0].action, A::reword);
}

TEST_F(RebasePageTest, DraggingAHandleMovesItsRow) {
    commits(4);
    open();
    // A large window keeps all four rows inside the viewport, so every handle and target can be
    // reached without scrolling.
    ui.window->resize(900, 900);
    ui.navigator->resize(900, 900);
    pump(20);
    QWidget* viewport = page->list()->viewport();
    // Presses on the handle and moves in four steps, so the drag starts before the end point.
    // Releasing 3 pixels inside the target's top or bottom edge drops above or below that row.
    const auto drag = [&](int from, int toRow, bool above) {
        const QPoint start = page->handleRect(from).center();
        const QRect target = page->list()->visualRect(row(toRow));
        const QPoint end(target.center().x(), above ? target.top() + 3 : target.bottom() - 3);
        QTest::mousePress(viewport, Qt::LeftButton, {}, start);
        const QPoint step = (end - start) / 4;
        for (int i = 1; i <= 4; ++i) QTest::mouseMove(viewport, start + step * i);
        QTest::mouseMove(viewport, end);
        EXPECT_TRUE(page->list()->isDragging());
        EXPECT_GE(page->list()->dropIndex(), 0);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, end);
        pump(20);  // the rows take their new places
    };
    drag(0, 2, false);  // the first row dropped below the third
    EXPECT_EQ(order(), (QStringList{shortOf(1), shortOf(2), shortOf(0), shortOf(3)}));
    EXPECT_FALSE(page->list()->isDragging());
    EXPECT_TRUE(page->startButton()->isEnabled());
    drag(2, 0, true);  // and back above the first
    EXPECT_EQ(order(), (QStringList{shortOf(0), shortOf(1), shortOf(2), shortOf(3)}));
    EXPECT_FALSE(page->startButton()->isEnabled());
    // Dropping a row on its own place leaves the order as it is.
    drag(3, 3, false);  // onto its own place
    EXPECT_EQ(order(), (QStringList{shortOf(0), shortOf(1), shortOf(2), shortOf(3)}));
}

// ---- the plan ---------------------------------------------------------------------------

QString engineLog(const GitRepo& r, const QString& base) {
    return r.git({s("log"), s("--reverse"), s("--format=%an <%ae>%n%T%n%B%n."), base + s("..HEAD")});
}

TEST_F(RebasePageTest, ThePlanRunByTheEngineGivesWhatGitsInteractiveRebaseGives) {
    // A fixed author on both copies, and the same name and email given to the engine, so the
    // authors in the compared logs agree.
    repo.git({s("config"), s("user.name"), s("Repo Person")});
    repo.git({s("config"), s("user.email"), s("repo@example.com")});
    commits(6);
    open();
    // Moves commit 6 to row 1, so the rows below it shift down by one.
    page->moveRow(5, 1);                 // c1 c6 c2 c3 c4 c5
    choose(1, s("Edit message"));        // c6 reworded
    type(1, s("  Reworded subject\n\nA new body\n"));
    choose(3, s("Squash"));              // c3 into c2
    choose(4, s("Drop"));                // c4 gone
    choose(5, s("Fixup (discard message)"));  // c5 into c2 as well
    ASSERT_TRUE(page->startButton()->isEnabled());
    // The copy is taken before Start, so git's own rebase starts from the same history.
    GitRepo oracle = repo.copy();
    QTest::mouseClick(page->startButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return result->isFinished(); }));
    const std::optional<QList<RebaseStep>> steps = InteractiveRebasePage::stepsOf(result->result());
    ASSERT_TRUE(steps.has_value());
    const QList<RebaseStep> expected{{ids[0], A::pick, std::nullopt},
                                     {ids[5], A::reword, s("  Reworded subject\n\nA new body\n")},
                                     {ids[1], A::pick, std::nullopt},
                                     {ids[2], A::squash, std::nullopt},
                                     {ids[3], A::drop, std::nullopt},
                                     {ids[4], A::fixup, std::nullopt}};
    EXPECT_EQ(*steps, expected);

    // The engine runs the answered steps on the original repository.
    await(git->rebaseInteractive(repo.path(), base, *steps, s("repo@example.com"), s("Repo Person")));

    // git with the same todo list; its editor keeps a squash's combined message and
    // gives the reword its new text.
    TempDir scripts;
    QString todo;
    const char* names[] = {"pick", "reword", "squash", "fixup", "drop"};
    // The names are indexed by the integer value of the action, so they must follow RebaseAction's
    // order.
    for (const RebaseStep& step : *steps) todo += QString::fromLatin1(names[int(step.action)]) + u' ' + step.commitId + u'\n';
    {
        QFile f(scripts.file(s("todo")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(todo.toUtf8());
        QFile m(scripts.file(s("message")));
        ASSERT_TRUE(m.open(QIODevice::WriteOnly));
        m.write("Reworded subject\n\nA new body\n");
        QFile sequence(scripts.file(s("sequence.sh")));
        ASSERT_TRUE(sequence.open(QIODevice::WriteOnly));
        sequence.write("#!/bin/sh\ncp \"" + scripts.file(s("todo")).toUtf8() + "\" \"$1\"\n");
        sequence.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile editor(scripts.file(s("editor.sh")));
        ASSERT_TRUE(editor.open(QIODevice::WriteOnly));
        // A combined squash message starts with the "# This is a combination" comment and is kept
        // as git wrote it; any other message, here only the reword's, is replaced with the new
        // text.
        editor.write("#!/bin/sh\ngrep -q '^# This is a combination' \"$1\" || cp \"" +
                     scripts.file(s("message")).toUtf8() + "\" \"$1\"\n");
        editor.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    const GitResult rebased = runGitWith(oracle.path(), {s("rebase"), s("-i"), base},
                                         {{s("GIT_SEQUENCE_EDITOR"), scripts.file(s("sequence.sh"))},
                                          {s("GIT_EDITOR"), scripts.file(s("editor.sh"))}});
    ASSERT_EQ(rebased.exitCode, 0) << rebased.err.toStdString();
    EXPECT_EQ(engineLog(repo, base), engineLog(oracle, base));
    // Three commits remain: commit 1, the reworded commit 6, and commit 2 with commits 3 and 5
    // folded into it, while commit 4 is gone.
    EXPECT_EQ(repo.git({s("rev-list"), s("--count"), base + s("..HEAD")}), s("3"));
    EXPECT_EQ(repo.git({s("status"), s("--porcelain")}), QString());
}

// Dropping every row is a valid plan, and the answer lists one drop per commit in loaded order
// rather than an empty list.
TEST_F(RebasePageTest, DroppingEveryRowPlansOneDropPerCommit) {
    commits(3);
    open();
    for (int i = 0; i < 3; ++i) choose(i, s("Drop"));
    QTest::mouseClick(page->startButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return result->isFinished(); }));
    const std::optional<QList<RebaseStep>> steps = InteractiveRebasePage::stepsOf(result->result());
    ASSERT_TRUE(steps.has_value());
    EXPECT_EQ(*steps, (QList<RebaseStep>{{ids[0], A::drop, std::nullopt}, {ids[1], A::drop, std::nullopt},
                                         {ids[2], A::drop, std::nullopt}}));
}

TEST_F(RebasePageTest, LeavingThePageAnswersNothing) {
    commits(2);
    open();
    page->moveRow(0, 1);
    // Leaving through the back button finishes the future with a value from which `stepsOf` reads
    // no steps, even after a change.
    QTest::mouseClick(page->findChild<AppBar*>()->backButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return result->isFinished(); }));
    EXPECT_FALSE(InteractiveRebasePage::stepsOf(result->result()).has_value());
}

}  // namespace
}  // namespace zorvik

// The branch name dialogs, driven with QTest in an English window: what they
// answer for what is typed, and that an invalid name keeps the dialog open with the
// rule's own text.

#include "core/git/branch_name_problem.h"
#include "features/refs/branch_name_dialog.h"
#include "support/async_helpers.h"
#include "support/qt_printers.h"
#include "support/ui_window.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace zorvik {
namespace {

using namespace test;

QString s(const char* text) { return QString::fromUtf8(text); }

struct DialogCase {
    const char* name;
    bool rename;          // else new branch
    QString current;      // rename only
    QString typed;        // replaces the field's text; empty with `keep`
    bool cancel;
    std::optional<QString> answer;
};

void PrintTo(const DialogCase& c, std::ostream* os) { *os << c.name; }

class BranchNameDialogs : public ::testing::TestWithParam<DialogCase> {
protected:
    UiWindow ui{{}};
};

TEST_P(BranchNameDialogs, AnswerWhatWasConfirmed) {
    const DialogCase& c = GetParam();
    QFuture<std::optional<QString>> answer =
        c.rename ? showRenameBranchDialog(ui.navigator, c.current) : showNewBranchDialog(ui.navigator);
    QDialog* dialog = waitForDialog(s("branchNameDialog"));
    ASSERT_NE(dialog, nullptr);
    auto* field = dialog->findChild<QLineEdit*>(s("branchName"));
    EXPECT_EQ(field->text(), c.rename ? c.current : QString());
    EXPECT_TRUE(waitUntil([&] { return field->hasFocus(); }));
    field->selectAll();
    if (!c.typed.isNull()) QTest::keyClicks(field, c.typed);
    if (c.cancel) {
        click(dialog, s("branchNameCancel"));
    } else {
        QTest::keyClick(field, Qt::Key_Return);
    }
    EXPECT_EQ(await(answer), c.answer);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BranchNameDialogs,
    ::testing::Values(DialogCase{"new, trimmed", false, {}, s("  feature/x  "), false, s("feature/x")},
                      DialogCase{"new, cancelled", false, {}, s("topic"), true, std::nullopt},
                      DialogCase{"rename to another name", true, s("main"), s(" trunk "), false, s("trunk")},
                      DialogCase{"rename unchanged", true, s("main"), QString(), false, std::nullopt},
                      DialogCase{"rename to the same name with blanks", true, s("main"), s("  main "), false,
                                 std::nullopt},
                      DialogCase{"rename cancelled", true, s("main"), s("other"), true, std::nullopt}));

// The new-branch dialog open in an English window, with its field and problem line.
class NewBranchDialog : public ::testing::Test {
protected:
    UiWindow ui{{}};
    QFuture<std::optional<QString>> answer;
    QDialog* dialog = nullptr;
    QLineEdit* field = nullptr;
    QLabel* problem = nullptr;

    void SetUp() override {
        answer = showNewBranchDialog(ui.navigator);
        dialog = waitForDialog(s("branchNameDialog"));
        ASSERT_NE(dialog, nullptr);
        field = dialog->findChild<QLineEdit*>(s("branchName"));
        problem = dialog->findChild<QLabel*>(s("branchNameProblem"));
    }
};

TEST_F(NewBranchDialog, InvalidNameShowsTheRuleAndStays) {
    for (const QString& bad : {s("a..b"), s("   "), s(" with space "), s("ends.lock")}) {
        SCOPED_TRACE(bad.toStdString());
        field->clear();
        QTest::keyClicks(field, bad);
        click(dialog, s("branchNameConfirm"));
        const std::optional<QString> rule = branchNameProblem(bad.trimmed());
        ASSERT_TRUE(rule.has_value());
        EXPECT_TRUE(problem->isVisible());
        EXPECT_EQ(problem->text(), *rule);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_FALSE(answer.isFinished());
    }
    field->clear();
    QTest::keyClicks(field, s("good/name"));
    click(dialog, s("branchNameConfirm"));
    EXPECT_EQ(await(answer), s("good/name"));
}

// The problem under the field follows the name as it is corrected: the next rule that
// applies, or nothing once the name is good; the field loses its error look with it.
TEST_F(NewBranchDialog, TheProblemFollowsTheCorrectedName) {
    QTest::keyClicks(field, s("a..b"));
    click(dialog, s("branchNameConfirm"));
    ASSERT_TRUE(problem->isVisible());
    ASSERT_TRUE(field->property("error").toBool());
    // Still wrong, by another rule.
    field->setFocus();
    field->end(false);
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, s(" c"));
    ASSERT_TRUE(branchNameProblem(field->text().trimmed()).has_value());
    EXPECT_TRUE(problem->isVisible());
    EXPECT_EQ(problem->text(), *branchNameProblem(field->text().trimmed()));
    // Corrected: no problem left on screen, before any confirmation.
    field->selectAll();
    QTest::keyClicks(field, s("a/b"));
    EXPECT_FALSE(problem->isVisible());
    EXPECT_FALSE(field->property("error").toBool());
    EXPECT_FALSE(answer.isFinished());
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(await(answer), s("a/b"));
}

TEST(BranchNameDialog, TitlesAndLabels) {
    struct Case {
        const char* language;
        std::function<QFuture<std::optional<QString>>(QWidget*)> open;
        QString title;
        QString confirm;
        QString help;  // empty: none shown
    };
    const std::vector<Case> cases{
        {"en", [](QWidget* w) { return showNewBranchDialog(w); }, s("New branch"), s("Create"),
         s("Created at the current commit, and you switch to it right away")},
        // At a commit of the history: the help names that commit, as the title does.
        {"en", [](QWidget* w) { return showNewBranchDialog(w, s("New branch from 1a2b3c4"), s("1a2b3c4")); },
         s("New branch from 1a2b3c4"), s("Create"), s("Created at commit 1a2b3c4, and you switch to it right away")},
        {"de", [](QWidget* w) { return showNewBranchDialog(w, s("Neuer Branch ab 1a2b3c4"), s("1a2b3c4")); },
         s("Neuer Branch ab 1a2b3c4"), s("Anlegen"), s("Entsteht am Commit 1a2b3c4, du wechselst gleich darauf")},
        // A rename neither creates a branch nor switches to one.
        {"en", [](QWidget* w) { return showRenameBranchDialog(w, s("<b>x</b>")); }, s("Rename branch “<b>x</b>”"),
         s("Rename"), {}},
        {"de", [](QWidget* w) { return showRenameBranchDialog(w, s("main")); }, s("Branch „main“ umbenennen"),
         s("Umbenennen"), {}},
        {"it", [](QWidget* w) { return showNewBranchDialog(w); }, s("Nuovo branch"), s("Crea"),
         s("Viene creato dal commit corrente e ci passi subito")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        UiWindow ui{{}, c.language};
        QFuture<std::optional<QString>> answer = c.open(ui.navigator);
        QDialog* dialog = waitForDialog(s("branchNameDialog"));
        ASSERT_NE(dialog, nullptr);
        auto* title = dialog->findChild<QLabel*>(s("branchNameTitle"));
        EXPECT_EQ(title->text(), c.title);
        EXPECT_EQ(title->textFormat(), Qt::PlainText);
        EXPECT_EQ(dialog->findChild<QPushButton*>(s("branchNameConfirm"))->text(), c.confirm);
        auto* help = dialog->findChild<QLabel*>(s("branchNameHelp"));
        EXPECT_EQ(help ? help->text() : QString(), c.help);
        click(dialog, s("branchNameCancel"));
        EXPECT_EQ(await(answer), std::nullopt);
    }
}

}  // namespace
}  // namespace zorvik

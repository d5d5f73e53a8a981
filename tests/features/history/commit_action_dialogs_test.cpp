// The commit actions menu and the dialogs behind two of its entries, driven with QTest
// in a real window: the reset dialog's modes and warning, the reword dialog's button and
// answer, the menu's choice, and the rule that decides whether a message can be edited.

#include "core/ui/elided_label.h"
#include "core/ui/growing_text_field.h"
#include "features/history/commit_actions_ui.h"
#include "l10n/localization_scope.h"
#include "support/async_helpers.h"
#include "support/qt_printers.h"
#include "support/ui_window.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <QRadioButton>
#include <QTest>

namespace zorvik {
namespace {

using namespace test;
using namespace Qt::StringLiterals;

// Builds a commit whose id is padded to 40 characters with '0', so "abcdef1" keeps its seven
// characters in front, as the dialog titles show. The summary is the message's first line. Each
// parent is 40 copies of one letter, starting at 'a', so two parents give distinct "aaaa…" and
// "bbbb…" ids and make a merge commit.
CommitNode node(const QString& id, int parents = 1, const QString& message = u"Subject\n\nBody"_s) {
    CommitNode c;
    c.id = id.leftJustified(40, u'0');
    c.message = message;
    c.summary = message.section(u'\n', 0, 0);
    for (int i = 0; i < parents; ++i) c.parents << QString(40, QChar(u'a' + i));
    return c;
}

// A popup menu is a top-level widget of its own, so it is looked up among the application's
// top-level widgets rather than under the window. It returns nullptr while no menu of that name is
// visible, which lets waitUntil poll it.
QMenu* visibleMenu(const QString& name) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* menu = qobject_cast<QMenu*>(w);
        if (menu && menu->objectName() == name && menu->isVisible()) return menu;
    }
    return nullptr;
}

// Separators are skipped because their data converts to an int too, and could match an enum value.
// It returns nullptr if no entry carries the value, and callers dereference the result without a
// check.
QAction* actionFor(QMenu* menu, CommitAction value) {
    for (QAction* a : menu->actions()) {
        if (!a->isSeparator() && a->data().toInt() == int(value)) return a;
    }
    return nullptr;
}

TEST(ResetDialog, StartsMixedAndHardWarnsWithTheErrorColour) {
    UiWindow ui{{}};
    // The markup in the message checks that the summary label's full text comes back exactly as
    // given.
    const CommitNode commit = node(u"abcdef1"_s, 1, u"Tidy <i>up</i>"_s);
    QFuture<std::optional<ResetMode>> answer = showResetDialog(ui.navigator, u"main"_s, commit);
    auto* dialog = qobject_cast<ResetDialog*>(waitForDialog(u"resetDialog"_s));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(labelText(dialog, u"resetDialogTitle"_s), u"Reset “main” to abcdef1"_s);
    EXPECT_EQ(dialog->findChild<ElidedLabel*>(u"resetDialogSummary"_s)->fullText(), u"Tidy <i>up</i>"_s);
    // The rows in their order, mixed chosen.
    const QList<QRadioButton*> rows = dialog->findChildren<QRadioButton*>();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0]->accessibleName(), u"Soft: The changes of the later commits stay staged."_s);
    EXPECT_EQ(rows[1]->accessibleName(), u"Mixed: The changes stay in the files but are not staged."_s);
    EXPECT_EQ(rows[2]->accessibleName(), u"Hard: Everything is reset to this state. Changes are lost."_s);
    EXPECT_TRUE(dialog->row(ResetMode::mixed)->isChecked());
    EXPECT_EQ(dialog->mode(), ResetMode::mixed);

    // The danger look is read from the confirm button's dynamic "variant" property.
    const auto danger = [&] { return dialog->confirmButton()->property("variant").toString() == u"danger"_s; };
    struct Step {
        ResetMode choose;
        bool warning;
    } steps[] = {{ResetMode::hard, true}, {ResetMode::mixed, false}, {ResetMode::hard, true}, {ResetMode::soft, false}};
    for (const Step& s : steps) {
        SCOPED_TRACE(enumName(s.choose).toStdString());
        // The row's text chooses it, like its button.
        QTest::mouseClick(dialog->findChild<QLabel*>(u"resetModeText_"_s + enumName(s.choose)), Qt::LeftButton);
        EXPECT_EQ(dialog->mode(), s.choose);
        EXPECT_EQ(dialog->warning()->isVisible(), s.warning);
        EXPECT_EQ(danger(), s.warning);
        // Enter never confirms the hard reset.
        EXPECT_EQ(dialog->confirmButton()->isDefault(), !s.warning);
    }
    EXPECT_EQ(dialog->warning()->text(),
              u"Uncommitted changes to tracked files and the later commits (except via the reflog) are gone afterwards. "
              u"This cannot be undone."_s);
    click(dialog, u"resetDialogConfirm"_s);
    EXPECT_EQ(await(answer), ResetMode::soft);
}

// The warning of the hard reset has its room from the start: choosing "Hard" (or
// leaving it) moves nothing, least of all the button under the pointer, in every
// language.
TEST(ResetDialog, ChoosingHardNeitherGrowsNorMovesTheDialog) {
    // The languages give the warning and the button texts different lengths and wraps. Each one
    // has to fit in the space reserved up front.
    for (const char* language : {"en", "de", "it"}) {
        {
            SCOPED_TRACE(language);
            // The inner block gives each language a fresh window, which is destroyed before the
            // next language starts.
            UiWindow ui{{}, language};
            QFuture<std::optional<ResetMode>> answer = showResetDialog(ui.navigator, u"main"_s, node(u"abcdef1"_s));
            auto* dialog = qobject_cast<ResetDialog*>(waitForDialog(u"resetDialog"_s));
            ASSERT_NE(dialog, nullptr);
            // Arrow keys go to the focused widget, so no key is sent before the mixed row holds
            // focus. The pump then lets layout settle before the frame and the button position are
            // recorded.
            ASSERT_TRUE(waitUntil([&] { return dialog->row(ResetMode::mixed)->hasFocus(); }));
            pump(50);
            const QRect frame = dialog->geometry();
            const auto confirmAt = [&] {
                return QRect(dialog->confirmButton()->mapToGlobal(QPoint(0, 0)), dialog->confirmButton()->size());
            };
            const QRect confirm = confirmAt();
            // Down from mixed reaches hard, and Up returns to mixed. So the rows run soft, mixed,
            // hard in keyboard order.
            for (const auto& [key, mode] : {std::pair{Qt::Key_Down, ResetMode::hard}, std::pair{Qt::Key_Up, ResetMode::mixed},
                                            std::pair{Qt::Key_Down, ResetMode::hard}}) {
                // Keys go to whichever widget currently has focus, since moving between radio rows
                // also moves focus.
                QTest::keyClick(QApplication::focusWidget(), key);
                pump(50);
                ASSERT_EQ(dialog->mode(), mode);
                EXPECT_EQ(dialog->warning()->isVisible(), mode == ResetMode::hard);
                EXPECT_EQ(dialog->geometry(), frame);
                EXPECT_EQ(confirmAt(), confirm);
            }
            // The warning is shown whole, within the dialog.
            EXPECT_TRUE(dialog->rect().contains(QRect(dialog->warning()->mapTo(dialog, QPoint(0, 0)), dialog->warning()->size())));
            QTest::keyClick(dialog, Qt::Key_Escape);
            EXPECT_EQ(await(answer), std::nullopt);
        }
    }
}

// Each case gets a new window and dialog, so no selection or focus carries over from the case
// before.
TEST(ResetDialog, AnswersPerButtonAndKey) {
    struct Case {
        const char* name;
        std::function<void(ResetDialog*)> act;
        std::optional<ResetMode> answer;
    } cases[] = {
        {"reset at once", [](ResetDialog* d) { click(d, u"resetDialogConfirm"_s); }, ResetMode::mixed},
        {"Enter at once", [](ResetDialog* d) { QTest::keyClick(d->row(ResetMode::mixed), Qt::Key_Return); }, ResetMode::mixed},
        {"arrow up to soft, Enter",
         [](ResetDialog* d) {
             QTest::keyClick(d->row(ResetMode::mixed), Qt::Key_Up);
             QTest::keyClick(d->row(ResetMode::soft), Qt::Key_Return);
         },
         ResetMode::soft},
        {"hard by keyboard, Enter cancels",
         [](ResetDialog* d) {
             QTest::keyClick(d->row(ResetMode::mixed), Qt::Key_Down);
             // Because the confirm button stops being the default once hard is chosen, Return on
             // the hard row gives no answer (std::nullopt) instead of resetting.
             QTest::keyClick(d->row(ResetMode::hard), Qt::Key_Return);
         },
         std::nullopt},
        {"hard, then the button", [](ResetDialog* d) {
             // Clicking the radio button directly selects hard without going through the keyboard.
             // The explicit button click is then the only way this case can confirm hard.
             d->row(ResetMode::hard)->click();
             click(d, u"resetDialogConfirm"_s);
         },
         ResetMode::hard},
        {"cancel", [](ResetDialog* d) { click(d, u"resetDialogCancel"_s); }, std::nullopt},
        {"escape", [](ResetDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UiWindow ui{{}};
        QFuture<std::optional<ResetMode>> answer = showResetDialog(ui.navigator, u"dev"_s, node(u"1234567"_s));
        auto* dialog = qobject_cast<ResetDialog*>(waitForDialog(u"resetDialog"_s));
        ASSERT_NE(dialog, nullptr);
        // Every action assumes the dialog's initial focus on the mixed row, so no case starts
        // until it has arrived.
        ASSERT_TRUE(waitUntil([&] { return dialog->row(ResetMode::mixed)->hasFocus(); }));
        c.act(dialog);
        EXPECT_EQ(await(answer), c.answer);
    }
}

TEST(RewordDialog, ChangeOnlyForTextAndTheAnswerIsTrimmed) {
    UiWindow ui{{}};
    const CommitNode commit = node(u"feedbee"_s, 1, u"Old subject\n\nOld body"_s);
    QFuture<std::optional<QString>> answer = showRewordDialog(ui.navigator, commit);
    auto* dialog = qobject_cast<RewordDialog*>(waitForDialog(u"rewordDialog"_s));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(labelText(dialog, u"rewordDialogTitle"_s), u"Edit message of feedbee"_s);
    GrowingTextField* field = dialog->field();
    EXPECT_EQ(field->toPlainText(), u"Old subject\n\nOld body"_s);
    EXPECT_TRUE(waitUntil([&] { return field->hasFocus(); }));
    EXPECT_TRUE(dialog->changeButton()->isEnabled());
    // Empty, spaces only and blank lines with spaces all count as no text, so each of them must
    // disable the button.
    for (const QString& blank : {QString(), u"   "_s, u"\n\n  \n"_s}) {
        field->setPlainText(blank);
        EXPECT_FALSE(dialog->changeButton()->isEnabled());
    }
    field->clear();
    // Typed keys must update the button too, not only setPlainText; two typed spaces still leave
    // the text blank.
    QTest::keyClicks(field, u"  "_s);
    EXPECT_FALSE(dialog->changeButton()->isEnabled());
    // Enter is a new line, not a confirmation.
    QTest::keyClick(field, Qt::Key_Return);
    QTest::keyClicks(field, u"New subject"_s);
    QTest::keyClick(field, Qt::Key_Return);
    QTest::keyClick(field, Qt::Key_Return);
    QTest::keyClicks(field, u"New body"_s);
    QTest::keyClick(field, Qt::Key_Return);
    // Return in the field only adds lines, so the dialog is still open.
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->changeButton()->isEnabled());
    click(dialog, u"rewordDialogConfirm"_s);
    EXPECT_EQ(await(answer), u"New subject\n\nNew body"_s);
}

TEST(RewordDialog, UnchangedComesBackAndCancelGivesNothing) {
    // One pass confirms and one cancels. A confirm with untouched text still answers with the
    // message rather than with nothing.
    for (bool cancel : {false, true}) {
        // The Italian window checks that both the title and the button text come from the
        // translation.
        UiWindow ui{{}, "it"};
        QFuture<std::optional<QString>> answer = showRewordDialog(ui.navigator, node(u"c0ffee1"_s, 1, u"Same"_s));
        auto* dialog = qobject_cast<RewordDialog*>(waitForDialog(u"rewordDialog"_s));
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(labelText(dialog, u"rewordDialogTitle"_s), u"Modifica il messaggio di c0ffee1"_s);
        EXPECT_EQ(dialog->changeButton()->text(), u"Modifica"_s);
        click(dialog, cancel ? u"rewordDialogCancel"_s : u"rewordDialogConfirm"_s);
        EXPECT_EQ(await(answer), cancel ? std::nullopt : std::optional<QString>(u"Same"_s));
    }
}

TEST(CommitActionMenu, ChoosesOnlyEnabledEntries) {
    UiWindow ui{{}};
    // A merge commit on a branch: cherry-pick, revert, reword and rebase are disabled.
    const QList<CommitActionEntry> entries = commitActionEntries(l10n(ui.window.get()), node(u"m"_s, 2), u"a&b"_s);
    struct Case {
        const char* name;
        std::optional<CommitAction> tryFirst;  // a disabled entry clicked before
        std::optional<CommitAction> choose;    // none: Escape
    } cases[] = {
        {"reset", CommitAction::cherryPick, CommitAction::reset},
        {"tag", CommitAction::rebaseFrom, CommitAction::tag},
        {"closed without a choice", CommitAction::reword, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFuture<std::optional<CommitAction>> answer = showCommitActionMenu(ui.navigator, entries, ui.navigator->mapToGlobal(QPoint(40, 40)));
        QMenu* menu = nullptr;
        // The lambda stores the menu it finds, so the pointer can be used after the wait succeeds.
        ASSERT_TRUE(waitUntil([&] { return (menu = visibleMenu(u"commitMenu"_s)) != nullptr; }));
        // Branch names keep their ampersands (no mnemonics).
        EXPECT_EQ(actionFor(menu, CommitAction::reset)->text(), u"Reset “a&&b” to here …"_s);
        // Separators are entries as well, which is why the action count equals the entry count and
        // index 2 is a separator.
        EXPECT_EQ(menu->actions().size(), entries.size());
        EXPECT_TRUE(menu->actions()[2]->isSeparator());
        if (c.tryFirst) {
            QAction* disabled = actionFor(menu, *c.tryFirst);
            ASSERT_FALSE(disabled->isEnabled());
            // The click hits the middle of the disabled entry's geometry. The menu must stay open
            // and the future unfinished, so the later real choice is the only answer.
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(disabled).center());
            pump(50);
            EXPECT_TRUE(menu->isVisible());
            EXPECT_FALSE(answer.isFinished());
        }
        if (c.choose) {
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(actionFor(menu, *c.choose)).center());
        } else {
            // Escape closes the menu without a choice, which answers std::nullopt and so matches
            // an empty choose.
            QTest::keyClick(menu, Qt::Key_Escape);
        }
        EXPECT_EQ(await(answer), c.choose);
    }
}

// Cherry-picking is offered for every commit but the checked-out branch's own
// newest one, which is already on it.
TEST(CommitActionMenu, NoCherryPickOntoTheBranchItsHeadCommitIsOn) {
    UiWindow ui{{}};
    struct Case {
        const char* name;
        QList<CommitRef> refs;
        bool offered;
    };
    // Only the cases whose refs include the local branch main with true in the third field drop
    // cherry-pick. A tag or remote branch beside it does not bring it back, while a local branch
    // with false or a remote-only ref keeps it.
    const Case cases[] = {
        {"main's HEAD commit", {{u"main"_s, RefKind::localBranch, true}}, false},
        {"main's HEAD commit with a tag and the remote branch",
         {{u"main"_s, RefKind::localBranch, true}, {u"origin/main"_s, RefKind::remoteBranch, false},
          {u"v1"_s, RefKind::tag, false}},
         false},
        {"another branch's newest commit", {{u"feature"_s, RefKind::localBranch, false}}, true},
        {"the remote branch's commit", {{u"origin/main"_s, RefKind::remoteBranch, false}}, true},
        {"a commit without refs", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CommitNode commit = node(u"c"_s);
        commit.refs = c.refs;
        // The checked-out branch passed in is "main", so "feature" and "origin/main" count as
        // other branches.
        const QList<CommitActionEntry> entries = commitActionEntries(l10n(ui.window.get()), commit, u"main"_s);
        const bool offered = std::any_of(entries.begin(), entries.end(), [](const CommitActionEntry& e) {
            return e.value == CommitAction::cherryPick;
        });
        EXPECT_EQ(offered, c.offered);
        // The other entries stay.
        for (CommitAction other : {CommitAction::tag, CommitAction::branch, CommitAction::revert, CommitAction::reset,
                                   CommitAction::reword, CommitAction::rebaseFrom}) {
            EXPECT_TRUE(std::any_of(entries.begin(), entries.end(),
                                    [&](const CommitActionEntry& e) { return e.value == other; }));
        }
    }
}

// The commit can be reworded only when it is the first commit of the range. With an upstream, the
// ahead count must also cover the whole range. For a range of three, ahead 3 or 5 passes, but 2
// leaves the oldest commit already pushed and 0 leaves all of them pushed. Without an upstream,
// the range rule alone decides.
TEST(CanRewordCommit, RangeAndAheadCount) {
    const CommitNode first = node(u"1"_s), second = node(u"2"_s), third = node(u"3"_s);
    const QList<CommitNode> range{first, second, third};
    struct Case {
        const char* name;
        CommitNode commit;
        QList<CommitNode> range;
        std::optional<int> ahead;
        bool can;
    } cases[] = {
        {"no upstream", first, range, std::nullopt, true},
        {"ahead 3", first, range, 3, true},
        {"ahead 5", first, range, 5, true},
        {"ahead 2: the oldest is on the server", first, range, 2, false},
        {"ahead 0", first, range, 0, false},
        {"empty range", first, {}, std::nullopt, false},
        {"range starts elsewhere", second, range, std::nullopt, false},
        {"newest alone", third, {third}, 1, true},
    };
    // The case name is streamed into the failure message, since this loop uses no SCOPED_TRACE.
    for (const Case& c : cases) EXPECT_EQ(canRewordCommit(c.commit, c.range, c.ahead), c.can) << c.name;
}

}  // namespace
}  // namespace zorvik

// The stash and discard dialogs, opened non-blocking and answered like a user would.

#include "features/workspace/discard_dialog.h"
#include "features/workspace/stash_dialog.h"
#include "l10n/app_localizations.h"
#include "support/async_helpers.h"
#include "support/qt_printers.h"
#include "support/ui_window.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace zorvik {
namespace {

using namespace test;

// Builds a QString from UTF-8, which the non-ASCII texts below need.
QString s(const char* text) { return QString::fromUtf8(text); }

FileChange change(const char* path, FileChangeKind kind = FileChangeKind::modified) {
    // The third field is false in every row these tests use.
    return FileChange{s(path), kind, false};
}

// textsFor works on texts alone: a single row names its path in the title and more rows are
// counted. Paragraphs count tracked rows (reset) and untracked ones (deleted) separately. For
// example, threeOneNew holds a modified and a deleted file, so 2 are reset, plus one untracked
// directory, so 1 is deleted, and the title counts 3 entries.
TEST(DiscardDialogTexts, CountTrackedAndNewFilesApart) {
    const AppLocalizationsEn en;
    const AppLocalizationsDe de;
    const AppLocalizationsIt it;
    const QList<FileChange> oneNew{change("new.txt", FileChangeKind::untracked)};
    const QList<FileChange> oneTracked{change("src/a.txt")};
    const QList<FileChange> threeOneNew{change("a.txt"), change("b.txt", FileChangeKind::deleted),
                                        change("dir/", FileChangeKind::untracked)};
    const QList<FileChange> twoNew{change("x/", FileChangeKind::untracked), change("y", FileChangeKind::untracked)};
    struct Case {
        const char* name;
        const AppLocalizations* texts;
        QList<FileChange> rows;
        QString title;
        QStringList paragraphs;
    };
    const std::vector<Case> cases = {
        {"one untracked", &en, oneNew, s("Discard new.txt?"),
         {s("This new file or directory is deleted."), s("This cannot be undone.")}},
        {"one tracked", &en, oneTracked, s("Discard src/a.txt?"),
         {s("The changes to this file are lost, it is reset to the staged state."), s("This cannot be undone.")}},
        {"three, one untracked", &en, threeOneNew, s("Discard 3 entries?"),
         {s("2 files are reset to the staged state, the changes are lost."), s("1 new file or directory is deleted."),
          s("This cannot be undone.")}},
        {"two untracked", &en, twoNew, s("Discard 2 entries?"),
         {s("2 new files or directories are deleted."), s("This cannot be undone.")}},
        {"German", &de, threeOneNew, s("3 Einträge verwerfen?"),
         {s("2 Dateien werden auf den vorgemerkten Stand zurückgesetzt, die Änderungen gehen verloren."),
          s("1 neue Datei bzw. Verzeichnis wird gelöscht."), s("Das lässt sich nicht rückgängig machen.")}},
        {"German one", &de, oneNew, s("new.txt verwerfen?"),
         {s("Diese neue Datei bzw. dieses neue Verzeichnis wird gelöscht."), s("Das lässt sich nicht rückgängig machen.")}},
        {"Italian", &it, twoNew, s("Scartare 2 voci?"),
         {s("2 nuovi elementi (file o cartelle) vengono eliminati."), s("Questa operazione non si può annullare.")}},
        {"Italian tracked", &it, QList<FileChange>{change("a"), change("b")}, s("Scartare 2 voci?"),
         {s("2 file tornano allo stato in stage, le modifiche andranno perse."),
          s("Questa operazione non si può annullare.")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the title and paragraph list are checked; no dialog is opened.
        const DiscardDialog::Texts texts = DiscardDialog::textsFor(*c.texts, c.rows);
        EXPECT_EQ(texts.title, c.title);
        EXPECT_EQ(texts.paragraphs, c.paragraphs);
    }
}

class ChangeDialogs : public ::testing::Test {
protected:
    // One window serves every case of a test; each dialog is closed before the next case.
    UiWindow ui{{}};
};

TEST_F(ChangeDialogs, DiscardShowsPathsAsTextAndAnswersOnlyForDiscard) {
    struct Case {
        const char* name;
        std::function<void(QDialog*)> answer;
        bool expected;
    };
    // Return must not confirm, so discarding needs the confirm button itself; Escape and closing
    // both answer false.
    const std::vector<Case> cases = {
        {"discard", [](QDialog* d) { click(d, s("discardConfirm")); }, true},
        {"cancel", [](QDialog* d) { click(d, s("discardCancel")); }, false},
        {"escape", [](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }, false},
        {"enter is not discard", [](QDialog* d) { QTest::keyClick(d, Qt::Key_Return); }, false},
        {"closed", [](QDialog* d) { d->close(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The tags in the path must show literally in the title, which proves it is not read as
        // HTML.
        const QList<FileChange> rows{change("<b>bold</b>.txt", FileChangeKind::untracked)};
        // ask does not block: the dialog opens and the answer comes later through the future.
        QFuture<bool> answer = DiscardDialog::ask(ui.window.get(), rows);
        QDialog* dialog = waitForDialog(s("discardDialog"));
        ASSERT_NE(dialog, nullptr);
        auto* title = dialog->findChild<QLabel*>(s("discardTitle"));
        EXPECT_EQ(title->text(), s("Discard <b>bold</b>.txt?"));
        EXPECT_EQ(title->textFormat(), Qt::PlainText);
        c.answer(dialog);
        EXPECT_EQ(await(answer), c.expected);
    }
}

// A path of 200 characters whose file name is far longer than a line, with no blank
// or hyphen to wrap at: in every language the question shows all of it, wrapped
// within the dialog (no line wider than the title, no line cut off at the bottom, no
// blank room below), and the buttons stay inside the dialog.
TEST(DiscardDialogLongPath, ShowsTheWholePathInEveryLanguage) {
    // 15 characters of directory + 5 × 32 of repeated name + 21 v + ".txt" = 200, which the assert
    // checks.
    const QString path = s("generated/2024/") + s("snapshot_of_the_customer_report_").repeated(5) +
                         QString(21, u'v') + s(".txt");
    ASSERT_EQ(path.size(), 200);
    for (const char* language : {"en", "de", "it"}) {
        SCOPED_TRACE(language);
        UiWindow ui{{}, language};
        const QList<FileChange> rows{FileChange{path, FileChangeKind::modified, false}};
        QFuture<bool> answer = DiscardDialog::ask(ui.window.get(), rows);
        QDialog* dialog = waitForDialog(s("discardDialog"));
        ASSERT_NE(dialog, nullptr);
        // Lets the layout settle before the geometry is measured.
        pump(50);
        auto* title = dialog->findChild<QLabel*>(s("discardTitle"));
        ASSERT_NE(title, nullptr);
        EXPECT_TRUE(title->text().contains(path)) << "the path as it is, plain";
        EXPECT_EQ(title->textFormat(), Qt::PlainText);
        // A minimum width no larger than the actual width means no unbreakable line sticks out.
        EXPECT_LE(title->minimumSizeHint().width(), title->width()) << "a line runs past the right edge";
        // Together with the next check, the title's height must lie between the height its text
        // needs and 4 pixels more.
        EXPECT_GE(title->height(), title->heightForWidth(title->width())) << "lines cut off at the bottom";
        EXPECT_LE(title->height(), title->heightForWidth(title->width()) + 4) << "blank room under the title";
        // Maps the title into dialog coordinates, so it can be checked against the dialog's own
        // rectangle.
        const QRect inDialog(title->mapTo(dialog, QPoint(0, 0)), title->size());
        EXPECT_TRUE(dialog->rect().contains(inDialog));
        for (const char* name : {"discardCancel", "discardConfirm"}) {
            auto* button = dialog->findChild<QPushButton*>(s(name));
            EXPECT_TRUE(dialog->rect().contains(QRect(button->mapTo(dialog, QPoint(0, 0)), button->size()))) << name;
        }
        // Closing each dialog keeps the next language's waitForDialog from finding a leftover one.
        click(dialog, s("discardCancel"));
        EXPECT_FALSE(await(answer));
    }
}

// Blank input that is submitted gives an empty string, not nullopt; only cancel and Escape give
// nullopt.
TEST_F(ChangeDialogs, StashReturnsTheTrimmedMessageOrNothing) {
    struct Case {
        const char* name;
        const char* typed;
        std::function<void(QDialog*)> answer;
        std::optional<QString> expected;
    };
    const std::vector<Case> cases = {
        {"create", "  work in progress  ", [](QDialog* d) { click(d, s("stashCreate")); }, s("work in progress")},
        {"enter", "wip", [](QDialog* d) { QTest::keyClick(d->findChild<QLineEdit*>(s("stashMessage")), Qt::Key_Return); },
         s("wip")},
        {"empty", "   ", [](QDialog* d) { click(d, s("stashCreate")); }, s("")},
        {"cancel", "wip", [](QDialog* d) { click(d, s("stashCancel")); }, std::nullopt},
        {"escape", "wip", [](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFuture<std::optional<QString>> answer = showStashDialog(ui.window.get());
        QDialog* dialog = waitForDialog(s("stashDialog"));
        ASSERT_NE(dialog, nullptr);
        auto* field = dialog->findChild<QLineEdit*>(s("stashMessage"));
        // The field must have focus without a click, so typing starts at once.
        EXPECT_TRUE(waitUntil([&] { return field->hasFocus(); })) << "the field has the focus at once";
        // Typed key by key, so the text goes in the way it would from a user.
        QTest::keyClicks(field, s(c.typed));
        c.answer(dialog);
        EXPECT_EQ(await(answer), c.expected);
    }
}

}  // namespace
}  // namespace zorvik

// The comparison page and the file history and blame page against repositories made
// with the git program, whose log, blame and diff output are the oracles.

#include "core/theme/app_theme.h"
#include "core/ui/app_bar.h"
#include "features/diff/diff_view.h"
#include "features/history/commit_details_panel.h"
#include "features/history/commit_file_list.h"
#include "features/history/compare_page.h"
#include "features/history/file_history_page.h"
#include "support/async_helpers.h"
#include "support/focus_walk.h"
#include "support/git_fixture.h"
#include "support/qt_printers.h"
#include "support/ui_window.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

namespace zorvik {
namespace {

using namespace test;
using namespace Qt::StringLiterals;

// A file "story.txt" written by several commits, some commits that leave it alone, a
// side branch that changes it and is merged, an empty and a binary file.
struct Fixture {
    // The repository is built once on disk; first holds the id of the "begin" commit and tip the
    // head after the last commit, and the tests compare the pages against git's output for these
    // two ids.
    GitRepo repo;
    QString first, tip;
    Fixture() {
        first = repo.commitFile(u"story.txt"_s, "once\nupon\na time\n", u"begin"_s);
        repo.commitFile(u"other.txt"_s, "x\n", u"unrelated"_s);
        repo.commitFile(u"story.txt"_s, "once\nupon\na time\nthere was\n", u"more"_s);
        // Creates the branch "side" and checks it out, starting after "more", so "shout" changes
        // story.txt away from main.
        repo.git({u"checkout"_s, u"-qb"_s, u"side"_s});
        repo.commitFile(u"story.txt"_s, "ONCE\nupon\na time\nthere was\n", u"shout"_s);
        repo.git({u"checkout"_s, u"-q"_s, u"main"_s});
        // main appends a line while side changed the first line, so the merge below brings
        // together two changes to separate lines of story.txt.
        repo.commitFile(u"story.txt"_s, "once\nupon\na time\nthere was\na end\n", u"end"_s);
        // --no-edit takes git's default merge message, so the command needs no editor.
        repo.git({u"merge"_s, u"-q"_s, u"--no-edit"_s, u"side"_s});
        repo.write(u"empty.txt"_s, "");
        // The length 4 is needed because the bytes hold NULs; without it the QByteArray would end
        // at the first zero byte and the file would not be binary.
        repo.write(u"blob.bin"_s, QByteArray("\x00\x01\x02\x00", 4));
        repo.git({u"add"_s, u"."_s});
        // The message is an empty QString, which git refuses without --allow-empty-message; this
        // commit adds empty.txt and blob.bin together.
        repo.git({u"commit"_s, u"-q"_s, u"--allow-empty-message"_s, u"-m"_s, QString()});
        // A second commit to blob.bin gives the binary file a history of two commits; the length 2
        // is again needed because of the NULs.
        repo.commitFile(u"blob.bin"_s, QByteArray("\x00\x09", 2), u"binary again"_s);
        tip = repo.head();
    }
};

// The function-local static builds the repository on the first call and hands the same one to
// every test here, and those tests only read it.
const Fixture& fixture() {
    static Fixture made;
    return made;
}

// Only the id is set and the other fields keep their defaults, enough for pages that just need a
// commit to start from.
CommitNode nodeOf(const QString& id) {
    CommitNode node;
    node.id = id;
    return node;
}

class FileHistoryTest : public ::testing::Test {
protected:
    UiWindow ui{{}};

    // Pushes the page onto the window's navigator and waits for the History tab to finish loading;
    // it uses EXPECT because gtest's ASSERT cannot be used in a function that returns a value.
    FileHistoryPage* openPage(const QString& file, const QString& commit) {
        auto* page = new FileHistoryPage(fixture().repo.path(), file, nodeOf(commit));
        ui.navigator->push(page);
        EXPECT_TRUE(waitUntil([&] { return !page->historyTab()->isLoading(); }));
        return page;
    }
    // Index 1 is the Blame tab, as the first test checks; it then waits for that tab to finish
    // loading.
    BlameTab* showBlame(FileHistoryPage* page) {
        page->tabs()->setCurrentIndex(1);
        EXPECT_TRUE(waitUntil([&] { return !page->blameTab()->isLoading(); }));
        return page->blameTab();
    }
};

// ---- history and blame against git ------------------------------------------------------

TEST_F(FileHistoryTest, HistoryListsWhatGitLogLists) {
    const Fixture& f = fixture();
    // Runs the same check for a text file and a binary file, since both must have a history even
    // though only one can be blamed.
    for (const QString& file : {u"story.txt"_s, u"blob.bin"_s}) {
        FileHistoryPage* page = openPage(file, f.tip);
        EXPECT_EQ(page->tabs()->tabText(0), u"History"_s);
        EXPECT_EQ(page->tabs()->tabText(1), u"Blame"_s);
        QStringList ids;
        for (const CommitNode& c : page->historyTab()->commits()) ids << c.id;
        // git log limited to the path with --full-history, which turns off git's history
        // simplification, gives the list of ids that the History tab must show in the same order.
        EXPECT_EQ(ids, f.repo.git({u"log"_s, u"--full-history"_s, u"--format=%H"_s, f.tip, u"--"_s, file}).split(u'\n'))
            << file.toStdString();
        // Popping the page gives the next file a fresh page on top.
        ui.navigator->pop();
    }
}

TEST_F(FileHistoryTest, BlameRowsMatchGitBlamePorcelain) {
    const Fixture& f = fixture();
    FileHistoryPage* page = openPage(u"story.txt"_s, f.tip);
    BlameTab* blame = showBlame(page);

    // "<id> <orig> <final> [<count>]" starts each line's entry; its text follows after a tab.
    QList<QPair<QString, QString>> expected;
    QString id;
    // In porcelain output every line of the file has a header line that starts with the commit id,
    // and then the line's text after a tab; the id from the last header is paired with the next
    // text line.
    for (const QString& line : f.repo.git({u"blame"_s, u"--porcelain"_s, f.tip, u"--"_s, u"story.txt"_s}).split(u'\n')) {
        if (line.startsWith(u'\t')) {
            expected.append({id, line.mid(1)});
        } else if (line.size() > 40 && line.at(40) == u' ') {
            id = line.left(40);
        }
    }
    QList<QPair<QString, QString>> shown;
    for (const BlameLine& line : blame->lines()) shown.append({line.commitId, line.text});
    EXPECT_EQ(shown, expected);
    // A run starts at row 0 and wherever the commit differs from the row above; for ids a, a, b
    // this expects true, false, true.
    for (int i = 0; i < blame->lines().size(); ++i) {
        EXPECT_EQ(blame->startsRun(i), i == 0 || blame->lines()[i].commitId != blame->lines()[i - 1].commitId) << i;
    }
}

TEST_F(FileHistoryTest, EmptyAndBinaryFilesHaveNoBlameButAHistory) {
    const Fixture& f = fixture();
    // Both files have commits, so the History tab lists them, while the Blame tab shows a message
    // because there are no text lines.
    for (const QString& file : {u"empty.txt"_s, u"blob.bin"_s}) {
        FileHistoryPage* page = openPage(file, f.tip);
        EXPECT_FALSE(page->historyTab()->commits().isEmpty()) << file.toStdString();
        EXPECT_EQ(showBlame(page)->messageText(), u"No text lines (file empty or binary)"_s);
        ui.navigator->pop();
    }
    // This path is in no commit, so the History tab shows its empty message.
    FileHistoryPage* page = openPage(u"never there.txt"_s, f.tip);
    EXPECT_EQ(page->historyTab()->messageText(), u"No commits for this file"_s);
}

TEST_F(FileHistoryTest, LoadFailuresShowTheDescribedErrorInTheTab) {
    // The folder does not exist and the commit id is forty '1' characters, so both tabs must fail
    // to load.
    auto* page = new FileHistoryPage(u"/no/such/folder"_s, u"story.txt"_s, nodeOf(QString(40, u'1')));
    ui.navigator->push(page);
    ASSERT_TRUE(waitUntil([&] { return !page->historyTab()->isLoading(); }));
    const QString problem = page->historyTab()->messageText();
    EXPECT_FALSE(problem.isEmpty());
    auto* label = page->historyTab()->findChild<Problem*>();
    ASSERT_NE(label, nullptr);
    // The problem text must be selectable with the mouse so that the error can be copied.
    EXPECT_TRUE(label->textInteractionFlags() & Qt::TextSelectableByMouse);
    // Opening the Blame tab on the same broken page must also show an error.
    EXPECT_FALSE(showBlame(page)->messageText().isEmpty());
}

// ---- blame rows ----------------------------------------------------------------------------

TEST(BlameTabRules, NumberColumnAndBarColours) {
    // Each entry pairs a line count with the expected column width; the widths in the table grow
    // by 9 for each extra digit, so 5 and 9 lines share 21.
    const struct {
        int lines, width;
    } widths[] = {{5, 21}, {9, 21}, {10, 30}, {999, 39}, {1000, 48}};
    for (const auto& w : widths) EXPECT_EQ(BlameTab::numberColumnWidth(w.lines), w.width) << w.lines;

    // Each id is paired with the hue its colour is expected to have.
    const struct {
        QString id;
        int hue;
    } hues[] = {{u"000000"_s + QString(34, u'0'), 0}, {u"ffffff"_s + QString(34, u'f'), 135}, {u"00016d"_s + QString(34, u'0'), 5}};
    for (const auto& h : hues) {
        for (const bool dark : {false, true}) {
            // The expected colour uses saturation 0.55 and lightness 0.6 for the light theme or
            // 0.45 for the dark one; the channels are compared to within 0.005 to allow for float
            // rounding.
            const QColor expected = QColor::fromHslF(h.hue / 360.0f, 0.55f, dark ? 0.45f : 0.6f);
            const QColor shown = BlameTab::_colorOf(h.id, dark);
            EXPECT_NEAR(shown.redF(), expected.redF(), 0.005) << h.hue << dark;
            EXPECT_NEAR(shown.greenF(), expected.greenF(), 0.005) << h.hue << dark;
            EXPECT_NEAR(shown.blueF(), expected.blueF(), 0.005) << h.hue << dark;
            EXPECT_EQ(shown.alpha(), 255);
        }
        // For the same id the light theme colour must be lighter than the dark one.
        EXPECT_GT(BlameTab::_colorOf(h.id, false).lightnessF(), BlameTab::_colorOf(h.id, true).lightnessF());
    }
}

TEST_F(FileHistoryTest, RunsStartWhereTheCommitChanges) {
    // The file "x" only gives the page a Blame tab; showLines below sets the rows directly,
    // without git.
    auto* page = new FileHistoryPage(fixture().repo.path(), u"x"_s, nodeOf(fixture().tip));
    ui.navigator->push(page);
    const QString a(40, u'a'), b(40, u'b');
    QList<BlameLine> lines;
    // Rows are numbered from 1 and take the ids a, a, b, a, a.
    for (const QString& id : {a, a, b, a, a}) lines.append({int(lines.size()) + 1, u"t"_s, id, u"Ada"_s, {}, u"s"_s});
    page->blameTab()->showLines(lines);
    QList<bool> starts;
    for (int i = 0; i < lines.size(); ++i) starts << page->blameTab()->startsRun(i);
    // The a after b starts a new run although commit a was seen before, because only the row
    // directly above counts.
    EXPECT_EQ(starts, (QList<bool>{true, false, true, true, false}));
}

// ---- from a line to its change ---------------------------------------------------------------

TEST_F(FileHistoryTest, ShowChangeFromALineOfAnotherCommitOpensThatDiff) {
    const Fixture& f = fixture();
    FileHistoryPage* page = openPage(u"story.txt"_s, f.tip);
    BlameTab* blame = showBlame(page);
    ASSERT_FALSE(blame->lines().isEmpty());
    // Row 1 is taken because "upon" has not changed since the first commit.
    const BlameLine line = blame->lines()[1];  // "upon", from the first commit
    ASSERT_EQ(line.commitId, f.first);

    // _showCommit opens the dialog for the line's commit, and its title is the commit's summary.
    QDialog* dialog = blame->_showCommit(line);
    EXPECT_EQ(dialog->windowTitle(), u"begin"_s);
    // The summary shows in the dialog; "Show change" is its one main button.
    auto* summary = dialog->findChild<QLabel*>(u"blameCommitSummary"_s);
    ASSERT_NE(summary, nullptr);
    EXPECT_EQ(summary->text(), u"begin"_s);
    // Plain text keeps a commit message from being shown as rich text.
    EXPECT_EQ(summary->textFormat(), Qt::PlainText);
    // The geometry check waits until the summary is visible, because the label is only placed
    // inside the dialog once it is shown.
    ASSERT_TRUE(waitUntil([&] { return summary->isVisible(); }));
    EXPECT_TRUE(dialog->rect().contains(QRect(summary->mapTo(dialog, QPoint(0, 0)), summary->size())));
    EXPECT_EQ(mainButtons(dialog), (QList<QPushButton*>{dialog->findChild<QPushButton*>(u"blameShowChange"_s)}));
    const QString text = dialog->findChild<QLabel*>(u"blameCommitText"_s)->text();
    EXPECT_TRUE(text.startsWith(u"Commit "_s + f.first + u"\nAuthor: "_s)) << text.toStdString();
    // Clicking "Show change" pushes a CommitDiffPage for the line's commit and file onto the
    // navigator.
    QTest::mouseClick(dialog->findChild<QPushButton*>(u"blameShowChange"_s), Qt::LeftButton);

    auto* diffPage = qobject_cast<CommitDiffPage*>(ui.navigator->top());
    ASSERT_NE(diffPage, nullptr);
    EXPECT_EQ(diffPage->commit().id, f.first);
    EXPECT_EQ(diffPage->file().path, u"story.txt"_s);
    EXPECT_EQ(diffPage->diffView()->config().commitId, std::optional(f.first));
    ASSERT_TRUE(waitUntil([&] { return !diffPage->diffView()->isLoading(); }));
    EXPECT_EQ(diffPage->diffView()->text()->rows().size(), 1 + 3) << "the first commit's three added lines";

    // A commit without a message reads "(no message)".
    BlameLine silent = line;
    silent.summary.clear();
    QDialog* second = page->blameTab()->_showCommit(silent);
    EXPECT_EQ(second->windowTitle(), u"(no message)"_s);
    EXPECT_EQ(second->findChild<QLabel*>(u"blameCommitSummary"_s)->text(), u"(no message)"_s);
    // reject closes the second dialog so it does not stay open after the test.
    second->reject();
}

TEST_F(FileHistoryTest, AfterTheCommitDialogTheBlameListShowsWhereTheKeyboardIs) {
    // The list has the focus again when the dialog closes: its row shows it, in the
    // ring's colour on the row's edge. Both the keyboard and the mouse open the dialog.
    AppTheme::apply(*qApp, AppTheme::cached(false));
    const QColor primary = AppTheme::cached(false).scheme.primary;
    FileHistoryPage* page = openPage(u"story.txt"_s, fixture().tip);
    // The window must be active, or the list cannot take keyboard focus.
    ui.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(ui.window.get()));
    BlameTab* blame = showBlame(page);
    QListView* list = blame->list();
    // Row 2 is opened twice, first with Return on the current row and then with a mouse click on
    // it.
    for (bool byKeyboard : {true, false}) {
        const QModelIndex row = list->model()->index(2, 0);
        if (byKeyboard) {
            list->setFocus(Qt::TabFocusReason);
            list->setCurrentIndex(row);
            QTest::keyClick(list, Qt::Key_Return);
        } else {
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(row).center());
        }
        QDialog* dialog = waitForDialog(u"blameCommitDialog"_s);
        ASSERT_TRUE(dialog) << byKeyboard;
        dialog->activateWindow();
        ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == dialog; }));
        QTest::keyClick(dialog, Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([&] { return !visibleDialog(u"blameCommitDialog"_s); }));
        // The window manager activates the window again.
        ui.window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(ui.window.get()));
        ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == list; })) << byKeyboard;
        const QRect shown = list->visualRect(list->currentIndex());
        const QImage image = list->viewport()->grab().toImage();
        // The pixel is read just inside the left edge of the current row, halfway down; the point
        // is scaled by the device pixel ratio because the grabbed image is in device pixels.
        const QColor edge = image.pixelColor(QPoint(shown.left() + 1, shown.center().y()) * image.devicePixelRatio());
        EXPECT_TRUE(nearColour(edge, primary)) << byKeyboard << ": " << edge.name().toStdString();
    }
}

TEST(FileHistoryDates, RowsAndTheCommitDialogShowTheShortDateOfTheLanguage) {
    struct Case {
        const char* language;
        const char* date;
    };
    const Case cases[] = {{"de", "20. Aug. 2026"}, {"en", "Aug 20, 2026"}, {"it", "20 ago 2026"}};
    for (const Case& c : cases) {
        // A window is made for each language, so the page's texts and dates follow that language.
        UiWindow ui({}, c.language);
        auto* page = new FileHistoryPage(fixture().repo.path(), u"x"_s, nodeOf(fixture().tip));
        ui.navigator->push(page);
        // The time of day is set but only the short date is expected, in the form each language
        // uses.
        const QDateTime when(QDate(2026, 8, 20), QTime(18, 30));
        const QString expected = QString::fromUtf8(c.date);
        CommitNode commit = nodeOf(QString(40, u'a'));
        commit.authorName = u"Ada"_s;
        commit.date = when;
        // The subtitle is the first seven characters of the id, the author and the date, joined by
        // " · ".
        EXPECT_EQ(HistoryTab::subtitleOf(l10n(page->historyTab()), commit), u"aaaaaaa · Ada · "_s + expected);
        QDialog* dialog = page->blameTab()->_showCommit({1, u"t"_s, commit.id, u"Ada"_s, when, u"s"_s});
        const QString text = dialog->findChild<QLabel*>(u"blameCommitText"_s)->text();
        // The date is the last line of the dialog's commit text.
        EXPECT_EQ(text.section(u'\n', -1), expected) << c.language;
        dialog->reject();
    }
}

// ---- comparison -----------------------------------------------------------------------------

class ComparePageTest : public ::testing::Test {
protected:
    UiWindow ui{{}};

    ComparePage* open(const CompareSide& base, const CompareSide& target) {
        auto* page = new ComparePage(fixture().repo.path(), base, target);
        ui.navigator->push(page);
        EXPECT_TRUE(waitUntil([&] { return !page->isLoading(); }));
        return page;
    }
    // Each file becomes "path additions deletions", the same form gitPaths makes from git's
    // output.
    static QStringList paths(const ComparePage* page) {
        QStringList out;
        for (const CommitFile& file : page->files()) out << file.path + u' ' + QString::number(file.additions) + u' ' + QString::number(file.deletions);
        return out;
    }
    // numstat lines read "added<TAB>deleted<TAB>path"; lines that do not split into three fields
    // are dropped, and so are binary files, which have "-" for their counts.
    static QStringList gitPaths(const QString& base, const QString& target) {
        QStringList out;
        for (const QString& line : fixture().repo.git({u"diff"_s, u"--numstat"_s, base, target}).split(u'\n')) {
            const QStringList fields = line.split(u'\t');
            if (fields.size() == 3 && fields[0] != u"-"_s) out << fields[2] + u' ' + fields[0] + u' ' + fields[1];
        }
        return out;
    }
};

TEST_F(ComparePageTest, SwappingTwiceRestoresHeadingAndList) {
    const Fixture& f = fixture();
    // Each side has a label and a revision; the heading names the target's label first, as "main
    // compared with v0".
    ComparePage* page = open({u"v0"_s, f.first}, {u"main"_s, u"HEAD"_s});
    EXPECT_EQ(page->bar()->title(), u"Compare"_s);
    EXPECT_EQ(page->heading(), u"main compared with v0"_s);
    const QStringList first = paths(page);
    QStringList expected = gitPaths(f.first, u"HEAD"_s);
    QStringList shownText = first;
    // Binary files have no counts in git's numstat: compare the text files.
    shownText.removeIf([](const QString& p) { return p.startsWith(u"blob.bin"_s); });
    // Both lists are sorted because the page's order does not have to match git's.
    shownText.sort();
    expected.sort();
    EXPECT_EQ(shownText, expected);

    QTest::mouseClick(page->swapButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !page->isLoading(); }));
    EXPECT_EQ(page->heading(), u"v0 compared with main"_s);
    QStringList reversed = paths(page);
    reversed.removeIf([](const QString& p) { return p.startsWith(u"blob.bin"_s); });
    QStringList expectedReversed = gitPaths(u"HEAD"_s, f.first);
    reversed.sort();
    expectedReversed.sort();
    EXPECT_EQ(reversed, expectedReversed);

    // The second swap is made through _swap, not the button; after two swaps the list must equal
    // the first one exactly, in order and with the binary row.
    page->_swap();
    ASSERT_TRUE(waitUntil([&] { return !page->isLoading(); }));
    EXPECT_EQ(page->heading(), u"main compared with v0"_s);
    EXPECT_EQ(paths(page), first);
}

TEST_F(ComparePageTest, IdenticalRevisionsShowNoDifferences) {
    // The revisions main and HEAD are the same commit because main is checked out, so nothing
    // differs although the labels differ.
    ComparePage* page = open({u"main"_s, u"main"_s}, {u"HEAD"_s, u"HEAD"_s});
    EXPECT_EQ(page->messageText(), u"No differences"_s);
}

TEST_F(ComparePageTest, ARowOpensTheDiffInComparisonMode) {
    const Fixture& f = fixture();
    ComparePage* page = open({u"v0"_s, f.first}, {u"main"_s, u"HEAD"_s});
    int row = -1;
    // Finds the row of story.txt; the list also holds other changed files.
    for (int i = 0; i < page->files().size(); ++i) {
        if (page->files()[i].path == u"story.txt"_s) row = i;
    }
    ASSERT_GE(row, 0);
    auto* view = page->view();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(row, 0)).center());
    QWidget* top = ui.navigator->top();
    ASSERT_EQ(top->objectName(), u"compareDiffPage"_s);
    EXPECT_EQ(top->findChild<AppBar*>()->title(), u"story.txt"_s);
    auto* diff = top->findChild<DiffView*>();
    ASSERT_NE(diff, nullptr);
    // The diff shows the target revision "HEAD" against the base commit, and hunks are not allowed
    // in comparison mode.
    EXPECT_EQ(diff->config().commitId, std::optional(u"HEAD"_s));
    EXPECT_EQ(diff->config().compareBase, std::optional(f.first));
    EXPECT_FALSE(diff->config().hunksAllowed);
    ASSERT_TRUE(waitUntil([&] { return !diff->isLoading(); }));
    EXPECT_GT(diff->text()->rows().size(), 0);
}

}  // namespace
}  // namespace zorvik

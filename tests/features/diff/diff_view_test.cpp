// The read-only diff view against repositories made with the git program, whose own
// diff output is the oracle for rows, signs and line numbers.

#include "core/async/guarded.h"
#include "core/git/git_service_provider.h"
#include "core/theme/app_theme.h"
#include "core/ui/notice_overlay.h"
#include "features/diff/diff_view.h"
#include "support/async_helpers.h"
#include "support/git_fixture.h"
#include "support/qt_printers.h"
#include "support/recording_git_service.h"
#include "support/ui_window.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>

#include <functional>

namespace zorvik {
namespace {

using namespace test;
using namespace Qt::StringLiterals;

// The Unicode minus sign. Removed lines are shown with it instead of git's ASCII '-', so the git
// oracle below converts '-' to it before comparing.
const QChar kMinus(0x2212);

// What one row of a diff reads as: "@@ …" for a hunk header, the sign and the text for
// a line ("\ …" for a note), "#file path" for a file header and "!text" for a notice,
// with the old and new line numbers where the line has them.
struct ShownRow {
    QString text;
    QString oldNumber;
    QString newNumber;
    // The defaulted equality compares text and both numbers, so a list comparison also catches
    // wrong line numbers.
    friend bool operator==(const ShownRow&, const ShownRow&) = default;
};

// gtest calls this to print rows that differ, as "[old|new] text".
void PrintTo(const ShownRow& r, std::ostream* os) {
    *os << '[' << r.oldNumber.toStdString() << '|' << r.newNumber.toStdString() << "] " << r.text.toStdString();
}

// The rows that git's unified diff output stands for.
QList<ShownRow> rowsOfGit(const QString& output) {
    // The unified diff is read line by line. Inside a hunk two counters follow the old and new
    // sides, and each line's sign decides which of them it takes and advances.
    QList<ShownRow> rows;
    // Captures the old and new start lines of a hunk header. The counts after the commas are
    // optional in git's output and are not needed here.
    static const QRegularExpression hunk(QStringLiteral("^@@ -(\\d+)(?:,\\d+)? \\+(\\d+)(?:,\\d+)? @@"));
    int oldLine = 0;
    int newLine = 0;
    bool inHunk = false;
    for (const QString& line : output.split(u'\n')) {
        if (const auto match = hunk.match(line); match.hasMatch()) {
            inHunk = true;
            // For example, "@@ -3,7 +3,7 @@" sets both counters to 3. A ' ' line then gets 3|3, a
            // following '-' line gets old 4, and a '+' line after it gets new 4.
            oldLine = match.captured(1).toInt();
            newLine = match.captured(2).toInt();
            // The header row is compared trimmed, together with any function text git puts after
            // the closing "@@".
            rows.append({line.trimmed(), {}, {}});
            continue;
        }
        // A new file's "diff --git" line ends the hunk, so its "--- a/…" and "+++ b/…" lines are
        // not read as removed and added lines.
        if (line.startsWith(QStringLiteral("diff --git"))) inHunk = false;
        // Skips the lines before the first hunk and the empty piece left after the final line end.
        if (!inHunk || line.isEmpty()) continue;
        const QChar sign = line.front();
        const QString text = line.mid(1);
        if (sign == u'+') {
            rows.append({u'+' + text, {}, QString::number(newLine++)});
        } else if (sign == u'-') {
            rows.append({kMinus + text, QString::number(oldLine++), {}});
        } else if (sign == u' ') {
            rows.append({u' ' + text, QString::number(oldLine++), QString::number(newLine++)});
        } else if (sign == u'\\') {
            rows.append({line, {}, {}});
        }
    }
    return rows;
}

// Row i of the view is paired with block i of its document, so each row must be exactly one block.
// Each row is turned into the same form that `rowsOfGit` produces.
QList<ShownRow> rowsOfView(DiffView* view) {
    QList<ShownRow> rows;
    DiffText* text = view->text();
    QTextBlock block = text->document()->firstBlock();
    for (int i = 0; i < text->rows().size(); ++i, block = block.next()) {
        const DiffRow& row = text->rows()[i];
        const DiffText::GutterCells cells = text->gutterCells(i);
        switch (row.kind) {
        // The hunk button's room is no text of the header.
        case DiffRow::Kind::hunk: rows.append({block.text().remove(QChar::ObjectReplacementCharacter), {}, {}}); break;
        // File header rows carry the counts of that file; a one-file git oracle never produces
        // them.
        case DiffRow::Kind::file: rows.append({u'#' + block.text(), {}, {}}); break;
        case DiffRow::Kind::message:
        case DiffRow::Kind::lfs: rows.append({u'!' + block.text(), {}, {}}); break;
        case DiffRow::Kind::line: {
            // The row's file, hunk and line indexes lead back to the parsed line, which tells
            // notes apart from code lines.
            const DiffLine& line = text->diffs()[row.file].hunks[row.hunk].lines[row.line];
            // A note gets no sign because its block text already starts with the backslash, just
            // as `rowsOfGit` keeps the whole note line. A context line has an empty sign cell, so
            // it gets the space git writes instead.
            const QString sign = line.kind == DiffLineKind::note ? QString()
                                 : cells.sign.isEmpty()          ? QStringLiteral(" ")
                                                                 : cells.sign;
            rows.append({sign + block.text(), cells.oldNumber, cells.newNumber});
            break;
        }
        }
    }
    return rows;
}

// One repository for the table: a file with several changes, a file without a final
// line end, a binary file, and staged and unstaged changes on top.
struct Fixture {
    // All commits live in a single repository, and the tests below only read from it.
    GitRepo repo;
    QString first, second, binary;
    Fixture() {
        QByteArray text;
        for (int i = 1; i <= 40; ++i) text += "line " + QByteArray::number(i) + '\n';
        repo.write(QStringLiteral("a.txt"), text);
        repo.write(QStringLiteral("tail.txt"), "one\ntwo");
        repo.git({QStringLiteral("add"), QStringLiteral(".")});
        first = repo.commitFile(QStringLiteral("b.txt"), "b\n", QStringLiteral("first"));
        QByteArray changed = text;
        changed.replace("line 3\n", "line three\n").replace("line 30\n", "").replace("line 38\n", "line 38\nextra\n");
        repo.write(QStringLiteral("a.txt"), changed);
        // Only the last line changes, and it still has no line end, so both sides of the hunk end
        // in a note.
        repo.write(QStringLiteral("tail.txt"), "one\nTWO");
        repo.git({QStringLiteral("add"), QStringLiteral(".")});
        second = repo.commitFile(QStringLiteral("c.txt"), "c\n", QStringLiteral("second"));
        // The leading NUL bytes make git treat img.bin as binary, which the binary test checks
        // against git's own "Binary files" output.
        binary = repo.commitFile(QStringLiteral("img.bin"), QByteArray("\x00\x01\x02\x03", 4) + "bin", QStringLiteral("binary"));
        // The index and the working tree differ from HEAD and from each other.
        repo.write(QStringLiteral("a.txt"), "staged\n" + changed);
        repo.git({QStringLiteral("add"), QStringLiteral("a.txt")});
        repo.write(QStringLiteral("a.txt"), "staged\n" + changed + "unstaged\n");
    }
};

// The fixture is built once, on first use, and shared by every test in this file, so tests that
// change a repository make their own.
const Fixture& fixture() {
    static Fixture made;
    return made;
}

class DiffViewTest : public ::testing::Test {
protected:
    // Every test gets a fresh window with no provider overrides, unlike the double-click test,
    // which puts a recording git service in place.
    UiWindow ui{{}};

    // Pushes the view onto the navigator and waits for the load to end. The expectation does not
    // abort the test, so the view is returned even if the wait ran out.
    DiffView* open(DiffViewConfig config) {
        auto* view = new DiffView(std::move(config));
        ui.navigator->push(view);
        EXPECT_TRUE(waitUntil([&] { return !view->isLoading(); })) << "the diff loads";
        return view;
    }
    // With only a path and a file set, the view shows the unstaged working tree, which is how the
    // "WorkingTreeNotStaged" case below leaves it.
    static DiffViewConfig config(const QString& repo, const QString& file) {
        DiffViewConfig c;
        c.storedClonePath = repo;
        c.filePath = file;
        return c;
    }
};

// ---- against git's own diff output ------------------------------------------------------

struct SourceCase {
    const char* name;
    QString file;
    // Fills in the view's source: a commit, a comparison, or the staged or unstaged working tree.
    std::function<void(DiffViewConfig&, const Fixture&)> source;
    // The git command whose output serves as the expected rows for the same source.
    std::function<QStringList(const Fixture&)> gitArgs;
};

// Prints only the case's name in gtest's parameter output.
void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.name; }

class DiffViewSources : public DiffViewTest, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(DiffViewSources, RowsMatchTheGitProgram) {
    const SourceCase& c = GetParam();
    const Fixture& f = fixture();
    DiffViewConfig cfg = config(f.repo.path(), c.file);
    c.source(cfg, f);
    DiffView* view = open(cfg);
    const QString oracle = f.repo.git(c.gitArgs(f));
    const QList<ShownRow> expected = rowsOfGit(oracle);
    // An empty oracle would make an empty view pass, so the test stops here and prints git's
    // output.
    ASSERT_FALSE(expected.isEmpty()) << oracle.toStdString();
    EXPECT_EQ(rowsOfView(view), expected);
}

// Each case is named after its `name` field, which is also what `PrintTo` shows.
INSTANTIATE_TEST_SUITE_P(
    Table, DiffViewSources,
    ::testing::Values(
        SourceCase{"OneCommit", QStringLiteral("a.txt"),
                   [](DiffViewConfig& c, const Fixture& f) { c.commitId = f.second; },
                   [](const Fixture& f) {
                       // An empty "--format=" leaves out the commit header, so only the diff is
                       // parsed.
                       return QStringList{QStringLiteral("show"), QStringLiteral("--format="), f.second,
                                          QStringLiteral("--"), QStringLiteral("a.txt")};
                   }},
        SourceCase{"NoNewlineAtEndIsANote", QStringLiteral("tail.txt"),
                   [](DiffViewConfig& c, const Fixture& f) { c.commitId = f.second; },
                   [](const Fixture& f) {
                       return QStringList{QStringLiteral("show"), QStringLiteral("--format="), f.second,
                                          QStringLiteral("--"), QStringLiteral("tail.txt")};
                   }},
        SourceCase{"Comparison", QStringLiteral("a.txt"),
                   [](DiffViewConfig& c, const Fixture& f) {
                       // The comparison base is the old side and the commit is the new side, just
                       // as "git diff first binary" orders them.
                       c.commitId = f.binary;
                       c.compareBase = f.first;
                   },
                   [](const Fixture& f) {
                       return QStringList{QStringLiteral("diff"), f.first, f.binary, QStringLiteral("--"),
                                          QStringLiteral("a.txt")};
                   }},
        SourceCase{"ComparisonTheOtherWay", QStringLiteral("a.txt"),
                   [](DiffViewConfig& c, const Fixture& f) {
                       // Swapping the two sides turns every added row into a removed row and the
                       // reverse, along with their numbers.
                       c.commitId = f.first;
                       c.compareBase = f.binary;
                   },
                   [](const Fixture& f) {
                       return QStringList{QStringLiteral("diff"), f.binary, f.first, QStringLiteral("--"),
                                          QStringLiteral("a.txt")};
                   }},
        SourceCase{"WorkingTreeStaged", QStringLiteral("a.txt"), [](DiffViewConfig& c, const Fixture&) { c.staged = true; },
                   [](const Fixture&) {
                       // "--cached" compares HEAD with the index, which is the side that `staged =
                       // true` selects.
                       return QStringList{QStringLiteral("diff"), QStringLiteral("--cached"), QStringLiteral("--"),
                                          QStringLiteral("a.txt")};
                   }},
        SourceCase{"WorkingTreeNotStaged", QStringLiteral("a.txt"), [](DiffViewConfig&, const Fixture&) {},
                   [](const Fixture&) {
                       // Without options git compares the index with the working tree, the view's
                       // default source.
                       return QStringList{QStringLiteral("diff"), QStringLiteral("--"), QStringLiteral("a.txt")};
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- notices, large files and headers ----------------------------------------------------

TEST_F(DiffViewTest, BinaryFileShowsOneNoticeAndNoLines) {
    const Fixture& f = fixture();
    DiffViewConfig cfg = config(f.repo.path(), QStringLiteral("img.bin"));
    cfg.commitId = f.binary;
    DiffView* view = open(cfg);
    // Checks first that git itself sees the file as binary, so the single notice row is not
    // explained by an empty diff.
    ASSERT_TRUE(f.repo.git({QStringLiteral("show"), QStringLiteral("--format="), f.binary}).contains(QStringLiteral("Binary files")));
    EXPECT_EQ(rowsOfView(view), (QList<ShownRow>{{QStringLiteral("!Binary file, no text comparison possible")}}));
}

// A new 6000-line file is cut after the line budget. The expected size, one header plus 5000 lines
// plus one notice, puts that budget at 5000 lines.
TEST_F(DiffViewTest, ALongDiffStopsAtTheLineBudgetWithANotice) {
    GitRepo repo;
    QByteArray text;
    for (int i = 0; i < 6000; ++i) text += "row " + QByteArray::number(i) + '\n';
    const QString id = repo.commitFile(QStringLiteral("long.txt"), text, QStringLiteral("long"));
    DiffViewConfig cfg = config(repo.path(), QStringLiteral("long.txt"));
    cfg.commitId = id;
    DiffView* view = open(cfg);
    const QList<ShownRow> rows = rowsOfView(view);
    ASSERT_EQ(rows.size(), 1 + 5000 + 1);
    // The header still gives git's full counts, even though only part of the lines follow it.
    EXPECT_TRUE(rows.first().text.startsWith(QStringLiteral("@@ -0,0 +1,6000 @@")));
    // Index 0 is the header, so "row k" sits at index k + 1, and "row 4999" at index 5000 is the
    // last line shown.
    EXPECT_EQ(rows[5000].text, QStringLiteral("+row 4999"));
    EXPECT_EQ(rows.last().text, QStringLiteral("!File very large, only the first lines are visible"));
}

TEST_F(DiffViewTest, TwoFilesGetHeaderRowsWithCountsOneFileNone) {
    GitRepo repo;
    repo.write(QStringLiteral("src/x.txt"), "1\n2\n");
    repo.write(QStringLiteral("src/y.txt"), "a\n");
    repo.git({QStringLiteral("add"), QStringLiteral(".")});
    repo.git({QStringLiteral("commit"), QStringLiteral("-m"), QStringLiteral("two")});
    repo.write(QStringLiteral("src/x.txt"), "1\nzwei\n");
    repo.write(QStringLiteral("src/y.txt"), "a\nb\nc\n");
    repo.git({QStringLiteral("add"), QStringLiteral(".")});
    repo.git({QStringLiteral("commit"), QStringLiteral("-m"), QStringLiteral("both")});
    const QString id = repo.head();

    // A folder path makes the view show every changed file under it, each behind its own header
    // row.
    DiffViewConfig folder = config(repo.path(), QStringLiteral("src/"));
    folder.commitId = id;
    QList<ShownRow> rows = rowsOfView(open(folder));
    QStringList headers;
    for (const ShownRow& row : rows) {
        if (row.text.startsWith(u'#')) headers << row.text;
    }
    // Each header gives the path and the added and removed counts. x.txt had "2" replaced by
    // "zwei" (+1, −1), and y.txt gained "b" and "c" (+2, −0).
    EXPECT_EQ(headers, (QStringList{u"#src/x.txt   +1  "_s + kMinus + u"1"_s, u"#src/y.txt   +2  "_s + kMinus + u"0"_s}));
    EXPECT_TRUE(rows.first().text.startsWith(u'#'));

    DiffViewConfig one = config(repo.path(), QStringLiteral("src/x.txt"));
    one.commitId = id;
    rows = rowsOfView(open(one));
    // A single file gets no header row.
    for (const ShownRow& row : rows) EXPECT_FALSE(row.text.startsWith(u'#')) << row.text.toStdString();
}

TEST_F(DiffViewTest, EmptyDiffAndUnreadableSourceShowTheirTexts) {
    const Fixture& f = fixture();
    // b.txt has no changes between the index and the working tree, so the view shows its
    // empty-diff message.
    DiffViewConfig clean = config(f.repo.path(), QStringLiteral("b.txt"));
    EXPECT_EQ(open(clean)->messageText(), QStringLiteral("No more changes to this file."));

    DiffViewConfig missing = config(f.repo.path(), QStringLiteral("a.txt"));
    // A 40-digit id that no commit of the fixture has, so the read fails and the message starts
    // with the error prefix.
    missing.commitId = QStringLiteral("0123456789012345678901234567890123456789");
    EXPECT_TRUE(open(missing)->messageText().startsWith(QStringLiteral("Diff cannot be read: ")));
}

// The large-file pointers as git stores them: the text says what changed, sizes in
// the UI language's units, ids cut to eight digits.
TEST_F(DiffViewTest, LargeFilePointerChangesReadAsTheirSizesAndIds) {
    // Builds a large-file pointer whose id is one digit repeated 64 times and whose size is given
    // in bytes.
    const auto pointer = [](char digit, int size) {
        return "version https://git-lfs.github.com/spec/v1\noid sha256:" + QByteArray(64, digit) + "\nsize " +
               QByteArray::number(size) + '\n';
    };
    GitRepo repo;
    const QString added = repo.commitFile(QStringLiteral("big.psd"), pointer('a', 2048), QStringLiteral("add"));
    const QString changed = repo.commitFile(QStringLiteral("big.psd"), pointer('b', 3 * 1048576), QStringLiteral("change"));
    // The file is removed and committed with git directly, so the removal commit is read back as
    // HEAD.
    repo.git({QStringLiteral("rm"), QStringLiteral("-q"), QStringLiteral("big.psd")});
    repo.git({QStringLiteral("commit"), QStringLiteral("-qm"), QStringLiteral("remove")});
    const QString removed = repo.head();

    const struct {
        QString commit;
        QString text;
    } cases[] = {
        {added, QStringLiteral("!LFS file, new: 2 KB (SHA-256 aaaaaaaa)")},
        {changed, QStringLiteral("!LFS file changed: 2 KB → 3 MB (SHA-256 aaaaaaaa → bbbbbbbb)")},
        {removed, QStringLiteral("!LFS file, removed: 3 MB (SHA-256 bbbbbbbb)")},
    };
    // Each commit is opened in its own view, and each view shows one notice row and nothing else.
    for (const auto& c : cases) {
        DiffViewConfig cfg = config(repo.path(), QStringLiteral("big.psd"));
        cfg.commitId = c.commit;
        EXPECT_EQ(rowsOfView(open(cfg)), (QList<ShownRow>{{c.text}})) << c.text.toStdString();
    }
    // Without either pointer the change reads as binary.
    EXPECT_EQ(DiffView::_lfsText(l10n(ui.window.get()), LfsDiff{}, QStringLiteral("en")),
              QStringLiteral("Binary file, no text comparison possible"));
}

// ---- signs and colours -----------------------------------------------------------------

TEST_F(DiffViewTest, RemovedSignsAreMinusSignsAndColoursFollowTheTheme) {
    // The exact sign colours are pinned for the dark (true) and light (false) theme.
    EXPECT_EQ(DiffColors::red(true).rgba(), 0xFFF85149u);
    EXPECT_EQ(DiffColors::green(true).rgba(), 0xFF3FB950u);
    EXPECT_EQ(DiffColors::red(false).rgba(), 0xFFCF222Eu);
    EXPECT_EQ(DiffColors::green(false).rgba(), 0xFF1A7F37u);

    const Fixture& f = fixture();
    DiffViewConfig cfg = config(f.repo.path(), QStringLiteral("a.txt"));
    cfg.commitId = f.second;
    DiffView* view = open(cfg);
    // The palette is switched on the open view, so the rows are looked up again for each theme.
    for (const bool dark : {false, true}) {
        view->setPalette(AppTheme::cached(dark).palette);
        ASSERT_TRUE(waitUntil([&] { return view->text()->rows().size() > 0; }));
        DiffText* text = view->text();
        // The first row with a '+' sign and the first with the minus sign; both must exist in this
        // diff.
        int added = -1;
        int removed = -1;
        for (int i = 0; i < text->rows().size(); ++i) {
            const DiffText::GutterCells cells = text->gutterCells(i);
            if (cells.sign == u"+"_s && added < 0) added = i;
            if (cells.sign == QString(kMinus) && removed < 0) removed = i;
        }
        ASSERT_GE(added, 0);
        ASSERT_GE(removed, 0);
        EXPECT_EQ(text->gutterCells(added).signColor, DiffColors::green(dark));
        EXPECT_EQ(text->gutterCells(removed).signColor, DiffColors::red(dark));
        // A row background is its sign colour at 16% opacity, in either theme.
        QColor green = DiffColors::green(dark);
        green.setAlphaF(0.16);
        QColor red = DiffColors::red(dark);
        red.setAlphaF(0.16);
        EXPECT_EQ(text->rowBackground(added), green) << dark;
        EXPECT_EQ(text->rowBackground(removed), red) << dark;
        // The background reaches the document as the block's format.
        EXPECT_EQ(text->document()->findBlockByNumber(added).blockFormat().background().color(), green);
    }
}

// The text is selected and copied through the view, then read back from the system clipboard.
TEST_F(DiffViewTest, CopyingTakesTheTextWithoutTheGutter) {
    const Fixture& f = fixture();
    DiffViewConfig cfg = config(f.repo.path(), QStringLiteral("tail.txt"));
    cfg.commitId = f.second;
    DiffView* view = open(cfg);
    view->text()->selectAll();
    view->text()->copy();
    const QString copied = QGuiApplication::clipboard()->text();
    // The copy starts with the hunk header as git writes it, and "TWO" appears on a line of its
    // own with no gutter sign before it.
    EXPECT_TRUE(copied.startsWith(QStringLiteral("@@ -1,2 +1,2 @@"))) << copied.toStdString();
    EXPECT_TRUE(copied.contains(QStringLiteral("\nTWO\n"))) << copied.toStdString();
    // No minus sign from the gutter ends up in the copy.
    EXPECT_FALSE(copied.contains(kMinus));
}

// ---- hunk buttons ------------------------------------------------------------------------

// Forty lines with lines 3 and 30 changed: two hunks in `git diff`.
QByteArray twoHunks(QByteArray text) {
    // The two changes are 27 lines apart, far more than git's three lines of context on each side,
    // so they form two hunks. Both are replacements, so neither shifts the other's line numbers.
    return text.replace("line 3\n", "line three\n").replace("line 30\n", "line thirty\n");
}

// The same forty lines as the shared fixture's a.txt.
QByteArray fortyLines() {
    QByteArray text;
    for (int i = 1; i <= 40; ++i) text += "line " + QByteArray::number(i) + '\n';
    return text;
}

// The body of each hunk of a unified diff ("@@" line and its lines).
QStringList hunksOfGit(const QString& output) {
    // The file headers before the first "@@" are dropped. Each hunk keeps its header and body
    // lines, each followed by a line end.
    QStringList hunks;
    for (const QString& line : output.split(u'\n')) {
        if (line.startsWith(QStringLiteral("@@"))) {
            hunks.append(line + u'\n');
        } else if (!hunks.isEmpty()) {
            hunks.last() += line + u'\n';
        }
    }
    return hunks;
}

class HunkButtons : public DiffViewTest {
protected:
    // Notices stay up for a minute, so they are still present when a test reads them. This is a
    // global value and stays set for later tests.
    void SetUp() override { NoticeOverlay::defaultDurationMs = 60000; }
    // The view may stage or unstage hunks, and it counts every change it reports. Resizing and
    // processing events lets the buttons be placed before the test reads them.
    DiffView* openWorkingTree(const GitRepo& repo, const QString& file, bool staged) {
        DiffViewConfig cfg = config(repo.path(), file);
        cfg.staged = staged;
        cfg.hunksAllowed = true;
        cfg.onChanged = [this] { ++changes; };
        DiffView* view = open(cfg);
        view->resize(700, 500);
        QApplication::processEvents();
        return view;
    }
    // Waits until the view shows a new diff after its own change.
    static bool reloaded(DiffView* view, const std::function<bool()>& done) {
        // Done means the view's own operation has ended and the condition holds, within 10000 ms.
        return waitUntil([&] { return !view->isBusy() && done(); }, 10000);
    }
    QString noticeText() {
        NoticeOverlay* shown = NoticeOverlay::current(ui.window.get());
        return shown ? shown->text() : QString();
    }
    // The number of times the view reported a change through `onChanged`.
    int changes = 0;
};

TEST_F(HunkButtons, StagingTheSecondHunkStagesExactlyIt) {
    GitRepo repo;
    repo.commitFile(QStringLiteral("f.txt"), fortyLines());
    repo.write(QStringLiteral("f.txt"), twoHunks(fortyLines()));
    // The unstaged hunks before any click. Because both changes are replacements, staging one does
    // not renumber the other, so headers can be compared as text.
    const QStringList before = hunksOfGit(repo.git({QStringLiteral("diff"), QStringLiteral("f.txt")}));
    ASSERT_EQ(before.size(), 2);

    DiffView* view = openWorkingTree(repo, QStringLiteral("f.txt"), false);
    ASSERT_TRUE(view->hunkButtonsOn());
    QList<QPushButton*> buttons = view->visibleHunkButtons();
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(buttons[0]->text(), QStringLiteral("Stage hunk"));
    // The button's "hunk" property is the zero-based hunk index, so 1 is the second hunk.
    EXPECT_EQ(buttons[1]->property("hunk").toInt(), 1);
    QTest::mouseClick(buttons[1], Qt::LeftButton);
    // After staging, the view reloads and shows the one hunk that is left.
    ASSERT_TRUE(reloaded(view, [&] { return view->visibleHunkButtons().size() == 1; }));

    EXPECT_EQ(hunksOfGit(repo.git({QStringLiteral("diff"), QStringLiteral("--cached"), QStringLiteral("f.txt")})),
              QStringList{before[1]});
    EXPECT_EQ(hunksOfGit(repo.git({QStringLiteral("diff"), QStringLiteral("f.txt")})), QStringList{before[0]});
    // One applied hunk means exactly one change report, and no notice is shown.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(noticeText(), QString());

    // The staged side offers to take it back out; then the last hunk goes in.
    DiffView* staged = openWorkingTree(repo, QStringLiteral("f.txt"), true);
    // A second view of the staged side of the same repository is pushed on top of the first.
    buttons = staged->visibleHunkButtons();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons[0]->text(), QStringLiteral("Unstage hunk"));

    buttons = view->visibleHunkButtons();
    ASSERT_EQ(buttons.size(), 1);
    QTest::mouseClick(buttons[0], Qt::LeftButton);
    // Staging the remaining hunk leaves nothing unstaged, so the first view falls back to its
    // empty-diff message.
    ASSERT_TRUE(reloaded(view, [&] { return view->messageText() == QStringLiteral("No more changes to this file."); }));
    EXPECT_EQ(repo.git({QStringLiteral("diff"), QStringLiteral("f.txt")}), QString());
    EXPECT_TRUE(view->visibleHunkButtons().isEmpty());
    // The staged view of the same file followed without being touched.
    EXPECT_TRUE(reloaded(staged, [&] { return staged->visibleHunkButtons().size() == 2; }));
}

// The file changes between drawing and the click: a hunk inserted above the shown
// one would shift positions; the engine refuses and the index stays as it was.
TEST_F(HunkButtons, AHunkInsertedAboveMeanwhileLeavesTheIndexAlone) {
    GitRepo repo;
    repo.commitFile(QStringLiteral("f.txt"), fortyLines());
    QByteArray text = fortyLines().replace("line 30\n", "line thirty\n");
    repo.write(QStringLiteral("f.txt"), text);
    DiffView* view = openWorkingTree(repo, QStringLiteral("f.txt"), false);
    ASSERT_EQ(view->visibleHunkButtons().size(), 1);

    repo.write(QStringLiteral("f.txt"), text.replace("line 3\n", "line three\n"));
    // The index entries with their blob ids, to show below that nothing was staged.
    const QString indexBefore = repo.git({QStringLiteral("ls-files"), QStringLiteral("-s")});
    QTest::mouseClick(view->visibleHunkButtons()[0], Qt::LeftButton);
    // After refusing, the view reloads and shows both hunks.
    ASSERT_TRUE(reloaded(view, [&] { return view->visibleHunkButtons().size() == 2; })) << "the view refreshed";
    EXPECT_EQ(repo.git({QStringLiteral("diff"), QStringLiteral("--cached")}), QString());
    EXPECT_EQ(repo.git({QStringLiteral("ls-files"), QStringLiteral("-s")}), indexBefore);
    EXPECT_EQ(noticeText(), QStringLiteral("The hunk is gone. The file has changed."));
}

// A quick double click on "Stage hunk": the second click comes while the first one
// runs or before the diff read anew is shown, when the button still stands over a hunk
// of the old rows. It is ignored: one hunk staged, no "hunk is gone", the buttons back
// once the new rows show. The engine behind a recorder holds the diff's reload back.
TEST(HunkDoubleClick, TheSecondClickIsIgnoredUntilTheNewRowsShow) {
    // This test has no fixture, so it sets the notice duration itself.
    NoticeOverlay::defaultDurationMs = 60000;
    auto git = std::make_shared<RecordingGitService>();
    // The view talks to a recording git service, which counts calls and can park them.
    UiWindow ui{{gitServiceProvider.overrideWithValue(std::shared_ptr<GitService>(git))}};
    GitRepo repo;
    repo.commitFile(QStringLiteral("f.txt"), fortyLines());
    repo.write(QStringLiteral("f.txt"), twoHunks(fortyLines()));
    const QStringList before = hunksOfGit(repo.git({QStringLiteral("diff"), QStringLiteral("f.txt")}));
    ASSERT_EQ(before.size(), 2);
    DiffViewConfig cfg;
    cfg.storedClonePath = repo.path();
    cfg.filePath = QStringLiteral("f.txt");
    cfg.hunksAllowed = true;
    auto* view = new DiffView(cfg);
    ui.navigator->push(view);
    ASSERT_TRUE(waitUntil([&] { return !view->isLoading() && view->visibleHunkButtons().size() == 2; }));
    const auto notice = [&] {
        NoticeOverlay* shown = NoticeOverlay::current(ui.window.get());
        return shown ? shown->text() : QString();
    };

    // From here on, diff reads are parked, so the reload that follows staging cannot show its new
    // rows.
    git->hold(QStringLiteral("diff"));
    QPushButton* first = view->visibleHunkButtons()[0];
    QTest::mouseClick(first, Qt::LeftButton);
    QTest::mouseClick(first, Qt::LeftButton);  // while the first runs
    // Only one stage call happened, and the apply itself has ended.
    ASSERT_TRUE(waitUntil([&] { return git->calls(QStringLiteral("stageHunk")) == 1 && !view->isBusy(); }));
    // The reload's diff read is waiting in the recorder.
    ASSERT_TRUE(waitUntil([&] { return git->parked(QStringLiteral("diff")) == 1; }));
    // Staged, the old rows still on screen until the new diff arrives.
    EXPECT_EQ(view->visibleHunkButtons().size(), 2);
    // The buttons over the old rows stay, but disabled.
    EXPECT_FALSE(view->visibleHunkButtons()[0]->isEnabled());
    QTest::mouseClick(view->visibleHunkButtons()[0], Qt::LeftButton);
    // A click on a disabled button is not delivered, so the apply is started directly for hunk 0.
    // It must also refuse while the old rows are shown.
    runDetached(view->_apply(0), "second click");
    // Gives the detached apply time to run, if it were going to stage anything.
    pump(50);
    EXPECT_EQ(git->calls(QStringLiteral("stageHunk")), 1) << "the second click staged nothing";
    EXPECT_EQ(notice(), QString());

    // Letting the parked diff through shows the new rows: one hunk left, its button enabled again.
    git->release(QStringLiteral("diff"));
    ASSERT_TRUE(waitUntil([&] { return view->visibleHunkButtons().size() == 1; }));
    EXPECT_TRUE(view->visibleHunkButtons()[0]->isEnabled());
    // The staged hunk is the first of the original two.
    EXPECT_EQ(hunksOfGit(repo.git({QStringLiteral("diff"), QStringLiteral("--cached"), QStringLiteral("f.txt")})),
              QStringList{before[0]});
    EXPECT_EQ(notice(), QString());
}

TEST_F(HunkButtons, AreOnlyOfferedForOneTextFileOfTheWorkingTree) {
    GitRepo repo;
    repo.commitFile(QStringLiteral("src/a.txt"), fortyLines());
    repo.commitFile(QStringLiteral("src/b.txt"), fortyLines());
    // The first commit with img.bin is kept as the base for the comparison case.
    const QString base = repo.commitFile(QStringLiteral("img.bin"), QByteArray("\x00\x01", 2));
    repo.write(QStringLiteral("src/a.txt"), twoHunks(fortyLines()));
    repo.write(QStringLiteral("src/b.txt"), twoHunks(fortyLines()));
    repo.write(QStringLiteral("img.bin"), QByteArray("\x00\x02", 2));
    // "commit -am" takes the changes to all three files into the commit `second`.
    repo.git({QStringLiteral("commit"), QStringLiteral("-am"), QStringLiteral("second")});
    const QString second = repo.head();
    // Restoring the forty lines reverts the two-hunk change in the working tree, so `src/a.txt` on
    // its own still has two unstaged hunks.
    repo.write(QStringLiteral("src/a.txt"), fortyLines());
    repo.write(QStringLiteral("src/b.txt"), fortyLines());
    repo.write(QStringLiteral("img.bin"), QByteArray("\x00\x03", 2));
    repo.write(QStringLiteral("big.dat"),
               "version https://git-lfs.github.com/spec/v1\noid sha256:" + QByteArray(64, 'a') + "\nsize 2048\n");
    repo.git({QStringLiteral("add"), QStringLiteral("big.dat")});
    repo.git({QStringLiteral("commit"), QStringLiteral("-m"), QStringLiteral("lfs")});
    // The pointer changes in the working tree, so big.dat reads as a large-file change and not as
    // text.
    repo.write(QStringLiteral("big.dat"),
               "version https://git-lfs.github.com/spec/v1\noid sha256:" + QByteArray(64, 'b') + "\nsize 4096\n");

    struct Case {
        const char* name;
        QString file;
        std::function<void(DiffViewConfig&)> tweak;
    };
    // Each case breaks one condition: a text file, a single file, the working tree, or hunks being
    // allowed.
    const std::vector<Case> cases = {
        {"binary", QStringLiteral("img.bin"), [](DiffViewConfig&) {}},
        {"large file", QStringLiteral("big.dat"), [](DiffViewConfig&) {}},
        {"two files", QStringLiteral("src/"), [](DiffViewConfig&) {}},
        {"not allowed", QStringLiteral("src/a.txt"), [](DiffViewConfig& c) { c.hunksAllowed = false; }},
        {"one commit", QStringLiteral("src/a.txt"), [&](DiffViewConfig& c) { c.commitId = second; }},
        {"comparison", QStringLiteral("src/a.txt"),
         [&](DiffViewConfig& c) {
             c.commitId = second;
             c.compareBase = base;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DiffViewConfig cfg = config(repo.path(), c.file);
        cfg.hunksAllowed = true;
        c.tweak(cfg);
        DiffView* view = open(cfg);
        view->resize(700, 500);
        QApplication::processEvents();
        // Rows are shown, so a missing button cannot come from an empty diff.
        EXPECT_EQ(view->messageText(), QString()) << "rows are shown";
        EXPECT_FALSE(view->hunkButtonsOn());
        EXPECT_TRUE(view->visibleHunkButtons().isEmpty());
    }
    // The same file alone in the working tree has them.
    DiffViewConfig one = config(repo.path(), QStringLiteral("src/a.txt"));
    one.hunksAllowed = true;
    DiffView* view = open(one);
    view->resize(700, 500);
    QApplication::processEvents();
    EXPECT_EQ(view->visibleHunkButtons().size(), 2);
}

TEST_F(HunkButtons, FollowScrollingAndWaitWhileThePageWrites) {
    GitRepo repo;
    QByteArray text;
    // Every tenth line of 2000 is upper-cased. Nine unchanged lines between changes exceed twice
    // git's three lines of context, so each change is its own hunk, far more than fit on screen.
    for (int i = 1; i <= 2000; ++i) text += "line " + QByteArray::number(i) + '\n';
    repo.commitFile(QStringLiteral("long.txt"), text);
    QByteArray changed = text;
    for (int i = 10; i <= 2000; i += 10) {
        const QByteArray line = "line " + QByteArray::number(i) + '\n';
        changed.replace("\n" + line, "\n" + line.toUpper());
    }
    repo.write(QStringLiteral("long.txt"), changed);

    bool pageBusy = false;
    int holds = 0;
    DiffViewConfig cfg = config(repo.path(), QStringLiteral("long.txt"));
    cfg.hunksAllowed = true;
    // The page lends the view a busy token. It refuses with an empty pointer while the page is
    // already busy; otherwise the token's deleter clears the flag when the view drops it.
    cfg.holdBusy = [&]() -> std::shared_ptr<void> {
        if (pageBusy) return {};
        ++holds;
        pageBusy = true;
        return std::shared_ptr<void>(new int(0), [&](void* p) {
            delete static_cast<int*>(p);
            pageBusy = false;
        });
    };
    DiffView* view = open(cfg);
    view->resize(700, 400);
    QApplication::processEvents();
    const QList<QPushButton*> top = view->visibleHunkButtons();
    ASSERT_FALSE(top.isEmpty());
    EXPECT_EQ(top.first()->property("hunk").toInt(), 0);
    // The number of pooled button widgets while the top of the file is shown.
    const int pool = int(view->findChildren<QPushButton*>(QStringLiteral("hunkButton")).size());

    // Scrolling to the middle brings hunks with much higher indexes into view.
    view->text()->verticalScrollBar()->setValue(view->text()->verticalScrollBar()->maximum() / 2);
    QApplication::processEvents();
    const QList<QPushButton*> middle = view->visibleHunkButtons();
    ASSERT_FALSE(middle.isEmpty());
    EXPECT_GT(middle.first()->property("hunk").toInt(), 50);
    // Two extra widgets are allowed for, but not one per hunk.
    EXPECT_LE(view->findChildren<QPushButton*>(QStringLiteral("hunkButton")).size(), pool + 2)
        << "buttons are reused, not made per hunk";
    for (QPushButton* button : middle) {
        // Each sits on its header row.
        const QTextBlock block = view->text()->document()->findBlockByNumber([&] {
            const int hunk = button->property("hunk").toInt();
            const QList<DiffRow>& rows = view->text()->rows();
            for (int r = 0; r < rows.size(); ++r) {
                if (rows[r].kind == DiffRow::Kind::hunk && rows[r].hunk == hunk) return r;
            }
            return -1;
        }());
        const QRectF box = view->text()->shownBox(block);
        EXPECT_EQ(button->y(), int(box.top()));
    }

    // While the page runs an operation nothing is applied and the buttons wait.
    view->setPageBusy(true);
    EXPECT_FALSE(middle.first()->isEnabled());
    view->setPageBusy(false);
    // With the page taken, the view gets no token, so the apply neither holds anything nor starts.
    pageBusy = true;
    view->_apply(middle.first()->property("hunk").toInt());
    EXPECT_EQ(holds, 0);
    EXPECT_FALSE(view->isBusy());
    pageBusy = false;
    // The click takes the page at once, and the token is released when the reload ends.
    QTest::mouseClick(middle.first(), Qt::LeftButton);
    EXPECT_TRUE(pageBusy) << "the apply holds the page";
    ASSERT_TRUE(reloaded(view, [&] { return !pageBusy; }));
    EXPECT_EQ(holds, 1);
    // One hunk is now staged.
    EXPECT_EQ(hunksOfGit(repo.git({QStringLiteral("diff"), QStringLiteral("--cached")})).size(), 1);
}

// The button has a room of its own at the start of its header row: it covers no
// character of the header, stays inside the row (the first code line is free), and
// shows its whole label, in every language, on either side, also scrolled sideways.
TEST(HunkButtonPlace, ItsOwnRoomInTheHeaderRowInEveryLanguage) {
    GitRepo repo;
    repo.commitFile(QStringLiteral("f.txt"), fortyLines());
    QByteArray changed = twoHunks(fortyLines());
    // A long line makes the text scroll sideways.
    changed.replace("line 31\n", "line 31 " + QByteArray(300, 'x') + "\n");
    repo.write(QStringLiteral("f.txt"), changed);
    repo.git({QStringLiteral("add"), QStringLiteral("f.txt")});
    repo.write(QStringLiteral("f.txt"), fortyLines().replace("line 20\n", "line twenty\n"));
    for (const char* language : {"en", "de", "it"}) {
        for (const bool staged : {false, true}) {
            for (const int width : {360, 700}) {
                SCOPED_TRACE(std::string(language) + (staged ? " staged " : " unstaged ") + std::to_string(width));
                // Every combination of language, side and width gets a new window, twelve in all.
                UiWindow ui({}, language);
                DiffViewConfig cfg;
                cfg.storedClonePath = repo.path();
                cfg.filePath = QStringLiteral("f.txt");
                cfg.staged = staged;
                cfg.hunksAllowed = true;
                auto* view = new DiffView(cfg);
                ui.navigator->push(view);
                ASSERT_TRUE(waitUntil([&] { return !view->isLoading(); }));
                view->resize(width, 500);
                QApplication::processEvents();
                DiffText* text = view->text();
                for (const int scrolled : {0, 1}) {
                    if (scrolled) {
                        // The text is scrolled 40 pixels sideways, and the buttons must be placed
                        // the same way as without scrolling.
                        text->horizontalScrollBar()->setValue(40);
                        QApplication::processEvents();
                    }
                    const QList<QPushButton*> buttons = view->visibleHunkButtons();
                    ASSERT_FALSE(buttons.isEmpty());
                    for (QPushButton* button : buttons) {
                        // A width and height at least the size hint mean the label is not cut.
                        EXPECT_GE(button->width(), button->sizeHint().width()) << "the label is whole: "
                                                                               << button->text().toStdString();
                        EXPECT_GE(button->height(), button->sizeHint().height()) << "nor cut at the bottom";
                        const int hunk = button->property("hunk").toInt();
                        const QList<DiffRow>& rows = text->rows();
                        int row = 0;
                        while (row < rows.size() && !(rows[row].kind == DiffRow::Kind::hunk && rows[row].hunk == hunk)) ++row;
                        ASSERT_LT(row, rows.size());
                        const QTextBlock header = text->document()->findBlockByNumber(row);
                        const QRect headerRow = text->shownBox(header).toAlignedRect();
                        // The area of the header's own characters, which excludes the button's
                        // room.
                        const QRectF headerText = text->hunkTextBox(header);
                        ASSERT_FALSE(headerText.isEmpty());
                        EXPECT_FALSE(QRectF(button->geometry()).intersects(headerText))
                            << button->geometry() << " over the header text " << headerText.toRect();
                        EXPECT_GE(button->geometry().top(), headerRow.top());
                        EXPECT_LE(button->geometry().bottom(), headerRow.bottom()) << "inside its row";
                        // The block after the header is the hunk's first code line.
                        const QRect firstLine = text->shownBox(header.next()).toAlignedRect();
                        EXPECT_FALSE(button->geometry().intersects(firstLine)) << "the first code line is free";
                    }
                }
                // A copy takes the header as git writes it, without the button's room.
                text->selectAll();
                // The button's room is an object replacement character in the header text, and it
                // must not reach the clipboard.
                text->copy();
                const QString copied = QGuiApplication::clipboard()->text();
                EXPECT_TRUE(copied.startsWith(QStringLiteral("@@ -"))) << copied.left(40).toStdString();
                EXPECT_FALSE(copied.contains(QChar::ObjectReplacementCharacter));
            }
        }
    }
}

// In a column too narrow for the whole label the button gives way: its label ends in
// "…" (the whole label is its tooltip and accessible name), it stays inside the
// column, and the "@@ … @@" of every header stays in view beside it. Where there is
// room the label is whole again.
TEST(HunkButtonPlace, ANarrowColumnCutsTheLabelAndKeepsTheHeader) {
    GitRepo repo;
    repo.commitFile(QStringLiteral("f.txt"), fortyLines());
    repo.write(QStringLiteral("f.txt"), twoHunks(fortyLines()));
    for (const char* language : {"it", "de", "en"}) {
        UiWindow ui({}, language);
        DiffViewConfig cfg;
        cfg.storedClonePath = repo.path();
        cfg.filePath = QStringLiteral("f.txt");
        cfg.hunksAllowed = true;
        auto* view = new DiffView(cfg);
        ui.navigator->push(view);
        ASSERT_TRUE(waitUntil([&] { return !view->isLoading(); }));
        // The localized "Stage hunk" label, since an unstaged view offers staging.
        const QString label = l10n(view).diffStageHunk();
        // The widths go narrow and come back to 700, so a cut label must also become whole again.
        for (const int width : {700, 340, 380, 330, 700}) {
            SCOPED_TRACE(std::string(language) + " " + std::to_string(width));
            view->resize(width, 500);
            QApplication::processEvents();
            DiffText* text = view->text();
            // The column never scrolls sideways to make room for the button.
            EXPECT_EQ(text->horizontalScrollBar()->value(), 0);
            const QRect viewport = text->viewport()->rect();
            const QList<QPushButton*> buttons = view->visibleHunkButtons();
            ASSERT_EQ(buttons.size(), 2);
            for (QPushButton* button : buttons) {
                const bool whole = button->text() == label;
                // A cut label is a prefix of the whole label followed by "…". Trimming allows a
                // space before the ellipsis.
                EXPECT_TRUE(whole || (button->text().endsWith(QStringLiteral("\u2026")) &&
                                      label.startsWith(button->text().chopped(1).trimmed())))
                    << button->text().toStdString();
                // The tooltip is set only while the label is cut, while the accessible name always
                // holds the whole label.
                EXPECT_EQ(button->toolTip(), whole ? QString() : label);
                EXPECT_EQ(button->accessibleName(), label);
                EXPECT_GE(button->width(), button->sizeHint().width()) << "the label it shows is not clipped";
                EXPECT_TRUE(viewport.contains(button->geometry())) << button->geometry() << " in " << viewport;
                const int hunk = button->property("hunk").toInt();
                int row = 0;
                const QList<DiffRow>& rows = text->rows();
                while (row < rows.size() && !(rows[row].kind == DiffRow::Kind::hunk && rows[row].hunk == hunk)) ++row;
                ASSERT_LT(row, rows.size());
                const QTextBlock block = text->document()->findBlockByNumber(row);
                const QRectF header = text->hunkTextBox(block);
                // The "@@ … @@" part; the function line after it may run out of view.
                QString at = block.text().remove(QChar::ObjectReplacementCharacter);
                // The search for "@@" starts at index 2 to find the closing marker, and adding 2
                // keeps it. For example, "@@ -1,6 +1,6 @@ x" becomes "@@ -1,6 +1,6 @@".
                at = at.left(at.indexOf(QStringLiteral("@@"), 2) + 2);
                ASSERT_TRUE(at.startsWith(QStringLiteral("@@ -")) && at.endsWith(QStringLiteral(" @@"))) << at.toStdString();
                // The header part is measured in the font the diff text uses.
                const qreal atWidth = QFontMetricsF(diffFont(text->font(), 12)).horizontalAdvance(at);
                // The 1 is added because QRect's right() is one pixel left of its left edge plus
                // width.
                EXPECT_LE(header.left() + atWidth, viewport.right() + 1) << "the header is in view: " << header.toRect();
                EXPECT_LE(button->geometry().right(), header.left()) << "and the button clear of it";
            }
            if (width == 700) {
                EXPECT_EQ(buttons.first()->text(), label) << "room for the whole label";
            } else if (QString::fromLatin1(language) == QStringLiteral("it")) {
                EXPECT_NE(buttons.first()->text(), label) << "the Italian label is cut at " << width;
            }
        }
    }
}

}  // namespace
}  // namespace zorvik

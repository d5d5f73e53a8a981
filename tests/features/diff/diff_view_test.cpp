// The read-only diff view against repositories made with the git program, whose own
// diff output is the oracle for rows, signs and line numbers.

#include "core/theme/app_theme.h"
#include "features/diff/diff_view.h"
#include "support/async_helpers.h"
#include "support/git_fixture.h"
#include "support/qt_printers.h"
#include "support/ui_window.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QTextBlock>

#include <functional>

namespace zorvik {
namespace {

using namespace test;
using namespace Qt::StringLiterals;

const QChar kMinus(0x2212);

// What one row of a diff reads as: "@@ …" for a hunk header, the sign and the text for
// a line ("\ …" for a note), "#file path" for a file header and "!text" for a notice,
// with the old and new line numbers where the line has them.
struct ShownRow {
    QString text;
    QString oldNumber;
    QString newNumber;
    friend bool operator==(const ShownRow&, const ShownRow&) = default;
};

void PrintTo(const ShownRow& r, std::ostream* os) {
    *os << '[' << r.oldNumber.toStdString() << '|' << r.newNumber.toStdString() << "] " << r.text.toStdString();
}

// The rows that git's unified diff output stands for.
QList<ShownRow> rowsOfGit(const QString& output) {
    QList<ShownRow> rows;
    static const QRegularExpression hunk(QStringLiteral("^@@ -(\\d+)(?:,\\d+)? \\+(\\d+)(?:,\\d+)? @@"));
    int oldLine = 0;
    int newLine = 0;
    bool inHunk = false;
    for (const QString& line : output.split(u'\n')) {
        if (const auto match = hunk.match(line); match.hasMatch()) {
            inHunk = true;
            oldLine = match.captured(1).toInt();
            newLine = match.captured(2).toInt();
            rows.append({line.trimmed(), {}, {}});
            continue;
        }
        if (line.startsWith(QStringLiteral("diff --git"))) inHunk = false;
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

QList<ShownRow> rowsOfView(DiffView* view) {
    QList<ShownRow> rows;
    _DiffText* text = view->text();
    QTextBlock block = text->document()->firstBlock();
    for (int i = 0; i < text->rows().size(); ++i, block = block.next()) {
        const _Row& row = text->rows()[i];
        const _DiffText::GutterCells cells = text->gutterCells(i);
        switch (row.kind) {
        case _Row::Kind::hunk: rows.append({block.text(), {}, {}}); break;
        case _Row::Kind::file: rows.append({u'#' + block.text(), {}, {}}); break;
        case _Row::Kind::message:
        case _Row::Kind::lfs: rows.append({u'!' + block.text(), {}, {}}); break;
        case _Row::Kind::line: {
            const DiffLine& line = text->diffs()[row.file].hunks[row.hunk].lines[row.line];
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
        repo.write(QStringLiteral("tail.txt"), "one\nTWO");
        repo.git({QStringLiteral("add"), QStringLiteral(".")});
        second = repo.commitFile(QStringLiteral("c.txt"), "c\n", QStringLiteral("second"));
        binary = repo.commitFile(QStringLiteral("img.bin"), QByteArray("\x00\x01\x02\x03", 4) + "bin", QStringLiteral("binary"));
        // The index and the working tree differ from HEAD and from each other.
        repo.write(QStringLiteral("a.txt"), "staged\n" + changed);
        repo.git({QStringLiteral("add"), QStringLiteral("a.txt")});
        repo.write(QStringLiteral("a.txt"), "staged\n" + changed + "unstaged\n");
    }
};

const Fixture& fixture() {
    static Fixture made;
    return made;
}

class DiffViewTest : public ::testing::Test {
protected:
    UiWindow ui{{}};

    DiffView* open(DiffViewConfig config) {
        auto* view = new DiffView(std::move(config));
        ui.navigator->push(view);
        EXPECT_TRUE(waitUntil([&] { return !view->isLoading(); })) << "the diff loads";
        return view;
    }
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
    std::function<void(DiffViewConfig&, const Fixture&)> source;
    std::function<QStringList(const Fixture&)> gitArgs;
};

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
    ASSERT_FALSE(expected.isEmpty()) << oracle.toStdString();
    EXPECT_EQ(rowsOfView(view), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DiffViewSources,
    ::testing::Values(
        SourceCase{"OneCommit", QStringLiteral("a.txt"),
                   [](DiffViewConfig& c, const Fixture& f) { c.commitId = f.second; },
                   [](const Fixture& f) {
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
                       c.commitId = f.binary;
                       c.compareBase = f.first;
                   },
                   [](const Fixture& f) {
                       return QStringList{QStringLiteral("diff"), f.first, f.binary, QStringLiteral("--"),
                                          QStringLiteral("a.txt")};
                   }},
        SourceCase{"ComparisonTheOtherWay", QStringLiteral("a.txt"),
                   [](DiffViewConfig& c, const Fixture& f) {
                       c.commitId = f.first;
                       c.compareBase = f.binary;
                   },
                   [](const Fixture& f) {
                       return QStringList{QStringLiteral("diff"), f.binary, f.first, QStringLiteral("--"),
                                          QStringLiteral("a.txt")};
                   }},
        SourceCase{"WorkingTreeStaged", QStringLiteral("a.txt"), [](DiffViewConfig& c, const Fixture&) { c.staged = true; },
                   [](const Fixture&) {
                       return QStringList{QStringLiteral("diff"), QStringLiteral("--cached"), QStringLiteral("--"),
                                          QStringLiteral("a.txt")};
                   }},
        SourceCase{"WorkingTreeNotStaged", QStringLiteral("a.txt"), [](DiffViewConfig&, const Fixture&) {},
                   [](const Fixture&) {
                       return QStringList{QStringLiteral("diff"), QStringLiteral("--"), QStringLiteral("a.txt")};
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- notices, large files and headers ----------------------------------------------------

TEST_F(DiffViewTest, BinaryFileShowsOneNoticeAndNoLines) {
    const Fixture& f = fixture();
    DiffViewConfig cfg = config(f.repo.path(), QStringLiteral("img.bin"));
    cfg.commitId = f.binary;
    DiffView* view = open(cfg);
    ASSERT_TRUE(f.repo.git({QStringLiteral("show"), QStringLiteral("--format="), f.binary}).contains(QStringLiteral("Binary files")));
    EXPECT_EQ(rowsOfView(view), (QList<ShownRow>{{QStringLiteral("!Binary file, no text comparison possible")}}));
}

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
    EXPECT_TRUE(rows.first().text.startsWith(QStringLiteral("@@ -0,0 +1,6000 @@")));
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

    DiffViewConfig folder = config(repo.path(), QStringLiteral("src/"));
    folder.commitId = id;
    QList<ShownRow> rows = rowsOfView(open(folder));
    QStringList headers;
    for (const ShownRow& row : rows) {
        if (row.text.startsWith(u'#')) headers << row.text;
    }
    EXPECT_EQ(headers, (QStringList{u"#src/x.txt   +1  "_s + kMinus + u"1"_s, u"#src/y.txt   +2  "_s + kMinus + u"0"_s}));
    EXPECT_TRUE(rows.first().text.startsWith(u'#'));

    DiffViewConfig one = config(repo.path(), QStringLiteral("src/x.txt"));
    one.commitId = id;
    rows = rowsOfView(open(one));
    for (const ShownRow& row : rows) EXPECT_FALSE(row.text.startsWith(u'#')) << row.text.toStdString();
}

TEST_F(DiffViewTest, EmptyDiffAndUnreadableSourceShowTheirTexts) {
    const Fixture& f = fixture();
    DiffViewConfig clean = config(f.repo.path(), QStringLiteral("b.txt"));
    EXPECT_EQ(open(clean)->messageText(), QStringLiteral("No more changes to this file."));

    DiffViewConfig missing = config(f.repo.path(), QStringLiteral("a.txt"));
    missing.commitId = QStringLiteral("0123456789012345678901234567890123456789");
    EXPECT_TRUE(open(missing)->messageText().startsWith(QStringLiteral("Diff cannot be read: ")));
}

// The large-file pointers as git stores them: the text says what changed, sizes in
// the UI language's units, ids cut to eight digits.
TEST_F(DiffViewTest, LargeFilePointerChangesReadAsTheirSizesAndIds) {
    const auto pointer = [](char digit, int size) {
        return "version https://git-lfs.github.com/spec/v1\noid sha256:" + QByteArray(64, digit) + "\nsize " +
               QByteArray::number(size) + '\n';
    };
    GitRepo repo;
    const QString added = repo.commitFile(QStringLiteral("big.psd"), pointer('a', 2048), QStringLiteral("add"));
    const QString changed = repo.commitFile(QStringLiteral("big.psd"), pointer('b', 3 * 1048576), QStringLiteral("change"));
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
    EXPECT_EQ(DiffColors::red(true).rgba(), 0xFFF85149u);
    EXPECT_EQ(DiffColors::green(true).rgba(), 0xFF3FB950u);
    EXPECT_EQ(DiffColors::red(false).rgba(), 0xFFCF222Eu);
    EXPECT_EQ(DiffColors::green(false).rgba(), 0xFF1A7F37u);

    const Fixture& f = fixture();
    DiffViewConfig cfg = config(f.repo.path(), QStringLiteral("a.txt"));
    cfg.commitId = f.second;
    DiffView* view = open(cfg);
    for (const bool dark : {false, true}) {
        view->setPalette(AppTheme::cached(dark).palette);
        ASSERT_TRUE(waitUntil([&] { return view->text()->rows().size() > 0; }));
        _DiffText* text = view->text();
        int added = -1;
        int removed = -1;
        for (int i = 0; i < text->rows().size(); ++i) {
            const _DiffText::GutterCells cells = text->gutterCells(i);
            if (cells.sign == u"+"_s && added < 0) added = i;
            if (cells.sign == QString(kMinus) && removed < 0) removed = i;
        }
        ASSERT_GE(added, 0);
        ASSERT_GE(removed, 0);
        EXPECT_EQ(text->gutterCells(added).signColor, DiffColors::green(dark));
        EXPECT_EQ(text->gutterCells(removed).signColor, DiffColors::red(dark));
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

TEST_F(DiffViewTest, CopyingTakesTheTextWithoutTheGutter) {
    const Fixture& f = fixture();
    DiffViewConfig cfg = config(f.repo.path(), QStringLiteral("tail.txt"));
    cfg.commitId = f.second;
    DiffView* view = open(cfg);
    view->text()->selectAll();
    view->text()->copy();
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(copied.startsWith(QStringLiteral("@@ -1,2 +1,2 @@"))) << copied.toStdString();
    EXPECT_TRUE(copied.contains(QStringLiteral("\nTWO\n"))) << copied.toStdString();
    EXPECT_FALSE(copied.contains(kMinus));
}

}  // namespace
}  // namespace zorvik

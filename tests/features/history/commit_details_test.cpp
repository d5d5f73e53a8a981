// The commit's file list, its details text, its actions and the keyboard path of the
// wide layout, against repositories made with the git program (also the oracle of the
// file counts), driven with QTest in an English window with the real engine.

#include "core/theme/app_theme.h"
#include "core/theme/control_behaviour.h"
#include "core/ui/app_bar.h"
#include "core/ui/painted_button_key.h"
#include "core/ui/keyboard_list.h"
#include "core/ui/painted_button_key.h"
#include "features/diff/diff_view.h"
#include "features/history/commit_actions_ui.h"
#include "features/history/commit_details_panel.h"
#include "features/history/commit_file_list.h"
#include "features/history/file_history_page.h"
#include "features/history/history_view.h"
#include "support/async_helpers.h"
#include "support/git_fixture.h"
#include "support/painted_text.h"
#include "support/qt_printers.h"
#include "support/ui_window.h"

#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTest>
#include <QToolButton>

#include <algorithm>

namespace zorvik {
namespace {

using namespace test;
using namespace Qt::StringLiterals;

// The removed total is shown after this minus sign, not after the ASCII hyphen, so the expected
// label text is built from it.
const QChar kMinus(0x2212);

// A root commit, a commit with a rename, a deletion, a binary change and an edit, and
// a merge of a side branch.
struct Fixture {
    GitRepo repo;
    // The ids are read back with head() after each commit, so the tests compare against what git
    // actually made.
    QString root, change, merge;
    Fixture() {
        QByteArray text;
        for (int i = 0; i < 30; ++i) text += "text " + QByteArray::number(i) + '\n';
        repo.write(u"a.txt"_s, "one\ntwo\nthree\n");
        repo.write(u"dir/old name.txt"_s, text);
        repo.write(u"gone.txt"_s, "bye\n");
        // The NUL bytes make git treat pic.bin as binary, so numstat reports "-" for both of its
        // counts.
        repo.write(u"pic.bin"_s, QByteArray("\x00\x01\x02", 3));
        repo.git({u"add"_s, u"."_s});
        repo.git({u"commit"_s, u"-qm"_s, u"root"_s});
        root = repo.head();
        // a.txt goes from one/two/three to one/2/three/four, which git counts as 2 added lines (2,
        // four) and 1 removed line (two).
        repo.write(u"a.txt"_s, "one\n2\nthree\nfour\n");
        // The moved file keeps its content, so git, run with -M, reports it as a rename with 0
        // added and 0 removed lines.
        repo.git({u"mv"_s, u"dir/old name.txt"_s, u"dir/new name.txt"_s});
        // gone.txt is deleted, which counts 0 added and 1 removed line.
        repo.remove(u"gone.txt"_s);
        repo.write(u"pic.bin"_s, QByteArray("\x00\x05\x06\x07", 4));
        repo.git({u"add"_s, u"-A"_s});
        repo.git({u"commit"_s, u"-qm"_s, u"change"_s});
        change = repo.head();
        // The side branch starts at root, so merging it brings in only side.txt; against its first
        // parent, change, the merge shows side.txt with 2 added lines.
        repo.git({u"checkout"_s, u"-qb"_s, u"side"_s, root});
        repo.commitFile(u"side.txt"_s, "side\nlines\n", u"side"_s);
        repo.git({u"checkout"_s, u"-q"_s, u"main"_s});
        // --no-ff makes a merge commit with two parents even where a fast-forward would do.
        repo.git({u"merge"_s, u"-q"_s, u"--no-ff"_s, u"-m"_s, u"merge side"_s, u"side"_s});
        merge = repo.head();
    }
};

const Fixture& fixture() {
    // Built once, on the first call, and shared by every test here that calls it; those tests only
    // run read commands such as show on it.
    static Fixture made;
    return made;
}

// One line of `git show --numstat -z`: counts (-1 for binary), path and old path.
struct NumStat {
    int added = 0, removed = 0;
    QString path;
    QString oldPath;
    friend bool operator==(const NumStat&, const NumStat&) = default;
};

// gtest calls this to print a NumStat in failure messages, as "added removed path <- oldPath".
void PrintTo(const NumStat& n, std::ostream* os) {
    *os << n.added << ' ' << n.removed << ' ' << n.path.toStdString() << " <- " << n.oldPath.toStdString();
}

// Gets the per-file counts of a commit from git itself; with firstParent a merge is compared with
// its first parent only, which is the comparison the list's note names.
QList<NumStat> gitNumStat(const GitRepo& repo, const QString& id, bool firstParent) {
    QStringList args{u"show"_s, u"--numstat"_s, u"-z"_s, u"--format="_s, u"-M"_s};
    if (firstParent) args << u"--diff-merges=first-parent"_s;
    args << id;
    // With -z each record ends in NUL and a rename's two paths are split by NUL too, so a plain
    // file gives one part and a rename three, e.g. "0\t0\t", "dir/old name.txt", "dir/new
    // name.txt".
    const QStringList parts = repo.git(args).split(QChar(0));
    QList<NumStat> stats;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        QString part = parts[i];
        while (part.startsWith(u'\n')) part.remove(0, 1);
        // The empty part after the final NUL, and any part that held only newlines, is skipped.
        if (part.isEmpty()) continue;
        const QStringList fields = part.split(u'\t');
        if (fields.size() < 3) continue;
        NumStat stat;
        // A "-" count marks a binary file and becomes -1: "-\t-\tpic.bin" gives -1, -1, pic.bin,
        // while "2\t1\ta.txt" gives 2, 1, a.txt.
        stat.added = fields[0] == u"-"_s ? -1 : fields[0].toInt();
        stat.removed = fields[1] == u"-"_s ? -1 : fields[1].toInt();
        if (fields[2].isEmpty()) {
            // A rename: the old and the new path follow as fields of their own.
            stat.oldPath = parts[++i];
            stat.path = parts[++i];
        } else {
            stat.path = fields[2];
        }
        stats.append(stat);
    }
    return stats;
}

// Puts the list's files into the same shape as gitNumStat: a binary file gets -1 counts whatever
// its additions and deletions hold, and a missing old path becomes the empty string that
// gitNumStat leaves by default.
QList<NumStat> statsOf(const QList<CommitFile>& files) {
    QList<NumStat> stats;
    for (const CommitFile& f : files) {
        stats.append({f.binary ? -1 : f.additions, f.binary ? -1 : f.deletions, f.path, f.oldPath.value_or(QString())});
    }
    return stats;
}

class CommitDetailsTest : public ::testing::Test {
protected:
    // The English window the tests build in; each page is pushed onto its navigator.
    UiWindow ui{{}};

    // Builds the commit node the list needs from git: subject, parents, author and full message,
    // split at the NUL bytes that %x00 puts between them.
    CommitNode commitOf(const QString& id) {
        CommitNode node;
        node.id = id;
        const QStringList fields = fixture().repo.git({u"show"_s, u"-s"_s, u"--format=%s%x00%P%x00%an%x00%B"_s, id}).split(QChar(0));
        node.summary = fields[0];
        // A root commit has an empty parents field, which SkipEmptyParts turns into an empty list
        // rather than a list of one empty id.
        node.parents = fields[1].split(u' ', Qt::SkipEmptyParts);
        node.authorName = fields[2];
        // value(3) gives an empty string if the body field is missing, and trimmed drops the
        // newline that ends git's message.
        node.message = fields.value(3).trimmed();
        return node;
    }
    // Wraps the list in a page, pushes it and waits for the load; EXPECT rather than ASSERT lets
    // it return the list after a timeout too, so the caller's checks still report what is shown.
    CommitFileList* openList(CommitFileListConfig config) {
        auto* page = new QWidget;
        auto* column = new QVBoxLayout(page);
        auto* list = new CommitFileList(std::move(config), page);
        column->addWidget(list);
        ui.navigator->push(page);
        EXPECT_TRUE(waitUntil([&] { return !list->isLoading(); })) << "the files load";
        return list;
    }
};

// ---- the file list against git ------------------------------------------------------

TEST_F(CommitDetailsTest, FileListMatchesGitNumstat) {
    const Fixture& f = fixture();
    const struct {
        const char* name;
        QString id;
        bool merge;
    } cases[] = {{"root", f.root, false}, {"change", f.change, false}, {"merge", f.merge, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CommitFileListConfig config;
        config.storedClonePath = f.repo.path();
        config.commit = commitOf(c.id);
        CommitFileList* list = openList(config);
        // Both lists are sorted by path because the test checks which files and counts are shown,
        // not the order the list shows them in.
        QList<NumStat> expected = gitNumStat(f.repo, c.id, c.merge);
        QList<NumStat> shown = statsOf(list->files());
        const auto byPath = [](const NumStat& a, const NumStat& b) { return a.path < b.path; };
        std::sort(expected.begin(), expected.end(), byPath);
        std::sort(shown.begin(), shown.end(), byPath);
        EXPECT_EQ(shown, expected);

        const auto label = [&](const char* name) { return list->findChild<QLabel*>(QString::fromLatin1(name)); };
        // The totals leave out binary files, whose -1 counts are clamped to 0; for change that
        // gives added 2 (a.txt) and removed 1 (a.txt) + 1 (gone.txt) = 2, so "+2", "−2" and "4
        // files".
        int added = 0, removed = 0;
        for (const NumStat& s : expected) {
            added += std::max(s.added, 0);
            removed += std::max(s.removed, 0);
        }
        // The singular text is expected only for exactly one file.
        EXPECT_EQ(label("commitFilesCount")->text(),
                  expected.size() == 1 ? u"1 file"_s : QString::number(expected.size()) + u" files"_s);
        EXPECT_EQ(label("commitFilesAdded")->text(), u"+"_s + QString::number(added));
        EXPECT_EQ(label("commitFilesRemoved")->text(), kMinus + QString::number(removed));
        // The first-parent note is looked up in every case but is expected to be shown only for
        // the merge.
        EXPECT_EQ(label("commitFilesFirstParent")->isVisibleTo(list), c.merge);
        EXPECT_EQ(label("commitFilesFirstParent")->text(), u"(compared to the first parent)"_s);
        // Popping the page makes the next case's list the top page.
        ui.navigator->pop();
    }
}

TEST_F(CommitDetailsTest, RowsShowRenamesBinariesAndHistoryButtonsExceptForDeletions) {
    const Fixture& f = fixture();
    CommitFileListConfig config;
    config.storedClonePath = f.repo.path();
    config.commit = commitOf(f.change);
    CommitFileList* list = openList(config);
    FileListView* view = list->view();
    const auto rowOf = [&](const QString& path) {
        for (int i = 0; i < list->files().size(); ++i) {
            if (list->files()[i].path == path) return i;
        }
        return -1;
    };
    // Gives the geometry the view paints a row with; a part that is not drawn has an empty
    // rectangle.
    const auto layout = [&](int row) {
        return view->tiles()->layoutRow(view->visualRect(view->model()->index(row, 0)), list->files()[row], view->font());
    };
    const int renamed = rowOf(u"dir/new name.txt"_s);
    const int binary = rowOf(u"pic.bin"_s);
    const int deleted = rowOf(u"gone.txt"_s);
    ASSERT_GE(renamed, 0);
    ASSERT_GE(binary, 0);
    ASSERT_GE(deleted, 0);
    // The renamed row keeps its old path, which the row shows as a "formerly" text.
    EXPECT_EQ(list->files()[renamed].oldPath, std::optional(u"dir/old name.txt"_s));
    EXPECT_FALSE(layout(renamed).formerly.isEmpty());
    EXPECT_EQ(l10n(list).commitFormerly(u"dir/old name.txt"_s), u"formerly dir/old name.txt"_s);
    // A binary row shows a binary mark in place of its added count.
    EXPECT_TRUE(layout(binary).added.isEmpty());
    EXPECT_FALSE(layout(binary).binary.isEmpty());
    // A deleted file has no button to open its history, while the renamed one has.
    EXPECT_TRUE(view->historyButtonRect(deleted).isEmpty());
    EXPECT_FALSE(view->historyButtonRect(renamed).isEmpty());

    // The history button opens the file's history and blame from this commit.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->historyButtonRect(renamed).center());
    auto* page = qobject_cast<FileHistoryPage*>(ui.navigator->top());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->bar()->title(), u"dir/new name.txt"_s);
}

// In a narrow list the rows of one folder stay apart: each keeps its file name, and
// the folders are cut from their start behind "…".
TEST_F(CommitDetailsTest, NarrowRowsKeepTheFileName) {
    // A repository of its own, with one long folder, so the paths cannot fit the narrow list.
    GitRepo repo;
    const QString folder = u"app/features/workspace/components/dialogs/"_s;
    const QStringList names = {u"first_dialog_of_the_page.cpp"_s, u"second_dialog_of_the_page.cpp"_s};
    for (const QString& name : names) repo.write(folder + name, name.toUtf8() + '\n');
    repo.write(u"README"_s, "r\n");
    repo.git({u"add"_s, u"."_s});
    repo.git({u"commit"_s, u"-qm"_s, u"dialogs"_s});
    CommitFileListConfig config;
    config.storedClonePath = repo.path();
    config.commit.id = repo.head();
    config.commit.summary = u"dialogs"_s;
    CommitFileList* list = openList(config);
    // Both the window and the navigator are shrunk; processEvents lets the new size lay out before
    // the painted text is read.
    ui.window->resize(480, 500);
    ui.navigator->resize(480, 500);
    QApplication::processEvents();
    ASSERT_LE(list->width(), 480);
    FileListView* view = list->view();
    // paintedRuns collects the text actually painted on the viewport, and paintedLine joins the
    // runs inside a row's path band, so the checks see what was drawn rather than the model.
    const std::vector<PaintedRun> runs = paintedRuns(view->viewport());
    ASSERT_EQ(list->files().size(), 3);
    for (int row = 0; row < list->files().size(); ++row) {
        const QString path = list->files()[row].path;
        SCOPED_TRACE(path.toStdString());
        const QRect rect = view->tiles()->layoutRow(view->visualRect(view->model()->index(row, 0)), list->files()[row],
                                                    view->font()).path;
        const QString line = paintedLine(runs, rect.top(), rect.height());
        const QString name = path.section(u'/', -1);
        EXPECT_TRUE(line.contains(name)) << line.toStdString();
        // README has no folder, so only the name check applies to it.
        if (path.contains(u'/')) {
            EXPECT_FALSE(line.contains(path)) << "the list is too narrow for the whole path";
            // The text between "…" and the name must be the folder's tail: for
            // "…dialogs/first_dialog_of_the_page.cpp", "…" at 0 and the name at 9 give right(8),
            // which is "dialogs/".
            EXPECT_TRUE(line.contains(u"\u2026"_s + folder.right(line.indexOf(name) - line.indexOf(u'\u2026') - 1) + name))
                << line.toStdString();
        }
    }
}

// Forty files in a list of about six rows: the keyboard moves the selection; one step
// never jumps, ten rows put the row near the middle, limited to the range.
TEST_F(CommitDetailsTest, KeyboardSelectionScrollsLikeTheList) {
    GitRepo repo;
    // The names are zero-padded to two digits, f00 to f39.
    for (int i = 0; i < 40; ++i) repo.write(QStringLiteral("f%1.txt").arg(i, 2, 10, QChar(u'0')), "x\n");
    repo.git({u"add"_s, u"."_s});
    repo.git({u"commit"_s, u"-qm"_s, u"forty"_s});
    CommitFileListConfig config;
    config.storedClonePath = repo.path();
    config.commit.id = repo.head();
    config.navigable = true;
    QStringList opened;
    CommitFileList* list = nullptr;
    // Records each open and hands the file back as the selection, as a host does; list is captured
    // by reference because it is assigned only once openList returns, before any key is sent.
    config.onSelected = [&](const CommitFile& file) {
        opened << file.path;
        list->setSelectedPath(file.path);
    };
    config.selectedPath = u"no such file"_s;
    list = openList(config);
    ui.window->resize(600, 420);
    ui.navigator->resize(600, 420);
    ASSERT_TRUE(waitUntil([&] { return list->files().size() == 40; }));
    EXPECT_EQ(list->selectedIndex(), -1) << "a path that is not listed selects nothing";
    EXPECT_EQ(list->keyboardList()->selectedIndex(), -1);

    QScrollBar* bar = list->view()->verticalScrollBar();
    const int viewport = list->view()->viewport()->height();
    // Fewer than ten rows fit, so a page step of ten rows has to scroll.
    ASSERT_LT(viewport, 10 * CommitFileList::rowHeight);
    list->focusTarget()->setFocus();
    const auto key = [&](Qt::Key k) { QTest::keyClick(list->focusTarget(), k); };

    // From no selection, Down selects the first row without scrolling.
    key(Qt::Key_Down);
    EXPECT_EQ(list->selectedIndex(), 0);
    EXPECT_EQ(bar->value(), 0);
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    EXPECT_EQ(list->selectedIndex(), 2);
    EXPECT_EQ(bar->value(), 0) << "steps of one row inside the viewport do not move the list";

    // PageDown moves ten rows, 2 to 12, and puts row 12's top about half a viewport down: with a
    // 300-pixel viewport the bar goes to 12*52-150 = 474, clamped to the bar's range.
    key(Qt::Key_PageDown);
    EXPECT_EQ(list->selectedIndex(), 12);
    EXPECT_EQ(bar->value(), std::clamp(12 * 52 - viewport / 2, 0, bar->maximum()));
    const int afterPage = bar->value();
    key(Qt::Key_Down);
    EXPECT_EQ(list->selectedIndex(), 13);
    // Row 13 ends at 14*52 = 728; one step scrolls only if that end is below the view, e.g.
    // 728-300 = 428 is less than 474, so the bar stays.
    const int rowBottom = 14 * 52;
    EXPECT_EQ(bar->value(), std::max(afterPage, rowBottom - viewport)) << "one step scrolls just enough";

    // End selects the last row, 39, and scrolls to the bar's maximum.
    key(Qt::Key_End);
    EXPECT_EQ(list->selectedIndex(), 39);
    EXPECT_EQ(bar->value(), bar->maximum());
    const int before = int(opened.size());
    key(Qt::Key_Down);
    EXPECT_EQ(opened.size(), before) << "arrow down on the last file opens nothing again";
    // Clicking the row that is already selected calls onSelected again.
    QTest::mouseClick(list->view()->viewport(), Qt::LeftButton, {},
                      list->view()->visualRect(list->view()->model()->index(39, 0)).center());
    EXPECT_EQ(opened.size(), before + 1) << "a click on the selected row opens it again";
}

TEST_F(CommitDetailsTest, FileListTellsWhenThereIsNothingOrItCannotRead) {
    GitRepo repo;
    repo.commitFile(u"a.txt"_s, "a\n");
    // commitFile makes the first commit, so --allow-empty adds a second one that changes no files.
    repo.git({u"commit"_s, u"-q"_s, u"--allow-empty"_s, u"-m"_s, u"empty"_s});
    CommitFileListConfig config;
    config.storedClonePath = repo.path();
    config.commit.id = repo.head();
    EXPECT_EQ(openList(config)->messageText(), u"This commit changes no files."_s);
    // For an id this repository does not hold, the list shows a read error; only its start is
    // checked, since the reason after it comes from elsewhere.
    config.commit.id = u"0123456789012345678901234567890123456789"_s;
    EXPECT_TRUE(openList(config)->messageText().startsWith(u"The files cannot be read: "_s));
}

// ---- details text and actions ---------------------------------------------------------

TEST_F(CommitDetailsTest, InfoShowsBodyParentsAndRefs) {
    const AppLocalizations& texts = l10n(ui.window.get());
    // Forty-character ids, so each short id below is the first seven characters.
    const QString a(40, u'a'), b(40, u'b'), c(40, u'c');
    CommitNode node;
    node.id = a;
    node.authorName = u"Ada"_s;
    const struct {
        QString summary, message, body;
    } bodies[] = {
        {u"Fix it"_s, u"Fix it"_s, QString()},
        {u"Fix it"_s, u"Fix it\n\n  Because.\nReally.  \n"_s, u"Because.\nReally."_s},
        {u"Fix it"_s, u"Other text\nmore"_s, u"Other text\nmore"_s},
    };
    // A message equal to the summary has no body; one that begins with the summary loses it and
    // the blank line, and the rest is trimmed at both ends; one that does not begin with it is
    // kept whole.
    for (const auto& c : bodies) {
        node.summary = c.summary;
        node.message = c.message;
        EXPECT_EQ(CommitInfo::_body(node), c.body) << c.message.toStdString();
    }

    const struct {
        QStringList parents;
        QList<CommitRef> refs;
        QStringList lines;
    } cases[] = {
        {{}, {}, {u"Commit "_s + a, u"Author: Ada"_s, u"First commit, no parents"_s}},
        {{b}, {}, {u"Commit "_s + a, u"Author: Ada"_s, u"Parents: bbbbbbb"_s}},
        {{a, b, c}, {}, {u"Commit "_s + a, u"Author: Ada"_s, u"Parents: aaaaaaa, bbbbbbb, ccccccc (merge)"_s}},
        {{b},
         {{u"v1"_s, RefKind::tag, false}, {u"origin/main"_s, RefKind::remoteBranch, false}, {u"main"_s, RefKind::localBranch, true}},
         {u"Commit "_s + a, u"Author: Ada"_s, u"Parents: bbbbbbb"_s, QString(), u"Tag: v1"_s,
          u"Branch on the server: origin/main"_s, u"Branch: main"_s}},
    };
    // Parents are shown as seven-character ids with "(merge)" after more than one, a root gets a
    // line of its own, and refs follow an empty line, each labelled by its kind, in the order
    // given.
    for (const auto& c : cases) {
        node.parents = c.parents;
        node.refs = c.refs;
        EXPECT_EQ(CommitInfo::_lines(texts, node), c.lines);
    }

    // Outside text stays text: markup in a message is shown, not rendered.
    node.message = u"Fix it\n\n<b>bold</b> & more"_s;
    auto* info = new CommitInfo(node);
    ui.navigator->push(info);
    // The label must hold the message with its markup escaped, so the tags show as text.
    EXPECT_TRUE(info->label()->text().contains(u"&lt;b&gt;bold&lt;/b&gt; &amp; more"_s));
}

TEST_F(CommitDetailsTest, ActionEntriesFollowBranchAndParents) {
    const AppLocalizations& texts = l10n(ui.window.get());
    using A = CommitAction;
    using Enabled = std::pair<A, bool>;
    // Builds a node with the given number of parents, each an id of one repeated digit, and
    // returns the entries' actions with their enabled flags, counting the dividers apart.
    const auto shape = [&](int parents, std::optional<QString> branch) {
        CommitNode node;
        node.id = QString(40, u'1');
        for (int i = 0; i < parents; ++i) node.parents << QString(40, QChar(u'2' + i));
        QList<Enabled> out;
        int dividers = 0;
        for (const CommitActionEntry& e : commitActionEntries(texts, node, branch)) {
            if (e.isDivider()) {
                ++dividers;
                continue;
            }
            out.append({*e.value, e.enabled});
        }
        // One divider is expected only when there is a branch to act on.
        EXPECT_EQ(dividers, branch ? 1 : 0);
        return out;
    };
    const struct {
        const char* name;
        int parents;
        std::optional<QString> branch;
        QList<Enabled> entries;
    } cases[] = {
        {"no branch", 1, std::nullopt, {{A::tag, true}, {A::branch, true}}},
        {"ordinary",
         1,
         u"main"_s,
         {{A::tag, true}, {A::branch, true}, {A::cherryPick, true}, {A::revert, true}, {A::reset, true}, {A::reword, true}, {A::rebaseFrom, true}}},
        {"merge",
         2,
         u"main"_s,
         {{A::tag, true}, {A::branch, true}, {A::cherryPick, false}, {A::revert, false}, {A::reset, true}, {A::reword, false}, {A::rebaseFrom, false}}},
        {"root",
         0,
         u"main"_s,
         {{A::tag, true}, {A::branch, true}, {A::cherryPick, true}, {A::revert, true}, {A::reset, true}, {A::reword, false}, {A::rebaseFrom, false}}},
    };
    // Without a branch only tag and branch are offered; a merge disables cherry-pick, revert,
    // reword and rebase, and a root disables reword and rebase.
    for (const auto& c : cases) EXPECT_EQ(shape(c.parents, c.branch), c.entries) << c.name;

    CommitNode node;
    node.parents << QString(40, u'2');
    const QList<CommitActionEntry> entries = commitActionEntries(texts, node, u"dev"_s);
    // The divider counts as an entry, so tag is 0, branch 1, divider 2, cherry-pick 3, revert 4
    // and reset 5.
    EXPECT_EQ(entries[3].label, u"Apply to “dev” (cherry-pick)"_s);
    EXPECT_EQ(entries[5].label, u"Reset “dev” to here …"_s);
}

// ---- focus rings and the texts beside them ------------------------------------------------

// The ring around a focused button runs clear of the text next to it: the history
// button of a file row and the file's line counts ("+3", "−3"), the close button of a
// commit's diff and the commit's short id, the actions button and the summary.
TEST_F(CommitDetailsTest, FocusRingsRunClearOfTheCountsAndTheShortId) {
    AppTheme::apply(*qApp, AppTheme::cached(false));
    const Fixture& f = fixture();
    QWidget* window = ui.window.get();
    // The window is made active and waited for, since Qt sends focus-in events only within the
    // active window, and the ring follows the focus.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    // The ring is measured in the window's coordinates, so each rectangle is mapped from its
    // widget into them before the two are intersected.
    const auto inWindow = [window](const QWidget* w, const QRect& r) { return QRect(w->mapTo(window, r.topLeft()), r.size()); };
    // The band the ring's pen covers, as a rectangle around it.
    const auto ringBand = [window]() -> QRectF {
        FocusRing* ring = FocusRing::existing(window);
        // No ring, or a hidden one, gives an empty band, which the asserts below report.
        if (!ring || !ring->isVisible()) return {};
        // The pen is centred on the ring's rectangle, so half its width reaches out on each side.
        const qreal half = FocusRing::penWidth / 2.0;
        return ring->ringRect().adjusted(-half, -half, half, half);
    };

    // A file row's counts and its history button.
    CommitFileListConfig config;
    config.storedClonePath = f.repo.path();
    config.commit = commitOf(f.change);
    config.navigable = true;
    CommitFileList* list = openList(config);
    const int row = int(std::find_if(list->files().begin(), list->files().end(),
                                     [](const CommitFile& file) { return file.path == u"a.txt"_s; }) -
                        list->files().begin());
    // find_if returns end when a.txt is missing, which makes row equal to the size and fails this
    // assert.
    ASSERT_LT(row, list->files().size());
    // Selecting a.txt puts the history key over its row's button; the wait below lets it show
    // first.
    list->setSelectedPath(u"a.txt"_s);
    FileListView* view = list->view();
    ASSERT_TRUE(waitUntil([&] { return list->historyKey()->isVisible(); }));
    list->historyKey()->setFocus(Qt::TabFocusReason);
    // Pumping events lets the ring move to the focused button before it is measured.
    pump(20);
    const QRectF band = ringBand();
    ASSERT_FALSE(band.isEmpty()) << "the history button shows its ring";
    const FileTile::Layout tile =
        view->tiles()->layoutRow(view->visualRect(view->model()->index(row, 0)), list->files()[row], view->font());
    // Both counts of the a.txt row must lie outside the band of the ring's pen.
    for (const QRect& count : {tile.added, tile.removed}) {
        const QRect text = inWindow(view->viewport(), count);
        EXPECT_FALSE(band.intersects(QRectF(text))) << "count at " << text << ", ring band " << band.toRect();
    }

    // A commit's diff: its short id and the close button after it.
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    const CommitNode commit = commitOf(f.change);
    // The close callback does nothing; only the ring is checked here.
    auto* diff = new CommitDiffPane(f.repo.path(), commit, list->files()[row], [] {}, page);
    column->addWidget(diff);
    ui.navigator->push(page);
    ASSERT_TRUE(waitUntil([&] { return diff->isVisible(); }));
    auto* shortId = diff->findChild<QLabel*>(u"commitDiffShortId"_s);
    auto* close = diff->findChild<QToolButton*>(u"commitDiffClose"_s);
    ASSERT_TRUE(shortId && close);
    close->setFocus(Qt::TabFocusReason);
    pump(20);
    const QRectF closeBand = ringBand();
    ASSERT_FALSE(closeBand.isEmpty());
    // contentsRect is the label's text area, mapped into the window before it is tested against
    // the band.
    const QRect idText = inWindow(shortId, shortId->contentsRect());
    EXPECT_FALSE(closeBand.intersects(QRectF(idText))) << "short id at " << idText << ", ring band " << closeBand.toRect();
}

// ---- the wide layout from the keyboard ----------------------------------------------------

// The workspace's wiring of the wide history layout, as a test host: the history list
// on the left (or the open diff in its place), the selected commit's details on the right.
class WideHistory : public QWidget {
public:
    HistoryView* history = nullptr;
    CommitDetailsPanel* details = nullptr;
    CommitDiffPane* diff = nullptr;
    // Paths of the diffs opened, in order, for the test to check.
    QStringList opened;
    QString path;
    // The commit whose details are shown; set by select and read by config and openDiff.
    std::optional<CommitNode> selected;

    explicit WideHistory(const QString& repo) : path(repo) {
        auto* row = new QHBoxLayout(this);
        left_ = new QStackedLayout;
        // The left side takes three parts of the width and the details two.
        row->addLayout(left_, 3);
        history = new HistoryView(config());
        left_->addWidget(history);
        right_ = new QVBoxLayout;
        row->addLayout(right_, 2);
    }
    // Made anew on each call; once a commit is selected it carries its id and the hook that moves
    // focus into the file list, which Enter on the commit list uses below.
    HistoryViewConfig config() {
        HistoryViewConfig c;
        c.storedClonePath = path;
        c.selection = [this](const CommitNode& commit) { select(commit); };
        if (selected) {
            c.selectedCommitId = selected->id;
            c.fileListFocus = [this] { details->fileListFocus()->setFocus(); };
        }
        return c;
    }
    void select(const CommitNode& commit) {
        selected = commit;
        // The diff is closed before the old panel is deleted, because closeDiff calls
        // setSelectedFilePath on it; on the first selection details is null and delete does
        // nothing.
        closeDiff();
        delete details;
        CommitDetailsConfig c;
        c.storedClonePath = path;
        c.commit = commit;
        // Back closes any diff and gives the focus back to the commit list.
        c.onBack = [this] {
            closeDiff();
            history->listFocusTarget()->setFocus();
        };
        c.onOpen = [this](const CommitFile& file) { openDiff(file); };
        c.onClose = [this] { delete details; };
        details = new CommitDetailsPanel(std::move(c), this);
        right_->addWidget(details);
        // The history gets a fresh config so it holds the selected id and the focus hook.
        history->setConfig(config());
    }
    // Reached only from the details panel, which exists only after select, so selected is set; any
    // older diff is replaced, and the new one takes the history's place.
    void openDiff(const CommitFile& file) {
        opened << file.path;
        delete diff;
        diff = new CommitDiffPane(path, *selected, file, [this] { closeDiff(); }, this);
        left_->addWidget(diff);
        left_->setCurrentWidget(diff);
        details->setSelectedFilePath(file.path);
    }
    // Does nothing while no diff is open; otherwise shows the history again and clears the file
    // mark if there is a panel.
    void closeDiff() {
        if (!diff) return;
        delete diff;
        diff = nullptr;
        left_->setCurrentWidget(history);
        if (details) details->setSelectedFilePath(std::nullopt);
    }

private:
    QStackedLayout* left_;
    QVBoxLayout* right_;
};

TEST_F(CommitDetailsTest, KeyboardPathOfTheWideLayout) {
    const Fixture& f = fixture();
    auto* wide = new WideHistory(f.repo.path());
    ui.navigator->push(wide);
    ui.window->resize(1200, 700);
    ui.navigator->resize(1200, 700);
    ASSERT_TRUE(waitUntil([&] { return !wide->history->isLoading() && wide->history->listFocusTarget(); }));
    // Where the keyboard focus of the window is (the window need not be the active one).
    const auto focused = [&](QWidget* w) { return ui.window->focusWidget() == w; };
    QWidget* commits = wide->history->listFocusTarget();
    commits->setFocus();
    ASSERT_TRUE(waitUntil([&] { return focused(commits); }));
    QTest::keyClick(commits, Qt::Key_Down);  // the newest commit: the merge
    ASSERT_TRUE(wide->selected.has_value());
    EXPECT_EQ(wide->selected->id, f.merge);
    ASSERT_NE(wide->details, nullptr);
    // Waiting for the file list's load gives the arrow below a file to open.
    ASSERT_TRUE(waitUntil([&] { return !wide->details->fileList()->isLoading(); }));

    // Return on the commit list runs the hook from config, which focuses the details' file list.
    QTest::keyClick(commits, Qt::Key_Return);
    QWidget* files = wide->details->fileListFocus();
    ASSERT_TRUE(waitUntil([&] { return focused(files); })) << "Enter moves the focus to the file list";

    // Compared to its first parent the merge changes only side.txt, so that is the first file
    // opened.
    QTest::keyClick(files, Qt::Key_Down);
    ASSERT_NE(wide->diff, nullptr) << "an arrow opens the first file's diff";
    EXPECT_EQ(wide->opened, QStringList{u"side.txt"_s});
    EXPECT_TRUE(focused(files)) << "the file list keeps the focus";
    ASSERT_TRUE(waitUntil([&] { return !wide->diff->diffView()->isLoading(); }));
    EXPECT_GT(wide->diff->diffView()->text()->rows().size(), 0);

    // Left runs onBack: the diff closes and the focus goes to the commit list.
    QTest::keyClick(files, Qt::Key_Left);
    EXPECT_EQ(wide->diff, nullptr) << "left closes the diff";
    EXPECT_TRUE(waitUntil([&] { return focused(commits); })) << "and returns to the commit list";
}

// ---- the commit dialog of the narrow history ----------------------------------------------

TEST_F(CommitDetailsTest, TapOnACommitOpensItsDialogAndAFileItsDiffPage) {
    const Fixture& f = fixture();
    HistoryViewConfig config;
    config.storedClonePath = f.repo.path();
    auto* view = new HistoryView(config);
    ui.navigator->push(view);
    // Waits for both the load and the list itself before reading rows.
    ASSERT_TRUE(waitUntil([&] { return !view->isLoading() && view->list(); }));
    QListView* rows = view->list()->view();
    const int changeRow = 2;  // merge, side, change, root
    ASSERT_EQ(view->list()->commits()[changeRow].id, f.change);
    // A click at the centre of the change commit's row.
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rows->visualRect(rows->model()->index(changeRow, 0)).center());

    auto* dialog = qobject_cast<CommitDetailsDialog*>(waitForDialog(u"CommitDetailsDialog"_s));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), u"change"_s);
    // The summary shows in the dialog itself, where no title bar cuts it; "Close" is no
    // main button.
    auto* summary = dialog->findChild<QLabel*>(u"commitDialogSummary"_s);
    ASSERT_NE(summary, nullptr);
    EXPECT_EQ(summary->text(), u"change"_s);
    // Plain text keeps any markup in a summary shown as text.
    EXPECT_EQ(summary->textFormat(), Qt::PlainText);
    EXPECT_TRUE(summary->isVisible());
    // The whole summary label must lie inside the dialog.
    EXPECT_TRUE(dialog->rect().contains(QRect(summary->mapTo(dialog, QPoint(0, 0)), summary->size())));
    // The date, as the wide layout shows it on the commit's row.
    auto* date = dialog->findChild<QLabel*>(u"commitDialogDate"_s);
    ASSERT_NE(date, nullptr) << "the dialog shows when the commit was made";
    EXPECT_TRUE(date->isVisible());
    EXPECT_EQ(date->text(), formatDateTime(l10n(dialog), view->list()->commits()[changeRow].date));
    EXPECT_FALSE(date->text().isEmpty());
    // Close is drawn as a text button, not as a main button.
    EXPECT_EQ(dialog->findChild<QPushButton*>(u"commitDialogClose"_s)->property("variant").toString(), u"text"_s);
    ASSERT_TRUE(waitUntil([&] { return !dialog->fileList()->isLoading(); }));
    // Judged with the files shown, the keyboard's stand-in over the first row's
    // history button placed, not at whatever point the list's load has reached.
    auto* historyKey = dialog->findChild<PaintedButtonKey*>(u"commitFileHistoryKey"_s);
    ASSERT_NE(historyKey, nullptr);
    ASSERT_TRUE(waitUntil([&] { return historyKey->isVisible(); }));
    EXPECT_TRUE(mainButtons(dialog).isEmpty());
    EXPECT_EQ(dialog->fileList()->height(), CommitDetailsDialog::fileListHeight);
    EXPECT_EQ(dialog->fileList()->keyboardList(), nullptr);

    FileListView* list = dialog->fileList()->view();
    // A click on the first file pushes that file's diff page onto the navigator.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(0, 0)).center());
    auto* page = qobject_cast<CommitDiffPage*>(ui.navigator->top());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->commit().id, f.change);
    EXPECT_EQ(page->file().path, dialog->fileList()->files()[0].path);
    // The dialog hides while the page is on top and must show again once it is popped.
    EXPECT_FALSE(dialog->isVisible()) << "the dialog steps aside while the page shows";
    ui.navigator->pop();
    EXPECT_TRUE(waitUntil([&] { return dialog->isVisible(); })) << "and comes back after it";
    // Rejecting closes the dialog at the end of the test.
    dialog->reject();
}

}  // namespace
}  // namespace zorvik

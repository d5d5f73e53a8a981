// The conflict page on conflicts made by the git program, driven with QTest in an
// English window with the real engine; what the page leaves in the working tree and
// the index is compared with what git's own commands leave in a copy of the same
// repository. The parser is checked on its own against a table of texts.

#include "core/async/guarded.h"
#include "core/cloud/cloud_providers.h"
#include "core/git/git_service_provider.h"
#include "core/theme/app_theme.h"
#include "core/ui/app_bar.h"
#include "core/ui/notice_overlay.h"
#include "core/ui/scheme_colors.h"
#include "features/workspace/conflict_page.h"
#include "l10n/app_localizations.h"
#include "support/async_helpers.h"
#include "support/cloud_fixture.h"
#include "support/git_fixture.h"
#include "support/loopback_servers.h"
#include "support/qt_printers.h"
#include "support/recording_git_service.h"
#include "support/ui_window.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>

namespace zorvik {
namespace {

using namespace test;

// Turns a UTF-8 literal into a QString, so the test texts compare as Unicode. That includes the
// German and Italian expectations, whose letters lie outside ASCII.
QString s(const char* text) { return QString::fromUtf8(text); }

using K = ConflictLineKind;

// ---- parsing ----------------------------------------------------------------------------

struct ParseCase {
    // The label that PrintTo shows for the case, so a failing parameter is reported by this
    // phrase.
    const char* name;
    // The whole file content given to the parser.
    QString text;
    // The expected result in order, one entry for each line of the text and its kind.
    QList<ConflictLine> lines;
};

// gtest finds this overload by argument-dependent lookup in this namespace. It prints only the
// case name, so failures read as the row's phrase rather than as a byte dump of the struct.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ParseConflictLines : public ::testing::TestWithParam<ParseCase> {};

// Holds both parser entry points to one table. parseConflictLines must return exactly the expected
// list. hasConflictMarkers must be true exactly when that list holds a marker line. For example,
// the row with a separator and closing line outside a block has no marker, so hasConflictMarkers
// must say false there.
TEST_P(ParseConflictLines, GivesTheLinesWithTheirKinds) {
    const ParseCase& c = GetParam();
    EXPECT_EQ(parseConflictLines(c.text), c.lines);
    // Derived from the expected lines instead of being stated in each row, so the two functions
    // cannot be given disagreeing expectations.
    const bool markers = std::any_of(c.lines.begin(), c.lines.end(), [](const ConflictLine& l) { return l.kind == K::marker; });
    EXPECT_EQ(hasConflictMarkers(c.text), markers);
}

// Shared by the first three rows. Line feeds, carriage-return line feeds and a missing final line
// end must all give these same six lines. A single line end after the closing marker adds no
// seventh, empty entry.
const QList<ConflictLine> kSixLines = {{s("plain"), K::normal},   {s("<<<<<<< HEAD"), K::marker},
                                       {s("local"), K::ours},     {s("======="), K::marker},
                                       {s("server"), K::theirs},  {s(">>>>>>> other"), K::marker}};

// The rows fix the rules one by one. A final line end adds an empty line only inside an unclosed
// block: "server\nmore\n" ends with an empty theirs entry. Outside a block it is dropped, so
// "a\n\n" gives just "a" and one empty line. Markers count only after an opening, and a separator
// followed by a blank stays content. A base section stays with the local part, and an empty text
// gives no lines at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseConflictLines,
    ::testing::Values(
        ParseCase{"a block with line feeds", s("plain\n<<<<<<< HEAD\nlocal\n=======\nserver\n>>>>>>> other\n"), kSixLines},
        ParseCase{"a block with carriage returns", s("plain\r\n<<<<<<< HEAD\r\nlocal\r\n=======\r\nserver\r\n>>>>>>> other\r\n"),
                  kSixLines},
        ParseCase{"no final line end", s("plain\n<<<<<<< HEAD\nlocal\n=======\nserver\n>>>>>>> other"), kSixLines},
        ParseCase{"an empty last line before the final line end stays",
                  s("a\n\n"), {{s("a"), K::normal}, {s(""), K::normal}}},
        ParseCase{"an unclosed block is the server's to the end, its final empty line too",
                  s("<<<<<<< HEAD\nlocal\n=======\nserver\nmore\n"),
                  {{s("<<<<<<< HEAD"), K::marker}, {s("local"), K::ours}, {s("======="), K::marker},
                   {s("server"), K::theirs}, {s("more"), K::theirs}, {s(""), K::theirs}}},
        ParseCase{"an unclosed local part stays local", s("<<<<<<< HEAD\nlocal\n"),
                  {{s("<<<<<<< HEAD"), K::marker}, {s("local"), K::ours}, {s(""), K::ours}}},
        ParseCase{"separator and closing line outside a block are ordinary",
                  s("=======\n>>>>>>> x\ntext\n"),
                  {{s("======="), K::normal}, {s(">>>>>>> x"), K::normal}, {s("text"), K::normal}}},
        ParseCase{"a separator with more after it is no marker",
                  s("<<<<<<< HEAD\n======= \n=======\nb\n>>>>>>>\n"),
                  {{s("<<<<<<< HEAD"), K::marker}, {s("======= "), K::ours}, {s("======="), K::marker},
                   {s("b"), K::theirs}, {s(">>>>>>>"), K::marker}}},
        ParseCase{"an opening directly followed by a letter is a marker", s("<<<<<<<x\nstill\n"),
                  {{s("<<<<<<<x"), K::marker}, {s("still"), K::ours}, {s(""), K::ours}}},
        ParseCase{"a second opening inside a block starts it anew",
                  s("<<<<<<< a\none\n=======\ntwo\n<<<<<<< b\nthree\n"),
                  {{s("<<<<<<< a"), K::marker}, {s("one"), K::ours}, {s("======="), K::marker}, {s("two"), K::theirs},
                   {s("<<<<<<< b"), K::marker}, {s("three"), K::ours}, {s(""), K::ours}}},
        ParseCase{"a three-way block counts its base with the local part",
                  s("<<<<<<< HEAD\nlocal\n||||||| base\nold\n=======\nserver\n>>>>>>> other\nafter\n"),
                  {{s("<<<<<<< HEAD"), K::marker}, {s("local"), K::ours}, {s("||||||| base"), K::ours},
                   {s("old"), K::ours}, {s("======="), K::marker}, {s("server"), K::theirs},
                   {s(">>>>>>> other"), K::marker}, {s("after"), K::normal}}},
        ParseCase{"an empty text has no lines", QString(), {}},
        ParseCase{"only a line end", s("\n"), {{s(""), K::normal}}}));

// ---- the page ---------------------------------------------------------------------------

enum class Shape { bothChanged, deletedByUs, deletedByThem, binary };

// Each test gets a fresh sandbox, an app built from it, a recording git service and a window whose
// providers are overridden with both. It also gets a new temporary repository. Members are built
// in declaration order and destroyed in reverse, so the app and the service exist before the
// window uses them and outlive it.
class ConflictPageTest : public ::testing::Test {
protected:
    CloudSandbox cloud;
    // The window is given only the raw pointer from get(). This unique_ptr is declared before ui
    // so it is destroyed after it.
    std::unique_ptr<cloud::CloudApp> app = cloud.app();
    // The same object is handed to the window's provider. Tests read its call counts and park or
    // release its calls through this pointer.
    std::shared_ptr<RecordingGitService> git = std::make_shared<RecordingGitService>();
    UiWindow ui{{cloudAppProvider.overrideWithValue(app.get()), gitServiceProvider.overrideWithValue(git)}};
    GitRepo repo;
    // Set by open(). Helpers that reach through it are only valid after open() has run.
    ConflictPage* page = nullptr;

    // Sets a notice duration of one minute, so the notice stays up long enough for waitClosedWith
    // to read its text instead of it vanishing while the test waits.
    void SetUp() override { NoticeOverlay::defaultDurationMs = 60000; }

    // A merge of "other" into "main" that git leaves with `file` in conflict.
    void conflict(Shape shape, const QString& file = s("f.txt")) {
        // The binary shape uses contents with NUL bytes, which makes git treat the file as binary.
        // The explicit length is needed because a plain C string would stop at the first NUL.
        const QByteArray base = shape == Shape::binary ? QByteArray("\0base\0", 6) : QByteArray("one\ntwo\nthree\n");
        repo.commitFile(file, base, s("base"));
        // A second tracked path committed before branching. The snapshots list the whole index, so
        // they also show that the page leaves other entries as git does.
        repo.commitFile(s("keep.txt"), "kept\n", s("unrelated"));
        // Both sides branch from the base and then change line two differently, or one side
        // deletes the file, so the merge must stop in conflict on that spot.
        repo.git({s("checkout"), s("-q"), s("-b"), s("other")});
        if (shape == Shape::deletedByThem) {
            repo.git({s("rm"), s("-q"), file});
            repo.git({s("commit"), s("-q"), s("-m"), s("theirs deletes")});
        } else {
            repo.commitFile(file, shape == Shape::binary ? QByteArray("\0theirs\0", 8) : QByteArray("one\nTHEIRS\nthree\n"),
                            s("theirs"));
        }
        repo.git({s("checkout"), s("-q"), s("main")});
        if (shape == Shape::deletedByUs) {
            repo.git({s("rm"), s("-q"), file});
            repo.git({s("commit"), s("-q"), s("-m"), s("ours deletes")});
        } else {
            repo.commitFile(file, shape == Shape::binary ? QByteArray("\0ours\0", 6) : QByteArray("one\nOURS\nthree\n"),
                            s("ours"));
        }
        // tryGit hands back the result instead of failing on a nonzero exit. A merge that stops on
        // a conflict exits nonzero.
        const GitResult merged = repo.tryGit({s("merge"), s("-q"), s("other")});
        ASSERT_NE(merged.exitCode, 0);
        // "ls-files -s" prints mode, hash, stage, a tab and the path. Stages 2 (ours) and 3
        // (theirs) exist only for unmerged paths. A deletion removes one of them: deleted by us
        // leaves only 3, deleted by them only 2. So requiring either stage proves the file is
        // really in conflict.
        ASSERT_TRUE(stages(repo, file).contains(s(" 3\t")) || stages(repo, file).contains(s(" 2\t")));
    }
    static QString stages(const GitRepo& r, const QString& file) { return r.git({s("ls-files"), s("-s"), s("--"), file}); }
    // What the index, the status and the file say, for comparing with git's outcome.
    static QString snapshot(const GitRepo& r, const QString& file) {
        // Content is hex-encoded so NULs, carriage returns and binary bytes compare exactly and
        // print readably. A deleted file shows as "(missing)" rather than as an empty text.
        QFile f(r.file(file));
        const QString content = f.exists() && f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll().toHex())
                                                                           : s("(missing)");
        // "-uall" lists every untracked file on its own, so a leftover or temporary file would
        // make the two snapshots differ.
        return r.git({s("ls-files"), s("-s")}) + s("\n--\n") + r.git({s("status"), s("--porcelain"), s("-uall")}) +
               s("\n--\n") + content;
    }

    // Creates the page for the repository and file, pushes it, then waits until either the details
    // are loaded or the failure label is shown. An ASSERT inside a helper that returns void only
    // leaves the helper, so a timeout here fails the test but the caller goes on.
    void open(const QString& file = s("f.txt")) {
        page = new ConflictPage(repo.path(), file);
        ui.navigator->push(page);
        ASSERT_TRUE(waitUntil([&] { return page->details().has_value() || !failure().isEmpty(); }));
    }
    // Empty while the failure label is missing or hidden, so the text is non-empty only once the
    // page shows its error.
    QString failure() {
        auto* label = page->findChild<QLabel*>(s("conflictFailure"));
        return label && label->isVisible() ? label->text() : QString();
    }
    // Finds by object name. It gives null when the name is absent, and the tests call through it
    // directly.
    QPushButton* button(const char* name) { return page->findChild<QPushButton*>(s(name)); }
    // Empty when no notice is showing on the window.
    QString notice() {
        NoticeOverlay* shown = NoticeOverlay::current(ui.window.get());
        return shown ? shown->text() : QString();
    }
    bool pageOpen() { return ui.navigator->top() == page; }
    // Needs both conditions together: the page has left the navigator, and the notice shows
    // exactly the expected text. On timeout the notice actually shown is printed with the failure.
    void waitClosedWith(const QString& text) {
        EXPECT_TRUE(waitUntil([&] { return !pageOpen() && notice() == text; })) << notice().toStdString();
    }
};

struct SideCase {
    const char* name;
    Shape shape;
    // Which of the two buttons, conflictOurs or conflictTheirs, the case clicks.
    const char* button;   // object name
    const char* label;    // its text
    // The expected text of the page's explanation label.
    const char* explanation;
    // The notice expected after the page closes.
    const char* notice;
    // Run in order on a copy of the conflicted repository. The snapshot they leave is what the
    // page must leave.
    QList<QStringList> oracle;  // git's commands for the same choice
    // Asked "Overwrite your edit?" first: the text had no markers (a side deleted it).
    bool asks = false;
};

void PrintTo(const SideCase& c, std::ostream* os) { *os << c.name; }

// Combines the page fixture with a SideCase parameter, so each row gets its own fresh repository
// and window.
class ConflictSides : public ConflictPageTest, public ::testing::WithParamInterface<SideCase> {};

// The explanation for a text changed on both sides. The rebase test reuses it to show that the
// labels still say local and server when git's sides are swapped.
const char* kBoth =
    "Both sides changed the same spot. Blue is the local version, orange the one from the server. To edit, open the "
    "file in the clone folder in your editor and then mark it as resolved.";

// The copy is taken right after the merge, before the page opens, so both repositories start from
// the same conflicted state. Only the oracle copy receives git's commands, and only the original
// receives the page's click.
TEST_P(ConflictSides, LeaveWhatGitsOwnCommandsLeave) {
    const SideCase& c = GetParam();
    conflict(c.shape);
    GitRepo oracle = repo.copy();
    for (const QStringList& args : c.oracle) oracle.git(args);
    open();
    EXPECT_EQ(labelText(page, s("conflictExplanation")), s(c.explanation));
    EXPECT_EQ(button(c.button)->text(), s(c.label));
    // The binary notice is visible only for the binary shape.
    EXPECT_EQ(page->findChild<QLabel*>(s("conflictBinary"))->isVisible(), c.shape == Shape::binary);
    QTest::mouseClick(button(c.button), Qt::LeftButton);
    // Deletion shapes leave a text without markers, so taking either side first asks before
    // overwriting or deleting it.
    if (c.asks) {
        QDialog* dialog = waitForDialog(s("conflictOverwriteDialog"));
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(labelText(dialog, s("conflictOverwriteDialogTitle")), s("Overwrite your edit?"));
        click(dialog, s("conflictOverwriteDialogConfirm"));
    } else {
        // Checked straight after the click with no event processing in between. So the button must
        // already be disabled when the click handler returns.
        EXPECT_FALSE(button(c.button)->isEnabled()) << "busy from the click on";
    }
    waitClosedWith(s(c.notice));
    // Otherwise never asked: the text had markers, or was binary.
    if (!c.asks) EXPECT_EQ(visibleDialog(s("conflictOverwriteDialog")), nullptr);
    EXPECT_EQ(snapshot(repo, s("f.txt")), snapshot(oracle, s("f.txt")));
}

// Staging the chosen content clears the unmerged stages. This is git's half of taking a version.
const QStringList kAdd{s("add"), s("f.txt")};
// Removes both the file and its stages. This is git's half of choosing to delete.
const QStringList kRm{s("rm"), s("-q"), s("f.txt")};

// The delete button sits on the side that deleted the file: conflictOurs when deleted locally,
// conflictTheirs when deleted on the server. The notice still names the side clicked, not the
// deletion. Binary rows never ask, because the page cannot show such a text as edited.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConflictSides,
    ::testing::Values(
        SideCase{"local version", Shape::bothChanged, "conflictOurs", "Use local version", kBoth, "Local version used",
                 {{s("checkout"), s("--ours"), s("f.txt")}, kAdd}},
        SideCase{"server version", Shape::bothChanged, "conflictTheirs", "Use server version", kBoth,
                 "Server version used", {{s("checkout"), s("--theirs"), s("f.txt")}, kAdd}},
        SideCase{"deleted by us, delete", Shape::deletedByUs, "conflictOurs", "Delete file (local)",
                 "This file was deleted locally and changed on the server.", "Local version used", {kRm}, true},
        SideCase{"deleted by us, server version", Shape::deletedByUs, "conflictTheirs", "Use server version",
                 "This file was deleted locally and changed on the server.", "Server version used",
                 {{s("checkout"), s("--theirs"), s("f.txt")}, kAdd}, true},
        SideCase{"deleted by them, delete", Shape::deletedByThem, "conflictTheirs", "Delete file (server)",
                 "This file was deleted on the server and changed locally.", "Server version used", {kRm}, true},
        SideCase{"deleted by them, local version", Shape::deletedByThem, "conflictOurs", "Use local version",
                 "This file was deleted on the server and changed locally.", "Local version used",
                 {{s("checkout"), s("--ours"), s("f.txt")}, kAdd}, true},
        SideCase{"binary, local version", Shape::binary, "conflictOurs", "Use local version",
                 "Both sides changed this file.", "Local version used",
                 {{s("checkout"), s("--ours"), s("f.txt")}, kAdd}},
        SideCase{"binary, server version", Shape::binary, "conflictTheirs", "Use server version",
                 "Both sides changed this file.", "Server version used",
                 {{s("checkout"), s("--theirs"), s("f.txt")}, kAdd}}));

// A stash that met a change of the current branch: the page names the two sides as
// what they are, the current branch and the stash, and takes them as git's
// checkout --ours / --theirs does.
TEST_F(ConflictPageTest, AStashConflictNamesTheCurrentBranchAndTheStash) {
    struct Case {
        const char* name;
        bool stashDeletes;
        const char* button;
        const char* explanation;
        // Expected texts of conflictOurs and conflictTheirs, in that order.
        QStringList labels;  // ours, theirs
        const char* notice;
        QList<QStringList> oracle;
        bool asks;
    };
    // The same staging step as kAdd, kept local to this test.
    const QStringList kAddFile{s("add"), s("f.txt")};
    // In a stash apply, git's "ours" is the current branch and "theirs" the stash. So deleting in
    // the stash puts the delete on conflictTheirs, and its oracle is a plain rm.
    const Case cases[] = {
        {"both changed, the stash's version", false, "conflictTheirs",
         "Both sides changed the same spot. Blue is the version of the current branch, orange the one from the stash. "
         "To edit, open the file in the clone folder in your editor and then mark it as resolved.",
         {s("Use current branch version"), s("Use stash version")}, "Stash version used",
         {{s("checkout"), s("--theirs"), s("f.txt")}, kAddFile}, false},
        {"both changed, the branch's version", false, "conflictOurs",
         "Both sides changed the same spot. Blue is the version of the current branch, orange the one from the stash. "
         "To edit, open the file in the clone folder in your editor and then mark it as resolved.",
         {s("Use current branch version"), s("Use stash version")}, "Current branch version used",
         {{s("checkout"), s("--ours"), s("f.txt")}, kAddFile}, false},
        {"deleted in the stash", true, "conflictTheirs",
         "This file was deleted in the stash and changed in the current branch.",
         {s("Use current branch version"), s("Delete file (stash)")}, "Stash version used",
         {{s("rm"), s("-q"), s("f.txt")}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a new temporary repository, replacing the one the fixture made.
        repo = GitRepo();
        repo.commitFile(s("f.txt"), "one\ntwo\nthree\n", s("base"));
        if (c.stashDeletes) {
            // The deletion is staged so the stash records the file as removed.
            repo.git({s("rm"), s("-q"), s("f.txt")});
        } else {
            // A working-tree change left uncommitted, for the stash to take.
            repo.write(s("f.txt"), "one\nSTASHED\nthree\n");
        }
        // Stashing puts the file back to the base, so the branch can commit its own change to the
        // same line.
        repo.git({s("stash"), s("-q")});
        repo.commitFile(s("f.txt"), "one\nBRANCH\nthree\n", s("on the branch"));
        // Applying the stash onto the changed line must stop on a conflict, which gives a nonzero
        // exit.
        ASSERT_NE(repo.tryGit({s("stash"), s("apply"), s("-q")}).exitCode, 0);
        GitRepo oracle = repo.copy();
        for (const QStringList& args : c.oracle) oracle.git(args);
        open();
        ASSERT_TRUE(page->details().has_value());
        // The details report the conflict as coming from a stash, which selects the branch and
        // stash wording.
        EXPECT_TRUE(page->details()->fromStash);
        EXPECT_EQ(labelText(page, s("conflictExplanation")), s(c.explanation));
        EXPECT_EQ(button("conflictOurs")->text(), c.labels[0]);
        EXPECT_EQ(button("conflictTheirs")->text(), c.labels[1]);
        QTest::mouseClick(button(c.button), Qt::LeftButton);
        if (c.asks) {
            QDialog* dialog = waitForDialog(s("conflictOverwriteDialog"));
            ASSERT_NE(dialog, nullptr);
            click(dialog, s("conflictOverwriteDialogConfirm"));
        }
        waitClosedWith(s(c.notice));
        EXPECT_EQ(snapshot(repo, s("f.txt")), snapshot(oracle, s("f.txt")));
    }
    // Texts in the other languages name the same two sides.
    const AppLocalizationsDe de;
    const AppLocalizationsIt it;
    // The German and Italian strings are checked directly on the localization classes. No window
    // is opened in those languages.
    EXPECT_EQ(de.conflictUseBranch(), s("Fassung des aktuellen Branches übernehmen"));
    EXPECT_EQ(de.conflictUseStash(), s("Fassung aus dem Stash übernehmen"));
    EXPECT_EQ(it.conflictUseBranch(), s("Usa la versione del branch attuale"));
    EXPECT_EQ(it.conflictUseStash(), s("Usa la versione dello stash"));
}

// A pull that rebases the user's commit onto the server's conflicting one, run by the
// engine against `git daemon` on loopback. git's "ours" is then the server's commit and
// "theirs" the user's: every text, colour and button of the page still names the
// user's commit as local, the markers carry the labels git writes for the same pull,
// and taking a side leaves what git's `checkout --ours/--theirs` for that side leaves
// before `rebase --continue`.
TEST_F(ConflictPageTest, APullThatRebasesNamesTheUsersReplayedCommitLocal) {
    struct Case {
        const char* name;
        // Sets whether git writes two-way markers or also the base section, so the rebase is
        // checked with both marker styles.
        const char* style;   // merge.conflictStyle
        const char* button;  // object name
        const char* notice;
        // Rebasing swaps git's sides, so taking the local version is git's --theirs and taking the
        // server version is --ours.
        const char* gitSide;  // git's option for the same choice
        const char* kept;     // the line the file then holds
        // Compared with git log --format=%s output, one subject per line.
        const char* log;      // the subjects on the branch after continuing, newest first
    };
    // Taking the server version leaves the user's commit with no change. The rebase then drops it,
    // so the log holds only the server commit and the base.
    const Case cases[] = {
        {"local version", "merge", "conflictOurs", "Local version used", "--theirs", "LOCAL",
         "Local: line 2\nServer: line 2\nbase"},
        {"local version, three-way markers", "diff3", "conflictOurs", "Local version used", "--theirs", "LOCAL",
         "Local: line 2\nServer: line 2\nbase"},
        // The user's commit then changes nothing: git drops it, and so does the engine.
        {"server version", "merge", "conflictTheirs", "Server version used", "--ours", "SERVER",
         "Server: line 2\nbase"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Holds the bare server repository and both clones. The daemon serves this directory.
        TempDir root;
        GitRepo seed;
        seed.commitFile(s("f.txt"), "one\ntwo\nthree\n", s("base"));
        // A bare copy of the seed becomes the server repository that both clones push to and pull
        // from.
        runGit(root.path(), {s("clone"), s("-q"), s("--bare"), seed.path(), root.file(s("origin.git"))});
        GitDaemon daemon(root.path());
        ASSERT_TRUE(daemon.isRunning());
        // A second clone plays the other user. It pushes a commit that changes line two on top of
        // the base.
        runGit(root.path(), {s("clone"), s("-q"), daemon.url(s("origin.git")), root.file(s("other"))});
        GitRepo other(root.file(s("other")), false);
        other.commitFile(s("f.txt"), "one\nSERVER\nthree\n", s("Server: line 2"));
        other.git({s("push"), s("-q"), s("origin"), s("main")});
        // The user's clone is made after that push, then reset back one commit. So it sits at the
        // base, without the server commit, before it commits its own change to the same line.
        runGit(root.path(), {s("clone"), s("-q"), daemon.url(s("origin.git")), root.file(s("mine"))});
        repo = GitRepo(root.file(s("mine")), false);
        repo.git({s("reset"), s("-q"), s("--hard"), s("HEAD~1")});
        // Set before the oracle copy is taken.
        repo.git({s("config"), s("merge.conflictStyle"), s(c.style)});
        repo.commitFile(s("f.txt"), "one\nLOCAL\nthree\n", s("Local: line 2"));
        // Kept to check at the end that the branch head is no longer the user's original commit.
        const QString userCommit = repo.head();

        // git's own pull of the same commits, in a copy, is the oracle.
        GitRepo oracle = repo.copy();
        // git's own pull with rebase, run in the copy, must stop on the same conflict.
        ASSERT_NE(oracle.tryGit({s("pull"), s("-q"), s("--rebase")}).exitCode, 0);

        const GitService& engine = *git;
        // await waits for the engine's pull to finish. It runs against the same server as git's
        // pull, with the same commits.
        const PullOutcome outcome = await(engine.pull(repo.path(), GitCredentialsPtr(), PullMode::rebase,
                                                      s("carl@example.com"), s("Carl Committer")));
        ASSERT_EQ(outcome, PullOutcome::rebaseConflicts);
        // The conflicted file, markers and their labels included, must match what git's pull
        // wrote.
        EXPECT_EQ(QString::fromUtf8(repo.read(s("f.txt"))), QString::fromUtf8(oracle.read(s("f.txt"))));

        open();
        ASSERT_TRUE(page->details().has_value()) << failure().toStdString();
        EXPECT_TRUE(page->replaying());
        EXPECT_EQ(button("conflictOurs")->text(), s("Use local version"));
        EXPECT_EQ(button("conflictTheirs")->text(), s("Use server version"));
        EXPECT_EQ(labelText(page, s("conflictExplanation")), s(kBoth));
        // Blue (local) is the user's line, orange (server) the server's.
        for (const ConflictLine& line : page->text()->lines()) {
            if (line.text == s("LOCAL")) {
                EXPECT_EQ(line.kind, K::ours);
            } else if (line.text == s("SERVER")) {
                EXPECT_EQ(line.kind, K::theirs);
            }
        }

        // git's swapped option for the same choice, then staging it, as git requires before
        // continuing a rebase.
        oracle.git({s("checkout"), s(c.gitSide), s("f.txt")});
        oracle.git({s("add"), s("f.txt")});
        QTest::mouseClick(button(c.button), Qt::LeftButton);
        waitClosedWith(s(c.notice));
        EXPECT_EQ(snapshot(repo, s("f.txt")), snapshot(oracle, s("f.txt")));

        // The engine continues the rebase after the page's choice. For the server choice it must
        // drop the now-empty commit, as git does.
        const RebaseResult continued = await(engine.rebaseContinue(repo.path(), s("carl@example.com"), s("Carl Committer")));
        EXPECT_TRUE(continued.completed);
        // core.editor=true makes git take the commit message as it is, since the true command
        // exits at once without changes.
        oracle.git({s("-c"), s("core.editor=true"), s("rebase"), s("--continue")});
        EXPECT_EQ(QString::fromUtf8(repo.read(s("f.txt"))), s("one\n%1\nthree\n").arg(s(c.kept)));
        EXPECT_EQ(repo.read(s("f.txt")), oracle.read(s("f.txt")));
        // The user's commit, replayed on the server's, as git's own pull leaves it.
        EXPECT_EQ(repo.git({s("log"), s("--format=%s")}), s(c.log));
        EXPECT_EQ(repo.git({s("log"), s("--format=%s")}), oracle.git({s("log"), s("--format=%s")}));
        // Whichever version is taken, the head differs from the user's commit. It is either the
        // replay on top of the server's commit or the server commit alone after the drop.
        EXPECT_NE(repo.head(), userCommit);
    }
}

TEST_F(ConflictPageTest, ShowsTheLinesAsPlainTextWithTheBackgroundsOfTheirKinds) {
    // Three-way markers put a base section into the file, so the test also covers how base lines
    // are coloured.
    repo.git({s("config"), s("merge.conflictStyle"), s("diff3")});
    // The first line looks like HTML, so the test can show the page displays it literally instead
    // of rendering it.
    repo.commitFile(s("f.txt"), "<b>bold</b>\ntwo\nthree\n", s("base"));
    repo.git({s("checkout"), s("-q"), s("-b"), s("other")});
    repo.commitFile(s("f.txt"), "<b>bold</b>\nTHEIRS\nthree\n", s("theirs"));
    repo.git({s("checkout"), s("-q"), s("main")});
    repo.commitFile(s("f.txt"), "<b>bold</b>\nOURS\nthree\n", s("ours"));
    // The merge stops in conflict, leaving markers in f.txt for the page to show.
    ASSERT_NE(repo.tryGit({s("merge"), s("-q"), s("other")}).exitCode, 0);
    open();
    const QString text = QString::fromUtf8(repo.read(s("f.txt")));
    const QList<ConflictLine> lines = parseConflictLines(text);
    ASSERT_EQ(lines.size(), 9);  // bold, 3 markers, OURS, base, two, THEIRS, three
    // Index 4 is the base's "two": bold, opening, OURS and base marker come before it.
    EXPECT_EQ(lines[4].text, s("two"));
    EXPECT_EQ(lines[4].kind, K::ours);  // the base section counts with the local part
    ConflictText* shown = page->text();
    ASSERT_TRUE(shown->isVisible());
    // One text block for each parsed line, so colours can be checked block by block.
    EXPECT_EQ(shown->document()->blockCount(), lines.size());
    // The display joins 9 blocks with 8 separators and has no final line end, so the file text
    // without its last character must match exactly.
    EXPECT_EQ(shown->toPlainText(), text.chopped(1));
    // Whether the scheme is dark is read from the widget's palette, so the expected marker colours
    // come from the same scheme the page uses.
    const bool dark = SchemeColors::isDark(shown->palette());
    const ColorScheme& scheme = AppTheme::cached(dark).scheme;
    QTextBlock block = shown->document()->firstBlock();
    for (const ConflictLine& line : lines) {
        ASSERT_TRUE(block.isValid());
        EXPECT_EQ(block.text(), line.text);
        const QBrush background = block.blockFormat().background();
        switch (line.kind) {
        // Ordinary lines have no background brush at all.
        case K::normal: EXPECT_EQ(background.style(), Qt::NoBrush) << line.text.toStdString(); break;
        case K::marker:
            EXPECT_EQ(background.color(), scheme.surfaceContainerHighest);
            break;
        case K::ours:
            // rgb() ignores alpha, so the colour and its transparency are checked apart. The
            // transparency gets a tolerance because alpha is stored in 8 bits.
            EXPECT_EQ(background.color().rgb(), QColor(0x3B, 0x82, 0xF6).rgb());
            EXPECT_NEAR(background.color().alphaF(), 0.18, 0.01);
            break;
        case K::theirs:
            EXPECT_EQ(background.color().rgb(), QColor(0xF5, 0x9E, 0x0B).rgb());
            EXPECT_NEAR(background.color().alphaF(), 0.18, 0.01);
            break;
        }
        if (line.kind == K::marker) {
            // A cursor at the block start plus one reads the format of the block's first
            // character, since charFormat gives the format of the character before the cursor.
            QTextCursor inside(block);
            inside.setPosition(block.position() + 1);
            EXPECT_EQ(inside.charFormat().fontWeight(), QFont::Bold);
            EXPECT_EQ(inside.charFormat().foreground().color(), scheme.outline);
        }
        block = block.next();
    }
    // Read-only, and the file's text is never taken as markup.
    EXPECT_TRUE(shown->isReadOnly());
    // The HTML-like text is still shown as typed, tags included.
    EXPECT_EQ(shown->document()->firstBlock().text(), s("<b>bold</b>"));
}

// A single round trip covers both answers: Cancel changes nothing, then a second click with
// Confirm matches git's checkout --theirs on the edited file.
TEST_F(ConflictPageTest, TakingASideOfAnEditedFileAsksFirstAndCancelKeepsIt) {
    conflict(Shape::bothChanged);
    // A hand edit without markers, written after the merge, is what makes the page ask.
    repo.write(s("f.txt"), "one\nmy own edit\nthree\n");
    const QString before = snapshot(repo, s("f.txt"));
    open();
    QTest::mouseClick(button("conflictTheirs"), Qt::LeftButton);
    QDialog* dialog = waitForDialog(s("conflictOverwriteDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(labelText(dialog, s("conflictOverwriteDialogTitle")), s("Overwrite your edit?"));
    click(dialog, s("conflictOverwriteDialogCancel"));
    // Processes pending events for a while, so a resolve that wrongly followed the Cancel would
    // have run before the counts are read.
    pump(50);
    EXPECT_EQ(git->calls(s("resolveConflict")), 0);
    EXPECT_TRUE(pageOpen());
    EXPECT_TRUE(button("conflictTheirs")->isEnabled());
    EXPECT_EQ(snapshot(repo, s("f.txt")), before);

    // Taken after the Cancel, so the copy holds the edit that --theirs then overwrites.
    GitRepo oracle = repo.copy();
    oracle.git({s("checkout"), s("--theirs"), s("f.txt")});
    oracle.git({s("add"), s("f.txt")});
    QTest::mouseClick(button("conflictTheirs"), Qt::LeftButton);
    dialog = waitForDialog(s("conflictOverwriteDialog"));
    ASSERT_NE(dialog, nullptr);
    click(dialog, s("conflictOverwriteDialogConfirm"));
    waitClosedWith(s("Server version used"));
    EXPECT_EQ(snapshot(repo, s("f.txt")), snapshot(oracle, s("f.txt")));
}

// An editor that saves by writing a new file and renaming it over the old one leaves
// the page showing the markers it read at the start: the question goes by the file as
// it is at the click, for either side, and Cancel keeps the edit.
TEST_F(ConflictPageTest, AnEditSavedAfterThePageOpenedIsAskedAbout) {
    // Checks both sides. Each pass rebuilds the repository and resets the counts, so counts and
    // snapshots belong to that pass alone.
    for (const char* side : {"conflictOurs", "conflictTheirs"}) {
        SCOPED_TRACE(side);
        repo = GitRepo();
        conflict(Shape::bothChanged);
        git->resetCounts();
        open();
        // The page read the file while it still held markers.
        ASSERT_TRUE(hasConflictMarkers(page->details()->text));
        // A separate file is written and then renamed over f.txt, so the content changes without
        // the original file being rewritten in place.
        const QString temp = repo.file(s(".f.txt.swp"));
        {
            QFile f(temp);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("one\nhand resolved\nthree\n");
        }
        ASSERT_TRUE(std::rename(temp.toLocal8Bit().constData(), repo.file(s("f.txt")).toLocal8Bit().constData()) == 0);
        // Taken after the rename, so it holds the hand-resolved text that Cancel must keep.
        const QString before = snapshot(repo, s("f.txt"));
        QTest::mouseClick(button(side), Qt::LeftButton);
        QDialog* dialog = waitForDialog(s("conflictOverwriteDialog"));
        ASSERT_NE(dialog, nullptr) << "the hand-resolved text was replaced without asking";
        click(dialog, s("conflictOverwriteDialogCancel"));
        pump(50);
        EXPECT_EQ(git->calls(s("resolveConflict")), 0);
        EXPECT_TRUE(pageOpen());
        EXPECT_EQ(snapshot(repo, s("f.txt")), before);
        // The page now shows the text it asked about.
        EXPECT_TRUE(waitUntil([&] { return page->details() && !hasConflictMarkers(page->details()->text); }));
        // Closes this pass's page, because the next pass opens and pushes a new one.
        ui.navigator->pop();
    }
}

// Opened from a workspace, the page changes the repository only under that page's
// hold: its buttons are off while the workspace runs something, an action the hold
// refuses does nothing, and a granted hold lasts until the engine has answered.
TEST_F(ConflictPageTest, ActsOnlyUnderTheOpeningScreensHold) {
    conflict(Shape::bothChanged);
    open();
    // Decides whether the hold callback grants or refuses.
    bool grant = false;
    // Watches the granted hold without keeping it alive. It expires once every owner has let go.
    std::weak_ptr<void> taken;
    // Returning null refuses the hold. A granted hold is a shared object the page keeps for as
    // long as it needs.
    page->setHoldBusy([&]() -> BusyHold {
        if (!grant) return nullptr;
        BusyHold hold = std::make_shared<int>(0);
        taken = hold;
        return hold;
    });
    // While the opening screen is busy, all three buttons are disabled. Clearing the flag enables
    // them again.
    page->setPageBusy(true);
    for (const char* name : {"conflictOurs", "conflictTheirs", "conflictResolved"}) EXPECT_FALSE(button(name)->isEnabled());
    page->setPageBusy(false);
    for (const char* name : {"conflictOurs", "conflictTheirs", "conflictResolved"}) EXPECT_TRUE(button(name)->isEnabled());
    // Calls the actions directly, past the enabled buttons, while the hold is refused. runDetached
    // starts them without waiting for them.
    runDetached(page->_resolve(ConflictSide::ours), "ours");
    runDetached(page->_markResolved(), "resolved");
    pump(50);
    // The one read is the one made at open. A refused action neither reads again nor resolves.
    EXPECT_EQ(git->calls(s("conflictDetails")), 1) << "nothing read again for a refused click";
    EXPECT_EQ(git->calls(s("resolveConflict")), 0);
    EXPECT_TRUE(pageOpen());

    grant = true;
    // Parks resolveConflict calls until they are released, so the test can look at the hold while
    // the engine is busy.
    git->hold(s("resolveConflict"));
    QTest::mouseClick(button("conflictOurs"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return git->parked(s("resolveConflict")) == 1; }));
    EXPECT_FALSE(taken.expired()) << "held while the engine works";
    git->release(s("resolveConflict"));
    waitClosedWith(s("Local version used"));
    // Once the engine has answered and the page has closed, nothing holds the hold any more.
    EXPECT_TRUE(taken.expired());
}

// The text that survived a deletion on one side can hold the user's edit as well:
// every button that would replace or delete it asks first, and Cancel keeps it.
TEST_F(ConflictPageTest, AHandEditOfTheSurvivingSideIsAskedAboutBeforeEveryButton) {
    struct Case {
        Shape shape;
        const char* button;
    };
    // Every combination of shape and button, including the button that takes the surviving side.
    // That button still asks, because taking it would replace the hand edit with the committed
    // version.
    for (const Case& c : {Case{Shape::deletedByThem, "conflictTheirs"}, Case{Shape::deletedByThem, "conflictOurs"},
                          Case{Shape::deletedByUs, "conflictOurs"}, Case{Shape::deletedByUs, "conflictTheirs"}}) {
        SCOPED_TRACE(c.button);
        repo = GitRepo();
        conflict(c.shape);
        // The edit goes into the file that survived the deletion.
        repo.write(s("f.txt"), "one\nmy own edit\nthree\n");
        const QString before = snapshot(repo, s("f.txt"));
        git->resetCounts();
        open();
        QTest::mouseClick(button(c.button), Qt::LeftButton);
        QDialog* dialog = waitForDialog(s("conflictOverwriteDialog"));
        ASSERT_NE(dialog, nullptr);
        click(dialog, s("conflictOverwriteDialogCancel"));
        pump(50);
        EXPECT_EQ(git->calls(s("resolveConflict")), 0);
        EXPECT_TRUE(pageOpen());
        EXPECT_EQ(snapshot(repo, s("f.txt")), before);
        // Closes the page before the next case opens a new one.
        ui.navigator->pop();
    }
}

// A line of "<<<<<<<" directly followed by a letter is a marker to this page, so
// taking a side asks nothing, while the engine's rule for "Mark as resolved" (a
// blank or the line end after the seven characters) does not count it.
TEST_F(ConflictPageTest, AnOpeningFollowedByALetterAsksNothingWhenTakingASide) {
    conflict(Shape::bothChanged);
    // A text whose only marker-like line is "<<<<<<<x". The page counts it as a marker, but the
    // engine's resolved check does not.
    repo.write(s("f.txt"), "<<<<<<<x\nkept\n");
    GitRepo oracle = repo.copy();
    oracle.git({s("checkout"), s("--ours"), s("f.txt")});
    oracle.git({s("add"), s("f.txt")});
    open();
    QTest::mouseClick(button("conflictOurs"), Qt::LeftButton);
    // Waits for whichever comes first, the engine call or the dialog, then requires that no dialog
    // appeared.
    ASSERT_TRUE(waitUntil([&] { return git->calls(s("resolveConflict")) == 1 || visibleDialog(s("conflictOverwriteDialog")); }));
    EXPECT_EQ(visibleDialog(s("conflictOverwriteDialog")), nullptr);
    waitClosedWith(s("Local version used"));
    EXPECT_EQ(snapshot(repo, s("f.txt")), snapshot(oracle, s("f.txt")));
}

// The engine does not count the opening followed by a letter as a marker, so marking resolved
// succeeds. It leaves what git add leaves.
TEST_F(ConflictPageTest, AnOpeningFollowedByALetterCanBeMarkedResolved) {
    conflict(Shape::bothChanged);
    repo.write(s("f.txt"), "<<<<<<<x\nkept\n");
    GitRepo oracle = repo.copy();
    oracle.git({s("add"), s("f.txt")});
    open();
    QTest::mouseClick(button("conflictResolved"), Qt::LeftButton);
    waitClosedWith(s("Marked as resolved"));
    EXPECT_EQ(snapshot(repo, s("f.txt")), snapshot(oracle, s("f.txt")));
}

TEST_F(ConflictPageTest, MarkingResolvedWithMarkersFailsAndKeepsThePage) {
    conflict(Shape::bothChanged);
    // The untouched merge result still holds markers.
    const QString before = snapshot(repo, s("f.txt"));
    open();
    QTest::mouseClick(button("conflictResolved"), Qt::LeftButton);
    // The failure shows as an error notice, while the page stays open.
    ASSERT_TRUE(waitUntil([&] { return notice().startsWith(s("Error: ")); })) << notice().toStdString();
    EXPECT_EQ(notice(),
              s("Error: f.txt still contains conflict markers (<<<<<<< or >>>>>>>). Please edit the file or take one of "
                "the two versions."));
    EXPECT_TRUE(pageOpen());
    // After the failure every button is enabled again and the page is no longer busy, so the user
    // can retry.
    for (const char* name : {"conflictOurs", "conflictTheirs", "conflictResolved"}) EXPECT_TRUE(button(name)->isEnabled());
    EXPECT_FALSE(page->isBusy());
    EXPECT_EQ(snapshot(repo, s("f.txt")), before);
}

TEST_F(ConflictPageTest, MarkingAnEditedFileResolvedStagesIt) {
    conflict(Shape::bothChanged);
    // A hand resolution with no markers left, written after the merge.
    repo.write(s("f.txt"), "one\nboth\nthree\n");
    GitRepo oracle = repo.copy();
    oracle.git({s("add"), s("f.txt")});
    open();
    QTest::mouseClick(button("conflictResolved"), Qt::LeftButton);
    // Marking resolved never asks, since it keeps the text as it is.
    EXPECT_EQ(visibleDialog(s("conflictOverwriteDialog")), nullptr);
    waitClosedWith(s("Marked as resolved"));
    EXPECT_EQ(snapshot(repo, s("f.txt")), snapshot(oracle, s("f.txt")));
}

// A committed file with no merge in progress, so there is no conflict to read.
TEST_F(ConflictPageTest, AFileWithoutConflictCannotBeRead) {
    repo.commitFile(s("f.txt"), "plain\n", s("base"));
    open();
    EXPECT_EQ(failure(), s("Conflict cannot be read: f.txt has no conflict."));
    // On failure the action buttons are hidden, while the app bar title still names the file.
    EXPECT_FALSE(button("conflictOurs")->isVisible());
    EXPECT_FALSE(button("conflictResolved")->isVisible());
    EXPECT_EQ(page->findChild<AppBar*>()->title(), s("f.txt"));
}

}  // namespace
}  // namespace zorvik

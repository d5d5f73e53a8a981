// Merges whose outcome depends on how the merge itself works (several merge bases,
// renames past libgit2's limit, renamed folders, renames against changes, marker
// sizes), each run by the engine on one copy of a fixture and by the git program
// on another: every index stage, the status, the files and git's conflict lines.
#include "core/git/git_errors.h"
#include "core/git/libgit2_git_service.h"
#include "core/git/libgit2_support.h"
#include "core/git/tree_merge.h"
#include "support/async_helpers.h"
#include "support/git_fixture.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>

#include <functional>

using namespace zorvik;
using namespace zorvik::test;

namespace {

const Libgit2GitService service;

QString s(const char* text) { return QString::fromUtf8(text); }

QByteArray lines(const QByteArray& first, int count = 5) {
    QByteArray text = first + '\n';
    for (int i = 2; i <= count; ++i) text += first + " line " + QByteArray::number(i) + '\n';
    return text;
}

// Every file below the working tree (without .git) with its bytes.
QString workingFiles(const GitRepo& repo) {
    QStringList entries;
    QDirIterator it(repo.path(), QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QString relative = QDir(repo.path()).relativeFilePath(it.filePath());
        if (relative.startsWith(QStringLiteral(".git/"))) continue;
        entries << relative + QStringLiteral(":\n") + QString::fromUtf8(repo.read(relative));
    }
    entries.sort();
    return entries.join(u'\n');
}

// The lines of git's output that tell a conflict or a skipped rename search.
QStringList conflictLines(const QString& output) {
    QStringList found;
    for (const QString& line : output.split(u'\n')) {
        if (line.startsWith(QStringLiteral("CONFLICT")) || line.startsWith(QStringLiteral("warning: "))) {
            found << line;
        }
    }
    return found;
}

QStringList engineConflictLines(const GitRepo& repo, const QString& other) {
    git::ensureLibgit2();
    git_repository* raw = nullptr;
    EXPECT_EQ(git_repository_open(&raw, repo.path().toUtf8().constData()), 0);
    const git::Repository handle(raw);
    const git_oid ours = git::oidFromString(repo.revParse(s("HEAD")));
    const git_oid theirs = git::oidFromString(repo.revParse(other));
    const git::TreeMerge merged = git::mergeCommits(handle.get(), ours, theirs, "HEAD", other.toUtf8());
    QStringList found;
    for (const QByteArray& line : merged.messages) {
        if (line.startsWith("CONFLICT") || line.startsWith("warning: ")) found << QString::fromUtf8(line);
    }
    return found;
}

// main and feature grow from one commit holding `files`; `onMain` and `onFeature`
// change them, each ending in a commit.
GitRepo forked(const QMap<QString, QByteArray>& files, const std::function<void(const GitRepo&)>& onMain,
               const std::function<void(const GitRepo&)>& onFeature) {
    GitRepo repo;
    for (auto it = files.begin(); it != files.end(); ++it) repo.write(it.key(), it.value());
    repo.git({s("add"), s("-A")});
    repo.git({s("commit"), s("-q"), s("-m"), s("base")});
    repo.git({s("branch"), s("feature")});
    onMain(repo);
    repo.git({s("add"), s("-A")});
    repo.git({s("commit"), s("-q"), s("-m"), s("on main")});
    repo.git({s("switch"), s("-q"), s("feature")});
    onFeature(repo);
    repo.git({s("add"), s("-A")});
    repo.git({s("commit"), s("-q"), s("-m"), s("on feature")});
    repo.git({s("switch"), s("-q"), s("main")});
    return repo;
}

// Two merge bases between main and feature: one changed f.txt, the other deleted
// it; main keeps the deletion, feature the change and more.
GitRepo criss_cross() {
    GitRepo repo;
    repo.write(s("f.txt"), lines("f"));
    repo.write(s("g.txt"), lines("g"));
    repo.git({s("add"), s("-A")});
    repo.git({s("commit"), s("-q"), s("-m"), s("root")});
    repo.git({s("switch"), s("-q"), s("-c"), s("changed")});
    repo.write(s("f.txt"), lines("f changed"));
    repo.git({s("commit"), s("-q"), s("-am"), s("change f")});
    repo.git({s("switch"), s("-q"), s("-c"), s("deleted"), s("main")});
    repo.git({s("rm"), s("-q"), s("f.txt")});
    repo.git({s("commit"), s("-q"), s("-m"), s("delete f")});
    // main: both bases merged, the deletion kept.
    repo.git({s("switch"), s("-q"), s("-C"), s("main"), s("deleted")});
    repo.tryGit({s("merge"), s("-q"), s("changed")});
    repo.tryGit({s("rm"), s("-q"), s("f.txt")});
    repo.git({s("commit"), s("-q"), s("-m"), s("main keeps f deleted")});
    // feature: both bases merged the other way, the change kept and extended.
    repo.git({s("switch"), s("-q"), s("-c"), s("feature"), s("changed")});
    repo.tryGit({s("merge"), s("-q"), s("deleted")});
    repo.write(s("f.txt"), lines("f changed again"));
    repo.git({s("add"), s("f.txt")});
    repo.git({s("commit"), s("-q"), s("-m"), s("feature keeps f")});
    repo.write(s("g.txt"), lines("g on feature"));
    repo.git({s("commit"), s("-q"), s("-am"), s("feature changes g")});
    repo.git({s("switch"), s("-q"), s("main")});
    return repo;
}

// `count` files renamed from old/ to moved/ and changed on feature; main changes
// the last line of one of them, or of every one.
GitRepo manyRenames(int count, bool mainChangesAll = false) {
    QMap<QString, QByteArray> files;
    for (int i = 0; i < count; ++i) {
        files.insert(QStringLiteral("old/f%1.txt").arg(i, 4, 10, QChar(u'0')), lines("file " + QByteArray::number(i)));
    }
    return forked(
        files,
        [count, mainChangesAll](const GitRepo& r) {
            for (int i = mainChangesAll ? 0 : 7; i < (mainChangesAll ? count : 8); ++i) {
                const QString path = QStringLiteral("old/f%1.txt").arg(i, 4, 10, QChar(u'0'));
                r.write(path, lines("file " + QByteArray::number(i)).replace("line 5", "main's 5"));
            }
        },
        [count](const GitRepo& r) {
            r.git({s("mv"), s("old"), s("moved")});
            for (int i = 0; i < count; ++i) {
                const QString path = QStringLiteral("moved/f%1.txt").arg(i, 4, 10, QChar(u'0'));
                r.write(path, lines("file " + QByteArray::number(i)).replace("line 2", "feature's 2"));
            }
        });
}

// feature moves 12 files from old/ to moved/ under other names and changes them;
// main adds a file to old/. Past a rename limit of 5, git finds none of the renames
// and merges cleanly.
GitRepo renamedUnderOtherNames() {
    QMap<QString, QByteArray> files;
    for (int i = 0; i < 12; ++i) {
        files.insert(QStringLiteral("old/f%1.txt").arg(i), lines("file " + QByteArray::number(i)));
    }
    return forked(
        files, [](const GitRepo& r) { r.write(s("old/new.txt"), lines("new")); },
        [](const GitRepo& r) {
            for (int i = 0; i < 12; ++i) {
                r.remove(QStringLiteral("old/f%1.txt").arg(i));
                r.write(QStringLiteral("moved/g%1.txt").arg(i),
                        lines("file " + QByteArray::number(i)).replace("line 2", "feature's 2"));
            }
        });
}

// feature moves lib/ to src/lib/; main adds lib/c.txt.
GitRepo movedFolder() {
    return forked({{s("lib/a.txt"), lines("a")}, {s("lib/b.txt"), lines("b")}, {s("top.txt"), lines("top")}},
                  [](const GitRepo& r) { r.write(s("lib/c.txt"), lines("c")); },
                  [](const GitRepo& r) {
                      r.git({s("mv"), s("lib"), s("src")});
                  });
}

// main puts a file into a new folder below lib, none straight into lib, while
// feature moves lib to src (and, with `sameThere`, adds the same file below src):
// git moves nothing of main's, as lib had nothing added straight into it.
GitRepo movedFolderNewSubfolder(bool sameThere) {
    return forked({{s("lib/a.txt"), lines("a")}, {s("lib/b.txt"), lines("b")}},
                  [](const GitRepo& r) { r.write(s("lib/deep/c.txt"), lines("c")); },
                  [sameThere](const GitRepo& r) {
                      r.git({s("mv"), s("lib"), s("src")});
                      if (sameThere) r.write(s("src/deep/c.txt"), lines("c"));
                  });
}

// feature renames old/notes.c to new/notes.c and changes a line main changes too.
GitRepo renameAgainstChange() {
    return forked({{s("old/notes.c"), lines("notes", 8)}},
                  [](const GitRepo& r) { r.write(s("old/notes.c"), lines("notes", 8).replace("line 4", "main 4")); },
                  [](const GitRepo& r) {
                      r.git({s("mv"), s("old"), s("new")});
                      r.write(s("new/notes.c"), lines("notes", 8).replace("line 4", "feature 4"));
                  });
}

// A conflicting change to a file whose attributes ask for markers of 32.
GitRepo markerSize() {
    return forked({{s(".gitattributes"), "*.txt conflict-marker-size=32\n"}, {s("a.txt"), lines("a")}},
                  [](const GitRepo& r) { r.write(s("a.txt"), lines("a").replace("line 3", "main")); },
                  [](const GitRepo& r) { r.write(s("a.txt"), lines("a").replace("line 3", "feature")); });
}

// An entry of another type (a symbolic link, 120000, or a submodule, 160000) put
// at `path` in the index with the git program, the working tree made to match.
void putEntry(const GitRepo& r, const char* mode, const QString& path, const QString& id) {
    r.remove(path);
    r.git({s("update-index"), s("--add"), s("--cacheinfo"), s(mode) + u',' + id + u',' + path});
    if (QByteArray(mode) == "160000") {
        QDir().mkpath(r.file(path));  // an unpopulated submodule
    } else {
        r.git({s("checkout"), s("--"), path});
    }
}

void putLink(const GitRepo& r, const QString& path, const QByteArray& target) {
    putEntry(r, "120000", path, r.git({s("hash-object"), s("-w"), s("--stdin")}, target).trimmed());
}

// Shapes where one path holds a file on one side and a folder, or an entry of
// another type, on the other, or where renames meet at one path; each fixture
// says what main and feature do.
GitRepo fileOnMainFolderOnFeature() {
    return forked({{s("a.txt"), lines("a")}}, [](const GitRepo& r) { r.write(s("p"), lines("p")); },
                  [](const GitRepo& r) { r.write(s("p/x.txt"), lines("x")); });
}

GitRepo folderOnMainFileOnFeature() {
    return forked({{s("a.txt"), lines("a")}}, [](const GitRepo& r) { r.write(s("p/x.txt"), lines("x")); },
                  [](const GitRepo& r) { r.write(s("p"), lines("p")); });
}

// feature renames q.txt (which main changes) to p; main adds p/x.txt.
GitRepo renamedOntoFolder() {
    return forked({{s("a.txt"), lines("a")}, {s("q.txt"), lines("q", 10)}},
                  [](const GitRepo& r) {
                      r.write(s("q.txt"), lines("q", 10).replace("line 9", "main 9"));
                      r.write(s("p/x.txt"), lines("x"));
                  },
                  [](const GitRepo& r) { r.git({s("mv"), s("q.txt"), s("p")}); });
}

// feature empties folder p and puts a file there; main changes a.txt, or p/x.txt.
GitRepo folderReplacedByFile(bool mainChangesFolder) {
    return forked({{s("a.txt"), lines("a")}, {s("p/x.txt"), lines("x", 10)}},
                  [mainChangesFolder](const GitRepo& r) {
                      if (mainChangesFolder) {
                          r.write(s("p/x.txt"), lines("x", 10).replace("line 9", "main 9"));
                      } else {
                          r.write(s("a.txt"), lines("a").replace("line 2", "main 2"));
                      }
                  },
                  [](const GitRepo& r) {
                      r.git({s("rm"), s("-q"), s("-r"), s("p")});
                      r.write(s("p"), lines("p"));
                  });
}

// main changes file p; feature replaces it by a folder.
GitRepo changedFileReplacedByFolder() {
    return forked({{s("a.txt"), lines("a")}, {s("p"), lines("p", 10)}},
                  [](const GitRepo& r) { r.write(s("p"), lines("p", 10).replace("line 9", "main 9")); },
                  [](const GitRepo& r) {
                      r.remove(s("p"));
                      r.write(s("p/x.txt"), lines("x"));
                  });
}

// What the side that does not rename a file does to it.
enum class Source { kept, changed, conflicting, deleted };

// a.txt and b.txt renamed to c.txt, one on each side; the other side keeps the
// source or changes it (also in the lines the renaming side changed).
GitRepo renamedOntoOnePath(Source source) {
    // One side's part: `own` renamed, line `theirLine` of the other's source changed,
    // and for a conflict line `ownLine` of the renamed file too.
    const auto side = [source](const char* own, const char* other, const QByteArray& ownLine,
                               const QByteArray& theirLine, const QByteArray& who) {
        return [=](const GitRepo& r) {
            r.git({s("mv"), s(own) + s(".txt"), s("c.txt")});
            if (source == Source::kept) return;
            r.write(s(other) + s(".txt"), lines(other, 10).replace("line " + theirLine, who + ' ' + theirLine));
            if (source != Source::conflicting) return;
            r.write(s("c.txt"), lines(own, 10).replace("line " + ownLine, who + ' ' + ownLine));
        };
    };
    return forked({{s("a.txt"), lines("a", 10)}, {s("b.txt"), lines("b", 10)}},
                  side("a", "b", "3", "9", "main"), side("b", "a", "9", "3", "feature"));
}

// main renames a.txt to c.txt; feature adds its own c.txt and keeps, changes or
// deletes a.txt.
GitRepo renameAgainstAdd(Source source) {
    return forked({{s("a.txt"), lines("a", 10)}}, [](const GitRepo& r) { r.git({s("mv"), s("a.txt"), s("c.txt")}); },
                  [source](const GitRepo& r) {
                      r.write(s("c.txt"), lines("c", 10));
                      if (source == Source::changed) r.write(s("a.txt"), lines("a", 10).replace("line 9", "feature 9"));
                      if (source == Source::deleted) r.remove(s("a.txt"));
                  });
}

GitRepo renameAgainstDelete() {
    return forked({{s("a.txt"), lines("a", 10)}}, [](const GitRepo& r) { r.git({s("mv"), s("a.txt"), s("c.txt")}); },
                  [](const GitRepo& r) { r.remove(s("a.txt")); });
}

GitRepo renamedToTwoPaths() {
    return forked({{s("a.txt"), lines("a", 10)}}, [](const GitRepo& r) { r.git({s("mv"), s("a.txt"), s("b.txt")}); },
                  [](const GitRepo& r) { r.git({s("mv"), s("a.txt"), s("c.txt")}); });
}

// main changes file p (or adds it); feature puts a link there.
GitRepo linkAgainstFile(bool inBase) {
    QMap<QString, QByteArray> files{{s("a.txt"), lines("a")}};
    if (inBase) files.insert(s("p"), lines("p"));
    return forked(files, [](const GitRepo& r) { r.write(s("p"), lines("p main")); },
                  [](const GitRepo& r) { putLink(r, s("p"), "a.txt"); });
}

// main changes file p; feature puts a submodule there.
GitRepo submoduleAgainstFile() {
    return forked({{s("a.txt"), lines("a")}, {s("p"), lines("p")}},
                  [](const GitRepo& r) { r.write(s("p"), lines("p main")); },
                  [](const GitRepo& r) { putEntry(r, "160000", s("p"), r.revParse(s("HEAD"))); });
}

struct Shape {
    const char* name;
    std::function<GitRepo()> fixture;
    QStringList config;  // name, value pairs set on both copies
};

}  // namespace

TEST(MergeLikeGit, IndexStatusFilesAndConflictLinesAgree) {
    const Shape shapes[] = {
        {"several merge bases, modify/delete between them", criss_cross, {}},
        {"more than 1,000 renames", [] { return manyRenames(1100); }, {}},
        {"renames past merge.renameLimit", [] { return manyRenames(12, true); }, {s("merge.renameLimit"), s("5")}},
        {"renames past merge.renameLimit, merged cleanly", renamedUnderOtherNames, {s("merge.renameLimit"), s("5")}},
        {"moved folder, merge.directoryRenames unset", movedFolder, {}},
        {"moved folder, merge.directoryRenames true", movedFolder, {s("merge.directoryRenames"), s("true")}},
        {"moved folder, merge.directoryRenames false", movedFolder, {s("merge.directoryRenames"), s("false")}},
        {"moved folder, file added in a new folder below it", [] { return movedFolderNewSubfolder(false); }, {}},
        {"moved folder, the same file added below both", [] { return movedFolderNewSubfolder(true); }, {}},
        {"rename against a change", renameAgainstChange, {}},
        {"conflict-marker-size attribute", markerSize, {}},
        {"file on main, folder on feature", fileOnMainFolderOnFeature, {}},
        {"folder on main, file on feature", folderOnMainFileOnFeature, {}},
        {"file renamed onto a folder", renamedOntoFolder, {}},
        {"folder emptied and replaced by a file", [] { return folderReplacedByFile(false); }, {}},
        {"folder replaced by a file, changed there", [] { return folderReplacedByFile(true); }, {}},
        {"changed file replaced by a folder", changedFileReplacedByFolder, {}},
        {"two renames onto one path", [] { return renamedOntoOnePath(Source::kept); }, {}},
        {"two renames onto one path, sources changed", [] { return renamedOntoOnePath(Source::changed); }, {}},
        {"two renames onto one path, sources in conflict", [] { return renamedOntoOnePath(Source::conflicting); }, {}},
        {"rename against an add", [] { return renameAgainstAdd(Source::kept); }, {}},
        {"rename against an add, source changed", [] { return renameAgainstAdd(Source::changed); }, {}},
        {"rename against an add, source deleted", [] { return renameAgainstAdd(Source::deleted); }, {}},
        {"rename against a delete", renameAgainstDelete, {}},
        {"one file renamed to two paths", renamedToTwoPaths, {}},
        {"link against a changed file", [] { return linkAgainstFile(true); }, {}},
        {"link against an added file", [] { return linkAgainstFile(false); }, {}},
        {"submodule against a changed file", submoduleAgainstFile, {}},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        const GitRepo engine = shape.fixture();
        for (qsizetype i = 0; i + 1 < shape.config.size(); i += 2) {
            engine.git({s("config"), shape.config[i], shape.config[i + 1]});
        }
        const GitRepo git = engine.copy();
        const QStringList expectedLines = [&] {
            const GitResult merged = git.tryGit({s("merge"), s("--no-commit"), s("feature")});
            return conflictLines(merged.out) + conflictLines(merged.err);
        }();
        const QStringList engineLines = engineConflictLines(engine, s("feature"));
        const PullOutcome outcome = await(service.mergeBranch(engine.path(), s("refs/heads/feature")));
        const bool gitStopped = git.tryGit({s("rev-parse"), s("-q"), s("--verify"), s("MERGE_HEAD")}).exitCode == 0 &&
                                !git.git({s("ls-files"), s("-u")}).isEmpty();
        EXPECT_EQ(outcome == PullOutcome::mergeConflicts, gitStopped);

        const GitResult engineStages = engine.tryGit({s("ls-files"), s("-s")});
        EXPECT_EQ(engineStages.out, git.git({s("ls-files"), s("-s")}));
        EXPECT_EQ(engineStages.err, QString());  // no index extension git ignores
        const QStringList status = {s("status"), s("--porcelain=v1"), s("-uall")};
        EXPECT_EQ(engine.git(status), git.git(status));
        EXPECT_EQ(workingFiles(engine), workingFiles(git));
        EXPECT_EQ(engineLines, expectedLines);
    }
}

// git warns after a merge that skipped its search for renames, however the merge
// ended; the engine notes the limit git names for whoever shows the outcome.
TEST(MergeLikeGit, ASkippedRenameSearchIsNotedForTheWorkingTree) {
    const GitRepo engine = renamedUnderOtherNames();
    engine.git({s("config"), s("merge.renameLimit"), s("5")});
    const GitRepo git = engine.copy();
    const GitResult merged = git.tryGit({s("merge"), s("--no-commit"), s("feature")});
    const QRegularExpressionMatch named =
        QRegularExpression(s("merge.renamelimit variable to at least (\\d+) ")).match(merged.out + merged.err);
    ASSERT_TRUE(named.hasMatch()) << merged.err.toStdString();
    EXPECT_EQ(service.takeNeededRenameLimit(engine.path()), 0);
    EXPECT_EQ(await(service.mergeBranch(engine.path(), s("refs/heads/feature"))), PullOutcome::mergeStarted);
    EXPECT_EQ(service.takeNeededRenameLimit(engine.path() + s("/")), named.captured(1).toInt());
    EXPECT_EQ(service.takeNeededRenameLimit(engine.path()), 0);  // taken away
}

// lib/c.txt added (picked) or brought back (a revert of its deletion) onto a HEAD
// that moved lib/ to src/: git follows the folder or stops, by
// merge.directoryRenames.
TEST(MergeLikeGit, CherryPickAndRevertFollowRenamedFolders) {
    // HEAD is feature (lib/ moved to src/); "picked" adds lib/c.txt on main.
    const auto forPick = [] {
        GitRepo repo = movedFolder();
        repo.git({s("switch"), s("-q"), s("feature")});
        return repo;
    };
    // "picked" deletes lib/c.txt; HEAD then moves lib/ to src/.
    const auto forRevert = [] {
        GitRepo repo;
        for (const char* name : {"lib/a.txt", "lib/b.txt", "lib/c.txt"}) repo.write(s(name), lines(name));
        repo.git({s("add"), s("-A")});
        repo.git({s("commit"), s("-q"), s("-m"), s("base")});
        repo.git({s("rm"), s("-q"), s("lib/c.txt")});
        repo.git({s("commit"), s("-q"), s("-m"), s("drop c")});
        repo.git({s("branch"), s("picked")});
        repo.git({s("mv"), s("lib"), s("src")});
        repo.git({s("commit"), s("-q"), s("-m"), s("move lib")});
        return repo;
    };
    struct Case {
        const char* name;
        std::function<GitRepo()> fixture;
        const char* picked;
        const char* directoryRenames;  // none: unset
        bool revert;
    };
    const Case cases[] = {
        {"pick, unset", forPick, "main", nullptr, false},
        {"pick, true", forPick, "main", "true", false},
        {"pick, false", forPick, "main", "false", false},
        {"revert, unset", forRevert, "picked", nullptr, true},
        {"revert, true", forRevert, "picked", "true", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GitRepo engine = c.fixture();
        if (c.directoryRenames) engine.git({s("config"), s("merge.directoryRenames"), s(c.directoryRenames)});
        const QString commit = engine.revParse(s(c.picked));
        const QString before = engine.revParse(s("HEAD"));
        const GitRepo git = engine.copy();
        const bool gitApplied = git.tryGit({s(c.revert ? "revert" : "cherry-pick"), s("--no-edit"), commit}).exitCode == 0;
        const QString email = s("e@example.com");
        const QString name = s("E");
        bool applied = true;
        try {
            await(c.revert ? service.revertCommit(engine.path(), commit, email, name)
                           : service.cherryPick(engine.path(), commit, email, name));
        } catch (const GitOperationException& e) {
            applied = false;
            EXPECT_EQ(e.kind(), GitErrorKind::applyConflict);
        }
        EXPECT_EQ(applied, gitApplied);
        if (gitApplied) {
            EXPECT_EQ(engine.revParse(s("HEAD^{tree}")), git.revParse(s("HEAD^{tree}")));
            EXPECT_EQ(engine.git({s("status"), s("--porcelain")}), git.git({s("status"), s("--porcelain")}));
        } else {
            EXPECT_EQ(engine.revParse(s("HEAD")), before);  // refused whole
        }
    }
}

// main's commit replayed onto feature by a rebase stops or goes through as git's
// rebase does, with the same stages, files and status.
TEST(MergeLikeGit, RebaseStepsAgree) {
    const Shape shapes[] = {
        {"rename against a change", renameAgainstChange, {}},
        {"moved folder, merge.directoryRenames unset", movedFolder, {}},
        {"moved folder, merge.directoryRenames true", movedFolder, {s("merge.directoryRenames"), s("true")}},
        {"conflict-marker-size attribute", markerSize, {}},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        const GitRepo engine = shape.fixture();
        for (qsizetype i = 0; i + 1 < shape.config.size(); i += 2) {
            engine.git({s("config"), shape.config[i], shape.config[i + 1]});
        }
        const GitRepo git = engine.copy();
        const bool gitDone = git.tryGit({s("rebase"), s("feature")}).exitCode == 0;
        const RebaseResult result =
            await(service.rebase(engine.path(), s("refs/heads/feature"), s("e@example.com"), s("E")));
        EXPECT_EQ(result.completed, gitDone);
        const GitResult engineStages = engine.tryGit({s("ls-files"), s("-s")});
        EXPECT_EQ(engineStages.out, git.git({s("ls-files"), s("-s")}));
        EXPECT_EQ(engineStages.err, QString());
        EXPECT_EQ(engine.git({s("status"), s("--porcelain")}), git.git({s("status"), s("--porcelain")}));
        EXPECT_EQ(workingFiles(engine), workingFiles(git));
        if (gitDone) EXPECT_EQ(engine.revParse(s("HEAD^{tree}")), git.revParse(s("HEAD^{tree}")));
    }
}

/*
 * Checks the libgit2-based status service against git's own porcelain output and against
 * hand-built scenarios. oracleRows turns `git status --porcelain=v2 -z` into FileChange rows, and
 * byPath sorts both sides by path before they are compared. AgreesWithGitPorcelain runs each
 * StatusCase's arrange step on a fresh GitRepo and then compares the two lists. The remaining
 * tests check fields the porcelain comparison does not cover: unborn, branch, upstream
 * ahead/behind, merge and rebase state, and the error kinds thrown by the scanner and the service.
 */
#include "core/git/libgit2_git_service.h"
#include "core/git/libgit2_support.h"
#include "core/git/worktree/status_scanner.h"
#include "support/async_helpers.h"
#include "support/git_fixture.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QFile>

#include <algorithm>
#include <functional>

using namespace zorvik;
using test::GitRepo;
using test::await;

namespace zorvik {
// gtest finds this overload through argument-dependent lookup, so mismatched FileChange lists
// print readably, e.g. "{a.txt modified staged}".
inline void PrintTo(const FileChange& c, std::ostream* os) {
    *os << '{' << c.path.toStdString() << ' ' << enumName(c.kind).toStdString() << (c.staged ? " staged}" : "}");
}
}  // namespace zorvik

namespace {

// One instance serves every test, and each call passes the repository path. Because it is const,
// only const members such as status can be called on it.
const Libgit2GitService service;

// What git reports, mapped onto rows: staged row first, then the unstaged one.
QList<FileChange> oracleRows(const GitRepo& repo) {
    // With -z, records are NUL-separated and paths are not quoted, so "with space ä.txt" arrives
    // verbatim. --no-renames turns a git mv into a deletion plus an addition instead of a type-2
    // record, which the loop below does not parse. Normal untracked mode collapses a wholly
    // untracked folder into one entry.
    const QString out = repo.git({QStringLiteral("status"), QStringLiteral("--porcelain=v2"), QStringLiteral("--no-renames"),
                                  QStringLiteral("--untracked-files=normal"), QStringLiteral("-z")});
    QList<FileChange> rows;
    // A type change (T) is shown as a modification; a file added with intent is
    // new in the working tree (.A).
    auto staged = [](QChar c) -> std::optional<FileChangeKind> {
        if (c == u'A') return FileChangeKind::added;
        if (c == u'M' || c == u'T') return FileChangeKind::modified;
        if (c == u'D') return FileChangeKind::deleted;
        return std::nullopt;
    };
    auto unstaged = [](QChar c) -> std::optional<FileChangeKind> {
        if (c == u'A') return FileChangeKind::added;
        if (c == u'M' || c == u'T') return FileChangeKind::modified;
        if (c == u'D') return FileChangeKind::deleted;
        return std::nullopt;
    };
    // SkipEmptyParts drops the empty piece after the trailing NUL, and a clean repository's empty
    // output gives no rows.
    for (const QString& record : out.split(QChar(0), Qt::SkipEmptyParts)) {
        // An untracked record is "? path", so the path starts at offset 2.
        if (record.startsWith(QStringLiteral("? "))) {
            rows.append({record.mid(2), FileChangeKind::untracked, false});
        } else if (record.startsWith(QStringLiteral("1 "))) {
            // An ordinary record is "1 XY sub mH mI mW hH hI path". section(' ', 8) returns
            // everything from the ninth field to the end, so a path containing spaces stays whole.
            // Characters 2 and 3 are the staged and unstaged columns.
            const QString path = record.section(u' ', 8);
            // Appending staged before unstaged gives, for "AM", an added staged row followed by a
            // modified unstaged row.
            if (auto k = staged(record.at(2))) rows.append({path, *k, true});
            if (auto k = unstaged(record.at(3))) rows.append({path, *k, false});
        } else if (record.startsWith(QStringLiteral("u "))) {
            // An unmerged record has three stages of modes and hashes, which puts the path at
            // field 10. It becomes one unstaged conflicted row whatever its XY letters are.
            rows.append({record.section(u' ', 10), FileChangeKind::conflicted, false});
        } else {
            // Any other record type fails the test, but parsing continues with the remaining
            // records.
            ADD_FAILURE() << "unexpected status record " << record.toStdString();
        }
    }
    return rows;
}

// Taking the list by value returns a sorted copy. A stable sort keeps rows that share a path in
// their original order, so the comparison still checks that the staged row comes first.
QList<FileChange> byPath(QList<FileChange> rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const FileChange& a, const FileChange& b) { return a.path < b.path; });
    return rows;
}

// name is streamed with a failed comparison. arrange shapes a fresh, empty repository.
struct StatusCase {
    const char* name;
    std::function<void(const GitRepo&)> arrange;
};

// Gives the cases tracked files at three folder depths, including a name with a space and a
// non-ASCII letter, all committed as "base".
void baseCommit(const GitRepo& repo) {
    repo.write(QStringLiteral("a.txt"), "a\n");
    repo.write(QStringLiteral("b.txt"), "b\n");
    repo.write(QStringLiteral("dir/c.txt"), "c\n");
    repo.write(QStringLiteral("dir/sub/d.txt"), "d\n");
    repo.write(QStringLiteral("with space ä.txt"), "e\n");
    repo.git({QStringLiteral("add"), QStringLiteral(".")});
    repo.git({QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("base")});
}

}  // namespace

TEST(Status, AgreesWithGitPorcelain) {
    const std::vector<StatusCase> cases = {
        {"fresh repository, one new file", [](const GitRepo& r) { r.write(QStringLiteral("new.txt"), "n\n"); }},
        {"clean", [](const GitRepo& r) { baseCommit(r); }},
        {"untracked folder of ten files is one row",
         [](const GitRepo& r) {
             baseCommit(r);
             // Ten files plus a nested folder, all untracked. git lists only "fresh/", so the
             // service must report a single row too.
             for (int i = 0; i < 10; ++i) r.write(QStringLiteral("fresh/f%1.txt").arg(i), "x\n");
             r.write(QStringLiteral("fresh/deeper/g.txt"), "x\n");
         }},
        {"untracked folder inside a tracked one",
         [](const GitRepo& r) {
             baseCommit(r);
             // dir is tracked, so the new subfolder collapses into one row while dir/loose.txt is
             // listed on its own.
             r.write(QStringLiteral("dir/newsub/x.txt"), "x\n");
             r.write(QStringLiteral("dir/loose.txt"), "x\n");
         }},
        {"staged new, then edited",
         [](const GitRepo& r) {
             baseCommit(r);
             r.write(QStringLiteral("n.txt"), "1\n");
             r.git({QStringLiteral("add"), QStringLiteral("n.txt")});
             r.write(QStringLiteral("n.txt"), "2\n");
         }},
        {"modified, deleted, staged deletion, staged and unstaged edit",
         [](const GitRepo& r) {
             baseCommit(r);
             // Produces an unstaged edit of a.txt, an unstaged deletion of b.txt, and a staged
             // deletion of dir/c.txt.
             r.write(QStringLiteral("a.txt"), "a2\n");
             r.remove(QStringLiteral("b.txt"));
             r.git({QStringLiteral("rm"), QStringLiteral("-q"), QStringLiteral("dir/c.txt")});
             // d.txt is staged at "d2" and then edited to "d3", so it yields both a staged and an
             // unstaged modification.
             r.write(QStringLiteral("dir/sub/d.txt"), "d2\n");
             r.git({QStringLiteral("add"), QStringLiteral("dir/sub/d.txt")});
             r.write(QStringLiteral("dir/sub/d.txt"), "d3\n");
             r.write(QStringLiteral("with space ä.txt"), "e2\n");
         }},
        {"staged files without a first commit",
         [](const GitRepo& r) {
             // There is no commit yet, so everything staged is an addition. Removing a.txt
             // afterwards adds an unstaged deletion on top of it.
             r.write(QStringLiteral("a.txt"), "a\n");
             r.write(QStringLiteral("z/b.txt"), "b\n");
             r.git({QStringLiteral("add"), QStringLiteral(".")});
             r.remove(QStringLiteral("a.txt"));
         }},
        {"ignored files and empty folders are not listed",
         [](const GitRepo& r) {
             baseCommit(r);
             // x.log, build/out.o and dir/y.log match the committed ignore rules, and emptydir
             // holds no files, so none of them should appear.
             r.commitFile(QStringLiteral(".gitignore"), "*.log\nbuild/\n");
             r.write(QStringLiteral("x.log"), "log\n");
             r.write(QStringLiteral("build/out.o"), "o\n");
             QDir().mkpath(r.file(QStringLiteral("emptydir/inner")));
             r.write(QStringLiteral("dir/y.log"), "log\n");
         }},
        {"rename shows as deletion and new file",
         [](const GitRepo& r) {
             baseCommit(r);
             // Because of --no-renames in the oracle, this must show as a staged deletion of a.txt
             // and a staged addition of moved.txt.
             r.git({QStringLiteral("mv"), QStringLiteral("a.txt"), QStringLiteral("moved.txt")});
         }},
        {"added with intent: with content, empty, gone, and over a path HEAD has",
         [](const GitRepo& r) {
             baseCommit(r);
             r.write(QStringLiteral("intent.txt"), "i\n");
             r.write(QStringLiteral("empty.txt"), "");
             r.write(QStringLiteral("gone.txt"), "g\n");
             r.git({QStringLiteral("add"), QStringLiteral("-N"), QStringLiteral("intent.txt"), QStringLiteral("empty.txt"),
                    QStringLiteral("gone.txt")});
             r.remove(QStringLiteral("gone.txt"));
             // a.txt and b.txt are dropped from the index and re-added with intent, so an
             // intent-to-add entry sits over a path HEAD still has. b.txt is then also deleted
             // from disk.
             r.git({QStringLiteral("rm"), QStringLiteral("-q"), QStringLiteral("--cached"), QStringLiteral("a.txt")});
             r.git({QStringLiteral("add"), QStringLiteral("-N"), QStringLiteral("a.txt")});
             r.git({QStringLiteral("rm"), QStringLiteral("-q"), QStringLiteral("--cached"), QStringLiteral("b.txt")});
             r.git({QStringLiteral("add"), QStringLiteral("-N"), QStringLiteral("b.txt")});
             r.remove(QStringLiteral("b.txt"));
         }},
        {"file and link swapped: in the working tree, staged, and both",
         [](const GitRepo& r) {
             baseCommit(r);
             r.remove(QStringLiteral("a.txt"));
             // The link target is relative ("b.txt"), so a.txt becomes a symlink only in the
             // working tree. Fatal assertions compile here because the lambda returns void.
             ASSERT_TRUE(QFile::link(QStringLiteral("b.txt"), r.file(QStringLiteral("a.txt"))));
             r.remove(QStringLiteral("dir/c.txt"));
             ASSERT_TRUE(QFile::link(QStringLiteral("sub"), r.file(QStringLiteral("dir/c.txt"))));
             // dir/c.txt is staged as a link and then turned back into a regular file, so the
             // index differs from both HEAD and the working tree.
             r.git({QStringLiteral("add"), QStringLiteral("dir/c.txt")});
             ASSERT_TRUE(QFile::remove(r.file(QStringLiteral("dir/c.txt"))));
             r.write(QStringLiteral("dir/c.txt"), "file again\n");
             r.remove(QStringLiteral("b.txt"));
             ASSERT_TRUE(QFile::link(QStringLiteral("dir"), r.file(QStringLiteral("b.txt"))));
             // b.txt is staged as a link, so the type change appears on the staged side.
             r.git({QStringLiteral("add"), QStringLiteral("b.txt")});
         }},
    };
    // Each case gets its own repository, which goes out of scope at the end of the iteration.
    for (const auto& c : cases) {
        GitRepo repo;
        c.arrange(repo);
        const RepoStatus status = await(service.status(repo.path()));
        EXPECT_EQ(byPath(status.changes), byPath(oracleRows(repo))) << c.name;
    }
}

TEST(Status, FreshRepositoryIsUnborn) {
    GitRepo repo;
    repo.write(QStringLiteral("new.txt"), "n\n");
    const RepoStatus status = await(service.status(repo.path()));
    // Without any commit HEAD points at nothing, so there is no branch name and no rebase state
    // either.
    EXPECT_TRUE(status.unborn);
    EXPECT_FALSE(status.branch.has_value());
    EXPECT_EQ(status.changes, (QList<FileChange>{{QStringLiteral("new.txt"), FileChangeKind::untracked, false}}));
    EXPECT_FALSE(status.rebase.has_value());
}

TEST(Status, StagedNewThenEditedGivesTwoRowsInOrder) {
    GitRepo repo;
    repo.commitFile(QStringLiteral("base.txt"), "b\n");
    repo.write(QStringLiteral("n.txt"), "1\n");
    repo.git({QStringLiteral("add"), QStringLiteral("n.txt")});
    repo.write(QStringLiteral("n.txt"), "2\n");
    const RepoStatus status = await(service.status(repo.path()));
    // Same path twice, in the exact order the service returns, not re-sorted.
    EXPECT_EQ(status.changes, (QList<FileChange>{{QStringLiteral("n.txt"), FileChangeKind::added, true},
                                                 {QStringLiteral("n.txt"), FileChangeKind::modified, false}}));
    EXPECT_EQ(status.branch, QStringLiteral("main"));
    EXPECT_FALSE(status.unborn);
}

// A change the user could neither see nor stage nor discard: listed as modified.
TEST(Status, TypeChangeAloneIsAModifiedRow) {
    GitRepo repo;
    repo.commitFile(QStringLiteral("target.txt"), "t\n");
    repo.commitFile(QStringLiteral("link"), "plain file\n");
    repo.remove(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(QStringLiteral("target.txt"), repo.file(QStringLiteral("link"))));
    // First confirms that git itself reports the type change in the unstaged column, then checks
    // the service reports it as a modification.
    EXPECT_TRUE(repo.git({QStringLiteral("status"), QStringLiteral("--porcelain")}).startsWith(QStringLiteral(" T link")));
    EXPECT_EQ(await(service.status(repo.path())).changes,
              (QList<FileChange>{{QStringLiteral("link"), FileChangeKind::modified, false}}));
}

TEST(Status, ConflictedMerge) {
    GitRepo repo;
    repo.commitFile(QStringLiteral("a.txt"), "base\n");
    repo.git({QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("topic")});
    repo.commitFile(QStringLiteral("a.txt"), "topic\n");
    repo.git({QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("main")});
    repo.commitFile(QStringLiteral("a.txt"), "main\n");
    repo.write(QStringLiteral("untracked.txt"), "u\n");
    // The merge stops on the conflicting a.txt. tryGit reports the non-zero exit code instead of
    // failing the test.
    EXPECT_NE(repo.tryGit({QStringLiteral("merge"), QStringLiteral("topic")}).exitCode, 0);
    QFile msg(repo.file(QStringLiteral(".git/MERGE_MSG")));
    ASSERT_TRUE(msg.open(QIODevice::WriteOnly));
    // The padded text checks that mergeMessage is trimmed: "\n  Merge topic into main  \n\n"
    // becomes "Merge topic into main".
    msg.write("\n  Merge topic into main  \n\n");
    msg.close();

    const RepoStatus status = await(service.status(repo.path()));
    EXPECT_EQ(byPath(status.changes), byPath(oracleRows(repo)));
    // conflicts() keeps only the conflicted row, even though untracked.txt is also among the
    // changes.
    EXPECT_EQ(status.conflicts(), (QList<FileChange>{{QStringLiteral("a.txt"), FileChangeKind::conflicted, false}}));
    EXPECT_TRUE(status.merging);
    EXPECT_EQ(status.mergeMessage, QStringLiteral("Merge topic into main"));
    EXPECT_EQ(status.branch, QStringLiteral("main"));
}

TEST(Status, DetachedHead) {
    GitRepo repo;
    repo.commitFile(QStringLiteral("a.txt"), "1\n");
    repo.commitFile(QStringLiteral("a.txt"), "2\n");
    // Detaching at the first commit leaves no branch, so there is no upstream and both counts stay
    // at zero.
    repo.git({QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("--detach"), QStringLiteral("HEAD~1")});
    const RepoStatus status = await(service.status(repo.path()));
    EXPECT_FALSE(status.branch.has_value());
    EXPECT_FALSE(status.upstream.has_value());
    EXPECT_EQ(status.ahead, 0);
    EXPECT_EQ(status.behind, 0);
    EXPECT_FALSE(status.merging);
    EXPECT_FALSE(status.unborn);
}

TEST(Status, UpstreamAheadAndBehind) {
    GitRepo remote;
    remote.commitFile(QStringLiteral("a.txt"), "1\n");
    test::TempDir holder;
    GitRepo clone(holder.file(QStringLiteral("clone")), false);
    test::runGit(remote.path(), {QStringLiteral("clone"), QStringLiteral("-q"), remote.path(), clone.path()});
    // The remote gains one commit after the clone, and fetching it makes the clone one behind. The
    // two local commits make it two ahead.
    remote.commitFile(QStringLiteral("r.txt"), "remote\n");
    clone.git({QStringLiteral("fetch"), QStringLiteral("-q")});
    clone.commitFile(QStringLiteral("l1.txt"), "1\n");
    clone.commitFile(QStringLiteral("l2.txt"), "2\n");
    const RepoStatus status = await(service.status(clone.path()));
    EXPECT_EQ(status.upstream, QStringLiteral("origin/main"));
    EXPECT_EQ(status.ahead, 2);
    EXPECT_EQ(status.behind, 1);
}

TEST(Status, RebaseInProgressIsCarried) {
    GitRepo repo;
    repo.commitFile(QStringLiteral("a.txt"), "base\n");
    repo.git({QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("topic")});
    repo.commitFile(QStringLiteral("a.txt"), "topic\n");
    repo.commitFile(QStringLiteral("b.txt"), "b\n");
    repo.git({QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("main")});
    repo.commitFile(QStringLiteral("a.txt"), "main\n");
    repo.git({QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("topic")});
    // The rebase stops on the first of the two topic commits, because it conflicts on a.txt.
    EXPECT_NE(repo.tryGit({QStringLiteral("rebase"), QStringLiteral("main")}).exitCode, 0);
    const RepoStatus status = await(service.status(repo.path()));
    // git's own rebase folder, read without libgit2.
    EXPECT_EQ(status.rebase, (RebaseState{1, 2, QStringLiteral("main"), QStringLiteral("topic")}));
    // HEAD is detached during the rebase, so no branch is reported.
    EXPECT_FALSE(status.branch.has_value());
    EXPECT_EQ(status.conflicts().size(), 1);
}

TEST(StatusScanner, UnreadableRepositoryAndNonRepository) {
    test::TempDir dir;
    try {
        // The scanner is called directly here, so libgit2 is set up first.
        git::ensureLibgit2();
        git::scanStatus(dir.path());
        FAIL() << "no error";
    } catch (const GitOperationException& e) {
        EXPECT_EQ(e.kind(), GitErrorKind::statusUnreadable);
        ASSERT_EQ(e.args().size(), 2);
        EXPECT_EQ(e.message(),
                  QStringLiteral("libgit2 konnte den Status nicht lesen (Code %1): %2").arg(e.args()[0], e.args()[1]));
        EXPECT_FALSE(e.args()[1].isEmpty()) << "libgit2's own words";
        EXPECT_LT(e.args()[0].toInt(), 0);
    }
    // The service itself opens first: libgit2's own error.
    EXPECT_THROW(await(service.status(dir.path())), LibGit2Exception);
}

// Pulls that need a real merge or rebase, against `git daemon` on loopback, with
// the git program pulling the same state into a copy of the clone as the oracle.
#include "core/git/git_errors.h"
#include "core/git/libgit2_git_service.h"
#include "support/operation_error.h"
#include "support/async_helpers.h"
#include "support/git_fixture.h"
#include "support/loopback_servers.h"
#include "support/qt_printers.h"
#include "support/repo_compare.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

using namespace zorvik;
using namespace zorvik::test;

namespace {

// The libgit2-backed engine under test; tests reach it only through the GitService reference
// below, so they exercise what that interface offers.
const Libgit2GitService engineService;
const GitService& service = engineService;

// Turns UTF-8 literals into QString; every path, git argument and expected text below goes through
// it.
QString s(const char* text) { return QString::fromUtf8(text); }

// Identity handed to the engine wherever it writes commits itself (the merge commit, the rebased
// commits); the rebase test checks the committer of the rebased commit against exactly these two
// values.
const QString kEmail = s("carl@example.com");
const QString kName = s("Carl Committer");

// A served repository with a.txt "1 2 3", a working clone ("mine") with one local
// commit, and one commit of another user pushed meanwhile. The two commits
// conflict when `conflicting` is set.
class DivergedPull : public testing::Test {
protected:
    void prepare(bool conflicting) {
        GitRepo seed;
        seed.commitFile(s("a.txt"), "1\n2\n3\n", s("initial"));
        const QString bare = root.file(s("origin.git"));
        // A bare repository accepts the push to its main that the other clone makes below.
        runGit(root.path(), {s("clone"), s("-q"), s("--bare"), seed.path(), bare});
        daemon = std::make_unique<GitDaemon>(root.path());
        ASSERT_TRUE(daemon->isRunning());
        const QString url = daemon->url(s("origin.git"));
        runGit(clones.path(), {s("clone"), s("-q"), url, clones.file(s("mine"))});
        runGit(clones.path(), {s("clone"), s("-q"), url, clones.file(s("other"))});
        // Held by pointer so the fixture can build it once the clone exists; each test later
        // copies it to get the oracle.
        mine = std::make_unique<GitRepo>(clones.file(s("mine")), false);
        const GitRepo other(clones.file(s("other")), false);
        // Conflicting mode edits the same middle line of a.txt on both sides; otherwise each side
        // adds its own file, so git merges without a conflict.
        if (conflicting) {
            mine->commitFile(s("a.txt"), "1\nmine\n3\n", s("mine"));
            other.commitFile(s("a.txt"), "1\ntheirs\n3\n", s("theirs"));
        } else {
            mine->commitFile(s("mine.txt"), "mine\n", s("mine"));
            other.commitFile(s("theirs.txt"), "theirs\n", s("theirs"));
        }
        other.git({s("push"), s("-q"), s("origin"), s("main")});
        // Written after the commits, so it stays untracked; the oracle copy made in each test
        // carries it too, and pulls on both sides must leave it where it is.
        mine->write(s("untracked.txt"), "u\n");
    }

    // Holds origin.git and is the directory the daemon serves.
    TempDir root;
    TempDir clones;
    // Kept for the whole test so the clones' origin stays reachable.
    std::unique_ptr<GitDaemon> daemon;
    std::unique_ptr<GitRepo> mine;
};

}  // namespace

TEST_F(DivergedPull, MergeModeStartsACleanMerge) {
    prepare(false);
    // The oracle is copied before the engine pulls, so both start from the same local state
    // against the same server.
    const GitRepo git = mine->copy();
    const QString local = mine->head();
    EXPECT_EQ(await(service.pull(mine->path(), nullptr, PullMode::merge, std::nullopt, std::nullopt)),
              PullOutcome::mergeStarted);
    // --no-commit makes git stop where mergeStarted says the engine stops; --no-ff keeps git from
    // committing in any other way.
    git.git({s("pull"), s("-q"), s("--no-rebase"), s("--no-commit"), s("--no-ff")});
    expectSameOutcome(*mine, git);
    // No commit yet: HEAD is still the local commit.
    EXPECT_EQ(mine->head(), local);
    // MERGE_HEAD equal to origin/main shows the pull fetched first and merges the fetched tip.
    EXPECT_EQ(mine->revParse(s("MERGE_HEAD")), mine->revParse(s("origin/main")));
    EXPECT_EQ(mine->read(s(".git/MERGE_MSG")), QByteArray("Merge remote-tracking branch 'origin/main'\n"));
    const RepoStatus status = await(service.status(mine->path()));
    EXPECT_TRUE(status.merging);
    // The status reports the message without the trailing newline that MERGE_MSG holds.
    EXPECT_EQ(status.mergeMessage, s("Merge remote-tracking branch 'origin/main'"));

    // The ordinary commit finishes it as git's does.
    await(service.commit(mine->path(), kEmail, kName, *status.mergeMessage));
    // Same message on the oracle so expectSameOutcome can compare the two merge commits.
    git.git({s("commit"), s("-q"), s("-m"), s("Merge remote-tracking branch 'origin/main'")});
    expectSameOutcome(*mine, git);
    // First parent is the local commit, second the fetched one, the order git's merge commit has.
    EXPECT_EQ(mine->revParse(s("HEAD^1")), local);
    EXPECT_EQ(mine->revParse(s("HEAD^2")), mine->revParse(s("origin/main")));
    expectFsckClean(*mine);
}

TEST_F(DivergedPull, MergeModeStopsAtConflicts) {
    prepare(true);
    const GitRepo git = mine->copy();
    EXPECT_EQ(await(service.pull(mine->path(), nullptr, PullMode::merge, std::nullopt, std::nullopt)),
              PullOutcome::mergeConflicts);
    // tryGit returns the failing result instead of failing the test; git's pull exits non-zero
    // when it stops at conflicts.
    EXPECT_NE(git.tryGit({s("pull"), s("-q"), s("--no-rebase")}).exitCode, 0);
    EXPECT_EQ(mine->git({s("status"), s("--porcelain")}), git.git({s("status"), s("--porcelain")}));
    // ls-files -u lists the unmerged index stages, so equal output means both index sides hold the
    // same conflict entries.
    EXPECT_EQ(mine->git({s("ls-files"), s("-u")}), git.git({s("ls-files"), s("-u")}));
    EXPECT_EQ(mine->revParse(s("MERGE_HEAD")), git.revParse(s("MERGE_HEAD")));
    EXPECT_EQ(mine->read(s(".git/MERGE_MSG")), QByteArray("Merge remote-tracking branch 'origin/main'\n"));
    const ConflictDetails details = await(service.conflictDetails(mine->path(), s("a.txt")));
    // Ours ("mine") precedes the separator and theirs ("theirs") follows it, as in the file's
    // markers.
    EXPECT_TRUE(details.text.contains(s("mine\n=======\ntheirs\n")));
    // The markers name the fetched commit by its id, as git's pull does.
    EXPECT_EQ(mine->read(s("a.txt")), git.read(s("a.txt")));
    EXPECT_TRUE(mine->read(s("a.txt")).contains(">>>>>>> " + mine->revParse(s("origin/main")).toUtf8() + '\n'));

    // A second pull refuses while the merge runs.
    const auto running = gitError(service.pull(mine->path(), nullptr, PullMode::merge, std::nullopt, std::nullopt));
    // Fatal here because the error is dereferenced next.
    ASSERT_TRUE(running);
    EXPECT_EQ(running->kind(), GitErrorKind::mergeRunning);
    expectFsckClean(*mine);
}

// The engine fetches before it looks at the working tree: origin/main ends at the other clone's
// head although the merge was refused and neither HEAD nor MERGE_HEAD changed.
TEST_F(DivergedPull, MergeModeRefusesChangedTrackedFilesAfterFetching) {
    prepare(false);
    mine->write(s("a.txt"), "changed\n");
    const QString head = mine->head();
    const auto e = gitError(service.pull(mine->path(), nullptr, PullMode::merge, std::nullopt, std::nullopt));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), GitErrorKind::dirtyTree);
    EXPECT_EQ(mine->head(), head);
    EXPECT_FALSE(QFileInfo::exists(mine->file(s(".git/MERGE_HEAD"))));
    // Read from a fresh handle on the other clone, whose HEAD is the pushed commit.
    EXPECT_EQ(mine->revParse(s("origin/main")), GitRepo(clones.file(s("other")), false).head());
}

// Rebase mode takes the identity because every replayed commit gets a new committer.
TEST_F(DivergedPull, RebaseModeCompletes) {
    prepare(false);
    const GitRepo git = mine->copy();
    EXPECT_EQ(await(service.pull(mine->path(), nullptr, PullMode::rebase, kEmail, kName)), PullOutcome::rebased);
    git.git({s("pull"), s("-q"), s("--rebase")});
    expectSameOutcome(*mine, git);
    EXPECT_EQ(mine->revParse(s("HEAD^")), mine->revParse(s("origin/main")));
    // Author name, mail and date and the message of the replayed commits match git's, so the
    // rebase keeps authorship; the committer is checked apart.
    EXPECT_EQ(mine->git({s("log"), s("--format=%B|%an <%ae> %ad"), s("origin/main..HEAD")}),
              git.git({s("log"), s("--format=%B|%an <%ae> %ad"), s("origin/main..HEAD")}));
    EXPECT_EQ(mine->git({s("log"), s("-1"), s("--format=%cn <%ce>")}), s("Carl Committer <carl@example.com>"));
    // After the rebase HEAD is attached to main again, not detached.
    EXPECT_EQ(mine->git({s("symbolic-ref"), s("HEAD")}), s("refs/heads/main"));
    EXPECT_FALSE(await(service.status(mine->path())).rebase.has_value());
    expectFsckClean(*mine);
}

TEST_F(DivergedPull, RebaseModeStopsAtConflicts) {
    prepare(true);
    const GitRepo git = mine->copy();
    EXPECT_EQ(await(service.pull(mine->path(), nullptr, PullMode::rebase, kEmail, kName)),
              PullOutcome::rebaseConflicts);
    EXPECT_NE(git.tryGit({s("pull"), s("-q"), s("--rebase")}).exitCode, 0);
    EXPECT_EQ(mine->git({s("status"), s("--porcelain")}), git.git({s("status"), s("--porcelain")}));
    // The open rebase is reported and compared whole with this RebaseState value, naming
    // origin/main and main.
    EXPECT_EQ(await(service.status(mine->path())).rebase, (RebaseState{1, 1, s("origin/main"), s("main")}));

    // Resolved and continued, it ends where git's does.
    for (const GitRepo* r : {static_cast<const GitRepo*>(mine.get()), &git}) r->write(s("a.txt"), "1\nboth\n3\n");
    // The engine's way of staging a resolution; git add is the oracle's.
    await(service.markConflictResolved(mine->path(), s("a.txt")));
    git.git({s("add"), s("a.txt")});
    // Compared whole with the expected RebaseResult after replaying the one local commit.
    EXPECT_EQ(await(service.rebaseContinue(mine->path(), kEmail, kName)), (RebaseResult{true, false, 1, 1}));
    git.git({s("rebase"), s("--continue")});
    expectSameOutcome(*mine, git);
    EXPECT_EQ(mine->revParse(s("HEAD^")), mine->revParse(s("origin/main")));
    expectFsckClean(*mine);
}

// The rebase refusal uses trackedChanges, a different kind than the merge refusal's dirtyTree, and
// leaves no rebase-merge directory behind.
TEST_F(DivergedPull, RebaseModeRefusesChangedTrackedFiles) {
    prepare(false);
    mine->write(s("a.txt"), "changed\n");
    const QString head = mine->head();
    const auto e = gitError(service.pull(mine->path(), nullptr, PullMode::rebase, kEmail, kName));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), GitErrorKind::trackedChanges);
    EXPECT_EQ(mine->head(), head);
    EXPECT_FALSE(QFileInfo::exists(mine->file(s(".git/rebase-merge"))));
}

/*
 * Tests the repository-state helpers on repositories that the git program leaves mid-merge,
 * mid-rebase or with a detached HEAD, and on state files written by hand. Each test builds a
 * GitRepo, drives it into a state with git or libgit2, opens it through open and checks what the
 * helpers report. divergeOnSameLine sets up the shared history: one conflicting change on each
 * side, with two more commits on topic, so a merge conflicts and a rebase stops on its first of
 * three commits.
 */
#include "core/git/libgit2_support.h"
#include "core/git/repo_state.h"
#include "support/git_fixture.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QDir>

using namespace zorvik;
using namespace zorvik::git;
using test::GitRepo;

namespace {

Repository open(const GitRepo& repo) {
    // ensureLibgit2 runs before every open, so no test depends on another having run first.
    ensureLibgit2();
    return openRepository(repo.path());
}

// Two branches that change the same line of a.txt.
void divergeOnSameLine(const GitRepo& repo) {
    // This base commit on main is the common ancestor of both branches.
    repo.commitFile(QStringLiteral("a.txt"), "base\n", QStringLiteral("base"));
    repo.git({QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("topic")});
    repo.commitFile(QStringLiteral("a.txt"), "topic\n", QStringLiteral("topic 1"));
    repo.commitFile(QStringLiteral("b.txt"), "b\n", QStringLiteral("topic 2"));
    repo.commitFile(QStringLiteral("c.txt"), "c\n", QStringLiteral("topic 3"));
    // Back on main, so the next commit diverges from topic on the same line of a.txt.
    repo.git({QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("main")});
    repo.commitFile(QStringLiteral("a.txt"), "main\n", QStringLiteral("main change"));
}

}  // namespace

TEST(RepoState, CleanRepository) {
    GitRepo repo;
    repo.commitFile(QStringLiteral("a.txt"), "a\n");
    auto r = open(repo);
    EXPECT_FALSE(isMergeInProgress(r.get()));
    EXPECT_FALSE(isRebaseInProgress(r.get()));
    EXPECT_NO_THROW(requireNoRebase(r.get()));
    EXPECT_FALSE(readMergeMessage(r.get()).has_value());
    EXPECT_TRUE(mergeParents(r.get()).empty());
    EXPECT_FALSE(readRebaseState(r.get()).has_value());
    auto head = requireBranch(r.get());
    EXPECT_STREQ(git_reference_name(head.get()), "refs/heads/main");
}

TEST(RepoState, ConflictedMergeMadeByGit) {
    GitRepo repo;
    divergeOnSameLine(repo);
    const QString topic = repo.revParse(QStringLiteral("topic"));
    // The merge stops on the a.txt conflict with a nonzero exit, leaving MERGE_HEAD with topic's
    // tip as the single extra parent.
    EXPECT_NE(repo.tryGit({QStringLiteral("merge"), QStringLiteral("topic")}).exitCode, 0);
    auto r = open(repo);
    EXPECT_TRUE(isMergeInProgress(r.get()));
    EXPECT_FALSE(isRebaseInProgress(r.get()));
    const auto message = readMergeMessage(r.get());
    ASSERT_TRUE(message.has_value());
    EXPECT_TRUE(message->startsWith(QStringLiteral("Merge branch 'topic'"))) << message->toStdString();
    // The message as read carries no leading or trailing whitespace.
    EXPECT_EQ(*message, message->trimmed());
    const auto parents = mergeParents(r.get());
    ASSERT_EQ(parents.size(), 1);
    EXPECT_EQ(oidToString(git_commit_id(parents[0].get())), topic);
}

TEST(RepoState, WhitespaceOnlyMergeMessageAndBlankLineInMergeHead) {
    GitRepo repo;
    const QString a = repo.commitFile(QStringLiteral("a.txt"), "1\n");
    const QString b = repo.commitFile(QStringLiteral("a.txt"), "2\n");
    // A MERGE_MSG of only whitespace reads back as an empty string, not as no message.
    repo.write(QStringLiteral(".git/MERGE_MSG"), " \n\t\n");
    // A blank line and leading spaces in MERGE_HEAD are skipped, and the parents come back in file
    // order, a then b.
    repo.write(QStringLiteral(".git/MERGE_HEAD"), (a + QStringLiteral("\n\n  ") + b + QStringLiteral("\n")).toUtf8());
    auto r = open(repo);
    EXPECT_EQ(readMergeMessage(r.get()), QString());
    const auto parents = mergeParents(r.get());
    ASSERT_EQ(parents.size(), 2);
    EXPECT_EQ(oidToString(git_commit_id(parents[0].get())), a);
    EXPECT_EQ(oidToString(git_commit_id(parents[1].get())), b);

    // The same handle is reused, so the file is read again on each call, and an id that isn't a
    // commit throws.
    repo.write(QStringLiteral(".git/MERGE_HEAD"), "not-a-commit\n");
    EXPECT_THROW(mergeParents(r.get()), LibGit2Exception);
}

TEST(RepoState, StoppedRebaseMadeByGit) {
    GitRepo repo;
    divergeOnSameLine(repo);
    repo.git({QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("topic")});
    // topic's first commit conflicts on a.txt, so the rebase stops at step 1 of topic's 3 commits.
    EXPECT_NE(repo.tryGit({QStringLiteral("rebase"), QStringLiteral("main")}).exitCode, 0);
    auto r = open(repo);
    EXPECT_TRUE(isRebaseInProgress(r.get()));
    EXPECT_FALSE(isMergeInProgress(r.get()));
    try {
        requireNoRebase(r.get());
        FAIL() << "no refusal";
    } catch (const GitOperationException& e) {
        EXPECT_EQ(e.kind(), GitErrorKind::rebaseRunning);
        EXPECT_EQ(e.message(), QStringLiteral("Ein Rebase läuft. Bitte zuerst fortsetzen oder abbrechen."));
        EXPECT_TRUE(e.args().isEmpty());
    }
    // libgit2 cannot open the git program's own rebase: its folder tells the step,
    // the total, the commit it rebases onto (named after the branch there) and the
    // branch being rebased.
    EXPECT_EQ(readRebaseState(r.get()), (RebaseState{1, 3, QStringLiteral("main"), QStringLiteral("topic")}));
    // rebasingBranch gives the full ref name, while RebaseState holds the short name.
    EXPECT_EQ(rebasingBranch(r.get()), QStringLiteral("refs/heads/topic"));
    // The stopped rebase detached HEAD.
    EXPECT_THROW(requireBranch(r.get()), GitOperationException);
}

// Starts a rebase of topic onto main through libgit2 itself and checks that readRebaseState reads
// libgit2's state the same way as the git program's.
TEST(RepoState, RebaseStartedWithLibgit2ReadsStepTotalAndOnto) {
    GitRepo repo;
    divergeOnSameLine(repo);
    repo.git({QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("topic")});
    auto r = open(repo);
    git_reference* ontoRef = nullptr;
    ASSERT_EQ(git_reference_lookup(&ontoRef, r.get(), "refs/heads/main"), 0);
    Reference ontoHolder(ontoRef);
    git_annotated_commit* onto = nullptr;
    ASSERT_EQ(git_annotated_commit_from_ref(&onto, r.get(), ontoRef), 0);
    AnnotatedCommit ontoHolder2(onto);
    git_rebase* raw = nullptr;
    // With no branch or upstream given, the rebase takes the checked-out topic as the branch to
    // rebase.
    ASSERT_EQ(git_rebase_init(&raw, r.get(), nullptr, onto, nullptr, nullptr), 0);
    Rebase rebase(raw);
    git_rebase_operation* op = nullptr;
    // Applying the first operation puts the rebase at step 1.
    ASSERT_EQ(git_rebase_next(&op, rebase.get()), 0);

    // A second handle reads the state from disk, not from the open rebase object.
    auto reopened = open(repo);
    const auto state = readRebaseState(reopened.get());
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(*state, (RebaseState{1, 3, QStringLiteral("main"), QStringLiteral("topic")}));
    // Aborting puts the repository back before the handles are freed.
    git_rebase_abort(rebase.get());
}

// An empty rebase-apply folder is enough to count as a rebase in progress, but with nothing inside
// to read the state has zero step and total and an empty onto name.
TEST(RepoState, RebaseApplyFolderCountsButReadsAsEmptyState) {
    GitRepo repo;
    repo.commitFile(QStringLiteral("a.txt"), "a\n");
    QDir().mkpath(repo.file(QStringLiteral(".git/rebase-apply")));
    auto r = open(repo);
    EXPECT_TRUE(isRebaseInProgress(r.get()));
    const auto state = readRebaseState(r.get());
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(*state, (RebaseState{0, 0, QString()}));
}

TEST(RepoState, DetachedHeadRefusal) {
    GitRepo repo;
    repo.commitFile(QStringLiteral("a.txt"), "a\n");
    // Detaching leaves HEAD on the same commit, only no longer on a branch.
    repo.git({QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("--detach")});
    auto r = open(repo);
    try {
        requireBranch(r.get());
        FAIL() << "no refusal";
    } catch (const GitOperationException& e) {
        EXPECT_EQ(e.kind(), GitErrorKind::detachedHead);
        EXPECT_EQ(e.message(), QStringLiteral("Es ist kein Branch ausgecheckt (detached HEAD)."));
    }
}

TEST(RepoState, ShortRefNames) {
    // Only the refs/remotes/ and refs/heads/ prefixes are stripped, and only in lower case: tags
    // and an upper-case prefix come back unchanged.
    EXPECT_EQ(shortRefName(QStringLiteral("refs/remotes/origin/main")), QStringLiteral("origin/main"));
    EXPECT_EQ(shortRefName(QStringLiteral("refs/heads/feature/x")), QStringLiteral("feature/x"));
    EXPECT_EQ(shortRefName(QStringLiteral("refs/tags/v1")), QStringLiteral("refs/tags/v1"));
    EXPECT_EQ(shortRefName(QStringLiteral("REFS/heads/x")), QStringLiteral("REFS/heads/x"));
}

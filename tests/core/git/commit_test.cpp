/*
 * Tests the engine's commit, amend and local identity calls against real repositories that the git
 * program builds inside each test. Helpers set up stopped merges and rebases, run a commit or
 * amend and turn a GitOperationException into its kind, and read results back through git
 * commands. Refusal tests check that a refused call leaves HEAD and the index unchanged. The amend
 * reflog test runs the engine on one repository and git's own commit --amend on a copy, then
 * compares them. Most tests end with a strict fsck.
 */
#include "core/git/git_errors.h"
#include "core/git/libgit2_git_service.h"
#include "support/async_helpers.h"
#include "support/git_fixture.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <functional>

using namespace zorvik;
using test::GitRepo;
using test::await;

namespace {

// One service instance is shared by every test here; its calls return futures that await blocks
// on.
const Libgit2GitService service;

QString s(const char* text) { return QString::fromUtf8(text); }

void expectFsckClean(const GitRepo& repo) {
    // A strict fsck that exits non-zero fails the test and prints both of git's output streams.
    const auto r = repo.tryGit({s("fsck"), s("--strict"), s("--no-progress")});
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
}

// Returns nullopt when the commit or amend succeeds, or else the error's kind. Only
// GitOperationException is caught, so any other exception still fails the test.
std::optional<GitErrorKind> commitError(const GitRepo& repo, const QString& email, const QString& name,
                                        const QString& message, bool amend = false) {
    try {
        if (amend) {
            await(service.amend(repo.path(), email, name, message));
        } else {
            await(service.commit(repo.path(), email, name, message));
        }
        return std::nullopt;
    } catch (const GitOperationException& e) {
        // The refusals checked through this helper are expected to carry no arguments.
        EXPECT_TRUE(e.args().isEmpty());
        return e.kind();
    }
}

// main and topic both change a.txt; git merge topic stops with a conflict.
void conflictedMerge(const GitRepo& repo) {
    // Both branches rewrite the single line of a.txt from the same base, so the merge at the end
    // must stop on a conflict and leave MERGE_HEAD and a conflicted index on main.
    repo.commitFile(s("a.txt"), "base\n");
    repo.git({s("checkout"), s("-q"), s("-b"), s("topic")});
    repo.commitFile(s("a.txt"), "topic\n");
    repo.git({s("checkout"), s("-q"), s("main")});
    repo.commitFile(s("a.txt"), "main\n");
    // tryGit is used so the failing exit code of the conflicted merge can be checked.
    EXPECT_NE(repo.tryGit({s("merge"), s("topic")}).exitCode, 0);
}

void rebaseStopped(const GitRepo& repo) {
    // Reuses the conflicting history, aborts the merge to clear its state, then rebases topic onto
    // main. That rebase stops on the same conflict, so the repository is left mid-rebase on topic.
    conflictedMerge(repo);
    repo.git({s("merge"), s("--abort")});
    repo.git({s("checkout"), s("-q"), s("topic")});
    EXPECT_NE(repo.tryGit({s("rebase"), s("main")}).exitCode, 0);
}

QString rawMessage(const GitRepo& repo, const QString& rev = s("HEAD")) {
    const QString raw = repo.git({s("cat-file"), s("commit"), rev});
    // cat-file prints the headers, a blank line, then the message, so everything after the first
    // "\n\n" is the message. For example "tree …\nauthor …\n\nFirst line" gives "First line".
    return raw.mid(raw.indexOf(s("\n\n")) + 2);
}

}  // namespace

// Where it can, each case breaks two guards at once, so the expected kind shows which check runs
// first: message before author, author before rebase state, and rebase state before conflicts.
TEST(Commit, GuardsInTheirOrder) {
    const QString ok = s("Ada"), mail = s("ada@example.com");
    struct Case {
        const char* name;
        std::function<void(const GitRepo&)> arrange;
        QString email, author, message;
        std::optional<GitErrorKind> expected;
    };
    // Commits a.txt, then stages a change to it, so a refused guard is the only thing that can
    // stop the commit.
    auto staged = [](const GitRepo& r) {
        r.commitFile(s("a.txt"), "1\n");
        r.write(s("a.txt"), "2\n");
        r.git({s("add"), s("a.txt")});
    };
    // A name containing angle brackets, or an e-mail containing '<' or '>', counts as an invalid
    // author.
    const std::vector<Case> cases = {
        {"blank message before bad author", staged, s("<x>"), ok, s(" \n\t\n "), GitErrorKind::emptyMessage},
        {"bad author in the name", staged, mail, s("Ada <a>"), s("m"), GitErrorKind::invalidAuthor},
        {"bad author in the mail, before the rebase", rebaseStopped, s("a>b"), ok, s("m"), GitErrorKind::invalidAuthor},
        {"rebase before conflicts", rebaseStopped, mail, ok, s("m"), GitErrorKind::rebaseRunning},
        {"conflicts while merging", conflictedMerge, mail, ok, s("m"), GitErrorKind::unresolvedConflicts},
        {"nothing staged", [](const GitRepo& r) { r.commitFile(s("a.txt"), "1\n"); r.write(s("a.txt"), "2\n"); },
         mail, ok, s("m"), GitErrorKind::nothingStaged},
        {"empty index without commits", [](const GitRepo& r) { r.write(s("a.txt"), "untracked\n"); },
         mail, ok, s("m"), GitErrorKind::nothingStaged},
    };
    for (const auto& c : cases) {
        GitRepo repo;
        c.arrange(repo);
        // tryGit is used because HEAD does not resolve in the case with no commits; comparing that
        // output before and after still shows whether a branch appeared.
        const QString before = repo.tryGit({s("rev-parse"), s("HEAD")}).out;
        // ls-files -s lists each entry's mode, object id and stage, so any write to the index
        // shows up in the comparison.
        const QString index = repo.git({s("ls-files"), s("-s")});
        EXPECT_EQ(commitError(repo, c.email, c.author, c.message), c.expected) << c.name;
        EXPECT_EQ(repo.tryGit({s("rev-parse"), s("HEAD")}).out, before) << c.name;
        EXPECT_EQ(repo.git({s("ls-files"), s("-s")}), index) << c.name;
        expectFsckClean(repo);
    }
}

TEST(Commit, FirstCommitCreatesTheBranchWithTrimmedMessage) {
    GitRepo repo;
    repo.write(s("a.txt"), "a\n");
    repo.git({s("add"), s("a.txt")});
    // The expected message is this input with the whitespace at both ends removed, including the
    // leading blank line, the leading spaces and the trailing blank lines.
    const QString shortId = await(service.commit(repo.path(), s("ada@example.com"), s("Ada Lovelace"), s("\n  First line\n\nBody text  \n\n")));
    const QString head = repo.revParse(s("refs/heads/main"));
    // The returned id is the first seven characters of the new branch tip, which shows the commit
    // created refs/heads/main on an unborn branch.
    EXPECT_EQ(shortId, head.left(7));
    EXPECT_EQ(rawMessage(repo), s("First line\n\nBody text"));  // runGit drops the one final line end
    EXPECT_TRUE(repo.git({s("cat-file"), s("commit"), s("HEAD")}).endsWith(s("Body text")));
    // The empty %P shows a root commit, and author and committer are both the identity that was
    // passed in.
    EXPECT_EQ(repo.git({s("log"), s("-1"), s("--format=%an|%ae|%cn|%ce|%P")}), s("Ada Lovelace|ada@example.com|Ada Lovelace|ada@example.com|"));
    EXPECT_EQ(repo.git({s("status"), s("--porcelain")}), QString());
    // Exactly one line feed at the end of the stored message.
    const QString raw = test::runGit(repo.path(), {s("cat-file"), s("commit"), s("HEAD")}).out;
    // runGit drops one final line end, so a stored message that ended in two line feeds would
    // still end in '\n' here.
    EXPECT_FALSE(raw.endsWith(u'\n'));
    expectFsckClean(repo);
}

TEST(Commit, OnTopOfHead) {
    GitRepo repo;
    const QString parent = repo.commitFile(s("a.txt"), "1\n");
    repo.write(s("a.txt"), "2\n");
    repo.git({s("add"), s("a.txt")});
    await(service.commit(repo.path(), s("b@example.com"), s("Bob"), s("second")));
    // The new commit's only parent is the old tip.
    EXPECT_EQ(repo.git({s("log"), s("-1"), s("--format=%P|%s")}), parent + s("|second"));
    EXPECT_EQ(repo.git({s("show"), s("HEAD:a.txt")}), s("2"));
    expectFsckClean(repo);
}

TEST(Commit, MergeCommitHasBothParentsAndEndsTheMerge) {
    GitRepo repo;
    conflictedMerge(repo);
    const QString ours = repo.revParse(s("main"));
    const QString theirs = repo.revParse(s("topic"));
    repo.write(s("a.txt"), "resolved\n");
    repo.git({s("add"), s("a.txt")});
    await(service.commit(repo.path(), s("ada@example.com"), s("Ada"), s("Merge topic")));
    // The first parent is main's tip from before the merge and the second is topic's, in that
    // order.
    EXPECT_EQ(repo.git({s("rev-parse"), s("HEAD^1"), s("HEAD^2")}), ours + u'\n' + theirs);
    // MERGE_HEAD and MERGE_MSG both being gone shows that the commit ended the merge state.
    EXPECT_NE(repo.tryGit({s("rev-parse"), s("-q"), s("--verify"), s("MERGE_HEAD")}).exitCode, 0);
    EXPECT_FALSE(QFile::exists(repo.file(s(".git/MERGE_MSG"))));
    EXPECT_EQ(repo.git({s("status"), s("--porcelain")}), QString());
    expectFsckClean(repo);
}

TEST(Commit, MergeCommitWithAnUnchangedTree) {
    GitRepo repo;
    repo.commitFile(s("a.txt"), "base\n");
    repo.git({s("checkout"), s("-q"), s("-b"), s("topic")});
    repo.commitFile(s("b.txt"), "topic\n");
    repo.git({s("checkout"), s("-q"), s("main")});
    repo.commitFile(s("c.txt"), "main\n");
    // The "ours" strategy keeps main's tree, so nothing differs from HEAD; the commit must still
    // succeed because a merge is in progress, unlike the nothingStaged refusal.
    repo.git({s("merge"), s("--no-commit"), s("-s"), s("ours"), s("topic")});
    ASSERT_EQ(repo.git({s("diff"), s("--cached"), s("--name-only")}), QString());
    await(service.commit(repo.path(), s("ada@example.com"), s("Ada"), s("Keep ours")));
    // rev-list --parents prints the commit followed by its parents, so three fields mean two
    // parents.
    EXPECT_EQ(repo.git({s("rev-list"), s("--parents"), s("-n1"), s("HEAD")}).split(u' ').size(), 3);
    EXPECT_EQ(repo.git({s("rev-parse"), s("HEAD^2")}), repo.revParse(s("topic")));
    expectFsckClean(repo);
}

TEST(Amend, KeepsTheAuthorAndTakesTheNewMessage) {
    GitRepo repo;
    const QString parent = repo.commitFile(s("a.txt"), "1\n");
    repo.commitFile(s("b.txt"), "b\n", s("original"));
    // The raw date is included so that a changed author time would also be caught.
    const QString authorBefore = repo.git({s("log"), s("-1"), s("--format=%an|%ae|%ad"), s("--date=raw")});
    // Message only.
    const QString id = await(service.amend(repo.path(), s("new@example.com"), s("New Committer"), s("  reworded  ")));
    EXPECT_EQ(id, repo.head().left(7));
    EXPECT_EQ(repo.git({s("log"), s("-1"), s("--format=%an|%ae|%ad"), s("--date=raw")}), authorBefore);
    // Only the committer takes the new identity, the parent stays the same, and the message is
    // trimmed of the spaces around it.
    EXPECT_EQ(repo.git({s("log"), s("-1"), s("--format=%cn|%ce|%P|%B")}), s("New Committer|new@example.com|") + parent + s("|reworded\n"));
    // With a staged change.
    repo.write(s("b.txt"), "b2\n");
    repo.git({s("add"), s("b.txt")});
    await(service.amend(repo.path(), s("new@example.com"), s("New Committer"), s("with change")));
    EXPECT_EQ(repo.git({s("show"), s("HEAD:b.txt")}), s("b2"));
    // After a second amend the parent is still the original one, so each amend replaces the tip
    // instead of stacking a new commit on it.
    EXPECT_EQ(repo.git({s("rev-parse"), s("HEAD^")}), parent);
    EXPECT_EQ(repo.git({s("log"), s("-1"), s("--format=%an|%ae|%ad"), s("--date=raw")}), authorBefore);
    expectFsckClean(repo);
}

// Amending moves the branch as git's commit --amend does, and both the branch's and
// HEAD's reflog say so in git's words: "commit (amend): " and the first line.
TEST(Amend, ReflogReadsAsGits) {
    struct Case {
        const char* name;
        std::function<void(const GitRepo&)> arrange;
        QString message;
    };
    auto twoCommits = [](const GitRepo& r) {
        r.commitFile(s("a.txt"), "1\n");
        r.commitFile(s("b.txt"), "b\n", s("original"));
    };
    const std::vector<Case> cases = {
        {"on a branch", twoCommits, s("reworded")},
        {"subject and body", twoCommits, s("subject line\n\nthe body\nmore")},
        {"first paragraph of two lines", twoCommits, s("first\nsecond line of it\n\nbody")},
        {"blanks inside the subject", twoCommits, s("a  b\tc")},
        {"the first commit", [](const GitRepo& r) { r.commitFile(s("a.txt"), "1\n", s("root")); }, s("new root")},
        {"detached HEAD",
         [&](const GitRepo& r) {
             twoCommits(r);
             r.git({s("checkout"), s("-q"), s("--detach")});
         },
         s("detached")},
        {"merge commit",
         [](const GitRepo& r) {
             conflictedMerge(r);
             r.write(s("a.txt"), "both\n");
             r.git({s("commit"), s("-q"), s("-am"), s("merged")});
         },
         s("merge reworded")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GitRepo engine;
        c.arrange(engine);
        // The change to c.txt is staged before the copy is made, so both amends record the same
        // new tree.
        engine.write(s("c.txt"), "staged\n");
        engine.git({s("add"), s("c.txt")});
        const GitRepo git = engine.copy();
        await(service.amend(engine.path(), s("new@example.com"), s("New Committer"), c.message));
        // git gets the same committer through -c options, so the reflog entries and commits can be
        // compared directly.
        git.git({s("-c"), s("user.name=New Committer"), s("-c"), s("user.email=new@example.com"), s("commit"), s("-q"),
                 s("--amend"), s("-m"), c.message});
        // Checks HEAD and the branch it points to. symbolic-ref -q prints nothing on a detached
        // HEAD, and that empty ref is skipped below.
        const QStringList refs = {s("HEAD"), git.tryGit({s("symbolic-ref"), s("-q"), s("HEAD")}).out.trimmed()};
        for (const QString& ref : refs) {
            if (ref.isEmpty()) continue;
            SCOPED_TRACE(ref.toStdString());
            const QStringList args = {s("reflog"), s("-1"), s("--format=%gs"), ref};
            EXPECT_EQ(engine.git(args), git.git(args));
            EXPECT_TRUE(engine.git(args).startsWith(s("commit (amend): "))) << engine.git(args).toStdString();
            // The newest reflog entry must record the ref's current tip.
            EXPECT_EQ(engine.git({s("reflog"), s("-1"), s("--format=%H"), ref}),
                      engine.git({s("rev-parse"), ref}));
        }
        EXPECT_EQ(engine.git({s("rev-parse"), s("HEAD^{tree}")}), git.git({s("rev-parse"), s("HEAD^{tree}")}));
        // The parents and full message must match git's, including both parents in the
        // merge-commit case.
        EXPECT_EQ(engine.git({s("log"), s("-1"), s("--format=%P%n%B")}), git.git({s("log"), s("-1"), s("--format=%P%n%B")}));
        // An equal number of reflog entries shows the engine wrote exactly as many entries as git
        // did.
        EXPECT_EQ(engine.git({s("reflog"), s("--format=%gs")}).count(u'\n'), git.git({s("reflog"), s("--format=%gs")}).count(u'\n'));
        expectFsckClean(engine);
    }
}

TEST(Amend, Refusals) {
    struct Case {
        const char* name;
        std::function<void(const GitRepo&)> arrange;
        QString author, message;
        GitErrorKind expected;
    };
    auto committed = [](const GitRepo& r) { r.commitFile(s("a.txt"), "1\n"); };
    // The merge and rebase cases also pass an empty message, and the merge case an invalid author,
    // yet they expect mergeRunning or rebaseRunning. So those state checks come before the message
    // and author checks when amending.
    const std::vector<Case> cases = {
        {"no commits", [](const GitRepo& r) { r.write(s("a.txt"), "a\n"); r.git({s("add"), s("a.txt")}); },
         s("Ada"), s("m"), GitErrorKind::noCommits},
        {"rebase", rebaseStopped, s("Ada"), s(""), GitErrorKind::rebaseRunning},
        {"merge", conflictedMerge, s("Ada <x>"), s(""), GitErrorKind::mergeRunning},
        {"empty message before bad author", committed, s("Ada <x>"), s("  "), GitErrorKind::emptyMessage},
        {"bad author", committed, s("Ada <x>"), s("m"), GitErrorKind::invalidAuthor},
    };
    for (const auto& c : cases) {
        GitRepo repo;
        c.arrange(repo);
        // tryGit again, because HEAD does not resolve in the case with no commits.
        const QString before = repo.tryGit({s("rev-parse"), s("HEAD")}).out;
        EXPECT_EQ(commitError(repo, s("ada@example.com"), c.author, c.message, true), c.expected) << c.name;
        EXPECT_EQ(repo.tryGit({s("rev-parse"), s("HEAD")}).out, before) << c.name;
        expectFsckClean(repo);
    }
}

TEST(LocalIdentity, OnlyTheRepositorysOwnConfiguration) {
    GitRepo repo;
    repo.commitFile(s("a.txt"), "a\n");
    // The test environment's global configuration has a name and an e-mail address.
    EXPECT_EQ(await(service.localIdentity(repo.path())), std::nullopt);
    // An e-mail address alone is not an identity: both keys must be set locally.
    repo.git({s("config"), s("--local"), s("user.email"), s("local@example.com")});
    EXPECT_EQ(await(service.localIdentity(repo.path())), std::nullopt);
    // A name made only of blanks counts as absent.
    repo.git({s("config"), s("--local"), s("user.name"), s("   ")});
    EXPECT_EQ(await(service.localIdentity(repo.path())), std::nullopt);
    repo.git({s("config"), s("--local"), s("user.name"), s("  Local Name ")});
    // The name is returned trimmed.
    EXPECT_EQ(await(service.localIdentity(repo.path())), (RepoIdentity{s("Local Name"), s("local@example.com")}));

    // Setting the identity writes both keys into the repository's local configuration.
    await(service.setLocalIdentity(repo.path(), RepoIdentity{s("Set Name"), s("set@example.com")}));
    EXPECT_EQ(repo.git({s("config"), s("--local"), s("user.name")}), s("Set Name"));
    EXPECT_EQ(repo.git({s("config"), s("--local"), s("user.email")}), s("set@example.com"));
    EXPECT_EQ(await(service.localIdentity(repo.path())), (RepoIdentity{s("Set Name"), s("set@example.com")}));

    await(service.setLocalIdentity(repo.path(), std::nullopt));
    // git config exits non-zero for a key that is not set, so clearing the identity removed both
    // keys.
    EXPECT_NE(repo.tryGit({s("config"), s("--local"), s("user.name")}).exitCode, 0);
    EXPECT_NE(repo.tryGit({s("config"), s("--local"), s("user.email")}).exitCode, 0);
    await(service.setLocalIdentity(repo.path(), std::nullopt));  // neither key there: no error
    // Clearing the identity touched only the local configuration; the global name is still there.
    EXPECT_EQ(repo.git({s("config"), s("--global"), s("user.name")}), s("Zorvik Test"));
    expectFsckClean(repo);
}

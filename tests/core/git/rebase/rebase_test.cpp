// Plain and interactive rebase, each compared with the git program on a copy of
// the same fixture.
#include "core/git/git_errors.h"
#include "core/git/libgit2_git_service.h"
#include "support/operation_error.h"
#include "support/async_helpers.h"
#include "support/child_process.h"
#include "support/fast_import.h"
#include "support/git_fixture.h"
#include "support/qt_printers.h"
#include "support/repo_compare.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <signal.h>

#include <functional>

using namespace zorvik;
using namespace zorvik::test;

namespace {

const Libgit2GitService service;

QString s(const char* text) { return QString::fromUtf8(text); }

const QString kEmail = s("carl@example.com");
const QString kName = s("Carl Committer");

// Messages, authors and author dates of the commits above `base`, newest first.
QString commitsAbove(const GitRepo& repo, const QString& base) {
    // The format puts each full message next to its author name, email and author date, so
    // comparing two repositories checks that a rewrite kept authorship and dates; base..HEAD
    // leaves out base itself and everything below it.
    return repo.git({s("log"), s("--format=%B|%an <%ae> %ad"), base + s("..HEAD")});
}

// Everything a failed rewrite must leave as it was.
struct Snapshot {
    // Records refs with their ids, where HEAD points, staged entries with mode and stage,
    // porcelain status including untracked files, and ORIG_HEAD. ORIG_HEAD is read with tryGit and
    // -q --verify because it may not exist yet, and then its output is simply empty.
    explicit Snapshot(const GitRepo& repo)
        : refs(repo.git({s("for-each-ref"), s("--format=%(refname) %(objectname)")})),
          head(repo.git({s("symbolic-ref"), s("HEAD")})),
          index(repo.git({s("ls-files"), s("-s")})),
          status(repo.git({s("status"), s("--porcelain")})),
          origHead(repo.tryGit({s("rev-parse"), s("-q"), s("--verify"), s("ORIG_HEAD")}).out) {}
    QString refs, head, index, status, origHead;
    // The defaulted comparison takes all five members together, so a refusal that moved ORIG_HEAD
    // would fail a whole-snapshot check as surely as one that moved a branch.
    bool operator==(const Snapshot&) const = default;
};

// main: a.txt "1 2 3"; feature: adds f1, changes line 2 of a.txt, adds f3;
// main then changes line 2 too. HEAD is feature.
GitRepo conflictAtStepTwo() {
    GitRepo repo;
    repo.commitFile(s("a.txt"), "1\n2\n3\n", s("base"));
    repo.git({s("switch"), s("-q"), s("-c"), s("feature")});
    repo.commitFile(s("f1.txt"), "f1\n", s("first"));
    repo.commitFile(s("a.txt"), "1\nfeature\n3\n", s("second"));
    repo.commitFile(s("f3.txt"), "f3\n", s("third"));
    repo.git({s("switch"), s("-q"), s("main")});
    repo.commitFile(s("a.txt"), "1\nmain\n3\n", s("on main"));
    repo.git({s("switch"), s("-q"), s("feature")});
    return repo;
}

// Four commits above `base` (returned) on main: A, B and D touch their own files,
// C changes the line that B wrote.
struct Linear {
    // The repository and the ids the five commits got. The Linear value owns the GitRepo.
    GitRepo repo;
    QString base, a, b, c, d;
};
// shared.txt goes x, b, c, so B and C depend on each other while A and D do not. Reordering C
// before B therefore conflicts: C's change from "b" to "c" meets "x". Moving A or D never
// conflicts.
Linear linear() {
    Linear l;
    l.base = l.repo.commitFile(s("shared.txt"), "x\n", s("base"));
    l.a = l.repo.commitFile(s("a.txt"), "a\n", s("Add a"));
    // Has a body after a blank line, so a summary and a full message can differ.
    l.b = l.repo.commitFile(s("shared.txt"), "b\n", s("Set b\n\nBecause b."));
    l.c = l.repo.commitFile(s("shared.txt"), "c\n", s("Set c"));
    l.d = l.repo.commitFile(s("d.txt"), "d\n", s("Add d"));
    return l;
}

// Runs `git rebase -i base` with `todo` as the plan.
void gitRebaseInteractive(const GitRepo& repo, const QString& base, const QString& todo) {
    // The temporary folder lives until the function returns, which covers the whole git run.
    TempDir dir;
    const QString file = dir.file(s("todo"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(todo.toUtf8());
    f.close();
    const auto r = runGitWith(repo.path(), {s("rebase"), s("-q"), s("-i"), base},
                              {{s("GIT_SEQUENCE_EDITOR"), s("cp '") + file + u'\''}});
    // An ASSERT in a void helper ends only this helper, not the calling test.
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
}

}  // namespace

TEST(Rebase, ConflictAtStepTwoResolveAndContinue) {
    const GitRepo engine = conflictAtStepTwo();
    // The copy is taken before either side acts, so both start from identical repositories.
    const GitRepo git = engine.copy();
    const QString main = engine.revParse(s("main"));

    // Stops at step 2 of 3, the conflicting "second". The same two numbers come back below as the
    // step and total of the rebase state.
    EXPECT_EQ(await(service.rebase(engine.path(), s("refs/heads/main"), kEmail, kName)), (RebaseResult{false, false, 2, 3}));
    // git is also expected to stop, with a nonzero exit, so both sides sit at the same conflict.
    EXPECT_NE(git.tryGit({s("rebase"), s("main")}).exitCode, 0);
    EXPECT_TRUE(engine.git({s("status")}).contains(s("rebase in progress"))) << engine.git({s("status")}).toStdString();
    // The conflicted paths and their status codes must match git's exactly.
    EXPECT_EQ(engine.git({s("status"), s("--porcelain")}), git.git({s("status"), s("--porcelain")}));
    // The state names the branch being replayed onto and the branch being rebased, both as short
    // names.
    EXPECT_EQ(await(service.status(engine.path())).rebase, (RebaseState{2, 3, s("main"), s("feature")}));

    // Continuing before anything is resolved is refused, and the rebase stays where it is.
    const auto unresolved = gitError(service.rebaseContinue(engine.path(), kEmail, kName));
    ASSERT_TRUE(unresolved);
    EXPECT_EQ(unresolved->kind(), GitErrorKind::unresolvedConflicts);
    EXPECT_EQ(unresolved->message(), s("Es gibt noch ungelöste Konflikte. Bitte zuerst alle Konflikte lösen."));

    // The same resolution goes into both repositories. The engine records it through
    // markConflictResolved and git through git add.
    for (const GitRepo* r : {&engine, &git}) r->write(s("a.txt"), "1\nboth\n3\n");
    await(service.markConflictResolved(engine.path(), s("a.txt")));
    git.git({s("add"), s("a.txt")});
    // Now the run finishes at step 3 of 3.
    EXPECT_EQ(await(service.rebaseContinue(engine.path(), kEmail, kName)), (RebaseResult{true, false, 3, 3}));
    // git needs its own continue to reach the same end state as the engine.
    git.git({s("rebase"), s("--continue")});

    expectSameOutcome(engine, git);
    // The authors and author dates of the replayed commits must be kept, exactly as git keeps
    // them.
    EXPECT_EQ(commitsAbove(engine, main), commitsAbove(git, main));
    EXPECT_EQ(engine.git({s("symbolic-ref"), s("HEAD")}), s("refs/heads/feature"));
    // The committer, unlike the author, is the identity passed to the service.
    EXPECT_EQ(engine.git({s("log"), s("-1"), s("--format=%cn <%ce>")}), s("Carl Committer <carl@example.com>"));
    // No rebase state is reported once the rebase has finished.
    EXPECT_FALSE(await(service.status(engine.path())).rebase.has_value());
    expectFsckClean(engine);
}

// A topic that merged a side branch, whose commits are dated in between the
// topic's own: git replays them in topological order, libgit2 would by date.
TEST(Rebase, ReplaysATopicWithMergesInGitsOrder) {
    GitRepo engine;
    // FastImport builds commits with explicit times. s1 (1250) falls between t1 (1200) and t2
    // (1300), and s2 (1350) between t2 and the merge (1400), so a date order and a topological
    // order differ.
    FastImport history;
    using Files = QList<FastImport::FileChange>;
    const int base = history.commit(s("refs/heads/main"), s("base"), 1000, {}, Files{{s("base.txt"), "base\n"}});
    history.commit(s("refs/heads/main"), s("upstream"), 1100, {base}, Files{{s("up.txt"), "up\n"}});
    const int t1 = history.commit(s("refs/heads/topic"), s("t1"), 1200, {base}, Files{{s("t1.txt"), "t1\n"}});
    const int s1 = history.commit(s("refs/heads/side"), s("s1"), 1250, {base}, Files{{s("s1.txt"), "s1\n"}});
    const int t2 = history.commit(s("refs/heads/topic"), s("t2"), 1300, {t1}, Files{{s("t2.txt"), "t2\n"}});
    const int s2 = history.commit(s("refs/heads/side"), s("s2"), 1350, {s1}, Files{{s("s2.txt"), "s2\n"}});
    // The merge lists t2 first, then s2, and carries the side's two files.
    const int merged = history.commit(s("refs/heads/topic"), s("merge side"), 1400, {t2, s2},
                                      Files{{s("s1.txt"), "s1\n"}, {s("s2.txt"), "s2\n"}});
    history.commit(s("refs/heads/topic"), s("t3"), 1500, {merged}, Files{{s("t3.txt"), "t3\n"}});
    ASSERT_TRUE(history.run(engine.path()));
    // FastImport writes objects and refs only, so topic is checked out with -f to fill the index
    // and the working tree.
    engine.git({s("checkout"), s("-q"), s("-f"), s("topic")});
    const GitRepo git = engine.copy();
    const QString main = engine.revParse(s("main"));

    // Five steps, t1, t2, s1, s2 and t3. The merge commit itself is not replayed, just as git's
    // plain rebase drops merges.
    EXPECT_EQ(await(service.rebase(engine.path(), s("refs/heads/main"), kEmail, kName)), (RebaseResult{true, false, 5, 5}));
    git.git({s("rebase"), s("-q"), s("main")});
    // Subjects are listed oldest first, so the replay order itself is compared, not only the final
    // tree.
    const QStringList order = {s("log"), s("--reverse"), s("--format=%s"), main + s("..HEAD")};
    EXPECT_EQ(engine.git(order), git.git(order));
    expectSameOutcome(engine, git);
    expectFsckClean(engine);
}

// The conflict markers of a stopped step name the replayed commit by its id
// abbreviated as git abbreviates it: core.abbrev, or scaled with the number of
// packed objects (here more than 2^14, which takes eight digits).
TEST(Rebase, ConflictLabelsAbbreviateIdsAsGitDoes) {
    // Each value except the empty one is written to core.abbrev. The empty one leaves the setting
    // unset, so the default length applies.
    for (const char* abbrev : {"", "auto", "9", "false"}) {
        SCOPED_TRACE(abbrev);
        const GitRepo engine = conflictAtStepTwo();
        FastImport bulk;
        QList<FastImport::FileChange> files;
        // 17000 blobs is more than 2^14 = 16384. They are put on their own ref, bulk, so feature
        // and main are untouched.
        for (int k = 0; k < 17000; ++k) files.append({s("bulk/f%1").arg(k), QByteArray::number(k) + '\n'});
        bulk.commit(s("refs/heads/bulk"), s("bulk"), 1000, {}, files);
        ASSERT_TRUE(bulk.run(engine.path()));
        // `*abbrev` is false only for the empty entry, which skips the config call.
        if (*abbrev) engine.git({s("config"), s("core.abbrev"), s(abbrev)});
        // The copy is made after the bulk objects and the config are in place, so git sees the
        // same object count and setting.
        const GitRepo git = engine.copy();

        EXPECT_FALSE(await(service.rebase(engine.path(), s("refs/heads/main"), kEmail, kName)).completed);
        EXPECT_NE(git.tryGit({s("rebase"), s("main")}).exitCode, 0);
        // The conflict markers in a.txt are compared byte for byte, so the labels, abbreviated ids
        // included, must match git's.
        EXPECT_EQ(engine.read(s("a.txt")), git.read(s("a.txt")));
        EXPECT_EQ(engine.git({s("status"), s("--porcelain")}), git.git({s("status"), s("--porcelain")}));
    }
}

TEST(Rebase, AbortRestoresBranchIndexAndWorkingTree) {
    const GitRepo engine = conflictAtStepTwo();
    // An untracked file must survive both the stop and the abort.
    engine.write(s("untracked.txt"), "u\n");
    const GitRepo git = engine.copy();
    // Taken before the rebase starts, so the checks after the abort compare against the state from
    // before.
    const Snapshot before(engine);
    const QString head = engine.head();
    EXPECT_FALSE(await(service.rebase(engine.path(), s("refs/heads/main"), kEmail, kName)).completed);
    EXPECT_NE(git.tryGit({s("rebase"), s("main")}).exitCode, 0);
    await(service.rebaseAbort(engine.path()));
    git.git({s("rebase"), s("--abort")});
    expectSameOutcome(engine, git);
    EXPECT_EQ(engine.head(), head);
    // Fields are compared one by one and origHead is left out, since a rebase that was started can
    // record ORIG_HEAD.
    EXPECT_EQ(Snapshot(engine).refs, before.refs);
    EXPECT_EQ(Snapshot(engine).head, before.head);
    EXPECT_EQ(Snapshot(engine).index, before.index);
    EXPECT_EQ(Snapshot(engine).status, before.status);
    // The working tree gets back feature's own version of the conflicting line.
    EXPECT_EQ(engine.read(s("a.txt")), QByteArray("1\nfeature\n3\n"));
    EXPECT_FALSE(QFileInfo::exists(engine.file(s(".git/rebase-merge"))));

    // With nothing running, both abort and continue refuse with the same kind and message.
    for (bool abort : {false, true}) {
        const auto e = abort ? gitError(service.rebaseAbort(engine.path()))
                             : gitError(service.rebaseContinue(engine.path(), kEmail, kName));
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind(), GitErrorKind::noRebaseRunning);
        EXPECT_EQ(e->message(), s("Es läuft kein Rebase."));
    }
    expectFsckClean(engine);
}

TEST(Rebase, StepAlreadyUpstreamIsSkipped) {
    GitRepo engine;
    engine.commitFile(s("a.txt"), "a\n", s("base"));
    engine.git({s("switch"), s("-q"), s("-c"), s("feature")});
    const QString same = engine.commitFile(s("same.txt"), "same\n", s("same change"));
    engine.commitFile(s("own.txt"), "own\n", s("own change"));
    engine.git({s("switch"), s("-q"), s("main")});
    // main gets the same change as a commit of its own, so replaying "same change" onto main would
    // add nothing.
    engine.git({s("cherry-pick"), same});
    engine.commitFile(s("m.txt"), "m\n", s("main moves"));
    engine.git({s("switch"), s("-q"), s("feature")});
    const GitRepo git = engine.copy();

    // Both steps count toward the total, but only "own change" yields a commit, which the count of
    // 1 below confirms.
    EXPECT_EQ(await(service.rebase(engine.path(), s("refs/heads/main"), kEmail, kName)), (RebaseResult{true, false, 2, 2}));
    git.git({s("rebase"), s("main")});
    expectSameOutcome(engine, git);
    EXPECT_EQ(engine.git({s("rev-list"), s("--count"), s("main..HEAD")}), s("1"));
    EXPECT_EQ(commitsAbove(engine, s("main")), commitsAbove(git, s("main")));
    expectFsckClean(engine);
}

// HEAD is main, one commit ahead of old.
TEST(Rebase, UpToDateAndFastForwardOnly) {
    GitRepo repo;
    repo.commitFile(s("a.txt"), "a\n");
    repo.git({s("branch"), s("old")});
    repo.commitFile(s("b.txt"), "b\n");
    const Snapshot before(repo);
    // Onto old, which is already below HEAD: nothing to do, and the second flag reports that. The
    // snapshot proves nothing changed, not even ORIG_HEAD.
    EXPECT_EQ(await(service.rebase(repo.path(), s("refs/heads/old"), kEmail, kName)), (RebaseResult{true, true, 0, 0}));
    EXPECT_TRUE(Snapshot(repo) == before);

    // Onto a branch ahead of HEAD: nothing to replay, the branch moves there.
    repo.git({s("switch"), s("-q"), s("old")});
    // The second flag is false here because the branch did move. The counts are 0 because nothing
    // was replayed.
    EXPECT_EQ(await(service.rebase(repo.path(), s("refs/heads/main"), kEmail, kName)), (RebaseResult{true, false, 0, 0}));
    EXPECT_EQ(repo.head(), repo.revParse(s("main")));
    // HEAD stays attached to old instead of being left detached at main.
    EXPECT_EQ(repo.git({s("symbolic-ref"), s("HEAD")}), s("refs/heads/old"));
    expectFsckClean(repo);
}

TEST(Rebase, RefusalsInTheirOrderLeaveNoRebase) {
    // One refusal each: a setup, the ref to rebase onto, the committer email, and the error kind
    // expected.
    struct Case {
        const char* name;
        std::function<void(const GitRepo&)> setup;
        QString onto;
        QString email;
        GitErrorKind expected;
    };
    // main gets a.txt and m.txt; other branches off after a.txt and gets o.txt; v1 tags other.
    // HEAD ends on main.
    const auto committed = [](const GitRepo& repo) {
        repo.commitFile(s("a.txt"), "a\n");
        repo.git({s("switch"), s("-q"), s("-c"), s("other")});
        repo.commitFile(s("o.txt"), "o\n");
        repo.git({s("switch"), s("-q"), s("main")});
        repo.commitFile(s("m.txt"), "m\n");
        repo.git({s("tag"), s("v1"), s("other")});
    };
    // The cases are ordered so that each one also meets a later condition, which shows which check
    // comes first. For example, "detached HEAD" also has a changed tracked file, yet it must
    // report detachedHead. "tracked changes" rebases onto a tag, yet it must report trackedChanges
    // before the missing branch.
    const Case cases[] = {
        {"no commit yet", [](const GitRepo&) {}, s("refs/heads/other"), kEmail, GitErrorKind::noCommits},
        {"rebase running",
         [&](const GitRepo& repo) {
             committed(repo);
             // An empty rebase-apply folder is enough for the refusal, with no state inside it.
             QDir().mkpath(repo.file(s(".git/rebase-apply")));
         },
         s("refs/heads/other"), kEmail, GitErrorKind::rebaseRunning},
        {"merge running",
         [&](const GitRepo& repo) {
             committed(repo);
             // MERGE_HEAD is written by hand, holding other's id and a newline, so no real merge
             // is needed.
             repo.write(s(".git/MERGE_HEAD"), (repo.revParse(s("other")) + u'\n').toLatin1());
         },
         s("refs/heads/other"), kEmail, GitErrorKind::mergeRunning},
        {"detached HEAD",
         [&](const GitRepo& repo) {
             committed(repo);
             repo.git({s("switch"), s("-q"), s("--detach")});
             repo.write(s("a.txt"), "changed\n");
         },
         s("refs/heads/other"), kEmail, GitErrorKind::detachedHead},
        {"tracked changes",
         [&](const GitRepo& repo) {
             committed(repo);
             repo.write(s("a.txt"), "changed\n");
         },
         s("refs/tags/v1"), kEmail, GitErrorKind::trackedChanges},
        {"a tag is no branch", committed, s("refs/tags/v1"), kEmail, GitErrorKind::branchMissing},
        {"invalid identity", committed, s("refs/heads/other"), s("<carl@example.com>"), GitErrorKind::invalidAuthor},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh repository, so no setup leaks into the next.
        const GitRepo repo;
        c.setup(repo);
        // The "rebase running" case makes rebase-apply itself, so afterwards the folder must still
        // be there, not gone.
        const bool hadRebase = QFileInfo::exists(repo.file(s(".git/rebase-apply")));
        // tryGit, because in the case with no commit rev-parse HEAD fails. Its empty output is
        // then what must stay the same.
        const QString head = repo.tryGit({s("rev-parse"), s("HEAD")}).out;
        const auto e = gitError(service.rebase(repo.path(), c.onto, c.email, kName));
        ASSERT_TRUE(e) << c.name;
        EXPECT_EQ(e->kind(), c.expected) << c.name;
        if (c.expected == GitErrorKind::branchMissing) {
            // The message quotes the full ref, while args carry only the short name v1.
            EXPECT_EQ(e->message(), s("Den Branch „refs/tags/v1“ gibt es nicht."));
            EXPECT_EQ(e->args(), QStringList{s("v1")});
        }
        EXPECT_EQ(repo.tryGit({s("rev-parse"), s("HEAD")}).out, head) << c.name;
        EXPECT_FALSE(QFileInfo::exists(repo.file(s(".git/rebase-merge")))) << c.name;
        EXPECT_EQ(QFileInfo::exists(repo.file(s(".git/rebase-apply"))), hadRebase) << c.name;
    }
}

// A step that the library cannot apply (an untracked file is in its way) stops
// the rebase; after the obstacle is gone, continuing applies that step instead
// of losing it.
TEST(Rebase, AStepThatFailedToApplyIsAppliedOnContinue) {
    for (const bool atFirstStep : {true, false}) {
        SCOPED_TRACE(atFirstStep ? "first step" : "second step");
        GitRepo engine;
        engine.commitFile(s("a.txt"), "a\n", s("base"));
        engine.git({s("switch"), s("-q"), s("-c"), s("feature")});
        // Only for the second-step case: an extra commit before the one that fails, which makes
        // three steps instead of two.
        if (!atFirstStep) engine.commitFile(s("one.txt"), "1\n", s("one"));
        engine.commitFile(s("new.txt"), "from feature\n", s("adds new.txt"));
        // new.txt is added and then removed again, so the branch tip does not track it and an
        // untracked file can stand in its place.
        engine.git({s("rm"), s("-q"), s("new.txt")});
        engine.git({s("commit"), s("-q"), s("-m"), s("removes it")});
        engine.git({s("switch"), s("-q"), s("main")});
        engine.commitFile(s("m.txt"), "m\n", s("main moves"));
        engine.git({s("switch"), s("-q"), s("feature")});
        // The copy is taken before the obstacle is written, so git's run meets no untracked file
        // and completes.
        const GitRepo git = engine.copy();
        // An untracked file in the path of the "adds new.txt" step, which must not be overwritten.
        engine.write(s("new.txt"), "precious\n");
        // Two steps (adds, removes) plus "one" when the failure is at the second step.
        const int total = atFirstStep ? 2 : 3;

        // The failure arrives as a LibGit2Exception rather than a refusal, but the rebase state
        // must still be left behind.
        EXPECT_THROW(await(service.rebase(engine.path(), s("refs/heads/main"), kEmail, kName)), LibGit2Exception);
        EXPECT_EQ(engine.read(s("new.txt")), QByteArray("precious\n"));
        const auto state = await(service.status(engine.path())).rebase;
        ASSERT_TRUE(state.has_value());
        // Steps count from 0 here: 0 is the failing step when it comes first, 1 when "one" came
        // before it.
        EXPECT_EQ(state->step, atFirstStep ? 0 : 1);
        EXPECT_EQ(state->total, total);

        // With the obstacle gone, continue must apply the step that failed. If it skipped that
        // step, the count below would be one short.
        engine.remove(s("new.txt"));
        EXPECT_EQ(await(service.rebaseContinue(engine.path(), kEmail, kName)), (RebaseResult{true, false, total, total}));
        git.git({s("rebase"), s("main")});
        expectSameOutcome(engine, git);
        EXPECT_EQ(commitsAbove(engine, s("main")), commitsAbove(git, s("main")));
        // Every step gave a commit, so the count is total, for example 3 in the second-step case.
        EXPECT_EQ(engine.git({s("rev-list"), s("--count"), s("main..HEAD")}), QString::number(total));
        expectFsckClean(engine);
    }
}

TEST(RebaseRange, CommitsAboveTheBaseOldestFirst) {
    Linear l = linear();
    const auto range = await(service.rebaseRange(l.repo.path(), l.base));
    // a, b, c and d. base itself is excluded, and the list runs oldest first.
    ASSERT_EQ(range.size(), 4);
    EXPECT_EQ(range[0].id, l.a);
    EXPECT_EQ(range[1].id, l.b);
    // The summary is the first line only. The message is the whole text, without a trailing
    // newline.
    EXPECT_EQ(range[1].summary, s("Set b"));
    EXPECT_EQ(range[1].message, s("Set b\n\nBecause b."));
    EXPECT_EQ(range[1].authorName, s("Ada Author"));
    // Parents are full ids. b's only parent is a.
    EXPECT_EQ(range[1].parents, QStringList{l.a});
    EXPECT_TRUE(range[1].refs.isEmpty());
    EXPECT_EQ(range[3].id, l.d);
    // From the tip itself nothing lies above, so the list is empty rather than an error.
    EXPECT_TRUE(await(service.rebaseRange(l.repo.path(), l.d)).isEmpty());

    // Not on the first-parent line, and below a merge commit.
    l.repo.git({s("switch"), s("-q"), s("-c"), s("side"), l.base});
    const QString side = l.repo.commitFile(s("side.txt"), "side\n", s("side"));
    const auto foreign = gitError(service.rebaseRange(l.repo.path(), l.a));
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->kind(), GitErrorKind::invalidRebasePlan);
    EXPECT_EQ(foreign->message(), s("Der Plan passt nicht zu den Commits des Branches."));
    // side merges main with --no-ff, so the range above base now holds a merge commit.
    l.repo.git({s("merge"), s("-q"), s("--no-ff"), s("-m"), s("merge"), s("main")});
    const auto merged = gitError(service.rebaseRange(l.repo.path(), l.base));
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->kind(), GitErrorKind::mergeCommitNotSupported);
    // The id of the side commit is never checked; it only needs to exist.
    Q_UNUSED(side);
}

TEST(InteractiveRebase, PlansAgreeWithGitRebaseInteractive) {
    using A = RebaseAction;
    struct Case {
        const char* name;
        std::function<QList<RebaseStep>(const Linear&)> plan;
        std::function<QString(const Linear&)> todo;  // the same plan for git
    };
    const auto line = [](const char* action, const QString& id) { return s(action) + u' ' + id + u'\n'; };
    const Case cases[] = {
        {"pick all",
         [](const Linear& l) {
             return QList<RebaseStep>{{l.a, A::pick, {}}, {l.b, A::pick, {}}, {l.c, A::pick, {}}, {l.d, A::pick, {}}};
         },
         [&](const Linear& l) { return line("pick", l.a) + line("pick", l.b) + line("pick", l.c) + line("pick", l.d); }},
        {"squash and fixup",
         [](const Linear& l) {
             return QList<RebaseStep>{{l.a, A::pick, {}}, {l.b, A::squash, {}}, {l.c, A::pick, {}}, {l.d, A::fixup, {}}};
         },
         [&](const Linear& l) {
             return line("pick", l.a) + line("squash", l.b) + line("pick", l.c) + line("fixup", l.d);
         }},
        {"reorder independent commits and drop one",
         [](const Linear& l) {
             return QList<RebaseStep>{{l.d, A::pick, {}}, {l.b, A::pick, {}}, {l.a, A::pick, {}}, {l.c, A::drop, {}}};
         },
         [&](const Linear& l) { return line("pick", l.d) + line("pick", l.b) + line("pick", l.a); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Linear l = linear();
        const GitRepo git = l.repo.copy();
        // Kept to check below that ORIG_HEAD names the tip from before the rewrite.
        const QString oldTip = l.repo.head();
        const QString tip = await(service.rebaseInteractive(l.repo.path(), l.base, c.plan(l), kEmail, kName));
        gitRebaseInteractive(git, l.base, c.todo(l));
        expectSameOutcome(l.repo, git, c.name);
        EXPECT_EQ(commitsAbove(l.repo, l.base), commitsAbove(git, l.base));
        // The returned tip is the new HEAD abbreviated to 7 characters.
        EXPECT_EQ(tip, l.repo.head().left(7));
        EXPECT_EQ(l.repo.revParse(s("ORIG_HEAD")), oldTip);
        EXPECT_EQ(l.repo.git({s("symbolic-ref"), s("HEAD")}), s("refs/heads/main"));
        // Counts the commits now above base: 4 for "pick all", 2 for "squash and fixup", 3 for the
        // reorder. That number appears in the reflog message.
        const int written = l.repo.git({s("rev-list"), s("--count"), l.base + s("..HEAD")}).toInt();
        // The same message must be written to HEAD's reflog and to main's.
        EXPECT_EQ(l.repo.git({s("reflog"), s("-1"), s("--format=%gs")}),
                  s("rebase (interactive): %1 Commits").arg(written));
        EXPECT_EQ(l.repo.git({s("reflog"), s("-1"), s("--format=%gs"), s("main")}),
                  s("rebase (interactive): %1 Commits").arg(written));
        // Nothing may be left under refs/zorvik/ after the rewrite.
        EXPECT_EQ(l.repo.git({s("for-each-ref"), s("refs/zorvik/")}), QString());
        expectFsckClean(l.repo, c.name);
    }
}

// git keeps the commits at the start of the plan that are picked onto their own
// parent: their ids stay, and only what follows is written anew.
TEST(InteractiveRebase, AnUnchangedStartKeepsItsCommitsAsGitDoes) {
    using A = RebaseAction;
    struct Case {
        const char* name;
        std::function<QList<RebaseStep>(const Linear&)> plan;
    };
    // The same plan as git's todo list: dropped commits are left out.
    const auto todoOf = [](const QList<RebaseStep>& plan) {
        QString todo;
        for (const RebaseStep& step : plan) {
            if (step.action == A::drop) continue;
            todo += s(step.action == A::fixup ? "fixup " : "pick ") + step.commitId + u'\n';
        }
        return todo;
    };
    const Case cases[] = {
        {"pick all",
         [](const Linear& l) {
             return QList<RebaseStep>{{l.a, A::pick, {}}, {l.b, A::pick, {}}, {l.c, A::pick, {}}, {l.d, A::pick, {}}};
         }},
        {"first picks kept, then a drop",
         [](const Linear& l) {
             return QList<RebaseStep>{{l.a, A::pick, {}}, {l.b, A::pick, {}}, {l.c, A::drop, {}}, {l.d, A::pick, {}}};
         }},
        {"first pick kept, then a fixup into it",
         [](const Linear& l) {
             return QList<RebaseStep>{{l.a, A::pick, {}}, {l.b, A::pick, {}}, {l.c, A::fixup, {}}, {l.d, A::pick, {}}};
         }},
        {"the first commit dropped",
         [](const Linear& l) {
             return QList<RebaseStep>{{l.a, A::drop, {}}, {l.b, A::pick, {}}, {l.c, A::pick, {}}, {l.d, A::pick, {}}};
         }},
        {"reordered after a kept start",
         [](const Linear& l) {
             return QList<RebaseStep>{{l.a, A::pick, {}}, {l.b, A::pick, {}}, {l.d, A::pick, {}}, {l.c, A::pick, {}}};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Linear l = linear();
        const GitRepo git = l.repo.copy();
        const QStringList originals = {l.a, l.b, l.c, l.d};
        await(service.rebaseInteractive(l.repo.path(), l.base, c.plan(l), kEmail, kName));
        gitRebaseInteractive(git, l.base, todoOf(c.plan(l)));
        // Oldest first: the id where the commit was kept, "new" where it was written.
        const auto shape = [&](const GitRepo& repo) {
            QStringList ids = repo.git({s("rev-list"), s("--reverse"), l.base + s("..HEAD")}).split(u'\n', Qt::SkipEmptyParts);
            for (QString& id : ids) {
                if (!originals.contains(id)) id = s("new");
            }
            return ids;
        };
        EXPECT_EQ(shape(l.repo), shape(git));
        // Checks the fixture itself: unless a was dropped, git kept a's original id, so the cases
        // test what they claim to.
        EXPECT_TRUE(shape(git).contains(l.a) || c.plan(l).front().action == A::drop) << "the fixture keeps the start";
        expectSameOutcome(l.repo, git, c.name);
        EXPECT_EQ(commitsAbove(l.repo, l.base), commitsAbove(git, l.base));
        expectFsckClean(l.repo, c.name);
    }
}

TEST(InteractiveRebase, SquashAndFixupMessagesAndReword) {
    using A = RebaseAction;
    {
        const Linear l = linear();
        // a with b squashed in, and c and d dropped, leaves a single commit.
        await(service.rebaseInteractive(l.repo.path(), l.base,
                                        {{l.a, A::pick, {}}, {l.b, A::squash, {}}, {l.c, A::drop, {}}, {l.d, A::drop, {}}},
                                        kEmail, kName));
        // Squash joins both full messages with a blank line between them, a's first.
        EXPECT_EQ(l.repo.git({s("log"), s("-1"), s("--format=%B")}), s("Add a\n\nSet b\n\nBecause b.\n"));
        // The result keeps a's author and author date. Only the committer is the identity passed
        // in.
        EXPECT_EQ(l.repo.git({s("log"), s("-1"), s("--format=%an <%ae> %ad|%cn <%ce>")}),
                  l.repo.git({s("log"), s("-1"), s("--format=%an <%ae> %ad|"), l.a}) + s("Carl Committer <carl@example.com>"));
        EXPECT_EQ(l.repo.git({s("rev-list"), s("--count"), l.base + s("..HEAD")}), s("1"));
    }
    {
        const Linear l = linear();
        await(service.rebaseInteractive(l.repo.path(), l.base,
                                        {{l.a, A::pick, {}}, {l.b, A::fixup, {}}, {l.c, A::reword, s("  Now c  \n")},
                                         {l.d, A::drop, {}}},
                                        kEmail, kName));
        // fixup drops b's message and keeps a's. The reword text "  Now c  \n" is trimmed to "Now
        // c". The log shows the newest first.
        EXPECT_EQ(l.repo.git({s("log"), s("--format=%B"), l.base + s("..HEAD")}), s("Now c\n\nAdd a\n"));
        // Dropping d changes nothing in shared.txt, which holds c's content.
        EXPECT_EQ(l.repo.read(s("shared.txt")), QByteArray("c\n"));
        expectFsckClean(l.repo);
    }
    {
        const Linear l = linear();
        const Snapshot before(l.repo);
        // No message at all and a message of blanks only both count as empty for a reword.
        for (const auto& message : {std::optional<QString>{}, std::optional<QString>{s(" \n ")}}) {
            const auto e = gitError(service.rebaseInteractive(
                l.repo.path(), l.base,
                {{l.a, A::reword, message}, {l.b, A::pick, {}}, {l.c, A::pick, {}}, {l.d, A::pick, {}}}, kEmail, kName));
            ASSERT_TRUE(e);
            EXPECT_EQ(e->kind(), GitErrorKind::emptyMessage);
        }
        const auto author = gitError(service.rebaseInteractive(
            l.repo.path(), l.base, {{l.a, A::pick, {}}, {l.b, A::pick, {}}, {l.c, A::pick, {}}, {l.d, A::pick, {}}},
            kEmail, s("Carl <C>")));
        ASSERT_TRUE(author);
        EXPECT_EQ(author->kind(), GitErrorKind::invalidAuthor);
        // Neither refusal touched refs, HEAD, index, status or ORIG_HEAD.
        EXPECT_TRUE(Snapshot(l.repo) == before);
    }
}

TEST(InteractiveRebase, InvalidPlansChangeNothing) {
    using A = RebaseAction;
    const Linear l = linear();
    // commit-tree prints the id of a new commit that no branch reaches. It stands for a commit
    // outside the range.
    const QString foreign = l.repo.git({s("commit-tree"), s("HEAD^{tree}"), s("-m"), s("foreign")});
    const QString plan = s("Der Plan passt nicht zu den Commits des Branches.");
    const QString first = s("Der erste Commit lässt sich nicht mit einem früheren zusammenfassen.");
    struct Case {
        const char* name;
        QList<RebaseStep> steps;
        QString message;
    };
    // duplicate lists a twice and leaves b out; missing lacks d; foreign swaps d for the
    // unreachable commit; too many adds it as a fifth step. The last two need a commit to join
    // into.
    const Case cases[] = {
        {"duplicate", {{l.a, A::pick, {}}, {l.a, A::pick, {}}, {l.c, A::pick, {}}, {l.d, A::pick, {}}}, plan},
        {"missing", {{l.a, A::pick, {}}, {l.b, A::pick, {}}, {l.c, A::pick, {}}}, plan},
        {"foreign", {{l.a, A::pick, {}}, {l.b, A::pick, {}}, {l.c, A::pick, {}}, {foreign, A::pick, {}}}, plan},
        {"too many",
         {{l.a, A::pick, {}}, {l.b, A::pick, {}}, {l.c, A::pick, {}}, {l.d, A::pick, {}}, {foreign, A::pick, {}}},
         plan},
        {"leading fixup", {{l.a, A::fixup, {}}, {l.b, A::pick, {}}, {l.c, A::pick, {}}, {l.d, A::pick, {}}}, first},
        {"squash after a dropped first commit",
         {{l.a, A::drop, {}}, {l.b, A::squash, {}}, {l.c, A::pick, {}}, {l.d, A::pick, {}}}, first},
    };
    // Taken once. Each refusal in turn must leave exactly this state.
    const Snapshot before(l.repo);
    for (const auto& c : cases) {
        const auto e = gitError(service.rebaseInteractive(l.repo.path(), l.base, c.steps, kEmail, kName));
        ASSERT_TRUE(e) << c.name;
        EXPECT_EQ(e->kind(), GitErrorKind::invalidRebasePlan) << c.name;
        EXPECT_EQ(e->message(), c.message) << c.name;
        EXPECT_TRUE(Snapshot(l.repo) == before) << c.name;
    }

    // A pick whose change is already there produces no commit; a squash onto
    // nothing is then refused. (The dropped commit before it keeps the empty one
    // from being taken as it is, as the unchanged start of a plan is.)
    GitRepo repo;
    const QString base = repo.commitFile(s("a.txt"), "a\n", s("base"));
    const QString dropped = repo.commitFile(s("x.txt"), "x\n", s("dropped"));
    repo.git({s("commit"), s("-q"), s("--allow-empty"), s("-m"), s("empty")});
    const QString emptyId = repo.head();
    const QString real = repo.commitFile(s("b.txt"), "b\n", s("real"));
    // dropped is removed, and emptyId adds nothing onto base, so no commit exists for real's
    // squash to join.
    const auto e = gitError(service.rebaseInteractive(
        repo.path(), base, {{dropped, A::drop, {}}, {emptyId, A::pick, {}}, {real, A::squash, {}}}, kEmail, kName));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->message(), first);
}

TEST(InteractiveRebase, ConflictingReorderChangesNothing) {
    using A = RebaseAction;
    const Linear l = linear();
    // The untracked file is part of the snapshot's porcelain status, so it must survive the failed
    // attempt.
    l.repo.write(s("untracked.txt"), "u\n");
    const Snapshot before(l.repo);
    // c right after a turns "b" into "c" where shared.txt still holds "x", so the third step
    // conflicts.
    const auto e = gitError(service.rebaseInteractive(
        l.repo.path(), l.base, {{l.a, A::pick, {}}, {l.c, A::pick, {}}, {l.b, A::pick, {}}, {l.d, A::pick, {}}}, kEmail,
        kName));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), GitErrorKind::applyConflict);
    // args names the commit that could not be applied, as a 7-character id.
    EXPECT_EQ(e->args(), QStringList{l.c.left(7)});
    EXPECT_EQ(e->message(), s("Die Änderungen passen nicht sauber auf den aktuellen Stand (Konflikte)."));
    EXPECT_TRUE(Snapshot(l.repo) == before);
    // The working tree still holds the old tip's shared.txt, not a half-applied step.
    EXPECT_EQ(l.repo.read(s("shared.txt")), QByteArray("c\n"));
    EXPECT_EQ(l.repo.git({s("for-each-ref"), s("refs/zorvik/")}), QString());
    expectFsckClean(l.repo);
}

TEST(InteractiveRebase, DroppingEverythingGivesTheBase) {
    using A = RebaseAction;
    const Linear l = linear();
    const GitRepo git = l.repo.copy();
    // Dropping all four commits leaves the branch at base.
    const QString tip = await(service.rebaseInteractive(
        l.repo.path(), l.base, {{l.a, A::drop, {}}, {l.b, A::drop, {}}, {l.c, A::drop, {}}, {l.d, A::drop, {}}}, kEmail,
        kName));
    gitRebaseInteractive(git, l.base, s("drop ") + l.a + s("\ndrop ") + l.b + s("\ndrop ") + l.c + s("\ndrop ") + l.d + u'\n');
    // The returned tip is base's id abbreviated to 7 characters.
    EXPECT_EQ(tip, l.base.left(7));
    EXPECT_EQ(l.repo.head(), l.base);
    EXPECT_EQ(git.head(), l.base);
    expectSameOutcome(l.repo, git);
    // The count in the reflog is 0, because no commit was written.
    EXPECT_EQ(l.repo.git({s("reflog"), s("-1"), s("--format=%gs")}), s("rebase (interactive): 0 Commits"));
    expectFsckClean(l.repo);
}

TEST(InteractiveRebase, NeverOverwritesAnUntrackedFile) {
    using A = RebaseAction;
    GitRepo repo;
    const QString base = repo.commitFile(s("a.txt"), "a\n", s("base"));
    repo.commitFile(s("gone.txt"), "tracked\n", s("adds gone"));
    repo.git({s("rm"), s("-q"), s("gone.txt")});
    repo.git({s("commit"), s("-q"), s("-m"), s("removes gone")});
    const QString adds = repo.revParse(s("HEAD~1"));
    const QString removes = repo.head();
    // gone.txt is untracked at the tip, because the last commit removed it.
    repo.write(s("gone.txt"), "precious\n");
    const Snapshot before(repo);
    // Picking adds without removes would make gone.txt tracked again and overwrite the untracked
    // copy, so the whole plan is refused.
    const auto e = gitError(service.rebaseInteractive(repo.path(), base,
                                                      {{adds, A::pick, {}}, {removes, A::drop, {}}}, kEmail, kName));
    ASSERT_TRUE(e);
    // The refusal names the file that is in the way.
    EXPECT_EQ(e->args(), QStringList{s("gone.txt")});
    EXPECT_TRUE(Snapshot(repo) == before);
    EXPECT_EQ(repo.read(s("gone.txt")), QByteArray("precious\n"));
    EXPECT_EQ(repo.git({s("for-each-ref"), s("refs/zorvik/")}), QString());
}

// ---- rebases the git program started ----------------------------------------------------

namespace {

// Ways the git program stops a rebase of feature onto main at the conflict of its
// second step.
struct GitStarted {
    // Shown in traces.
    const char* name;
    // The git command line that starts the rebase.
    QStringList args;
    // The state folder below .git that this way of starting leaves behind.
    QString folder;
};

// The two merge-backend runs use rebase-merge, and --apply uses rebase-apply.
const GitStarted gitStarted[] = {
    {"plain", {s("rebase"), s("main")}, s("rebase-merge")},
    {"interactive", {s("rebase"), s("-i"), s("main")}, s("rebase-merge")},
    {"apply backend", {s("rebase"), s("--apply"), s("main")}, s("rebase-apply")},
};

void startWithGit(const GitRepo& repo, const GitStarted& how) {
    const auto r = runGitWith(repo.path(), how.args, {{s("GIT_SEQUENCE_EDITOR"), s("true")}});
    // A nonzero exit means git stopped at the conflict of step 2.
    ASSERT_NE(r.exitCode, 0) << "the rebase did not stop";
    ASSERT_TRUE(QFileInfo(repo.file(s(".git/") + how.folder)).isDir());
}

}  // namespace

TEST(RebaseStartedByGit, StateGuardsAndAbort) {
    for (const auto& how : gitStarted) {
        SCOPED_TRACE(how.name);
        const GitRepo engine = conflictAtStepTwo();
        // feature~2 is the commit "first"; main~1 is "base". They give the refused operations
        // valid targets.
        const QString first = engine.revParse(s("feature~2"));
        const QString base = engine.revParse(s("main~1"));
        startWithGit(engine, how);

        // A rebase git started is read into the same state as one the engine started: step 2 of 3
        // on main, rebasing feature.
        EXPECT_EQ(await(service.status(engine.path())).rebase, (RebaseState{2, 3, s("main"), s("feature")}));

        // Everything that must not run during a rebase refuses and changes nothing.
        const auto refs = [&] { return engine.git({s("for-each-ref"), s("--format=%(refname) %(objectname)")}); };
        const auto files = [&] { return engine.git({s("ls-files"), s("-s")}) + engine.git({s("status"), s("--porcelain")}); };
        const QString refsBefore = refs();
        const QString filesBefore = files();
        using Refusal = std::function<std::optional<GitOperationException>()>;
        // Each entry returns the operation's error, if any. All of them must refuse with
        // rebaseRunning.
        const Refusal refused[] = {
            [&] { return gitError(service.createBranch(engine.path(), s("new"))); },
            [&] { return gitError(service.switchBranch(engine.path(), s("main"))); },
            [&] { return gitError(service.renameBranch(engine.path(), s("feature"), s("renamed"))); },
            [&] { return gitError(service.mergeBranch(engine.path(), s("refs/heads/main"))); },
            [&] { return gitError(service.commit(engine.path(), kEmail, kName, s("message"))); },
            [&] { return gitError(service.cherryPick(engine.path(), first, kEmail, kName)); },
            [&] { return gitError(service.revertCommit(engine.path(), first, kEmail, kName)); },
            [&] { return gitError(service.resetTo(engine.path(), base, ResetMode::hard)); },
            [&] { return gitError(service.rebase(engine.path(), s("refs/heads/main"), kEmail, kName)); },
            [&] { return gitError(service.rebaseRange(engine.path(), base)); },
        };
        for (size_t i = 0; i < std::size(refused); ++i) {
            const auto e = refused[i]();
            ASSERT_TRUE(e) << "operation " << i;
            EXPECT_EQ(e->kind(), GitErrorKind::rebaseRunning) << "operation " << i;
        }
        EXPECT_EQ(refs(), refsBefore);
        EXPECT_EQ(files(), filesBefore);
        // The branch being rebased counts as checked out.
        const auto deleted = gitError(service.deleteBranch(engine.path(), s("feature")));
        ASSERT_TRUE(deleted);
        EXPECT_EQ(deleted->kind(), GitErrorKind::branchCheckedOut);
        // The engine cannot drive git's rebase: continuing says so, resolved or not.
        for (const bool resolved : {false, true}) {
            if (resolved) {
                engine.write(s("a.txt"), "1\nboth\n3\n");
                engine.git({s("add"), s("a.txt")});
            }
            const auto e = gitError(service.rebaseContinue(engine.path(), kEmail, kName));
            ASSERT_TRUE(e);
            EXPECT_EQ(e->kind(), GitErrorKind::foreignRebase);
            EXPECT_EQ(e->message(), s("Dieser Rebase wurde mit einem anderen Programm begonnen und lässt sich hier "
                                      "nicht fortsetzen. Bitte dort fortsetzen oder abbrechen."));
        }
        EXPECT_EQ(refs(), refsBefore);
        // The state folder must survive both refusals, so git can still finish the rebase.
        EXPECT_TRUE(QFileInfo(engine.file(s(".git/") + how.folder)).isDir());

        // Aborting ends it as `git rebase --abort` does.
        const GitRepo git = engine.copy();
        await(service.rebaseAbort(engine.path()));
        git.git({s("rebase"), s("--abort")});
        expectSameOutcome(engine, git);
        EXPECT_EQ(engine.git({s("symbolic-ref"), s("HEAD")}), s("refs/heads/feature"));
        EXPECT_EQ(engine.git({s("for-each-ref"), s("--format=%(refname) %(objectname)")}),
                  git.git({s("for-each-ref"), s("--format=%(refname) %(objectname)")}));
        // After the abort, no state folder of either backend is left.
        EXPECT_FALSE(QFileInfo::exists(engine.file(s(".git/") + how.folder)));
        EXPECT_FALSE(await(service.status(engine.path())).rebase.has_value());
        expectFsckClean(engine);
    }
}

TEST(RebaseStartedByGit, AbortBringsBackAutostashedChangesAndADetachedStart) {
    // Started with uncommitted changes that git stashed itself.
    {
        const GitRepo engine = conflictAtStepTwo();
        // With autoStash set, git stashes the change to f1.txt before it starts and keeps the
        // stash under the state folder.
        engine.git({s("config"), s("rebase.autoStash"), s("true")});
        engine.write(s("f1.txt"), "local change\n");
        startWithGit(engine, gitStarted[0]);
        ASSERT_TRUE(QFileInfo::exists(engine.file(s(".git/rebase-merge/autostash"))));
        const GitRepo git = engine.copy();
        await(service.rebaseAbort(engine.path()));
        git.git({s("rebase"), s("--abort")});
        // The abort must bring back the stashed change into the working tree.
        EXPECT_EQ(engine.read(s("f1.txt")), QByteArray("local change\n"));
        expectSameOutcome(engine, git);
        // Neither side may leave the autostash behind as a stash entry.
        EXPECT_EQ(engine.git({s("stash"), s("list")}), git.git({s("stash"), s("list")}));
    }
    // Started on a detached HEAD: no branch to name, HEAD detached again afterwards.
    {
        const GitRepo engine = conflictAtStepTwo();
        const QString start = engine.head();
        // Detached at feature's tip, so git records no branch for the rebase.
        engine.git({s("switch"), s("-q"), s("--detach")});
        startWithGit(engine, gitStarted[0]);
        // With no branch to name, the state reports an empty branch name.
        EXPECT_EQ(await(service.status(engine.path())).rebase, (RebaseState{2, 3, s("main"), QString()}));
        await(service.rebaseAbort(engine.path()));
        // Exit code 1 from symbolic-ref -q means HEAD is detached again.
        EXPECT_EQ(engine.tryGit({s("symbolic-ref"), s("-q"), s("HEAD")}).exitCode, 1);
        EXPECT_EQ(engine.head(), start);
        EXPECT_EQ(engine.git({s("status"), s("--porcelain")}), QString());
    }
}

// The engine's rebase of the repository the environment names onto main: a
// process of its own for the test below to end.
TEST(RebaseEndedBySignal, Child) {
    // The variable is set only by the parent test, which starts this test in a process of its own.
    const QString path = qEnvironmentVariable("ZORVIK_REBASE_CHILD_REPO");
    if (path.isEmpty()) GTEST_SKIP() << "started by RebaseEndedBySignal.LeavesTheIndexOfTheLastStepAsGitDoes only";
    // The rebase is expected to hang in the filter driver until the parent ends this process. If
    // it returns at all, the failure below records that.
    await(service.rebase(path, s("refs/heads/main"), kEmail, kName), 600000);
    ADD_FAILURE() << "the rebase ended";
}

// A rebase ended by a signal in its second step (a filter driver hangs while
// that step's file is written): as git writes the index at each step, the index
// holds the first step's result, which HEAD has moved to, and not the state from
// before the rebase. The same is done to git on a copy, and both are compared.
TEST(RebaseEndedBySignal, LeavesTheIndexOfTheLastStepAsGitDoes) {
    GitRepo repo;
    // Every .sec file passes through the crypt filter, so writing s.sec runs its smudge command.
    repo.commitFile(s(".gitattributes"), "*.sec filter=crypt\n", s("base"));
    repo.commitFile(s("a.txt"), "a\n", s("a"));
    repo.git({s("switch"), s("-q"), s("-c"), s("feature")});
    repo.commitFile(s("f1.txt"), "f1\n", s("first"));
    // The second step writes s.sec, so the rebase hangs there, after "first" has been replayed.
    repo.commitFile(s("s.sec"), "secret\n", s("second"));
    repo.commitFile(s("f3.txt"), "f3\n", s("third"));
    repo.git({s("switch"), s("-q"), s("main")});
    repo.commitFile(s("m.txt"), "m\n", s("on main"));
    repo.git({s("switch"), s("-q"), s("feature")});
    // The copy is made before any smudge command is configured, so each repository gets its own
    // command and pid file.
    GitRepo theirs = repo.copy();

    const TempDir tools;
    // The driver appends its own pid ($$), starts sleep 60 in the background, appends that pid
    // ($!), then waits. That gives two lines once it runs.
    const auto hangingSmudge = [&](const GitRepo& r, const QString& pids) {
        r.git({s("config"), s("filter.crypt.smudge"),
               s("echo $$ >>'") + pids + s("'; sleep 60 & echo $! >>'") + pids + s("'; wait")});
    };
    // One pid per line, with blank lines skipped. A missing file gives an empty list.
    const auto pidsIn = [](const QString& file) {
        QList<pid_t> pids;
        QFile f(file);
        if (f.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : f.readAll().split('\n')) {
                if (!line.trimmed().isEmpty()) pids << pid_t(line.trimmed().toLongLong());
            }
        }
        return pids;
    };
    // Ends `process` with SIGTERM once its driver runs, then the driver (git's
    // stays behind its program).
    const auto endWhileDriverRuns = [&](QProcess& process, const QString& pids) {
        // Two pids written means the driver is running. SIGTERM ends the rebasing process, then
        // SIGKILL ends the shell and its sleep, which outlive it.
        ASSERT_TRUE(waitUntil([&] { return pidsIn(pids).size() >= 2; }, 60000));
        ::kill(pid_t(process.processId()), SIGTERM);
        ASSERT_TRUE(process.waitForFinished(60000));
        for (const pid_t pid : pidsIn(pids)) ::kill(pid, SIGKILL);
    };

    const QString ourPids = tools.file(s("ours"));
    hangingSmudge(repo, ourPids);
    // Runs this same test binary for the Child test, with the repository's path in the
    // environment.
    auto child = startThisProgram(s("RebaseEndedBySignal.Child"), {{s("ZORVIK_REBASE_CHILD_REPO"), repo.path()}});
    ASSERT_TRUE(child);
    endWhileDriverRuns(*child, ourPids);

    const QString theirPids = tools.file(s("theirs"));
    hangingSmudge(theirs, theirPids);
    QProcess git;
    git.setWorkingDirectory(theirs.path());
    // The identity is given on the command line, so git commits with the same committer as the
    // engine.
    git.start(s("git"), {s("-c"), s("user.name=Carl Committer"), s("-c"), s("user.email=carl@example.com"), s("rebase"),
                         s("main")});
    ASSERT_TRUE(git.waitForStarted());
    endWhileDriverRuns(git, theirPids);

    for (const GitRepo* r : {&repo, &theirs}) {
        // Without the filter setting, the git commands below cannot start the hanging driver
        // again.
        r->git({s("config"), s("--unset"), s("filter.crypt.smudge")});
        // Neither process may leave the index locked.
        ASSERT_FALSE(QFileInfo::exists(r->file(s(".git/index.lock"))));
    }
    // HEAD has moved to the replayed "first", the last step that finished.
    EXPECT_EQ(repo.git({s("log"), s("-1"), s("--format=%s"), s("HEAD")}), s("first"));
    EXPECT_EQ(repo.git({s("log"), s("-1"), s("--format=%s"), s("HEAD")}),
              theirs.git({s("log"), s("-1"), s("--format=%s"), s("HEAD")}));
    // An empty cached diff means the index matches HEAD, the first step's tree.
    EXPECT_EQ(repo.git({s("diff"), s("--cached"), s("--name-status")}), QString());
    EXPECT_EQ(repo.git({s("diff"), s("--cached"), s("--name-status")}),
              theirs.git({s("diff"), s("--cached"), s("--name-status")}));
    EXPECT_EQ(repo.git({s("ls-files"), s("-s")}), theirs.git({s("ls-files"), s("-s")}));
    // The file whose driver was ended is left to what a stopped checkout leaves.
    EXPECT_EQ(repo.git({s("status"), s("--porcelain"), s("--untracked-files=no")}),
              theirs.git({s("status"), s("--porcelain"), s("--untracked-files=no")}));
    const auto fsck = repo.tryGit({s("fsck"), s("--strict"), s("--no-progress")});
    EXPECT_EQ(fsck.exitCode, 0) << fsck.out.toStdString() << fsck.err.toStdString();
}

namespace {

// The messages of HEAD's reflog and of the checked-out branch's, newest first.
QString reflogMessages(const GitRepo& repo) {
    // Trimmed before it is used as a ref name and as a separator label.
    const QString branch = repo.git({s("symbolic-ref"), s("HEAD")}).trimmed();
    // HEAD's reflog, then a "--- <branch>" line, then the branch's reflog, so one comparison
    // covers both logs and which one each line came from.
    return repo.git({s("reflog"), s("show"), s("--format=%gs"), s("HEAD")}) + s("--- ") + branch + u'\n' +
           repo.git({s("reflog"), s("show"), s("--format=%gs"), branch});
}

// feature: two commits above main's first, one with a subject of two lines and
// blanks in a run; main: one commit of its own. HEAD is feature.
GitRepo topicBesideMain() {
    GitRepo repo;
    repo.commitFile(s("a.txt"), "a\n", s("base"));
    repo.git({s("switch"), s("-q"), s("-c"), s("feature")});
    repo.commitFile(s("f1.txt"), "f1\n", s("first"));
    // Two blanks inside the subject and a second subject line test how reflog entries render
    // subjects.
    repo.commitFile(s("f2.txt"), "f2\n", s("two  blanks\nand a second line\n\nA body."));
    repo.git({s("switch"), s("-q"), s("main")});
    repo.commitFile(s("m.txt"), "m\n", s("on main"));
    // origin/main gets main's id, so a rebase onto the remote-tracking branch has the same target
    // as one onto main.
    repo.git({s("update-ref"), s("refs/remotes/origin/main"), s("main")});
    repo.git({s("switch"), s("-q"), s("feature")});
    return repo;
}

}  // namespace

// Every rebase and merge writes into the reflogs of HEAD and of the branch what
// git writes for the same command: the steps of a rebase ("rebase (start)",
// "(pick)", "(continue)", "(finish)", "(abort)"), a merge's fast-forward, and the
// commit that ends a merge.
TEST(Rebase, ReflogsSayWhatGitsSay) {
    struct Case {
        const char* name;
        std::function<GitRepo()> fixture;
        std::function<void(const GitRepo&)> byEngine;
        std::function<void(const GitRepo&)> byGit;
    };
    // Returns an engine action that must complete the rebase onto `onto`.
    const auto rebaseOnto = [](const char* onto) {
        return [onto](const GitRepo& repo) {
            EXPECT_TRUE(await(service.rebase(repo.path(), s(onto), kEmail, kName)).completed);
        };
    };
    // Returns a git action that runs `commands` in order.
    const auto gitDoes = [](QList<QStringList> commands) {
        return [commands](const GitRepo& repo) {
            for (const QStringList& args : commands) repo.git(args);
        };
    };
    // main is moved back to its first commit and HEAD switches to it, so feature lies strictly
    // ahead and merging it fast-forwards.
    const auto mainBehind = [] {
        GitRepo repo = topicBesideMain();
        repo.git({s("switch"), s("-q"), s("-C"), s("main"), s("main~1")});
        return repo;
    };
    // Only the stop is checked; what follows differs per case.
    const auto stopAtConflict = [](const GitRepo& repo) {
        EXPECT_FALSE(await(service.rebase(repo.path(), s("refs/heads/main"), kEmail, kName)).completed);
    };
    // A two-line merge message, to check how the reflog shows a message that spans more than one
    // line.
    const QString merged = s("Merge branch 'feature'\nwith a second line");
    const Case cases[] = {
        {"a rebase onto a branch", topicBesideMain, rebaseOnto("refs/heads/main"),
         gitDoes({{s("rebase"), s("-q"), s("main")}})},
        {"a rebase onto a remote-tracking branch", topicBesideMain, rebaseOnto("refs/remotes/origin/main"),
         gitDoes({{s("rebase"), s("-q"), s("origin/main")}})},
        {"a rebase of a branch that is only behind",
         [] {
             GitRepo repo = topicBesideMain();
             // old sits at main's first commit and is checked out, so rebasing onto main only
             // fast-forwards it.
             repo.git({s("switch"), s("-q"), s("-c"), s("old"), s("main~1")});
             return repo;
         },
         rebaseOnto("refs/heads/main"), gitDoes({{s("rebase"), s("-q"), s("main")}})},
        {"a rebase stopped at a conflict and continued", conflictAtStepTwo,
         [&](const GitRepo& repo) {
             stopAtConflict(repo);
             repo.write(s("a.txt"), "1\nboth\n3\n");
             await(service.markConflictResolved(repo.path(), s("a.txt")));
             EXPECT_TRUE(await(service.rebaseContinue(repo.path(), kEmail, kName)).completed);
         },
         [](const GitRepo& repo) {
             // tryGit, because git exits nonzero when it stops at the conflict.
             repo.tryGit({s("rebase"), s("main")});
             repo.write(s("a.txt"), "1\nboth\n3\n");
             repo.git({s("add"), s("a.txt")});
             repo.git({s("rebase"), s("--continue")});
         }},
        {"a rebase stopped at a conflict and aborted", conflictAtStepTwo,
         [&](const GitRepo& repo) {
             stopAtConflict(repo);
             await(service.rebaseAbort(repo.path()));
         },
         [](const GitRepo& repo) {
             repo.tryGit({s("rebase"), s("main")});
             repo.git({s("rebase"), s("--abort")});
         }},
        {"a merge that fast-forwards", mainBehind,
         [](const GitRepo& repo) {
             EXPECT_EQ(await(service.mergeBranch(repo.path(), s("refs/heads/feature"))), PullOutcome::fastForwarded);
         },
         gitDoes({{s("merge"), s("-q"), s("feature")}})},
        {"a merge that fast-forwards to a remote-tracking branch",
         [] {
             GitRepo repo = topicBesideMain();
             repo.git({s("switch"), s("-q"), s("-C"), s("main"), s("main~1")});
             // origin/main now points at feature, so merging it into the lagging main
             // fast-forwards.
             repo.git({s("update-ref"), s("refs/remotes/origin/main"), s("feature")});
             return repo;
         },
         [](const GitRepo& repo) {
             EXPECT_EQ(await(service.mergeBranch(repo.path(), s("refs/remotes/origin/main"))),
                       PullOutcome::fastForwarded);
         },
         gitDoes({{s("merge"), s("-q"), s("origin/main")}})},
        {"a merge committed after it stopped",
         [] {
             GitRepo repo = topicBesideMain();
             // main has "on main" and feature has its own two commits, so the merge cannot
             // fast-forward and stops for a commit.
             repo.git({s("switch"), s("-q"), s("main")});
             return repo;
         },
         [&](const GitRepo& repo) {
             // The engine stops before committing. git's side gets the same stop with --no-commit.
             EXPECT_EQ(await(service.mergeBranch(repo.path(), s("refs/heads/feature"))), PullOutcome::mergeStarted);
             await(service.commit(repo.path(), kEmail, kName, merged));
         },
         gitDoes({{s("merge"), s("-q"), s("--no-commit"), s("feature")}, {s("commit"), s("-q"), s("-m"), merged}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case builds its fixture once and compares it with a copy, so both sides start from
        // the same ids.
        const GitRepo engine = c.fixture();
        const GitRepo git = engine.copy();
        c.byEngine(engine);
        c.byGit(git);
        // Both sides run the same operation, and their reflogs, HEAD's and the branch's, must read
        // the same line for line.
        EXPECT_EQ(reflogMessages(engine), reflogMessages(git));
    }
}

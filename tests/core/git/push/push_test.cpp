// Push, force push with lease, tag push and remote deletion against `git daemon`
// on loopback. The served repository refuses updates of "protected" in its
// pre-receive hook; the git program plays the other user and the oracle.
#include "core/git/git_errors.h"
#include "core/git/libgit2_git_service.h"
#include "support/operation_error.h"
#include "support/async_helpers.h"
#include "support/git_fixture.h"
#include "support/loopback_servers.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

using namespace zorvik;
using namespace zorvik::test;

namespace {

// The same engine-through-interface pattern as the pull tests.
const Libgit2GitService engine;
const GitService& service = engine;

class Push : public testing::Test {
protected:
    void SetUp() override {
        GitRepo seed;
        seed.commitFile(QStringLiteral("README.md"), "hello\n", QStringLiteral("initial"));
        seed.git({QStringLiteral("branch"), QStringLiteral("protected")});
        const QString barePath = root.file(QStringLiteral("origin.git"));
        runGit(root.path(), {QStringLiteral("clone"), QStringLiteral("-q"), QStringLiteral("--bare"), seed.path(), barePath});
        // Direct access to the bare repository, bypassing the daemon, for reading and listing the
        // server's refs.
        served = std::make_unique<GitRepo>(barePath, false);
        const QString hook = barePath + QStringLiteral("/hooks/pre-receive");
        QFile file(hook);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The hook reads one "old new ref" line per updated ref and sets status instead of
        // exiting, so every line is read; a non-zero exit makes git reject the whole push. For
        // race it moves the branch to main's commit while the push is under way, so the id the
        // pusher expects as old value no longer matches; update-ref runs without the quarantine
        // variable of the receiving side.
        file.write("#!/bin/sh\n"
                   "status=0\n"
                   "while read old new ref; do\n"

                   "  if [ \"$ref\" = refs/heads/protected ]; then echo \"protected is frozen\" >&2; status=1; fi\n"
                   // Another push that lands while ours is under way.
                   "  if [ \"$ref\" = refs/heads/race ] && [ \"$old\" != 0000000000000000000000000000000000000000 ]; then\n"
                   "    env -u GIT_QUARANTINE_PATH git update-ref refs/heads/race refs/heads/main || status=1\n"
                   "  fi\n"
                   "done\n"
                   "exit $status\n");
        file.close();
        // Without the owner's execute bit git does not run the hook.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Started only after the hook exists so no push can reach the server without it.
        daemon = std::make_unique<GitDaemon>(root.path());
        ASSERT_TRUE(daemon->isRunning());
        url = daemon->url(QStringLiteral("origin.git"));
        mine = std::make_unique<GitRepo>(cloneAs(QStringLiteral("mine")));
    }

    // Every clone comes over the daemon URL, so origin is the served repository; url must be set
    // first.
    GitRepo cloneAs(const QString& name) const {
        const QString path = clones.file(name);
        runGit(clones.path(), {QStringLiteral("clone"), QStringLiteral("-q"), url, path});
        return GitRepo(path, false);
    }

    // Empty QString when the server lacks the ref: rev-parse --verify -q exits non-zero then, and
    // tests compare with QString() to prove absence.
    QString serverRef(const QString& ref) const {
        const GitResult r = served->tryGit({QStringLiteral("rev-parse"), QStringLiteral("--verify"), QStringLiteral("-q"), ref});
        return r.exitCode == 0 ? r.out : QString();
    }

    // An unset key makes git config fail with no output, so the result is empty, as the upstream
    // checks before a push expect.
    QString config(const QString& key) const {
        return mine->tryGit({QStringLiteral("config"), key}).out;
    }

    TempDir root;
    TempDir clones;
    std::unique_ptr<GitRepo> served;
    std::unique_ptr<GitDaemon> daemon;
    std::unique_ptr<GitRepo> mine;
    QString url;
};

}  // namespace

// One push updates the server, the local remote-tracking ref and leaves the upstream the clone
// already had.
TEST_F(Push, PushSendsTheCurrentBranchAndKeepsItsUpstream) {
    const QString tip = mine->commitFile(QStringLiteral("a.txt"), "a\n");
    await(service.push(mine->path(), nullptr));
    EXPECT_EQ(serverRef(QStringLiteral("refs/heads/main")), tip);
    EXPECT_EQ(mine->revParse(QStringLiteral("refs/remotes/origin/main")), tip);
    EXPECT_EQ(config(QStringLiteral("branch.main.merge")), QStringLiteral("refs/heads/main"));
}

// A branch made locally has no upstream until the engine's push sets remote and merge, which makes
// topic@{upstream} resolve to origin/topic.
TEST_F(Push, PushOfANewBranchSetsItsUpstream) {
    mine->git({QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("topic")});
    const QString tip = mine->commitFile(QStringLiteral("t.txt"), "t\n");
    ASSERT_EQ(config(QStringLiteral("branch.topic.remote")), QString());

    await(service.push(mine->path(), nullptr));
    EXPECT_EQ(serverRef(QStringLiteral("refs/heads/topic")), tip);
    EXPECT_EQ(config(QStringLiteral("branch.topic.remote")), QStringLiteral("origin"));
    EXPECT_EQ(config(QStringLiteral("branch.topic.merge")), QStringLiteral("refs/heads/topic"));
    EXPECT_EQ(mine->git({QStringLiteral("rev-parse"), QStringLiteral("--abbrev-ref"), QStringLiteral("topic@{upstream}")}),
              QStringLiteral("origin/topic"));
}

// Feature has no upstream and gets refs/heads/feature; "other" already tracks origin/main and
// keeps refs/heads/main as its merge even though it is pushed to refs/heads/other.
TEST_F(Push, PushBranchSendsAnotherBranchAndSetsItsUpstreamOnlyWhenMissing) {
    mine->git({QStringLiteral("branch"), QStringLiteral("feature")});
    mine->git({QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("feature")});
    const QString feature = mine->commitFile(QStringLiteral("f.txt"), "f\n");
    mine->git({QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("main")});
    // A branch that already tracks something else keeps it.
    mine->git({QStringLiteral("branch"), QStringLiteral("--track"), QStringLiteral("other"), QStringLiteral("origin/main")});

    // Pushing a named branch does not check it out: HEAD stays on main.
    await(service.pushBranch(mine->path(), QStringLiteral("feature"), nullptr));
    await(service.pushBranch(mine->path(), QStringLiteral("other"), nullptr));

    EXPECT_EQ(serverRef(QStringLiteral("refs/heads/feature")), feature);
    // "other" was made at origin/main, which is main's tip here.
    EXPECT_EQ(serverRef(QStringLiteral("refs/heads/other")), mine->revParse(QStringLiteral("main")));
    EXPECT_EQ(config(QStringLiteral("branch.feature.merge")), QStringLiteral("refs/heads/feature"));
    EXPECT_EQ(config(QStringLiteral("branch.other.merge")), QStringLiteral("refs/heads/main"));
    EXPECT_EQ(mine->git({QStringLiteral("symbolic-ref"), QStringLiteral("--short"), QStringLiteral("HEAD")}),
              QStringLiteral("main"));
}

// With the daemon gone, any attempt to contact the server would fail as unreachable, so the kinds
// below must come from local checks.
TEST_F(Push, RefusalsBeforeAnyTransfer) {
    // Stopping the server shows that nothing was contacted: a transfer would fail
    // as unreachable instead.
    daemon.reset();
    const auto missing = expectOperationError(service.pushBranch(mine->path(), QStringLiteral("nope"), nullptr));
    EXPECT_EQ(missing.kind(), GitErrorKind::branchMissing);
    // The user-facing message is German and the branch name is also passed separately in args.
    EXPECT_EQ(missing.message(), QStringLiteral("Den Branch „nope“ gibt es nicht."));
    EXPECT_EQ(missing.args(), QStringList{QStringLiteral("nope")});

    mine->git({QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("--detach")});
    // Push of the current branch needs a branch, so a detached HEAD is refused before any
    // transfer.
    EXPECT_EQ(expectOperationError(service.push(mine->path(), nullptr)).kind(), GitErrorKind::detachedHead);
    // The force push names its branch, so a detached HEAD does not matter; a
    // missing branch does.
    const auto gone = expectOperationError(service.pushForceWithLease(mine->path(), QStringLiteral("nope"), nullptr));
    EXPECT_EQ(gone.kind(), GitErrorKind::branchMissing);
    EXPECT_EQ(gone.args(), QStringList{QStringLiteral("nope")});
}

// The reason comes from the server's report for the ref ("pre-receive hook declined"), not from
// the hook's stderr text; args carry the same message.
TEST_F(Push, ARefDeclinedByTheServerGivesItsReason) {
    const QString before = serverRef(QStringLiteral("refs/heads/protected"));
    mine->git({QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("protected")});
    mine->commitFile(QStringLiteral("p.txt"), "p\n");

    const auto e = expectOperationError(service.push(mine->path(), nullptr));
    EXPECT_EQ(e.kind(), GitErrorKind::pushRejected);
    EXPECT_EQ(e.message(), QStringLiteral("refs/heads/protected: pre-receive hook declined"));
    EXPECT_EQ(e.args(), QStringList{e.message()});
    EXPECT_EQ(serverRef(QStringLiteral("refs/heads/protected")), before);

    // Force with lease is declined by the same hook and the server ref stays put.
    const auto forced = expectOperationError(service.pushForceWithLease(mine->path(), QStringLiteral("protected"), nullptr));
    EXPECT_EQ(forced.kind(), GitErrorKind::pushRejected);
    EXPECT_EQ(serverRef(QStringLiteral("refs/heads/protected")), before);
}

// The other clone pushes first, so mine's commit does not contain the server's tip.
TEST_F(Push, APushBehindTheServerIsNoFastForward) {
    GitRepo other = cloneAs(QStringLiteral("other"));
    const QString theirs = other.commitFile(QStringLiteral("o.txt"), "o\n");
    other.git({QStringLiteral("push"), QStringLiteral("-q"), QStringLiteral("origin"), QStringLiteral("main")});
    mine->commitFile(QStringLiteral("m.txt"), "m\n");

    EXPECT_EQ(expectOperationError(service.push(mine->path(), nullptr)).kind(), GitErrorKind::nonFastForward);
    EXPECT_EQ(serverRef(QStringLiteral("refs/heads/main")), theirs);
}

// The fetch makes origin/main equal the server's tip, so the lease the engine checks against holds
// and the forced push replaces it.
TEST_F(Push, ForcePushWithLeaseReplacesWhatThisCloneLastFetched) {
    GitRepo other = cloneAs(QStringLiteral("other"));
    other.commitFile(QStringLiteral("o.txt"), "o\n");
    other.git({QStringLiteral("push"), QStringLiteral("-q"), QStringLiteral("origin"), QStringLiteral("main")});
    await(service.fetch(mine->path(), nullptr));
    const QString rewritten = mine->commitFile(QStringLiteral("m.txt"), "m\n");

    await(service.pushForceWithLease(mine->path(), QStringLiteral("main"), nullptr));
    EXPECT_EQ(serverRef(QStringLiteral("refs/heads/main")), rewritten);
    // The remote-tracking ref follows the forced push.
    EXPECT_EQ(mine->revParse(QStringLiteral("refs/remotes/origin/main")), rewritten);
}

// Setup: main is pushed to the server as "other" and fetched so origin/other exists, then both
// main and a local "other" at origin/other are amended; only main is named in the push.
TEST_F(Push, ForcePushSendsTheNamedBranchWhereverHeadIs) {
    // Both branches rewritten locally; HEAD is on "other", "main" is named.
    mine->git({QStringLiteral("push"), QStringLiteral("-q"), QStringLiteral("origin"), QStringLiteral("main:other")});
    mine->git({QStringLiteral("fetch"), QStringLiteral("-q")});
    const QString serverOther = serverRef(QStringLiteral("refs/heads/other"));
    mine->git({QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("--amend"), QStringLiteral("-m"), QStringLiteral("main rewritten")});
    const QString rewrittenMain = mine->head();
    mine->git({QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("other"), QStringLiteral("origin/other")});
    mine->git({QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("--amend"), QStringLiteral("-m"), QStringLiteral("other rewritten")});

    await(service.pushForceWithLease(mine->path(), QStringLiteral("main"), nullptr));
    EXPECT_EQ(serverRef(QStringLiteral("refs/heads/main")), rewrittenMain);
    // The server's "other" keeps its old id although the local "other" was rewritten too, and HEAD
    // stays on "other".
    EXPECT_EQ(serverRef(QStringLiteral("refs/heads/other")), serverOther);
    EXPECT_EQ(mine->git({QStringLiteral("symbolic-ref"), QStringLiteral("--short"), QStringLiteral("HEAD")}),
              QStringLiteral("other"));
}

// No fetch after the other push: mine's origin/main is the older id, which no longer matches the
// server, so the lease fails.
TEST_F(Push, ForcePushFailsWhenTheServerMovedAndLeavesItUnchanged) {
    GitRepo other = cloneAs(QStringLiteral("other"));
    const QString theirs = other.commitFile(QStringLiteral("o.txt"), "o\n");
    other.git({QStringLiteral("push"), QStringLiteral("-q"), QStringLiteral("origin"), QStringLiteral("main")});
    mine->commitFile(QStringLiteral("m.txt"), "m\n");

    const auto e = expectOperationError(service.pushForceWithLease(mine->path(), QStringLiteral("main"), nullptr));
    EXPECT_EQ(e.kind(), GitErrorKind::leaseFailed);
    EXPECT_EQ(e.message(), QStringLiteral("Auf dem Server gibt es neue Commits. Bitte zuerst abrufen."));
    // args name the branch while the message is the fixed German text.
    EXPECT_EQ(e.args(), QStringList{QStringLiteral("main")});
    EXPECT_EQ(serverRef(QStringLiteral("refs/heads/main")), theirs);
}

// The server lacks "fresh": the push goes through and also sets the upstream.
TEST_F(Push, ForcePushLeaseWithoutARemoteTrackingBranch) {
    // The server lacks the branch: nothing to lose, the push goes through.
    mine->git({QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("fresh")});
    const QString fresh = mine->commitFile(QStringLiteral("f.txt"), "f\n");
    await(service.pushForceWithLease(mine->path(), QStringLiteral("fresh"), nullptr));
    EXPECT_EQ(serverRef(QStringLiteral("refs/heads/fresh")), fresh);
    EXPECT_EQ(config(QStringLiteral("branch.fresh.merge")), QStringLiteral("refs/heads/fresh"));

    // The server has it, this clone never saw it: the lease fails.
    mine->git({QStringLiteral("update-ref"), QStringLiteral("-d"), QStringLiteral("refs/remotes/origin/fresh")});
    mine->commitFile(QStringLiteral("g.txt"), "g\n");
    EXPECT_EQ(expectOperationError(service.pushForceWithLease(mine->path(), QStringLiteral("fresh"), nullptr)).kind(),
              GitErrorKind::leaseFailed);
    EXPECT_EQ(serverRef(QStringLiteral("refs/heads/fresh")), fresh);
}

// v1 is lightweight, v2 annotated; rev-parse of refs/tags/v2 names the tag object, so the server
// must hold that object and not only the commit.
TEST_F(Push, TagPushAndDeletionOfRemoteTagsAndBranches) {
    mine->git({QStringLiteral("tag"), QStringLiteral("v1")});
    mine->git({QStringLiteral("tag"), QStringLiteral("-a"), QStringLiteral("v2"), QStringLiteral("-m"), QStringLiteral("two")});
    await(service.pushTag(mine->path(), QStringLiteral("v1"), nullptr));
    await(service.pushTag(mine->path(), QStringLiteral("v2"), nullptr));
    EXPECT_EQ(serverRef(QStringLiteral("refs/tags/v1")), mine->revParse(QStringLiteral("v1")));
    EXPECT_EQ(serverRef(QStringLiteral("refs/tags/v2")), mine->revParse(QStringLiteral("refs/tags/v2")));

    // Deleting the remote tag leaves the local tag.
    await(service.deleteRemoteTag(mine->path(), QStringLiteral("v1"), nullptr));
    EXPECT_EQ(serverRef(QStringLiteral("refs/tags/v1")), QString());
    EXPECT_FALSE(mine->revParse(QStringLiteral("refs/tags/v1")).isEmpty());  // the local tag stays

    // "gone" is pushed and fetched so a remote-tracking ref exists that the deletion must also
    // remove.
    mine->git({QStringLiteral("push"), QStringLiteral("-q"), QStringLiteral("origin"), QStringLiteral("main:gone")});
    mine->git({QStringLiteral("fetch"), QStringLiteral("-q")});
    ASSERT_FALSE(mine->revParse(QStringLiteral("refs/remotes/origin/gone")).isEmpty());
    await(service.deleteRemoteBranch(mine->path(), QStringLiteral("gone"), nullptr));
    EXPECT_EQ(serverRef(QStringLiteral("refs/heads/gone")), QString());
    EXPECT_NE(mine->tryGit({QStringLiteral("rev-parse"), QStringLiteral("--verify"), QStringLiteral("-q"),
                            QStringLiteral("refs/remotes/origin/gone")}).exitCode, 0);

    // A branch this clone never fetched is deleted all the same.
    GitRepo other = cloneAs(QStringLiteral("other"));
    other.git({QStringLiteral("push"), QStringLiteral("-q"), QStringLiteral("origin"), QStringLiteral("main:unseen")});
    const QString mainBefore = mine->revParse(QStringLiteral("refs/remotes/origin/main"));
    await(service.deleteRemoteBranch(mine->path(), QStringLiteral("unseen"), nullptr));
    EXPECT_EQ(serverRef(QStringLiteral("refs/heads/unseen")), QString());
    EXPECT_EQ(mine->revParse(QStringLiteral("refs/remotes/origin/main")), mainBefore);
}

// v9 was never created, yet the missing remote is what decides the kind: networkOther.
TEST_F(Push, APushWithoutOriginIsClassifiedAsATransferFailure) {
    mine->git({QStringLiteral("remote"), QStringLiteral("remove"), QStringLiteral("origin")});
    const auto e = expectOperationError(service.pushTag(mine->path(), QStringLiteral("v9"), nullptr));
    EXPECT_EQ(e.kind(), GitErrorKind::networkOther);
}

// race is published with an upstream, then amended locally, so the push must be forced; the hook
// moves the server's race during that push.
TEST_F(Push, ABranchMovedAfterTheLeaseWasCheckedIsNotOverwritten) {
    mine->git({QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("race")});
    const QString published = mine->commitFile(QStringLiteral("r.txt"), "r\n");
    mine->git({QStringLiteral("push"), QStringLiteral("-q"), QStringLiteral("-u"), QStringLiteral("origin"), QStringLiteral("race")});
    ASSERT_EQ(serverRef(QStringLiteral("refs/heads/race")), published);
    mine->git({QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("--amend"), QStringLiteral("-m"), QStringLiteral("rewritten")});

    // The update carries the listed id as its old value: when the branch moves
    // after the listing (here in the server's hook, as another push would), the
    // server refuses the update instead of overwriting the other push.
    const auto e = expectOperationError(service.pushForceWithLease(mine->path(), QStringLiteral("race"), nullptr));
    EXPECT_EQ(e.kind(), GitErrorKind::pushRejected);
    EXPECT_TRUE(e.message().startsWith(QStringLiteral("refs/heads/race: "))) << e.message().toStdString();
    // race on the server equals main, the hook's move; the forced update was not applied over it.
    EXPECT_EQ(serverRef(QStringLiteral("refs/heads/race")), serverRef(QStringLiteral("refs/heads/main")));
}

// A tag the server holds at another object never moves without force: git
// refuses it ("already exists") and changes nothing, for a lightweight tag and
// an annotated one alike; a tag the server holds where it is here, or lacks, is
// pushed.
TEST_F(Push, ATagTheServerHoldsElsewhereIsRefusedAsGitRefusesIt) {
    // One row per tag shape; each round uses its own tag name t1, t2, and so on, so rows do not
    // interact.
    struct Case {
        const char* name;
        QStringList serverTag;  // arguments of `git tag` on the other clone; empty: no tag there
        QStringList localTag;   // arguments of `git tag` here
        bool refused;
    };
    const Case cases[] = {
        {"lightweight, moved", {QStringLiteral("main~1")}, {QStringLiteral("main")}, true},
        {"annotated, moved",
         {QStringLiteral("-a"), QStringLiteral("-m"), QStringLiteral("old"), QStringLiteral("main~1")},
         {QStringLiteral("-a"), QStringLiteral("-m"), QStringLiteral("new"), QStringLiteral("main")}, true},
        {"annotated here, lightweight there", {QStringLiteral("main")},
         {QStringLiteral("-a"), QStringLiteral("-m"), QStringLiteral("new"), QStringLiteral("main")}, true},
        {"the same on both sides", {QStringLiteral("main")}, {QStringLiteral("main")}, false},
        {"new on the server", {}, {QStringLiteral("main")}, false},
    };
    // The second commit makes main~1 exist; the push brings it to the server before the other
    // clone is made from it.
    mine->commitFile(QStringLiteral("b.txt"), "b\n");
    mine->git({QStringLiteral("push"), QStringLiteral("-q"), QStringLiteral("origin"), QStringLiteral("main")});
    GitRepo other = cloneAs(QStringLiteral("other"));
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QStringLiteral("t%1").arg(++round);
        if (!c.serverTag.isEmpty()) {
            other.git(QStringList{QStringLiteral("tag"), name} + c.serverTag);
            other.git({QStringLiteral("push"), QStringLiteral("-q"), QStringLiteral("origin"), QStringLiteral("refs/tags/") + name});
        }
        mine->git(QStringList{QStringLiteral("tag"), name} + c.localTag);
        const QString before = serverRef(QStringLiteral("refs/tags/") + name);
        // git on a copy of this clone, against the same server.
        const GitRepo probe = mine->copy();
        // The refspec has no force marker, so git refuses a tag the server holds elsewhere.
        const GitResult byGit = probe.tryGit({QStringLiteral("push"), QStringLiteral("--dry-run"), QStringLiteral("origin"),
                                              QStringLiteral("refs/tags/") + name + u':' + QStringLiteral("refs/tags/") + name});
        // Fatal, so the table is checked against git itself before the engine is judged.
        ASSERT_EQ(byGit.exitCode != 0, c.refused) << byGit.err.toStdString();
        if (!c.refused) {
            await(service.pushTag(mine->path(), name, nullptr));
            EXPECT_EQ(serverRef(QStringLiteral("refs/tags/") + name), mine->revParse(QStringLiteral("refs/tags/") + name));
            continue;
        }
        EXPECT_TRUE(byGit.err.contains(QStringLiteral("(already exists)"))) << byGit.err.toStdString();
        const auto e = expectOperationError(service.pushTag(mine->path(), name, nullptr));
        EXPECT_EQ(e.kind(), GitErrorKind::pushRejected);
        // The engine's message repeats git's rejection line with the tag name on both sides, e.g.
        // "! [rejected] t1 -> t1 (already exists)".
        EXPECT_EQ(e.message(), QStringLiteral("! [rejected] %1 -> %1 (already exists)").arg(name));
        EXPECT_EQ(serverRef(QStringLiteral("refs/tags/") + name), before);
    }
}

// Deleting a branch or a tag the server does not have: git fails ("unable to
// delete '<name>': remote ref does not exist") and sends nothing; so does the
// engine, in git's words, and a local remote-tracking branch of that name stays.
// What the server has is deleted as before.
TEST_F(Push, DeletingWhatTheServerDoesNotHaveFailsAsGitFails) {
    // serverRef is created on the server first; deleted is the short name the user gives.
    struct Case {
        const char* name;
        QString serverRef;  // made on the server first; empty: none
        QString deleted;
        bool tag;
    };
    const Case cases[] = {
        {"a branch the server never had", {}, QStringLiteral("never"), false},
        {"a tag the server never had", {}, QStringLiteral("no-tag"), true},
        {"a branch the server has", QStringLiteral("refs/heads/there"), QStringLiteral("there"), false},
        {"a tag the server has", QStringLiteral("refs/tags/tag-there"), QStringLiteral("tag-there"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.serverRef.isEmpty()) {
            // Pushes main to the full ref name so the server has the branch or tag before the
            // deletion.
            mine->git({QStringLiteral("push"), QStringLiteral("-q"), QStringLiteral("origin"), QStringLiteral("main:") + c.serverRef});
        }
        const QString full = (c.tag ? QStringLiteral("refs/tags/") : QStringLiteral("refs/heads/")) + c.deleted;
        // Snapshot of every server ref, to show a refused deletion changes none of them.
        const QString serverBefore = served->git({QStringLiteral("for-each-ref")});
        // git's deletion as the user names it, on a copy of this clone.
        const GitRepo probe = mine->copy();
        // git's deletion with the short name, as a user would type it.
        const GitResult byGit = probe.tryGit({QStringLiteral("push"), QStringLiteral("--dry-run"), QStringLiteral("origin"),
                                              QStringLiteral("--delete"), c.deleted});
        const bool refused = byGit.exitCode != 0;
        // git refuses exactly when the case made no ref at that full name: the empty serverRef
        // differs from full, a filled one equals it.
        ASSERT_EQ(refused, c.serverRef != full) << byGit.err.toStdString();
        // The deletion is started once and then either awaited or checked for its error.
        const QFuture<void> deletion = c.tag ? service.deleteRemoteTag(mine->path(), c.deleted, nullptr)
                                             : service.deleteRemoteBranch(mine->path(), c.deleted, nullptr);
        if (!refused) {
            await(deletion);
            EXPECT_EQ(serverRef(full), QString());
            continue;
        }
        const auto e = expectOperationError(deletion);
        EXPECT_EQ(e.kind(), GitErrorKind::pushRejected);
        // "error: unable to delete 'never': remote ref does not exist"
        const QString said = byGit.err.section(QStringLiteral("error: "), 1, 1).trimmed();
        EXPECT_EQ(e.message(), said) << byGit.err.toStdString();
        // A refused deletion leaves every ref on the server as it was.
        EXPECT_EQ(served->git({QStringLiteral("for-each-ref")}), serverBefore);
    }
}

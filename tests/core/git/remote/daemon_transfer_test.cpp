// Clone, fetch, pull and branch update against `git daemon` on loopback, with the
// git program as the other user and as the oracle.
#include "core/git/cancel_token.h"
#include "core/git/libgit2_support.h"
#include "support/loopback_servers.h"
#include "support/repo_compare.h"
#include "transfer_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

using namespace zorvik;
using namespace zorvik::test;

namespace {

class DaemonTransfer : public testing::Test {
protected:
    // The served repository is made before the daemon starts over root. If the daemon is not
    // running, ASSERT_TRUE fails SetUp, and gtest then skips the test body, so no test runs
    // against a dead URL.
    void SetUp() override {
        served = std::make_unique<GitRepo>(makeServedRepository(root.path(), QStringLiteral("origin")));
        daemon = std::make_unique<GitDaemon>(root.path());
        ASSERT_TRUE(daemon->isRunning());
        url = daemon->url(QStringLiteral("origin.git"));
    }

    // A working clone made by the git program, acting as another user.
    GitRepo otherClone() const {
        // The raw pointer goes into dirs on the next line, so the fixture owns it from then on;
        // dirs is mutable so this const helper can append to it.
        TempDir* dir = new TempDir;  // lives as long as the test fixture
        dirs.emplace_back(dir);
        const QString path = dir->file(QStringLiteral("other"));
        // The git program clones from the daemon URL, so this clone's origin is the same served
        // repository the engine talks to, and its pushes are what the engine later fetches or
        // pulls.
        runGit(dir->path(), {QStringLiteral("clone"), QStringLiteral("-q"), url, path});
        return GitRepo(path, false);
    }

    // A clone made by the engine.
    GitRepo engineClone() const {
        TempDir* dir = new TempDir;
        dirs.emplace_back(dir);
        const QString path = dir->file(QStringLiteral("mine"));
        // await blocks until the engine's clone finishes. The first argument is the credentials,
        // and nullptr is enough because git daemon asks for no login.
        await(gitService().clone(nullptr, path, url));
        return GitRepo(path, false);
    }

    TempDir root;
    std::unique_ptr<GitRepo> served;
    std::unique_ptr<GitDaemon> daemon;
    QString url;
    mutable std::vector<std::unique_ptr<TempDir>> dirs;
};

}  // namespace

// A clone must point HEAD symbolically at refs/heads/main, check out main's commit and files, and
// record the daemon URL as origin. It must also report progress, and the last report must show
// every object received.
TEST_F(DaemonTransfer, CloneChecksOutTheDefaultBranchAndKeepsTheUrl) {
    TempDir target;
    const QString path = target.file(QStringLiteral("clone"));
    QList<GitProgress> reports;
    // The fourth argument is the cancel token (none here); the callback collects every progress
    // report so the last one can be checked.
    await(gitService().clone(nullptr, path, url, nullptr, [&](const GitProgress& p) { reports << p; }));
    GitRepo clone(path, false);
    EXPECT_EQ(clone.head(), served->revParse(QStringLiteral("main")));
    EXPECT_EQ(clone.git({QStringLiteral("symbolic-ref"), QStringLiteral("HEAD")}), QStringLiteral("refs/heads/main"));
    EXPECT_EQ(clone.git({QStringLiteral("remote"), QStringLiteral("get-url"), QStringLiteral("origin")}), url);
    EXPECT_EQ(clone.read(QStringLiteral("README.md")), QByteArray("hello\n"));
    ASSERT_FALSE(reports.isEmpty());
    // Equal received and total in the final report means progress reached completion rather than
    // stopping at a partial count.
    EXPECT_EQ(reports.last().received, reports.last().total);
}

TEST_F(DaemonTransfer, FetchUpdatesRemoteTrackingBranchesOnly) {
    GitRepo mine = engineClone();
    GitRepo other = otherClone();
    const QString before = mine.head();
    const QString pushed = other.commitFile(QStringLiteral("a.txt"), "a\n");
    other.git({QStringLiteral("push"), QStringLiteral("-q"), QStringLiteral("origin"), QStringLiteral("main")});
    // main:topic creates a second server branch at the same commit, so the fetch must also bring a
    // branch that mine has never seen.
    other.git({QStringLiteral("push"), QStringLiteral("-q"), QStringLiteral("origin"), QStringLiteral("main:topic")});

    await(gitService().fetch(mine.path(), nullptr));
    EXPECT_EQ(mine.revParse(QStringLiteral("origin/main")), pushed);
    EXPECT_EQ(mine.revParse(QStringLiteral("origin/topic")), pushed);
    EXPECT_EQ(mine.head(), before);
}

TEST_F(DaemonTransfer, FetchWithoutOriginIsClassified) {
    // A freshly made repository with one commit and no remote at all. The fetch must fail as
    // networkOther, and its first argument must name origin.
    GitRepo lonely;
    lonely.commitFile(QStringLiteral("x"), "x");
    const auto e = gitError(gitService().fetch(lonely.path(), nullptr));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), GitErrorKind::networkOther);
    EXPECT_TRUE(e->args().value(0).contains(QStringLiteral("origin"))) << e->args().value(0).toStdString();
}

TEST_F(DaemonTransfer, FetchFromAClosedPortIsUnreachable) {
    GitRepo mine = engineClone();
    // The port comes from freePort, so nothing listens there and the connection fails. The error
    // must be classified unreachable, not networkOther.
    mine.git({QStringLiteral("remote"), QStringLiteral("set-url"), QStringLiteral("origin"),
              QStringLiteral("git://127.0.0.1:%1/origin.git").arg(freePort())});
    const auto e = gitError(gitService().fetch(mine.path(), nullptr));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), GitErrorKind::unreachable) << e->message().toStdString();
}

// Each pull mode in the situations that do not need a real merge or rebase.
TEST_F(DaemonTransfer, PullModesWithoutDivergence) {
    // localAhead picks the situation. When true, mine has one local commit and the server is
    // unchanged, so the pull finds nothing new. When false, the other clone pushes one commit, so
    // the pull can fast-forward.
    struct Case {
        PullMode mode;
        bool localAhead;  // else: only behind
        PullOutcome expected;
    };
    const Case cases[] = {
        {PullMode::merge, false, PullOutcome::fastForwarded},
        {PullMode::rebase, false, PullOutcome::fastForwarded},
        {PullMode::fastForwardOnly, false, PullOutcome::fastForwarded},
        {PullMode::merge, true, PullOutcome::upToDate},
        {PullMode::rebase, true, PullOutcome::upToDate},
        {PullMode::fastForwardOnly, true, PullOutcome::upToDate},
    };
    // round makes each case's file content different. The served repository keeps the pushes of
    // earlier rounds, and a later round committing the same theirs.txt content would otherwise
    // change nothing. For example, round 2 writes "round 2\n".
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(enumName(c.mode).toStdString() + (c.localAhead ? " ahead" : " behind"));
        const QByteArray content = "round " + QByteArray::number(++round) + "\n";
        // Both clones are made fresh in each round from the current served state, so mine starts
        // level with the server before the case's commit.
        GitRepo mine = engineClone();
        GitRepo other = otherClone();
        QString expectedHead;
        if (c.localAhead) {
            expectedHead = mine.commitFile(QStringLiteral("mine.txt"), content);
        } else {
            expectedHead = other.commitFile(QStringLiteral("theirs.txt"), content);
            other.git({QStringLiteral("push"), QStringLiteral("-q"), QStringLiteral("origin"), QStringLiteral("main")});
        }
        // No author: neither a fast-forward nor "up to date" needs one.
        const PullOutcome outcome = await(gitService().pull(mine.path(), nullptr, c.mode, std::nullopt, std::nullopt));
        EXPECT_EQ(outcome, c.expected);
        EXPECT_EQ(mine.head(), expectedHead);
        // Empty porcelain status shows the work tree and index match the new HEAD, so a
        // fast-forward also updated the checked-out files.
        EXPECT_EQ(mine.git({QStringLiteral("status"), QStringLiteral("--porcelain")}), QString());
        if (!c.localAhead) {
            EXPECT_EQ(mine.read(QStringLiteral("theirs.txt")), content);
        }
    }
}

TEST_F(DaemonTransfer, PullOnDivergedHistories) {
    GitRepo mine = engineClone();
    GitRepo other = otherClone();
    const QString local = mine.commitFile(QStringLiteral("mine.txt"), "mine\n");
    const QString remote = other.commitFile(QStringLiteral("theirs.txt"), "theirs\n");
    other.git({QStringLiteral("push"), QStringLiteral("-q"), QStringLiteral("origin"), QStringLiteral("main")});

    // Arguments after the cancel-token slot are the author email and then the name. With
    // fast-forward-only on diverged histories, the pull still fetches and then refuses.
    const auto diverged = gitError(gitService().pull(mine.path(), nullptr, PullMode::fastForwardOnly,
                                                     QStringLiteral("a@b.c"), QStringLiteral("A")));
    ASSERT_TRUE(diverged);
    EXPECT_EQ(diverged->kind(), GitErrorKind::pullDiverged);
    EXPECT_EQ(diverged->message(),
              QStringLiteral("Lokale und entfernte Commits sind auseinandergelaufen. Bitte mergen oder neu aufsetzen."));
    EXPECT_EQ(mine.head(), local);                                 // untouched
    // The refusal comes after the fetch: origin/main already holds the other user's commit even
    // though HEAD stayed put.
    EXPECT_EQ(mine.revParse(QStringLiteral("origin/main")), remote);  // but fetched

    // Each pair leaves out one of email and name. A rebase with either one missing must be refused
    // as invalidAuthor before anything moves.
    for (const auto& [email, name] : {std::pair<std::optional<QString>, std::optional<QString>>{std::nullopt, QStringLiteral("A")},
                                      {QStringLiteral("a@b.c"), std::nullopt}}) {
        const auto noAuthor = gitError(gitService().pull(mine.path(), nullptr, PullMode::rebase, email, name));
        ASSERT_TRUE(noAuthor);
        EXPECT_EQ(noAuthor->kind(), GitErrorKind::invalidAuthor);
        EXPECT_EQ(noAuthor->message(), QStringLiteral("Für einen Rebase werden Name und E-Mail gebraucht."));
    }
    // None of the refused pulls may have moved the local commit.
    EXPECT_EQ(mine.head(), local);
}

// The three refusals run in sequence on one clone, and the order matters. Detaching starts from
// feature, and the merge case first switches back to main so that only MERGE_HEAD causes the
// refusal.
TEST_F(DaemonTransfer, PullRefusals) {
    GitRepo mine = engineClone();
    GitRepo other = otherClone();
    const QString remote = other.commitFile(QStringLiteral("theirs.txt"), "theirs\n");
    other.git({QStringLiteral("push"), QStringLiteral("-q"), QStringLiteral("origin"), QStringLiteral("main")});

    // A branch without upstream: fetched first, then refused.
    mine.git({QStringLiteral("switch"), QStringLiteral("-q"), QStringLiteral("-c"), QStringLiteral("feature")});
    // feature was made with switch -c from HEAD, so it has no upstream. The pull still fetches
    // (origin/main is checked below) and then refuses, naming the branch as its only argument.
    const auto noUpstream = gitError(gitService().pull(mine.path(), nullptr, PullMode::merge, std::nullopt, std::nullopt));
    ASSERT_TRUE(noUpstream);
    EXPECT_EQ(noUpstream->kind(), GitErrorKind::noUpstream);
    EXPECT_EQ(noUpstream->args(), QStringList{QStringLiteral("feature")});
    EXPECT_EQ(noUpstream->message(),
              QStringLiteral("Der Branch feature hat keinen Upstream, bitte zuerst auf dem Remote anlegen."));
    EXPECT_EQ(mine.revParse(QStringLiteral("origin/main")), remote);

    // Detached HEAD.
    mine.git({QStringLiteral("switch"), QStringLiteral("-q"), QStringLiteral("--detach"), QStringLiteral("HEAD")});
    const auto detached = gitError(gitService().pull(mine.path(), nullptr, PullMode::merge, std::nullopt, std::nullopt));
    ASSERT_TRUE(detached);
    EXPECT_EQ(detached->kind(), GitErrorKind::detachedHead);

    // A merge in progress.
    mine.git({QStringLiteral("switch"), QStringLiteral("-q"), QStringLiteral("main")});
    // Writing MERGE_HEAD by hand makes the repository look like a merge is in progress without one
    // running. The pull must refuse with mergeRunning.
    mine.write(QStringLiteral(".git/MERGE_HEAD"), (remote + u'\n').toLatin1());
    const auto merging = gitError(gitService().pull(mine.path(), nullptr, PullMode::merge, std::nullopt, std::nullopt));
    ASSERT_TRUE(merging);
    EXPECT_EQ(merging->kind(), GitErrorKind::mergeRunning);
    EXPECT_EQ(merging->message(), QStringLiteral("Ein Merge läuft bereits. Bitte zuerst abschließen oder abbrechen."));
}

TEST_F(DaemonTransfer, UpdateBranches) {
    GitRepo other = otherClone();
    const QString base = other.head();
    // Server branches: main, behind, diverged, ahead, same; all start at base.
    for (const char* b : {"behind", "diverged", "ahead", "same"})
        other.git({QStringLiteral("branch"), QString::fromLatin1(b)});
    // push --all sends every branch of the other clone, so the server has main plus the four new
    // branches, all at base.
    other.git({QStringLiteral("push"), QStringLiteral("-q"), QStringLiteral("origin"), QStringLiteral("--all")});

    GitRepo mine = engineClone();
    for (const char* b : {"behind", "diverged", "ahead", "same"}) {
        // Starting each branch from origin/<b> makes git set that remote-tracking branch as its
        // upstream. noupstream, made from HEAD on the next line, gets none.
        mine.git({QStringLiteral("branch"), QString::fromLatin1(b), QStringLiteral("origin/%1").arg(QLatin1String(b))});
    }
    mine.git({QStringLiteral("branch"), QStringLiteral("noupstream")});
    // Local-only commits on "ahead" and "diverged".
    for (const char* b : {"ahead", "diverged"}) {
        mine.git({QStringLiteral("switch"), QStringLiteral("-q"), QString::fromLatin1(b)});
        mine.commitFile(QStringLiteral("local-%1.txt").arg(QLatin1String(b)), "local\n");
    }
    // main is checked out again, so the branch-update run below has a checked-out branch whose
    // server side moves.
    mine.git({QStringLiteral("switch"), QStringLiteral("-q"), QStringLiteral("main")});
    const QString aheadTip = mine.revParse(QStringLiteral("ahead"));
    const QString divergedTip = mine.revParse(QStringLiteral("diverged"));

    // Server moves main, behind and diverged.
    QMap<QString, QString> serverTips;
    // Only main, behind and diverged get server commits. Ahead and same stay at base on the
    // server, so ahead is purely ahead locally and same needs nothing.
    for (const char* b : {"main", "behind", "diverged"}) {
        other.git({QStringLiteral("switch"), QStringLiteral("-q"), QString::fromLatin1(b)});
        serverTips[QString::fromLatin1(b)] = other.commitFile(QStringLiteral("server-%1.txt").arg(QLatin1String(b)), "s\n");
    }
    other.git({QStringLiteral("push"), QStringLiteral("-q"), QStringLiteral("origin"), QStringLiteral("--all")});

    // With nullopt, every branch that has an upstream is considered. Only behind can fast-forward;
    // diverged is reported and kept. ahead, same and the checked-out main appear in neither list.
    const BranchUpdateResult result = await(gitService().updateBranches(mine.path(), nullptr, std::nullopt));
    EXPECT_EQ(result.updated, QStringList{QStringLiteral("behind")});
    EXPECT_EQ(result.diverged, QStringList{QStringLiteral("diverged")});
    EXPECT_EQ(mine.revParse(QStringLiteral("behind")), serverTips[QStringLiteral("behind")]);
    EXPECT_EQ(mine.revParse(QStringLiteral("diverged")), divergedTip);
    EXPECT_EQ(mine.revParse(QStringLiteral("ahead")), aheadTip);
    EXPECT_EQ(mine.revParse(QStringLiteral("same")), base);
    // The checked-out branch never moves here, even when listed.
    EXPECT_EQ(mine.head(), base);
    const BranchUpdateResult listed =
        await(gitService().updateBranches(mine.path(), nullptr, QStringList{QStringLiteral("main")}));
    // Naming main explicitly yields an empty result, with neither updated nor diverged, because
    // the checked-out branch is left alone.
    EXPECT_EQ(listed, BranchUpdateResult{});
    EXPECT_EQ(mine.head(), base);
    // The clean status shows the work tree was not touched by either run.
    EXPECT_EQ(mine.git({QStringLiteral("status"), QStringLiteral("--porcelain")}), QString());

    // A listed branch without upstream is refused.
    const auto e = gitError(
        gitService().updateBranches(mine.path(), nullptr, QStringList{QStringLiteral("noupstream")}));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), GitErrorKind::noUpstream);
    EXPECT_EQ(e->args(), QStringList{QStringLiteral("noupstream")});
}

TEST_F(DaemonTransfer, RemotesAndRemoteUrl) {
    GitRepo mine = engineClone();
    mine.git({QStringLiteral("remote"), QStringLiteral("add"), QStringLiteral("upstream"), QStringLiteral("https://example.com/u.git")});
    // Setting a separate push URL gives upstream different fetch and push URLs. origin has none,
    // so its RemoteInfo carries url in both places.
    mine.git({QStringLiteral("remote"), QStringLiteral("set-url"), QStringLiteral("--push"), QStringLiteral("upstream"),
              QStringLiteral("ssh://git@example.com/u.git")});
    const QList<RemoteInfo> remotes = await(gitService().remotes(mine.path()));
    ASSERT_EQ(remotes.size(), 2);
    EXPECT_EQ(remotes[0], (RemoteInfo{QStringLiteral("origin"), url, url}));
    EXPECT_EQ(remotes[1], (RemoteInfo{QStringLiteral("upstream"), QStringLiteral("https://example.com/u.git"),
                                      QStringLiteral("ssh://git@example.com/u.git")}));
    EXPECT_EQ(await(gitService().remoteUrl(mine.path())), url);

    GitRepo bare;
    // A fresh repository without remotes gives an empty list and no URL. A plain directory that is
    // not a repository also gives no URL rather than an error.
    EXPECT_TRUE(await(gitService().remotes(bare.path())).isEmpty());
    EXPECT_EQ(await(gitService().remoteUrl(bare.path())), std::nullopt);
    TempDir notARepo;
    EXPECT_EQ(await(gitService().remoteUrl(notARepo.path())), std::nullopt);
}

// ---- cancellation on a repository of about 20,000 objects ---------------------------

namespace {

// Builds a bare repository with one commit of ~20,000 small files through
// fast-import (quick, and the objects stay loose enough to be sent as a pack).
void makeLargeRepository(const QString& bare) {
    // The command runs in the temp folder because the bare path does not exist yet; -b main makes
    // main the branch fast-import fills.
    runGit(QDir::tempPath(), {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("--bare"),
                              QStringLiteral("-b"), QStringLiteral("main"), bare});
    // The committer line has a fixed time. "data 5" covers the five bytes of "large"; the newline
    // after it is the optional line end that fast-import accepts after a data block.
    QByteArray stream = "commit refs/heads/main\ncommitter Zorvik <z@example.com> 1700000000 +0000\ndata 5\nlarge\n";
    // The 19,950 files are split into folders of 500 by i / 500. For example, i = 1234 goes to
    // d2/f1234, and d39 holds the last 450 files.
    for (int i = 0; i < 19950; ++i) {
        const QByteArray content = "file number " + QByteArray::number(i) + " with some text to compress\n";
        // Each file is an inline modify with mode 644; its data length is the byte size of
        // content, so the count always matches the bytes that follow.
        stream += "M 644 inline d" + QByteArray::number(i / 500) + "/f" + QByteArray::number(i) + "\ndata " +
                  QByteArray::number(content.size()) + "\n" + content + "\n";
    }
    stream += "\n";
    // The whole stream goes to fast-import on standard input in the bare repository; a non-zero
    // exit stops the test with git's error text.
    const GitResult r = runGit(bare, {QStringLiteral("fast-import"), QStringLiteral("--quiet")}, stream);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
}

}  // namespace

TEST(DaemonCancel, CancelAfterFirstProgressLeavesNoHalfClone) {
    TempDir root;
    makeLargeRepository(root.file(QStringLiteral("large.git")));
    GitDaemon daemon(root.path());
    ASSERT_TRUE(daemon.isRunning());
    const QString url = daemon.url(QStringLiteral("large.git"));

    TempDir target;
    const QString path = target.file(QStringLiteral("clone"));
    auto token = std::make_shared<CancelToken>();
    int reports = 0;
    const auto cancelled = failure<void, GitCancelledException>(
        gitService().clone(nullptr, path, url, token, [&](const GitProgress&) {
            // The cancel happens only on the first report; later reports, if any arrive before the
            // engine stops, are only counted.
            if (++reports == 1) token->cancel();
        }));
    EXPECT_TRUE(cancelled);
    EXPECT_GE(reports, 1);
    // Either no clone directory exists, or it is empty, counting hidden entries too, so a
    // left-behind .git also fails the check.
    EXPECT_TRUE(!QFileInfo::exists(path) || QDir(path).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));

    // The same during the fetch of a pull: nothing is integrated.
    GitRepo mine;
    const QString before = mine.commitFile(QStringLiteral("own.txt"), "own\n");
    mine.git({QStringLiteral("remote"), QStringLiteral("add"), QStringLiteral("origin"), url});
    // The remote and upstream are set by hand so the pull has a branch to integrate. Its callback
    // cancels on every report, and the pull must then fail as cancelled.
    mine.git({QStringLiteral("config"), QStringLiteral("branch.main.remote"), QStringLiteral("origin")});
    mine.git({QStringLiteral("config"), QStringLiteral("branch.main.merge"), QStringLiteral("refs/heads/main")});
    auto pullToken = std::make_shared<CancelToken>();
    const auto pullCancelled = failure<PullOutcome, GitCancelledException>(
        gitService().pull(mine.path(), nullptr, PullMode::fastForwardOnly, std::nullopt, std::nullopt, pullToken,
                          [&](const GitProgress&) { pullToken->cancel(); }));
    EXPECT_TRUE(pullCancelled);
}

// ---- refs no repository can store ------------------------------------------------------------

namespace {

// Adds to the served repository a branch whose name is 5,000 characters long (its
// packed-refs line; a loose ref of that name cannot exist) and answers its name.
QString addOverlongBranch(const GitRepo& served) {
    // refs/heads/ plus 5,000 x's makes a name 5,011 characters long.
    const QString name = QStringLiteral("refs/heads/") + QString(5000, u'x');
    // pack-refs --all moves every ref into packed-refs, so the file exists and the appended line
    // sits among the others.
    served.git({QStringLiteral("pack-refs"), QStringLiteral("--all")});
    QByteArray packed = served.read(QStringLiteral("packed-refs"));
    // The packed-refs line is "<object id> <refname>\n", pointing the overlong name at main's
    // commit.
    packed += served.revParse(QStringLiteral("main")).toLatin1() + ' ' + name.toLatin1() + '\n';
    served.write(QStringLiteral("packed-refs"), packed);
    return name;
}

}  // namespace

TEST_F(DaemonTransfer, AnOverlongRefNameIsSkippedLikeOtherInvalidOnes) {
    addOverlongBranch(*served);
    // for-each-ref listing the name shows git reads the hand-written line, so the server really
    // advertises it.
    ASSERT_NE(served->git({QStringLiteral("for-each-ref")}).indexOf(QString(5000, u'x')), -1);

    // git clones the rest, and so does the engine.
    TempDir dir;
    EXPECT_EQ(runGit(dir.path(), {QStringLiteral("clone"), QStringLiteral("-q"), url, dir.file(QStringLiteral("by-git"))}).exitCode, 0);
    const GitRepo mine = engineClone();
    EXPECT_EQ(mine.head(), served->revParse(QStringLiteral("main")));
    EXPECT_EQ(mine.revParse(QStringLiteral("origin/main")), served->revParse(QStringLiteral("main")));
    // A run of 301 x's matches any ref that took over a long part of the overlong name; none may
    // exist in the engine's clone.
    EXPECT_EQ(mine.git({QStringLiteral("for-each-ref"), QStringLiteral("--format=%(refname)")}).indexOf(u'x' + QString(300, u'x')), -1);
    expectFsckClean(mine);

    // A fetch brings the new commits of the others all the same.
    GitRepo other = otherClone();
    other.commitFile(QStringLiteral("later.txt"), "later\n", QStringLiteral("later"));
    other.git({QStringLiteral("push"), QStringLiteral("-q"), QStringLiteral("origin"), QStringLiteral("main")});
    // After the push, the fetch must still succeed past the overlong ref and bring origin/main to
    // the served tip.
    await(gitService().fetch(mine.path(), nullptr));
    EXPECT_EQ(mine.revParse(QStringLiteral("origin/main")), served->revParse(QStringLiteral("main")));
    expectFsckClean(mine);
}

TEST(LongNames, ErrorTextsCutQuotedNames) {
    const QString name = QStringLiteral("refs/heads/") + QString(5000, u'y');
    // Both quoted copies of the 5,011-character name are cut, so the whole text ends under 400
    // characters. The start of the name and the text between the quotes must survive.
    const QString cut = git::withLongNamesCut(QStringLiteral("failed to write reference '%1': too long; '%1'").arg(name));
    EXPECT_LT(cut.size(), 400);
    EXPECT_TRUE(cut.startsWith(QStringLiteral("failed to write reference 'refs/heads/yyy"))) << cut.toStdString();
    EXPECT_TRUE(cut.contains(QStringLiteral("': too long; '"))) << cut.toStdString();
    // Short quotes stay as they are.
    EXPECT_EQ(git::withLongNamesCut(QStringLiteral("reference 'refs/heads/main' not found")),
              QStringLiteral("reference 'refs/heads/main' not found"));

    // libgit2's own message about such a name, as the engine carries it.
    GitRepo repo;
    repo.commitFile(QStringLiteral("a.txt"), "a\n");
    // libgit2 is made ready before the raw git_reference_lookup call below, which bypasses the
    // service.
    git::ensureLibgit2();
    git::Repository handle = git::openRepository(repo.path());
    git_reference* raw = nullptr;
    try {
        // The lookup of the overlong name must fail, and check turns the failure into a
        // LibGit2Exception. Reaching the next line means it was found, which is a test failure.
        git::check(git_reference_lookup(&raw, handle.get(), name.toUtf8().constData()));
        ADD_FAILURE() << "found";
    } catch (const LibGit2Exception& e) {
        // The exception's message must also stay under 400 characters, so the engine's wrapper
        // cuts the name inside libgit2's own text.
        EXPECT_LT(e.message().size(), 400) << e.message().toStdString();
    }
}

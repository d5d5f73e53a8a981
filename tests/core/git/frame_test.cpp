/*
 * Tests a libgit2-backed git service against repositories built by the test fixtures and, where it
 * can, against the git program's own answers. Each test creates its folders in a TempDir or
 * GitRepo, calls the service and blocks on the returned future with await. Health is checked
 * against a table of paths and an ownership case. Summary covers branch, upstream, ahead/behind
 * counts and the unborn flag. Open errors are expected as LibGit2Exception. git::runWithProgress
 * is checked for progress delivery to the calling thread, for how a CancelToken stops the work,
 * and for the token having no listener afterwards.
 */
#include "core/git/libgit2_git_service.h"
#include "core/git/libgit2_support.h"
#include "support/async_helpers.h"
#include "support/git_fixture.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <unistd.h>

using namespace zorvik;
using test::GitRepo;
using test::TempDir;
using test::await;

namespace {

// One service object is shared by every test; each call names its repository by path.
const Libgit2GitService service;

// Counts as the git program does, for the oracle.
std::pair<int, int> gitAheadBehind(const GitRepo& repo) {
    // With --left-right --count, git prints two tab-separated numbers: commits only on HEAD, then
    // commits only on the upstream. For example, "1\t2" becomes {1, 2}. A missing part reads as an
    // empty string, and toInt turns that into 0.
    const QStringList parts =
        repo.git({QStringLiteral("rev-list"), QStringLiteral("--left-right"), QStringLiteral("--count"),
                  QStringLiteral("HEAD...@{upstream}")})
            .split(u'\t');
    return {parts.value(0).toInt(), parts.value(1).toInt()};
}

}  // namespace

// Each row pairs a path with the health the service must report: a path that is not there, a plain
// file, an empty folder, a working tree without .git, a normal repository and a bare one.
TEST(Health, Table) {
    TempDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("empty"));
    QFile plain(dir.file(QStringLiteral("plain.txt")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();

    GitRepo healthy(dir.file(QStringLiteral("healthy")));
    healthy.commitFile(QStringLiteral("a.txt"), "a\n");

    GitRepo gutted(dir.file(QStringLiteral("gutted")));
    gutted.commitFile(QStringLiteral("a.txt"), "a\n");
    // The commit is made first and then .git is deleted, so the folder still holds a.txt but no
    // repository.
    QDir(gutted.file(QStringLiteral(".git"))).removeRecursively();

    test::runGit(dir.path(), {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("--bare"),
                              QStringLiteral("bare.git")});

    struct Case { QString path; CloneHealth expected; };
    const Case cases[] = {
        {dir.file(QStringLiteral("does-not-exist")), CloneHealth::missing},
        {dir.file(QStringLiteral("plain.txt")), CloneHealth::notARepository},
        {dir.file(QStringLiteral("empty")), CloneHealth::notARepository},
        {gutted.path(), CloneHealth::notARepository},
        {healthy.path(), CloneHealth::ok},
        {dir.file(QStringLiteral("bare.git")), CloneHealth::notARepository},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(await(service.health(c.path)), c.expected) << c.path.toStdString();
    }
}

TEST(Health, RepositoryOwnedByAnotherUser) {
    // chown to another owner works only for uid 0, so for other users the test is skipped rather
    // than failed.
    if (geteuid() != 0) GTEST_SKIP() << "changing a folder's owner needs root";
    GitRepo repo;
    repo.commitFile(QStringLiteral("a.txt"), "a\n");
    const QByteArray root = repo.path().toUtf8();
    // Hands both the working folder and .git to another uid and gid. The next line expects this
    // alone to turn a good repository into notARepository.
    ASSERT_EQ(chown(root.constData(), 65534, 65534), 0);
    ASSERT_EQ(chown(repo.file(QStringLiteral(".git")).toUtf8().constData(), 65534, 65534), 0);
    // libgit2 refuses a repository that another user owns.
    EXPECT_EQ(await(service.health(repo.path())), CloneHealth::notARepository);
    // Gives both folders back to uid 0 once the check is done.
    ASSERT_EQ(chown(root.constData(), 0, 0), 0);
    ASSERT_EQ(chown(repo.file(QStringLiteral(".git")).toUtf8().constData(), 0, 0), 0);
}

TEST(Summary, UnbornDetachedAndNoUpstream) {
    GitRepo unborn;
    // The SyncSummary fields are branch, upstream, ahead, behind and unborn. A repository with no
    // commit has no branch or upstream, counts 0/0, and is the only case here with unborn true.
    EXPECT_EQ(await(service.summary(unborn.path())), (SyncSummary{std::nullopt, std::nullopt, 0, 0, true}));

    GitRepo repo;
    repo.commitFile(QStringLiteral("a.txt"), "a\n");
    EXPECT_EQ(await(service.summary(repo.path())),
              (SyncSummary{QStringLiteral("main"), std::nullopt, 0, 0, false}));

    repo.commitFile(QStringLiteral("a.txt"), "b\n");
    // Detaching at HEAD~1 leaves no branch, so the branch is empty even though commits exist.
    repo.git({QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("--detach"), QStringLiteral("HEAD~1")});
    EXPECT_EQ(await(service.summary(repo.path())), (SyncSummary{std::nullopt, std::nullopt, 0, 0, false}));
}

TEST(Summary, AheadBehindAgreesWithGit) {
    TempDir dir;
    GitRepo origin(dir.file(QStringLiteral("origin")));
    origin.commitFile(QStringLiteral("a.txt"), "1\n");
    // Cloning sets origin/main as the upstream of the clone's main.
    test::runGit(dir.path(), {QStringLiteral("clone"), QStringLiteral("-q"), origin.path(), QStringLiteral("clone")});
    GitRepo clone(dir.file(QStringLiteral("clone")), false);

    // The origin gains two commits and the clone one of its own. The fetch moves origin/main
    // without merging, which gives ahead 1 and behind 2.
    origin.commitFile(QStringLiteral("a.txt"), "2\n");
    origin.commitFile(QStringLiteral("a.txt"), "3\n");
    clone.commitFile(QStringLiteral("b.txt"), "x\n");
    clone.git({QStringLiteral("fetch"), QStringLiteral("-q")});

    const SyncSummary s = await(service.summary(clone.path()));
    const auto [ahead, behind] = gitAheadBehind(clone);
    EXPECT_EQ(s.branch, QStringLiteral("main"));
    EXPECT_EQ(s.upstream, QStringLiteral("origin/main"));
    EXPECT_EQ(s.ahead, ahead);
    EXPECT_EQ(s.behind, behind);
    EXPECT_EQ(ahead, 1);
    EXPECT_EQ(behind, 2);
    EXPECT_FALSE(s.unborn);
}

// A plain folder holds no repository, so opening it must fail inside summary and arrive as a
// LibGit2Exception with GIT_ENOTFOUND and a non-empty message.
TEST(Frame, OpenFailureArrivesAsLibgit2Error) {
    TempDir dir;
    try {
        await(service.summary(dir.path()));
        FAIL() << "no exception";
    } catch (const LibGit2Exception& e) {
        EXPECT_EQ(e.code(), GIT_ENOTFOUND);
        EXPECT_FALSE(e.message().isEmpty());
    }
}

TEST(Transfer, ProgressArrivesOnCallerAndTokenIsDetached) {
    auto token = std::make_shared<CancelToken>();
    QList<GitProgress> seen;
    QThread* caller = QThread::currentThread();
    bool onCaller = true;
    auto future = git::runWithProgress(
        [&](const GitProgress& p) {
            // onCaller stays true only if every progress call ran on the thread that started the
            // transfer.
            onCaller = onCaller && QThread::currentThread() == caller;
            seen.append(p);
        },
        token, [](const git::TransferControl& control) {
            // Sends three reports, 30 ms apart, with bytes i*100. Only the last report and a
            // non-empty list are checked, so reports may be merged or dropped as long as {3, 3,
            // 300} comes last.
            for (int i = 1; i <= 3; ++i) {
                control.report(i, 3, i * 100);
                QThread::msleep(30);
            }
            return 7;
        });
    EXPECT_EQ(await(future), 7);
    EXPECT_TRUE(onCaller);
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.last(), (GitProgress{3, 3, 300}));
    // Once the future is done, runWithProgress must have left the token, so a later cancel reaches
    // nothing.
    EXPECT_FALSE(token->hasListener());
}

TEST(Transfer, AlreadyCancelledTokenStopsAtFirstReport) {
    auto token = std::make_shared<CancelToken>();
    // The token is cancelled before the transfer starts.
    token->cancel();
    int reportsAfterCancel = 0;
    auto future = git::runWithProgress({}, token, [&](const git::TransferControl& control) {
        for (int i = 0; i < 100; ++i) {
            control.report(i, 100, 0);
            // cancelled() is already true at the first report (i = 0), so the work throws before
            // the counter moves, and the count must stay 0.
            if (control.cancelled()) throw GitCancelledException();
            ++reportsAfterCancel;
        }
    });
    EXPECT_THROW(await(future), GitCancelledException);
    EXPECT_EQ(reportsAfterCancel, 0);
    EXPECT_FALSE(token->hasListener());
}

TEST(Transfer, CancelDuringTransferAndLateCancelChangesNothing) {
    auto token = std::make_shared<CancelToken>();
    std::atomic<bool> started{false};
    auto future = git::runWithProgress({}, token, [&](const git::TransferControl& control) {
        // Set on the worker thread and polled by this one, hence atomic. The cancel below waits
        // until the loop has really begun.
        started = true;
        for (int i = 0; i < 5000; ++i) {
            control.report(i, 5000, 0);
            if (control.cancelled()) throw GitCancelledException();
            QThread::msleep(2);
        }
    });
    while (!started) QThread::msleep(1);
    // The loop could run about 10 s (5000 × 2 ms), so this cancel lands while reports are still
    // coming.
    token->cancel();
    EXPECT_THROW(await(future), GitCancelledException);
    // A second cancel after the future has ended must neither throw nor reattach a listener.
    token->cancel();  // no listener left: nothing happens
    EXPECT_FALSE(token->hasListener());
}

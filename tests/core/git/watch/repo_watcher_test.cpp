// The watcher on real folders: files written directly and repositories changed by
// the git program, with the inotify events the kernel really sends.

#include "core/git/libgit2_git_service.h"
#include "core/git/watch/repo_watcher.h"
#include "core/git/index/own_index_writes.h"
#include "support/async_helpers.h"
#include "support/git_fixture.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

using namespace zorvik;
using namespace std::chrono_literals;
using test::GitRepo;
using test::TempDir;

namespace {

// Records every callback of one watcher.
struct Recorder {
    std::vector<bool> calls;
    QElapsedTimer sinceStart;
    std::vector<qint64> at;  // ms since `sinceStart` for each call

    RepoWatcher::ChangeCallback callback() {
        sinceStart.start();
        return [this](bool git) {
            calls.push_back(git);
            at.push_back(sinceStart.elapsed());
        };
    }

    // Pumps until `count` calls arrived (or a generous limit passed), then a little
    // longer so that a surplus call would show.
    void waitFor(size_t count, std::chrono::milliseconds debounce) {
        QElapsedTimer t;
        t.start();
        while (calls.size() < count && t.elapsed() < 20000) test::pump(5);
        test::pump(int(debounce.count()) * 3);
    }
};

void writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(content);
}

constexpr auto kShort = 60ms;

}  // namespace

TEST(RepoWatcher, WorkingTreeWriteGivesOneCallWithoutGit) {
    GitRepo repo;
    repo.commitFile(QStringLiteral("a.txt"), "a\n");
    Recorder rec;
    RepoWatcher watcher(repo.path(), rec.callback(), kShort);
    watcher.start();

    writeFile(repo.file(QStringLiteral("b.txt")), "new file\n");
    rec.waitFor(1, kShort);
    EXPECT_EQ(rec.calls, std::vector<bool>({false}));
}

TEST(RepoWatcher, FileEditedInPlaceIsSeen) {
    GitRepo repo;
    repo.commitFile(QStringLiteral("a.txt"), "aaaa\n");
    Recorder rec;
    RepoWatcher watcher(repo.path(), rec.callback(), kShort);
    watcher.start();

    // No new file, no rename: the bytes of the existing file change where they are.
    QFile f(repo.file(QStringLiteral("a.txt")));
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.seek(1);
    f.write("b");
    f.close();
    rec.waitFor(1, kShort);
    EXPECT_EQ(rec.calls, std::vector<bool>({false}));
    EXPECT_EQ(repo.read(QStringLiteral("a.txt")), QByteArray("abaa\n"));
}

// Each row changes the repository with the git program; the call says whether git
// metadata changed.
struct GitCase {
    const char* name;
    std::function<void(const GitRepo&)> act;
    std::vector<bool> expected;
};

class RepoWatcherGit : public testing::TestWithParam<GitCase> {};

TEST_P(RepoWatcherGit, CallsBackOnceWithGitFlag) {
    GitRepo repo;
    repo.commitFile(QStringLiteral("a.txt"), "a\n");
    repo.write(QStringLiteral("b.txt"), "b\n");
    Recorder rec;
    RepoWatcher watcher(repo.path(), rec.callback(), kShort);
    watcher.start();

    GetParam().act(repo);
    rec.waitFor(GetParam().expected.size(), kShort);
    EXPECT_EQ(rec.calls, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Git, RepoWatcherGit,
    testing::Values(
        // The new index is written as index.lock and renamed onto index.
        GitCase{"Add", [](const GitRepo& r) { r.git({QStringLiteral("add"), QStringLiteral("b.txt")}); }, {true}},
        GitCase{"UpdateRef",
                [](const GitRepo& r) {
                    r.git({QStringLiteral("update-ref"), QStringLiteral("refs/heads/other"), QStringLiteral("HEAD")});
                },
                {true}},
        GitCase{"NestedBranchFolder",
                [](const GitRepo& r) {
                    r.git({QStringLiteral("branch"), QStringLiteral("feature/deep/x")});
                },
                {true}},
        GitCase{"Checkout",
                [](const GitRepo& r) { r.git({QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("t")}); },
                {true}},
        GitCase{"PackRefs",
                [](const GitRepo& r) { r.git({QStringLiteral("pack-refs"), QStringLiteral("--all")}); },
                {true}},
        // Objects and logs alone: hash-object writes a loose object only.
        GitCase{"HashObjectOnly",
                [](const GitRepo& r) { r.git({QStringLiteral("hash-object"), QStringLiteral("-w"), QStringLiteral("b.txt")}); },
                {}},
        GitCase{"ConfigOnly",
                [](const GitRepo& r) { r.git({QStringLiteral("config"), QStringLiteral("x.y"), QStringLiteral("z")}); },
                {}}),
    [](const testing::TestParamInfo<GitCase>& info) { return std::string(info.param.name); });

TEST(RepoWatcher, NoiseBelowGitFolderGivesNothing) {
    GitRepo repo;
    repo.commitFile(QStringLiteral("a.txt"), "a\n");
    Recorder rec;
    RepoWatcher watcher(repo.path(), rec.callback(), kShort);
    watcher.start();

    writeFile(repo.file(QStringLiteral(".git/objects/zz/0123456789")), "x");
    writeFile(repo.file(QStringLiteral(".git/logs/HEAD")), "log line\n");
    writeFile(repo.file(QStringLiteral(".git/logs/refs/heads/new")), "log line\n");
    writeFile(repo.file(QStringLiteral(".git/index.lock")), "x");
    writeFile(repo.file(QStringLiteral(".git/refs/heads/main.lock")), "x");
    writeFile(repo.file(QStringLiteral(".git/FETCH_HEAD")), "x");
    writeFile(repo.file(QStringLiteral(".git/ORIG_HEAD")), "x");
    QDir().mkpath(repo.file(QStringLiteral(".git/rebase-merge")));
    QFile::remove(repo.file(QStringLiteral(".git/index.lock")));
    rec.waitFor(0, 150ms);
    EXPECT_TRUE(rec.calls.empty());
    EXPECT_FALSE(watcher.isPending());
}

TEST(RepoWatcher, BurstGivesOneCallAfterTheLastEvent) {
    GitRepo repo;
    repo.commitFile(QStringLiteral("a.txt"), "a\n");
    Recorder rec;
    // The default quiet period: events come every 100 ms for two seconds.
    RepoWatcher watcher(repo.path(), rec.callback());
    EXPECT_EQ(watcher.debounce(), 400ms);
    watcher.start();

    QElapsedTimer burst;
    burst.start();
    int i = 0;
    qint64 lastWrite = 0;
    while (burst.elapsed() < 2000) {
        writeFile(repo.file(QStringLiteral("f%1.txt").arg(i % 3)), QByteArray::number(i));
        ++i;
        lastWrite = rec.sinceStart.elapsed();
        test::pump(100);
    }
    EXPECT_TRUE(rec.calls.empty()) << "called during the burst";
    rec.waitFor(1, 400ms);
    ASSERT_EQ(rec.calls, std::vector<bool>({false}));
    EXPECT_GE(rec.at[0] - lastWrite, 400);
}

TEST(RepoWatcher, GitFlagIsResetAfterEachCall) {
    GitRepo repo;
    repo.commitFile(QStringLiteral("a.txt"), "a\n");
    Recorder rec;
    RepoWatcher watcher(repo.path(), rec.callback(), kShort);
    watcher.start();

    // A working-tree change and a ref change in one burst.
    writeFile(repo.file(QStringLiteral("b.txt")), "b\n");
    repo.git({QStringLiteral("update-ref"), QStringLiteral("refs/heads/x"), QStringLiteral("HEAD")});
    rec.waitFor(1, kShort);
    writeFile(repo.file(QStringLiteral("b.txt")), "bb\n");
    rec.waitFor(2, kShort);
    EXPECT_EQ(rec.calls, std::vector<bool>({true, false}));
}

TEST(RepoWatcher, DisposeDropsThePendingCall) {
    GitRepo repo;
    repo.commitFile(QStringLiteral("a.txt"), "a\n");
    Recorder rec;
    RepoWatcher watcher(repo.path(), rec.callback(), 300ms);
    watcher.start();

    writeFile(repo.file(QStringLiteral("b.txt")), "b\n");
    QElapsedTimer t;
    t.start();
    while (!watcher.isPending() && t.elapsed() < 10000) test::pump(2);
    ASSERT_TRUE(watcher.isPending());
    watcher.dispose();
    EXPECT_FALSE(watcher.isPending());
    writeFile(repo.file(QStringLiteral("c.txt")), "c\n");
    test::pump(900);
    EXPECT_TRUE(rec.calls.empty());
}

TEST(RepoWatcher, CallbackMayDisposeTheWatcher) {
    GitRepo repo;
    int calls = 0;
    std::unique_ptr<RepoWatcher> watcher;
    watcher = std::make_unique<RepoWatcher>(repo.path(), [&](bool) { ++calls; watcher.reset(); }, kShort);
    watcher->start();
    writeFile(repo.file(QStringLiteral("b.txt")), "b\n");
    QElapsedTimer t;
    t.start();
    while (watcher && t.elapsed() < 20000) test::pump(5);
    test::pump(200);
    EXPECT_EQ(calls, 1);
}

TEST(RepoWatcher, FoldersCreatedAfterStartAreWatched) {
    GitRepo repo;
    repo.commitFile(QStringLiteral("a.txt"), "a\n");
    Recorder rec;
    RepoWatcher watcher(repo.path(), rec.callback(), kShort);
    watcher.start();

    ASSERT_TRUE(QDir().mkpath(repo.file(QStringLiteral("new/deeper/deepest"))));
    rec.waitFor(1, kShort);
    ASSERT_EQ(rec.calls.size(), 1u);
    // Only a watch on the new innermost folder can see this.
    writeFile(repo.file(QStringLiteral("new/deeper/deepest/f.txt")), "f\n");
    rec.waitFor(2, kShort);
    EXPECT_EQ(rec.calls, std::vector<bool>({false, false}));

    // A folder moved in from outside, and one renamed inside the tree.
    TempDir outside;
    ASSERT_TRUE(QDir().mkpath(outside.file(QStringLiteral("m/inner"))));
    ASSERT_TRUE(QDir().rename(outside.file(QStringLiteral("m")), repo.file(QStringLiteral("moved"))));
    ASSERT_TRUE(QDir().rename(repo.file(QStringLiteral("new")), repo.file(QStringLiteral("renamed"))));
    rec.waitFor(3, kShort);
    writeFile(repo.file(QStringLiteral("moved/inner/g.txt")), "g\n");
    rec.waitFor(4, kShort);
    writeFile(repo.file(QStringLiteral("renamed/deeper/h.txt")), "h\n");
    rec.waitFor(5, kShort);
    EXPECT_EQ(rec.calls, std::vector<bool>({false, false, false, false, false}));
}

TEST(RepoWatcher, OverflowCountsAsGitChange) {
    QFile limitFile(QStringLiteral("/proc/sys/fs/inotify/max_queued_events"));
    if (!limitFile.open(QIODevice::ReadOnly)) GTEST_SKIP() << "no inotify queue limit to read";
    const int limit = limitFile.readAll().trimmed().toInt();
    if (limit <= 0 || limit > 100000) GTEST_SKIP() << "queue limit too large to fill here";

    GitRepo repo;
    Recorder rec;
    RepoWatcher watcher(repo.path(), rec.callback(), kShort);
    watcher.start();
    // Ignored object writes, more than the kernel queues while nobody reads.
    const QString dir = repo.file(QStringLiteral(".git/objects"));
    for (int i = 0; i < limit + 100; ++i) {
        QFile f(dir + QStringLiteral("/%1").arg(i));
        f.open(QIODevice::WriteOnly);
    }
    rec.waitFor(1, kShort);
    EXPECT_EQ(rec.calls, std::vector<bool>({true}));
}

// ".git" as a file: the real git folder lies elsewhere and is watched there.
TEST(RepoWatcher, LinkedWorktreeWatchesItsGitFolders) {
    GitRepo main;
    main.commitFile(QStringLiteral("a.txt"), "a\n");
    TempDir place;
    const QString wtPath = place.file(QStringLiteral("wt"));
    main.git({QStringLiteral("worktree"), QStringLiteral("add"), QStringLiteral("-q"), wtPath, QStringLiteral("-b"), QStringLiteral("wt")});
    GitRepo wt(wtPath, false);
    ASSERT_TRUE(QFileInfo(wt.file(QStringLiteral(".git"))).isFile());

    Recorder rec;
    RepoWatcher watcher(wt.path(), rec.callback(), kShort);
    watcher.start();

    wt.write(QStringLiteral("b.txt"), "b\n");
    rec.waitFor(1, kShort);
    wt.git({QStringLiteral("add"), QStringLiteral("b.txt")});  // the worktree's own index
    rec.waitFor(2, kShort);
    main.git({QStringLiteral("branch"), QStringLiteral("from-main")});  // a shared ref
    rec.waitFor(3, kShort);
    main.write(QStringLiteral("c.txt"), "c\n");  // the other working tree
    main.git({QStringLiteral("add"), QStringLiteral("c.txt")});  // and its index
    rec.waitFor(3, kShort);
    EXPECT_EQ(rec.calls, std::vector<bool>({false, true, true}));
}

TEST(RepoWatcher, SubmoduleWatchesItsGitFolder) {
    GitRepo origin;
    origin.commitFile(QStringLiteral("s.txt"), "s\n");
    GitRepo super;
    super.commitFile(QStringLiteral("a.txt"), "a\n");
    super.git({QStringLiteral("submodule"), QStringLiteral("add"), QStringLiteral("-q"), origin.path(), QStringLiteral("sub")});
    GitRepo sub(super.file(QStringLiteral("sub")), false);
    ASSERT_TRUE(QFileInfo(sub.file(QStringLiteral(".git"))).isFile());

    Recorder rec;
    RepoWatcher watcher(sub.path(), rec.callback(), kShort);
    watcher.start();
    sub.write(QStringLiteral("t.txt"), "t\n");
    rec.waitFor(1, kShort);
    sub.git({QStringLiteral("add"), QStringLiteral("t.txt")});
    rec.waitFor(2, kShort);
    sub.git({QStringLiteral("update-ref"), QStringLiteral("refs/heads/x"), QStringLiteral("HEAD")});
    rec.waitFor(3, kShort);
    EXPECT_EQ(rec.calls, std::vector<bool>({false, true, true}));
}

TEST(RepoWatcher, MissingRootIsSilent) {
    TempDir dir;
    Recorder rec;
    RepoWatcher watcher(dir.file(QStringLiteral("absent")), rec.callback(), kShort);
    watcher.start();
    watcher.start();
    test::pump(200);
    EXPECT_TRUE(rec.calls.empty());
}

// The index written by our own status, which only refreshes stat data, against
// index writes by the git program. Each row acts on a repository whose tracked
// file got a new modification time (new stat data, same content) before the
// watcher started, then writes a file in the working tree last: the kernel
// delivers the events of one watch in order, so the call that reports that file
// comes after every event the row caused.
struct IndexCase {
    const char* name;
    std::function<void(const GitRepo&)> act;
    bool gitReported;
};

void PrintTo(const IndexCase& c, std::ostream* out) {
    *out << c.name;
}

class RepoWatcherIndex : public testing::TestWithParam<IndexCase> {};

// Content unchanged, the modification time `hours` back: only the stat data
// differs from what the index holds.
void touchBack(const GitRepo& repo, const QString& file, int hours) {
    QFile f(repo.file(file));
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-3600 * hours), QFileDevice::FileModificationTime));
}

void ourStatus(const GitRepo& repo) {
    const auto before = git::readIndexIdentity(repo.file(QStringLiteral(".git/index")));
    Libgit2GitService engine;
    test::await(engine.status(repo.path()));
    // Otherwise the row would show nothing: the status must really have written.
    EXPECT_NE(git::readIndexIdentity(repo.file(QStringLiteral(".git/index"))), before) << "no index written";
}

TEST_P(RepoWatcherIndex, OnlyOurStatusRefreshGoesUnreported) {
    GitRepo repo;
    repo.commitFile(QStringLiteral("a.txt"), "a\n");
    repo.write(QStringLiteral("b.txt"), "b\n");
    // A status reads the file and refreshes its entry.
    touchBack(repo, QStringLiteral("a.txt"), 1);
    Recorder rec;
    RepoWatcher watcher(repo.path(), rec.callback(), kShort);
    watcher.start();

    GetParam().act(repo);
    writeFile(repo.file(QStringLiteral("last.txt")), "last\n");
    ASSERT_TRUE(test::waitUntil([&] { return !rec.calls.empty() && !watcher.isPending(); }));
    rec.waitFor(rec.calls.size(), kShort);
    const bool reported = std::find(rec.calls.begin(), rec.calls.end(), true) != rec.calls.end();
    EXPECT_EQ(reported, GetParam().gitReported);
    EXPECT_EQ(repo.git({QStringLiteral("status"), QStringLiteral("--porcelain"), QStringLiteral("a.txt")}), QString())
        << "a.txt never changed its content";
}

INSTANTIATE_TEST_SUITE_P(
    Index, RepoWatcherIndex,
    testing::Values(
        IndexCase{"OurStatusRefreshes", ourStatus, false},
        IndexCase{"OurStatusTwice",
                  [](const GitRepo& r) {
                      ourStatus(r);
                      touchBack(r, QStringLiteral("a.txt"), 2);
                      ourStatus(r);
                  },
                  false},
        IndexCase{"GitAdd", [](const GitRepo& r) { r.git({QStringLiteral("add"), QStringLiteral("b.txt")}); }, true},
        // The git program's refresh changes no content either, but only our own
        // writes are known.
        IndexCase{"GitRefresh",
                  [](const GitRepo& r) { r.git({QStringLiteral("update-index"), QStringLiteral("--refresh")}); },
                  true},
        // Our refresh lands on top of git's staging before the watcher looks at
        // either event: git's change must still count.
        IndexCase{"GitAddThenOurStatus",
                  [](const GitRepo& r) {
                      r.git({QStringLiteral("add"), QStringLiteral("b.txt")});
                      ourStatus(r);
                  },
                  true},
        IndexCase{"GitStashOfStagedFile",
                  [](const GitRepo& r) {
                      r.git({QStringLiteral("add"), QStringLiteral("b.txt")});
                      r.git({QStringLiteral("stash"), QStringLiteral("-q")});
                  },
                  true}),
    [](const testing::TestParamInfo<IndexCase>& info) { return std::string(info.param.name); });

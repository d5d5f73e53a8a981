// The status writes refreshed stat data back into the index when that is safe,
// and leaves the index alone otherwise. git's diff-files, which compares stat data
// without refreshing, tells a refreshed entry from a stale one.
#include "core/git/index/index_refresh.h"
#include "core/git/index/index_lock.h"
#include "core/git/libgit2_git_service.h"
#include "core/git/libgit2_support.h"
#include "core/git/worktree/status_scanner.h"
#include "core/git/write_lane.h"
#include "support/async_helpers.h"
#include "support/git_fixture.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zorvik;
using test::GitRepo;
using test::await;
using git::StatusMap;

namespace {

const Libgit2GitService service;

QString s(const char* text) { return QString::fromUtf8(text); }

// A new modification time an hour back, content unchanged: only its stat data
// differs from what the index holds.
void touch(const GitRepo& repo, const QString& file) {
    QFile f(repo.file(file));
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
}

QString staleEntries(const GitRepo& repo) { return repo.git({s("diff-files"), s("--name-only")}); }

// A file's times set to `when` (seconds since the epoch), content unchanged.
void touchAt(const GitRepo& repo, const QString& file, time_t when) {
    const timespec at = {when, 123456789};
    const timespec times[2] = {at, at};
    ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(repo.file(file)).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// The stat data of every entry as git prints it.
QString statData(const GitRepo& repo) { return repo.git({s("ls-files"), s("--debug")}); }

QByteArray indexBytes(const GitRepo& repo, const QString& gitDir = s(".git")) {
    QFile f(repo.file(gitDir + s("/index")));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList leftovers(const QString& gitDir) {
    return QDir(gitDir).entryList({s("*zorvik*"), s("*.lock")}, QDir::Files | QDir::Hidden);
}

QString porcelain(const GitRepo& repo) { return repo.git({s("status"), s("--porcelain")}); }

void base(const GitRepo& repo) {
    repo.write(s("a.txt"), "a\n");
    repo.write(s("b.txt"), "b\n");
    repo.write(s("dir/c.txt"), "c\n");
    repo.write(s("tool.sh"), "#!/bin/sh\n");
    QFile::setPermissions(repo.file(s("tool.sh")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile::link(s("a.txt"), repo.file(s("link")));
    repo.git({s("add"), s(".")});
    repo.git({s("commit"), s("-q"), s("-m"), s("base")});
}

}  // namespace

// Touched files are refreshed, real changes stay changes, and the rows are git's.
TEST(IndexRefresh, StatusWritesRefreshedStatBack) {
    struct Case {
        const char* name;
        std::function<void(const GitRepo&)> arrange;
        const char* staleAfter;  // what diff-files still lists: the real changes
        bool cachedTreeIsHead;    // the index's cached tree stays HEAD's tree
        // git's own refresh afterwards finds nothing more to refresh (not so for
        // times in the future, which stay racy and which git writes smudged).
        bool gitRefreshesNothing = true;
    };
    const std::vector<Case> cases = {
        {"touched only",
         [](const GitRepo& r) {
             touch(r, s("a.txt"));
             touch(r, s("dir/c.txt"));
         },
         "", true},
        {"touched beside modified, staged and untracked files",
         [](const GitRepo& r) {
             touch(r, s("a.txt"));
             r.write(s("b.txt"), "b changed\n");
             r.write(s("dir/new.txt"), "staged\n");
             r.git({s("add"), s("dir/new.txt")});
             r.write(s("untracked.txt"), "u\n");
         },
         "b.txt", false},
        {"touched with core.filemode off and the executable bit gone",
         [](const GitRepo& r) {
             r.git({s("config"), s("core.filemode"), s("false")});
             QFile::setPermissions(r.file(s("tool.sh")), QFile::ReadOwner | QFile::WriteOwner);
             touch(r, s("tool.sh"));
         },
         "", true},
        {"link made again with the same target",
         [](const GitRepo& r) {
             QFile::remove(r.file(s("link")));
             ASSERT_TRUE(QFile::link(s("a.txt"), r.file(s("link"))));
         },
         "", true},
        {"link pointing elsewhere now", [](const GitRepo& r) {
             QFile::remove(r.file(s("link")));
             ASSERT_TRUE(QFile::link(s("b.txt"), r.file(s("link"))));
         },
         "link", true},
        {"same size changed in place with the recorded time (racily clean)",
         [](const GitRepo& r) {
             r.git({s("config"), s("core.trustctime"), s("false")});
             // Staged with a time in the future: the index holds it racily, and
             // git writes such an entry with its size as 0.
             const time_t later = time(nullptr) + 100;
             touchAt(r, s("b.txt"), later);
             r.git({s("add"), s("b.txt")});
             r.write(s("b.txt"), "B\n");
             touchAt(r, s("b.txt"), later);
         },
         // git's add drops the cached trees above the entry it stages again.
         "b.txt", false, false},
        {"touched with times in the future", [](const GitRepo& r) {
             touchAt(r, s("a.txt"), time(nullptr) + 3600);
             touchAt(r, s("dir/c.txt"), time(nullptr) + 3600);
         },
         "", true, false},
        {"file replaced by a folder", [](const GitRepo& r) {
             QFile::remove(r.file(s("a.txt")));
             r.write(s("a.txt/inner.txt"), "a\n");
         },
         "a.txt", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GitRepo repo;
        base(repo);
        c.arrange(repo);
        const QString before = porcelain(repo.copy());
        await(service.status(repo.path()));
        EXPECT_EQ(staleEntries(repo), s(c.staleAfter));
        EXPECT_EQ(porcelain(repo), before);
        if (c.gitRefreshesNothing) {
            const QString ours = statData(repo);
            repo.tryGit({s("update-index"), s("-q"), s("--refresh")});
            EXPECT_EQ(statData(repo), ours);
        }
        // The executable bit of the index entry stays as committed.
        EXPECT_TRUE(repo.git({s("ls-files"), s("-s"), s("tool.sh")}).startsWith(s("100755")));
        EXPECT_EQ(leftovers(repo.file(s(".git"))), QStringList());
        EXPECT_EQ(repo.git({s("fsck"), s("--no-progress")}), QString());
        git::ensureLibgit2();
        const git::Repository handle = git::openRepository(repo.path());
        const auto again = git::IndexRefresh::attach(handle.get());
        ASSERT_TRUE(again);
        EXPECT_EQ(again->matchesHead(), c.cachedTreeIsHead);
    }
}

// Whoever else holds the index or the write lane keeps it as it is; entries whose
// flags the library's refresh would drop are not refreshed at all.
TEST(IndexRefresh, IndexLeftAloneWhenNotSafe) {
    struct Case {
        const char* name;
        std::function<void(const GitRepo&)> arrange;
        std::function<RepoStatus(const GitRepo&)> status;
    };
    const auto none = [](const GitRepo&) {};
    const auto plain = [](const GitRepo& r) { return await(service.status(r.path())); };
    const std::vector<Case> cases = {
        {"index locked by another program",
         [](const GitRepo& r) {
             QFile lock(r.file(s(".git/index.lock")));
             ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
             lock.write("held by someone else");
         },
         plain},
        {"write lane held by another engine writer", none,
         [](const GitRepo& r) {
             // Status runs on a worker of its own while this thread holds the lane.
             git::ensureLibgit2();
             const git::Repository repo = git::openRepository(r.path());
             const git::WriteLane lane(repo.get());
             return await(service.status(r.path()));
         }},
        {"entry outside a sparse checkout",
         [](const GitRepo& r) {
             r.git({s("update-index"), s("--skip-worktree"), s("b.txt")});
         },
         plain},
        {"entry added with intent to add",
         [](const GitRepo& r) {
             r.write(s("intent.txt"), "i\n");
             r.git({s("add"), s("-N"), s("intent.txt")});
         },
         plain},
        {"entry assumed unchanged",
         [](const GitRepo& r) { r.git({s("update-index"), s("--assume-unchanged"), s("b.txt")}); }, plain},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GitRepo repo;
        base(repo);
        touch(repo, s("a.txt"));
        c.arrange(repo);
        const QByteArray index = indexBytes(repo);
        const QString flags = repo.git({s("ls-files"), s("-v")});
        const QString stale = staleEntries(repo);
        EXPECT_TRUE(stale.contains(s("a.txt")));
        const RepoStatus status = c.status(repo);
        EXPECT_EQ(indexBytes(repo), index);
        EXPECT_EQ(staleEntries(repo), stale);
        EXPECT_EQ(repo.git({s("ls-files"), s("-v")}), flags);
        EXPECT_FALSE(status.changes.contains(FileChange{s("a.txt"), FileChangeKind::modified, false}));
    }
}

// An index that another program rewrote while the status ran is not replaced by
// the status's older copy.
TEST(IndexRefresh, IndexChangedMeanwhileIsKept) {
    GitRepo repo;
    base(repo);
    touch(repo, s("a.txt"));
    git::ensureLibgit2();
    const git::Repository handle = git::openRepository(repo.path());
    auto refresh = git::IndexRefresh::attach(handle.get());
    ASSERT_TRUE(refresh);
    git::scanStatus(handle.get(), true);
    repo.write(s("staged.txt"), "staged meanwhile\n");
    repo.git({s("add"), s("staged.txt")});
    const QByteArray theirs = indexBytes(repo);
    refresh->publish();
    refresh.reset();
    EXPECT_EQ(indexBytes(repo), theirs);
    EXPECT_EQ(porcelain(repo), s("A  staged.txt"));
    EXPECT_EQ(leftovers(repo.file(s(".git"))), QStringList());
}

// A linked worktree has an index of its own; only that one is refreshed.
TEST(IndexRefresh, LinkedWorktreeRefreshesItsOwnIndex) {
    GitRepo repo;
    base(repo);
    test::TempDir holder;
    const QString linkedPath = holder.file(s("linked"));
    repo.git({s("worktree"), s("add"), s("-q"), s("-b"), s("side"), linkedPath});
    const GitRepo linked(linkedPath, false);
    touch(linked, s("a.txt"));
    touch(repo, s("b.txt"));
    const QByteArray mainIndex = indexBytes(repo);
    await(service.status(linkedPath));
    EXPECT_EQ(staleEntries(linked), QString());
    EXPECT_EQ(indexBytes(repo), mainIndex);
    EXPECT_EQ(staleEntries(repo), s("b.txt"));
    EXPECT_EQ(leftovers(repo.file(s(".git/worktrees/linked"))), QStringList());
}

// The index's cached tree read from its file, for every index version git
// writes: it spares comparing HEAD with the index only when it is HEAD's tree.
TEST(IndexRefresh, CachedTreeMatchesHeadOnlyWhenItIsHeadsTree) {
    struct Case {
        const char* name;
        std::function<void(const GitRepo&)> arrange;
        bool matches;
    };
    const auto version = [](const char* v) {
        return [v](const GitRepo& r) {
            r.git({s("update-index"), s("--index-version"), s(v)});
            // Writing the version anew keeps the cached trees of the commit.
            r.git({s("read-tree"), s("HEAD")});
            r.git({s("update-index"), s("--index-version"), s(v)});
        };
    };
    const std::vector<Case> cases = {
        {"after a commit", [](const GitRepo&) {}, true},
        {"index version 2", version("2"), true},
        {"index version 3", version("3"), true},
        {"index version 4", version("4"), true},
        {"long names sharing their start in version 4",
         [](const GitRepo& r) {
             r.git({s("update-index"), s("--index-version"), s("4")});
             r.write(s("dir/") + QString(200, u'x') + s("1.txt"), "1\n");
             r.write(s("dir/") + QString(200, u'x') + s("2.txt"), "2\n");
             r.commitFile(s("dir/") + QString(100, u'x') + s(".txt"), "3\n");
         },
         true},
        {"a change staged", [](const GitRepo& r) {
             r.write(s("a.txt"), "staged\n");
             r.git({s("add"), s("a.txt")});
         }, false},
        {"HEAD moved back, index kept",
         [](const GitRepo& r) {
             r.commitFile(s("b.txt"), "b2\n");
             r.git({s("reset"), s("-q"), s("--soft"), s("HEAD~1")});
         },
         false},
        {"entry taken out and staged again: same entries, root no longer cached",
         [](const GitRepo& r) {
             r.git({s("rm"), s("-q"), s("--cached"), s("a.txt")});
             r.git({s("add"), s("a.txt")});
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GitRepo repo;
        base(repo);
        c.arrange(repo);
        git::ensureLibgit2();
        const git::Repository handle = git::openRepository(repo.path());
        const auto refresh = git::IndexRefresh::attach(handle.get());
        ASSERT_TRUE(refresh);
        EXPECT_EQ(refresh->matchesHead(), c.matches);
        // Whichever way the status goes, its rows are git's.
        const StatusMap map = git::scanStatus(handle.get(), true, refresh->matchesHead());
        QStringList keys;
        for (const auto& entry : map.entries()) keys.append(entry.key);
        keys.sort();
        QStringList gitKeys;
        for (const QString& line : repo.git({s("status"), s("--porcelain"), s("--no-renames")}).split(u'\n', Qt::SkipEmptyParts)) {
            gitKeys.append(line.mid(3));
        }
        gitKeys.sort();
        EXPECT_EQ(keys, gitKeys);
    }
}

// The refreshed stat data is written into the index file as it was read, in
// every index version git writes (version 4 shares the start of each path with
// the one before), and git reads it back as its own refresh would leave it.
TEST(IndexRefresh, RefreshedIndexReadsBackInEveryVersion) {
    for (const char* version : {"2", "3", "4"}) {
        SCOPED_TRACE(version);
        GitRepo repo;
        base(repo);
        const QString longName = s("dir/") + QString(120, u'x');
        repo.write(longName + s("1.txt"), "1\n");
        repo.write(longName + s("2.txt"), "2\n");
        repo.git({s("add"), s(".")});
        repo.git({s("commit"), s("-q"), s("-m"), s("long names")});
        repo.git({s("update-index"), s("--index-version"), s(version)});
        // git writes version 3 only where an entry needs its extended flags.
        const char written = indexBytes(repo).at(7);
        EXPECT_EQ(written, version[0] == '3' ? 2 : version[0] - '0');
        touchAt(repo, s("a.txt"), time(nullptr) - 5);
        touchAt(repo, longName + s("2.txt"), time(nullptr) - 5);
        touchAt(repo, s("link"), time(nullptr) - 5);
        await(service.status(repo.path()));
        EXPECT_EQ(indexBytes(repo).at(7), written);
        EXPECT_EQ(staleEntries(repo), QString());
        EXPECT_EQ(repo.git({s("status"), s("--porcelain")}), QString());
        const QString ours = statData(repo);
        repo.tryGit({s("update-index"), s("-q"), s("--refresh")});
        EXPECT_EQ(statData(repo), ours);
        EXPECT_EQ(repo.tryGit({s("fsck"), s("--strict"), s("--no-progress")}).exitCode, 0);
        // The cached trees of the commit survive the refresh.
        git::ensureLibgit2();
        const git::Repository handle = git::openRepository(repo.path());
        const auto again = git::IndexRefresh::attach(handle.get());
        ASSERT_TRUE(again);
        EXPECT_TRUE(again->matchesHead());
    }
}

// A refresh is written only over the very bytes the status read: the index under
// the lock is compared with them a piece at a time, to the last byte and no further.
TEST(IndexRefresh, LockedIndexHoldsExactlyTheBytesRead) {
    QByteArray read(200000, '\0');
    for (qsizetype i = 0; i < read.size(); ++i) read[i] = char(i * 7 + i / 251);
    struct Case {
        const char* name;
        std::function<QByteArray(QByteArray)> onDisk;
        bool holds;
    };
    const std::vector<Case> cases = {
        {"the same", [](QByteArray b) { return b; }, true},
        {"one byte in the last piece", [](QByteArray b) { b[b.size() - 1] = char(b[b.size() - 1] ^ 1); return b; }, false},
        {"one byte in a middle piece", [](QByteArray b) { b[150000] = char(b[150000] ^ 0x40); return b; }, false},
        {"longer", [](QByteArray b) { return b + 'x'; }, false},
        {"shorter", [](QByteArray b) { b.chop(1); return b; }, false},
        {"empty", [](QByteArray) { return QByteArray(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GitRepo repo;
        const QString index = repo.file(QStringLiteral(".git/index"));
        QFile file(index);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.onDisk(read));
        file.close();
        const git::IndexLock lock(index);
        EXPECT_EQ(lock.indexHolds(read), c.holds);
    }
}

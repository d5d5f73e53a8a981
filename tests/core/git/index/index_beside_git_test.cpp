// The engine's index writes beside the git program on one repository: a write
// never lands on an index that changed since it was read, racily clean entries are
// smudged as git smudges them, the index's lock is held as git holds it, and the
// forms git writes (no hash under index.skipHash, version 4 with an untracked
// cache, intent-to-add entries, line ends kept as committed) are read and written
// as git does. git is the oracle throughout, and `git fsck --strict` checks every
// write.
#include "core/git/git_errors.h"
#include "core/git/libgit2_git_service.h"
#include "core/git/libgit2_support.h"
#include "core/git/index/index_lock.h"
#include "core/git/index/index_refresh.h"
#include "core/git/worktree/index_status.h"
#include "support/async_helpers.h"
#include "support/child_process.h"
#include "support/git_fixture.h"
#include "support/index_fixture.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <functional>

#include <git2/sys/repository.h>

#include <QCryptographicHash>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace zorvik;
using test::GitRepo;
using test::TempDir;
using test::await;
using namespace zorvik::test;

namespace {

const Libgit2GitService service;

QString s(const char* text) { return QString::fromUtf8(text); }

// git's reading of the index: it must accept the file and list the same entries.
QString gitEntries(const GitRepo& repo) {
    const auto r = repo.tryGit({s("ls-files"), s("-s")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return r.out;
}

// The engine's status rows as "<path> <kind><staged>" lines, sorted.
QStringList engineRows(const GitRepo& repo) {
    const RepoStatus status = await(service.status(repo.path()));
    QStringList rows;
    for (const FileChange& c : status.changes) {
        rows.append(c.path + u' ' + QString::fromLatin1(EnumNames<FileChangeKind>::members[size_t(c.kind)].data()) +
                    (c.staged ? s("+") : s("")));
    }
    rows.sort();
    return rows;
}

QString commitAll(const GitRepo& repo, const char* message = "engine") {
    return await(service.commit(repo.path(), s("t@example.com"), s("T"), s(message)));
}

void base(const GitRepo& repo) { test::baseFiles(repo); }

// Moves a file's modification time an hour back: stat data changed, content not.
void touchBack(const GitRepo& repo, const QString& file) {
    timespec when = mtimeOf(repo.file(file));
    when.tv_sec -= 3600;
    setMtime(repo.file(file), when);
}


}  // namespace

// ---- an index written without its hash (index.skipHash)

// A status read the index, then git changed it (a new entry moves every entry
// behind it) and wrote it again without a hash. The status's refresh must not be
// patched into the new file at the old offsets: the trailing hash, zeros in both,
// proves nothing, so the bytes themselves are compared.
TEST(IndexBesideGit, StaleRefreshNeverLandsOnAChangedIndex) {
    for (const bool libgit2Scan : {false, true}) {
        SCOPED_TRACE(libgit2Scan ? "libgit2's scan" : "own status");
        GitRepo repo;
        repo.git({s("config"), s("index.skipHash"), s("true")});
        base(repo);
        if (libgit2Scan) {
            // Something staged sends the status through libgit2's scan.
            repo.write(s("b.txt"), "staged\n");
            repo.git({s("add"), s("b.txt")});
        }
        dropIndexHash(repo);
        touchBack(repo, s("z.txt"));

        git::ensureLibgit2();
        const git::Repository handle = git::openRepository(repo.path());
        std::unique_ptr<git::IndexRefresh> refresh;
        std::optional<git::IndexStatus> own;
        if (libgit2Scan) {
            refresh = git::IndexRefresh::attach(handle.get());
            ASSERT_TRUE(refresh);
            git_index* rawIndex = nullptr;
            ASSERT_EQ(git_repository_index(&rawIndex, handle.get()), 0);
            const git::Index index(rawIndex);
            auto candidates = git::statCandidates(handle.get(), index.get());
            ASSERT_TRUE(candidates);
            const git::StatusMap rows = git::scanStatus(handle.get(), false, false, 1);
            refresh->keepStatChanges(git::settleCandidates(std::move(*candidates), rows));
        } else {
            own = git::indexStatus(handle.get());
            ASSERT_TRUE(own);
            ASSERT_FALSE(own->refresh.changes.empty());
            git_repository_set_index(handle.get(), nullptr);
        }

        // Meanwhile: git stages a file that sorts first, as git 2.40 writes it.
        repo.write(s("0-first.txt"), "new\n");
        repo.git({s("add"), s("0-first.txt")});
        dropIndexHash(repo);
        const QString theirs = gitEntries(repo);

        if (libgit2Scan) {
            refresh->publish();
            refresh.reset();
        } else {
            git::writeStatRefresh(handle.get(), own->indexFile, own->read, own->refresh);
        }
        EXPECT_EQ(gitEntries(repo), theirs);
        EXPECT_TRUE(porcelain(repo).contains(s("A  0-first.txt")));
        expectFsckClean(repo);
    }
}

// What git 2.40 writes with feature.manyFiles (version 4, an untracked cache, no
// hash) is read by the status, the stage, the commit and the discard. The engine
// writes the hash back, as git 2.39 does and its fsck demands, unless
// index.skipHash itself asks for none: then it writes zeros, as git 2.40 does.
TEST(IndexBesideGit, ManyFilesIndexWithoutHashIsReadAndWritten) {
    for (const bool skipHash : {false, true}) {
        SCOPED_TRACE(skipHash ? "index.skipHash" : "feature.manyFiles alone");
        GitRepo repo;
        repo.git({s("config"), s("feature.manyFiles"), s("true")});
        if (skipHash) repo.git({s("config"), s("index.skipHash"), s("true")});
        base(repo);
        repo.git({s("status"), s("--porcelain")});  // git adds its untracked cache
        ASSERT_TRUE(indexBytes(repo).contains("UNTR"));
        ASSERT_EQ(indexBytes(repo).at(7), 4);
        dropIndexHash(repo);

        repo.write(s("a.txt"), "changed\n");
        repo.write(s("new.txt"), "new\n");
        EXPECT_EQ(engineRows(repo), (QStringList{s("a.txt modified"), s("new.txt untracked")}));

        dropIndexHash(repo);
        await(service.stage(repo.path(), {s("a.txt"), s("new.txt")}));
        EXPECT_EQ(hashDropped(repo), skipHash);
        expectFsckCleanWithAnyTrailer(repo);
        EXPECT_EQ(porcelain(repo), s("M  a.txt\nA  new.txt"));
        // Something staged: the status compares HEAD with the index through libgit2.
        repo.write(s("b.txt"), "changed too\n");
        EXPECT_EQ(engineRows(repo), (QStringList{s("a.txt modified+"), s("b.txt modified"), s("new.txt added+")}));

        dropIndexHash(repo);
        commitAll(repo);
        EXPECT_EQ(hashDropped(repo), skipHash);
        EXPECT_EQ(porcelain(repo), s(" M b.txt"));
        EXPECT_EQ(repo.git({s("show"), s("--name-status"), s("--format=")}), s("M\ta.txt\nA\tnew.txt"));
        expectFsckCleanWithAnyTrailer(repo);

        // An entry added with intent takes libgit2's path for the stage and the commit.
        repo.write(s("later.txt"), "later\n");
        repo.git({s("add"), s("-N"), s("later.txt")});
        dropIndexHash(repo);
        await(service.stage(repo.path(), {s("b.txt")}));
        EXPECT_EQ(hashDropped(repo), skipHash);
        commitAll(repo, "second");
        EXPECT_EQ(hashDropped(repo), skipHash);
        EXPECT_EQ(porcelain(repo), s(" A later.txt"));
        expectFsckCleanWithAnyTrailer(repo);

        repo.write(s("z.txt"), "changed\n");
        dropIndexHash(repo);
        await(service.stage(repo.path(), {s("z.txt")}));
        dropIndexHash(repo);
        await(service.unstage(repo.path(), {s("z.txt")}));
        EXPECT_EQ(hashDropped(repo), skipHash);
        EXPECT_EQ(porcelain(repo), s(" A later.txt\n M z.txt"));

        // The discard reads such an index too, and writes it back the same way.
        dropIndexHash(repo);
        await(service.discard(repo.path(), {s("z.txt")}));
        EXPECT_EQ(repo.read(s("z.txt")), QByteArray("z.txt first\n"));
        EXPECT_EQ(hashDropped(repo), skipHash);
        EXPECT_EQ(porcelain(repo), s(" A later.txt"));
        expectFsckCleanWithAnyTrailer(repo);
    }
}

// ---- racily clean entries

// A file changed in the second the index was written, keeping its size: git
// compares times to the second, so once the index is newer only a smudged entry
// (size 0) makes git look at the file again. A refresh written by the status must
// smudge it, or `git status` shows nothing and a switch overwrites the change.
TEST(IndexBesideGit, SameSecondEditStaysVisibleToGit) {
    enum class Write { ownStatus, libgit2Scan, stage };
    for (const Write write : {Write::ownStatus, Write::libgit2Scan, Write::stage}) {
        SCOPED_TRACE(write == Write::ownStatus ? "own status" : write == Write::libgit2Scan ? "libgit2's scan" : "stage");
        GitRepo repo;
        // Only times and sizes count then, as git compares them.
        repo.git({s("config"), s("core.trustctime"), s("false")});
        base(repo);
        if (write == Write::libgit2Scan) {
            repo.write(s("b.txt"), "staged\n");
            repo.git({s("add"), s("b.txt")});
        }
        // The entry's time, in a second of its own a while back: the file is
        // edited within that second (same size), and the index was written in it.
        const timespec recorded = {mtimeOf(repo.file(s("a.txt"))).tv_sec - 100, 500000000};
        setMtime(repo.file(s("a.txt")), recorded);
        repo.git({s("update-index"), s("--refresh")});
        if (write == Write::stage) QThread::msleep(1100);  // the edit's change time in another second
        repo.write(s("a.txt"), "a.txt secnd\n");
        setMtime(repo.file(s("a.txt")), {recorded.tv_sec, recorded.tv_nsec + 1});
        setMtime(indexFile(repo), {recorded.tv_sec, 999999999});
        touchBack(repo, s("z.txt"));  // a refresh to write

        if (write == Write::stage) {
            repo.write(s("dir/c.txt"), "staged now\n");
            await(service.stage(repo.path(), {s("dir/c.txt")}));
        } else {
            const QStringList rows = engineRows(repo);
            EXPECT_TRUE(rows.contains(s("a.txt modified"))) << rows.join(u',').toStdString();
        }
        // The index was written again, later than that second.
        EXPECT_GT(mtimeOf(indexFile(repo)).tv_sec, recorded.tv_sec);
        EXPECT_TRUE(porcelain(repo).contains(s(" M a.txt"))) << porcelain(repo).toStdString();
        EXPECT_EQ(repo.git({s("diff"), s("--name-only")}), s("a.txt"));
        expectFsckClean(repo);
    }
}

// The same through every write that libgit2 makes on a private copy of the index,
// and through the discard: the copy is newer than the index that was read, so
// libgit2 finds nothing racily clean there. The entry must be smudged by the time
// of the index that was read, or git takes the edit for unchanged from then on.
TEST(IndexBesideGit, SameSecondEditSurvivesEveryIndexWrite) {
    struct Case {
        const char* name;
        std::function<void(const GitRepo&)> prepare;  // before the edit
        std::function<void(const GitRepo&)> write;
    };
    const auto hunkOf = [](const GitRepo& r, bool staged) {
        const QList<FileDiff> shown = await(service.diff(r.path(), s("m.txt"), staged));
        EXPECT_EQ(shown.size(), 1);
        return shown.value(0).hunks.value(0).identity;
    };
    // Two changes far apart in m.txt: two hunks, the first one is staged or unstaged.
    const auto changeM = [](const GitRepo& r) {
        QByteArray lines;
        for (int i = 0; i < 20; ++i) lines += "line " + QByteArray::number(i) + (i == 1 || i == 18 ? " changed\n" : "\n");
        r.write(s("m.txt"), lines);
    };
    auto hunkIdentity = std::make_shared<QByteArray>();
    const std::vector<Case> cases = {
        {"unstage",
         [](const GitRepo& r) {
             r.write(s("b.txt"), "staged\n");
             r.git({s("add"), s("b.txt")});
         },
         [](const GitRepo& r) { await(service.unstage(r.path(), {s("b.txt")})); }},
        {"amend", {}, [](const GitRepo& r) {
             await(service.amend(r.path(), s("t@example.com"), s("T"), s("amended")));
         }},
        {"hunk stage",
         [&](const GitRepo& r) {
             changeM(r);
             *hunkIdentity = hunkOf(r, false);
         },
         [&](const GitRepo& r) { await(service.stageHunk(r.path(), s("m.txt"), 0, *hunkIdentity)); }},
        {"hunk unstage",
         [&](const GitRepo& r) {
             changeM(r);
             r.git({s("add"), s("m.txt")});
             *hunkIdentity = hunkOf(r, true);
         },
         [&](const GitRepo& r) { await(service.unstageHunk(r.path(), s("m.txt"), 0, *hunkIdentity)); }},
        {"commit beside an entry added with intent",
         [](const GitRepo& r) {
             r.write(s("b.txt"), "staged\n");
             r.write(s("intent.txt"), "intent\n");
             r.git({s("add"), s("b.txt")});
             r.git({s("add"), s("-N"), s("intent.txt")});
         },
         [](const GitRepo& r) { commitAll(r); }},
        {"stage of a folder", [](const GitRepo& r) { r.write(s("dir/c.txt"), "staged now\n"); },
         [](const GitRepo& r) { await(service.stage(r.path(), {s("dir/")})); }},
        {"discard", [](const GitRepo& r) { r.write(s("b.txt"), "to be discarded\n"); },
         [](const GitRepo& r) { await(service.discard(r.path(), {s("b.txt")})); }},
        // The engine's own index writer, for comparison.
        {"stage of a file", [](const GitRepo& r) { r.write(s("dir/c.txt"), "staged now\n"); },
         [](const GitRepo& r) { await(service.stage(r.path(), {s("dir/c.txt")})); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GitRepo repo;
        // Only times and sizes count then, as git compares them (the edit changes
        // the change time, which a real same-second edit keeps in the second).
        repo.git({s("config"), s("core.trustctime"), s("false")});
        base(repo);
        QByteArray lines;
        for (int i = 0; i < 20; ++i) lines += "line " + QByteArray::number(i) + "\n";
        repo.write(s("m.txt"), lines);
        repo.git({s("add"), s("m.txt")});
        repo.git({s("commit"), s("-q"), s("-m"), s("m")});
        if (c.prepare) c.prepare(repo);
        const QString before = repo.git({s("diff"), s("--name-only")});

        // a.txt is recorded with a time in a second a while back, the index is
        // written in that second, and the file is edited in it (same size).
        const timespec recorded = {mtimeOf(repo.file(s("a.txt"))).tv_sec - 100, 500000000};
        setMtime(repo.file(s("a.txt")), recorded);
        repo.git({s("update-index"), s("-q"), s("--refresh")});
        repo.write(s("a.txt"), "a.txt secnd\n");
        setMtime(repo.file(s("a.txt")), {recorded.tv_sec, recorded.tv_nsec + 1});
        setMtime(indexFile(repo), {recorded.tv_sec, 999999999});

        c.write(repo);
        const QStringList changed = repo.git({s("diff"), s("--name-only")}).split(u'\n', Qt::SkipEmptyParts);
        EXPECT_TRUE(changed.contains(s("a.txt"))) << changed.join(u',').toStdString() << " before: " << before.toStdString();
        // Written again later than that second (an index left as it was keeps the
        // entry racily clean), the entry is smudged.
        if (mtimeOf(indexFile(repo)).tv_sec > recorded.tv_sec) {
            const QString debug = repo.git({s("ls-files"), s("--debug"), s("--"), s("a.txt")});
            EXPECT_TRUE(debug.contains(s("size: 0\t"))) << debug.toStdString();
        }
        EXPECT_EQ(repo.read(s("a.txt")), QByteArray("a.txt secnd\n"));
        expectFsckClean(repo);
    }
}

// The operations that compare the index with the working tree through libgit2 (a
// folder staged, a discard) judge a file changed in the index's second as git
// does: they read it, even when its time is the entry's to the nanosecond and
// earlier in that second than the index. git stages it and restores it.
TEST(IndexBesideGit, SameSecondEditIsSeenByStageAndDiscard) {
    for (const bool discard : {false, true}) {
        SCOPED_TRACE(discard ? "discard" : "stage of a folder");
        GitRepo repo;
        repo.git({s("config"), s("core.trustctime"), s("false")});
        base(repo);
        const QString path = s("dir/c.txt");
        const timespec recorded = {mtimeOf(repo.file(path)).tv_sec - 100, 100000000};
        setMtime(repo.file(path), recorded);
        repo.git({s("update-index"), s("-q"), s("--really-refresh")});
        setMtime(indexFile(repo), {recorded.tv_sec, 900000000});
        repo.write(path, "dir/c.txt FIRST\n");  // the size kept
        setMtime(repo.file(path), recorded);

        // git's answer, on a copy of the same fixture.
        const GitRepo theirs = repo.copy();
        if (discard) {
            theirs.git({s("checkout"), s("--"), path});
            await(service.discard(repo.path(), {path}));
        } else {
            theirs.git({s("add"), s("dir/")});
            await(service.stage(repo.path(), {s("dir/")}));
        }
        EXPECT_EQ(repo.read(path), theirs.read(path));
        EXPECT_EQ(gitEntries(repo), gitEntries(theirs));
        EXPECT_EQ(porcelain(repo), porcelain(theirs));
        expectFsckClean(repo);
    }
}

// An entry racily clean in the index that was read but unchanged in its file is
// left as it is by those writes (no size 0), so that git need not read it again;
// a file the write itself took in (staged, restored) is not judged by the old time.
TEST(IndexBesideGit, UnchangedRacilyCleanEntriesKeepTheirStatData) {
    GitRepo repo;
    repo.git({s("config"), s("core.trustctime"), s("false")});
    base(repo);
    const timespec recorded = {mtimeOf(repo.file(s("a.txt"))).tv_sec - 100, 500000000};
    setMtime(repo.file(s("a.txt")), recorded);
    repo.write(s("b.txt"), "to be discarded\n");
    repo.git({s("update-index"), s("-q"), s("--refresh")});
    setMtime(indexFile(repo), {recorded.tv_sec, 999999999});
    await(service.discard(repo.path(), {s("b.txt")}));
    ASSERT_GT(mtimeOf(indexFile(repo)).tv_sec, recorded.tv_sec);
    for (const char* path : {"a.txt", "b.txt"}) {
        const QString debug = repo.git({s("ls-files"), s("--debug"), s("--"), s(path)});
        EXPECT_FALSE(debug.contains(s("size: 0\t"))) << path << debug.toStdString();
    }
    EXPECT_EQ(porcelain(repo), QString());
    expectFsckClean(repo);
}

// The same with something staged, so that the status takes libgit2's pass and its
// own refresh: the file changed in the index's second but before the index's
// instant, its time put back to the nanosecond. libgit2, comparing times to the
// nanosecond, takes it for unchanged by its stat data; git, comparing to the
// second, reads it. The status must read it too, list the change, and smudge the
// entry when it writes the index (another entry's stat data refreshed), or git
// takes the file for unchanged from then on. An unchanged file, its content only
// equal after the line-end filter, is neither listed nor smudged.
TEST(IndexBesideGit, RacilyCleanToTheSecondBesideSomethingStaged) {
    struct Case {
        const char* name;
        const char* path;                            // the racily clean entry
        std::function<void(const GitRepo&)> change;  // the size kept; none: unchanged
        bool shows;                                  // git and the status list it as changed
    };
    const auto rewrite = [](const char* path, const char* content) {
        return [path, content](const GitRepo& r) { r.write(s(path), content); };
    };
    const std::vector<Case> cases = {
        {"changed", "a.txt", rewrite("a.txt", "a.txt secnd\n"), true},
        {"changed, in a folder", "dir/deep/d.txt", rewrite("dir/deep/d.txt", "dir/deep/d.txt FIRST\n"), true},
        {"changed, line ends converted", "crlf.txt", rewrite("crlf.txt", "one\r\nTWO\r\n"), true},
        {"staged, then changed", "b.txt", rewrite("b.txt", "STAGED\n"), true},
        {"unchanged", "a.txt", {}, false},
        {"unchanged, line ends converted", "crlf.txt", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GitRepo repo;
        repo.git({s("config"), s("core.trustctime"), s("false")});  // a write changes the change time
        repo.write(s(".gitattributes"), "crlf.txt text eol=crlf\n");
        repo.write(s("crlf.txt"), "one\ntwo\n");
        base(repo);
        // Checked out again: CRLF in the working tree, LF in the blob.
        repo.remove(s("crlf.txt"));
        repo.git({s("checkout"), s("--"), s("crlf.txt")});
        ASSERT_EQ(repo.read(s("crlf.txt")), QByteArray("one\r\ntwo\r\n"));
        repo.write(s("b.txt"), "staged\n");
        repo.git({s("add"), s("b.txt")});

        const QString path = s(c.path);
        const timespec recorded = {mtimeOf(repo.file(path)).tv_sec - 100, 100000000};
        setMtime(repo.file(path), recorded);
        repo.git({s("update-index"), s("-q"), s("--really-refresh")});
        setMtime(indexFile(repo), {recorded.tv_sec, 900000000});
        if (c.change) {
            c.change(repo);
            setMtime(repo.file(path), recorded);
        }
        touchBack(repo, s("z.txt"));  // a refresh to write

        const QStringList rows = engineRows(repo);
        QStringList expected = {s("b.txt modified+")};
        if (c.shows) expected.append(path + s(" modified"));
        expected.sort();
        EXPECT_EQ(rows, expected);
        EXPECT_GT(mtimeOf(indexFile(repo)).tv_sec, recorded.tv_sec) << "the status wrote the index";
        // Smudged (size 0) where changed: git reads the file whatever the index's time.
        const QString debug = repo.git({s("ls-files"), s("--debug"), s("--"), path});
        EXPECT_EQ(debug.contains(s("size: 0\t")), c.shows) << debug.toStdString();
        EXPECT_EQ(repo.git({s("diff-files"), s("--name-only")}), c.shows ? path : QString());
        QMap<QString, QString> states = {{s("b.txt"), s("M ")}};  // git's two columns per path
        if (c.shows) states[path] = states.value(path, s(" ")).left(1) + u'M';
        QStringList gitRows;
        for (auto it = states.cbegin(); it != states.cend(); ++it) gitRows.append(it.value() + u' ' + it.key());
        EXPECT_EQ(porcelain(repo).split(u'\n', Qt::SkipEmptyParts), gitRows);
        expectFsckClean(repo);
    }
}

// ---- the index's lock

// Another process holds index.lock: the stage and the commit fail as git's do, with
// git's message, and change nothing.
TEST(IndexBesideGit, HeldLockIsReportedAsGitReportsIt) {
    for (const bool ownIndex : {true, false}) {
        SCOPED_TRACE(ownIndex ? "own index" : "libgit2's index");
        GitRepo repo;
        base(repo);
        if (!ownIndex) {
            repo.write(s("intent.txt"), "intent\n");
            repo.git({s("add"), s("-N"), s("intent.txt")});
        }
        repo.write(s("a.txt"), "changed\n");
        repo.git({s("add"), s("a.txt")});
        repo.write(s("b.txt"), "changed\n");
        const QByteArray before = indexBytes(repo);
        const QString head = repo.head();
        {
            QFile lock(repo.file(s(".git/index.lock")));
            ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
        }
        const auto git = repo.tryGit({s("commit"), s("-q"), s("-m"), s("git")});
        ASSERT_NE(git.exitCode, 0);
        ASSERT_TRUE(git.err.contains(s("index.lock': File exists."))) << git.err.toStdString();

        const QString staged = errorText([&] { await(service.stage(repo.path(), {s("b.txt")})); });
        EXPECT_TRUE(staged.contains(s("Unable to create '") + repo.file(s(".git/index.lock")) + s("': File exists.")))
            << staged.toStdString();
        const QString committed = errorText([&] { commitAll(repo); });
        EXPECT_TRUE(committed.contains(s("index.lock': File exists."))) << committed.toStdString();
        // git's discard refuses as well and leaves the files alone; so does the engine's.
        repo.write(s("untracked.txt"), "untracked\n");
        const auto gitDiscard = repo.tryGit({s("checkout"), s("--"), s("b.txt")});
        ASSERT_NE(gitDiscard.exitCode, 0);
        ASSERT_TRUE(gitDiscard.err.contains(s("index.lock': File exists."))) << gitDiscard.err.toStdString();
        const QString discarded =
            errorText([&] { await(service.discard(repo.path(), {s("b.txt"), s("untracked.txt")})); });
        EXPECT_TRUE(discarded.contains(s("Unable to create '") + repo.file(s(".git/index.lock")) + s("': File exists.")))
            << discarded.toStdString();
        for (const QString& text : {staged, committed, discarded}) {
            // git's explanation comes with it.
            EXPECT_TRUE(text.contains(s("Another git process seems to be running in this repository")))
                << text.toStdString();
        }
        EXPECT_EQ(repo.read(s("b.txt")), QByteArray("changed\n"));
        EXPECT_EQ(repo.read(s("untracked.txt")), QByteArray("untracked\n"));
        repo.remove(s("untracked.txt"));
        EXPECT_EQ(repo.head(), head);
        EXPECT_EQ(indexBytes(repo), before);
        EXPECT_TRUE(QFile::exists(repo.file(s(".git/index.lock"))));
        repo.remove(s(".git/index.lock"));
    }
}

// A long stage (a large file to write) while git stages another file: either git
// finds the lock held and says so, or its change is in the index afterwards. It is
// never undone by the engine's write of an index read before it.
TEST(IndexBesideGit, StageBesideGitLosesNoUpdate) {
    QByteArray large(40 << 20, Qt::Uninitialized);
    QRandomGenerator random(7);
    random.fillRange(reinterpret_cast<quint32*>(large.data()), large.size() / 4);
    for (const bool ownIndex : {true, false}) {
        SCOPED_TRACE(ownIndex ? "own index" : "libgit2's index");
        GitRepo repo;
        base(repo);
        if (!ownIndex) {
            repo.write(s("intent.txt"), "intent\n");
            repo.git({s("add"), s("-N"), s("intent.txt")});
        }
        repo.write(s("large.bin"), large);
        repo.write(s("notes.txt"), "notes\n");
        auto staging = service.stage(repo.path(), {s("large.bin")});
        test::pump(150);
        const auto git = repo.tryGit({s("add"), s("notes.txt")});
        await(staging);
        const QString status = porcelain(repo);
        EXPECT_TRUE(status.contains(s("A  large.bin"))) << status.toStdString();
        if (git.exitCode == 0) {
            EXPECT_TRUE(status.contains(s("A  notes.txt"))) << status.toStdString();
        } else {
            EXPECT_TRUE(git.err.contains(s("index.lock': File exists."))) << git.err.toStdString();
        }
        expectFsckClean(repo);
    }
}

// Discards in a loop while git stages new files one by one: each `git add` either
// finds the lock held and says so, or its entry is in the index at the end. A
// discard that read the index before git's write and wrote it after would drop it.
TEST(IndexBesideGit, DiscardBesideGitAddLosesNoStage) {
    GitRepo repo;
    base(repo);
    QProcess adds;
    adds.setWorkingDirectory(repo.path());
    adds.start(s("/bin/sh"), {s("-c"), s("for i in $(seq 1 200); do echo $i > g$i.txt; "
                                         "if git add g$i.txt 2>err; then echo $i; "
                                         "elif ! grep -q \"index.lock': File exists.\" err; then cat err; exit 1; fi; done")});
    ASSERT_TRUE(adds.waitForStarted());
    int discarded = 0;
    int refused = 0;
    while (adds.state() != QProcess::NotRunning) {
        repo.write(s("a.txt"), "a.txt edited\n");
        const QString error = errorText([&] { await(service.discard(repo.path(), {s("a.txt")})); });
        if (error.isEmpty()) {
            ++discarded;
            EXPECT_EQ(repo.read(s("a.txt")), QByteArray("a.txt first\n"));
        } else {
            ASSERT_TRUE(error.contains(s("index.lock': File exists."))) << error.toStdString();
            ++refused;
        }
        adds.waitForFinished(1);
    }
    ASSERT_EQ(adds.exitCode(), 0) << adds.readAllStandardOutput().toStdString();
    const QStringList added = QString::fromUtf8(adds.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    EXPECT_GT(discarded, 0);
    EXPECT_GT(added.size(), 0);
    const QStringList staged = repo.git({s("ls-files"), s("--"), s("g*.txt")}).split(u'\n', Qt::SkipEmptyParts);
    QStringList lost;
    for (const QString& i : added) {
        if (!staged.contains(s("g") + i + s(".txt"))) lost.append(i);
    }
    EXPECT_TRUE(lost.isEmpty()) << "lost " << lost.size() << " of " << added.size() << " stages ("
                                << discarded << " discards, " << refused << " refused)";
    expectFsckClean(repo);
}

// A repository without an index file yet: the discard deletes the untracked file
// and leaves neither an index nor a private copy behind, as git's clean does.
// Every write puts a new index in place with the mode the old one had, whether the
// engine wrote it or libgit2 wrote its private copy, and leaves no file beside it.
TEST(IndexBesideGit, NewIndexKeepsTheModeOfTheOld) {
    const QFileDevice::Permissions mode = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;
    struct Case {
        const char* name;
        std::function<void(const GitRepo&)> write;
    };
    const std::vector<Case> cases = {
        {"unstage", [](const GitRepo& r) { await(service.unstage(r.path(), {s("b.txt")})); }},
        {"stage", [](const GitRepo& r) { await(service.stage(r.path(), {s("a.txt")})); }},
        {"hunk stage",
         [](const GitRepo& r) {
             const QList<FileDiff> shown = await(service.diff(r.path(), s("a.txt"), false));
             ASSERT_EQ(shown.size(), 1);
             await(service.stageHunk(r.path(), s("a.txt"), 0, shown[0].hunks.value(0).identity));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GitRepo repo;
        base(repo);
        repo.write(s("a.txt"), "a.txt changed\n");
        repo.write(s("b.txt"), "b.txt staged\n");
        // The index written in a later second than every file: nothing is racily clean.
        QThread::msleep(1100);
        repo.git({s("add"), s("b.txt")});
        const QByteArray before = indexBytes(repo);
        ASSERT_TRUE(QFile::setPermissions(indexFile(repo), mode));
        c.write(repo);
        EXPECT_NE(indexBytes(repo), before);
        const QFileDevice::Permissions modeBits = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                  QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                                  QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
        EXPECT_EQ(QFile::permissions(indexFile(repo)) & modeBits, mode);
        EXPECT_EQ(QDir(repo.file(s(".git"))).entryList({s("index*")}, QDir::Files | QDir::Hidden), QStringList{s("index")});
        expectFsckClean(repo);
    }
}

TEST(IndexBesideGit, DiscardWithoutAnIndexFile) {
    GitRepo repo;
    repo.write(s("loose.txt"), "loose\n");
    await(service.discard(repo.path(), {s("loose.txt")}));
    EXPECT_FALSE(QFile::exists(repo.file(s("loose.txt"))));
    EXPECT_EQ(QDir(repo.file(s(".git"))).entryList({s("index*")}, QDir::Files | QDir::Hidden), QStringList());
    EXPECT_EQ(porcelain(repo), QString());
}

// ---- a bare repository

TEST(IndexBesideGit, BareRepositoryRefusesStageAndCommit) {
    GitRepo source;
    base(source);
    test::TempDir dir;
    const QString bare = dir.file(s("bare.git"));
    ASSERT_EQ(test::runGit(dir.path(), {s("clone"), s("-q"), s("--bare"), source.path(), bare}).exitCode, 0);
    const QString head = test::runGit(bare, {s("rev-parse"), s("HEAD")}).out;
    // git's answer to both.
    EXPECT_NE(test::runGit(bare, {s("add"), s("a.txt")}).exitCode, 0);
    EXPECT_NE(test::runGit(bare, {s("commit"), s("-m"), s("x")}).exitCode, 0);

    EXPECT_ANY_THROW(await(service.stage(bare, {s("a.txt")})));
    EXPECT_FALSE(QFile::exists(bare + s("/index")));
    EXPECT_ANY_THROW(await(service.commit(bare, s("t@example.com"), s("T"), s("x"))));
    EXPECT_ANY_THROW(await(service.amend(bare, s("t@example.com"), s("T"), s("x"))));
    EXPECT_EQ(test::runGit(bare, {s("rev-parse"), s("HEAD")}).out, head);
    EXPECT_EQ(test::runGit(bare, {s("fsck"), s("--strict")}).exitCode, 0);
}

// ---- line ends

// A file committed with CRLF stays CRLF when staged under core.autocrlf=true or
// text=auto (git converts only files whose entry holds no CR), and touching it
// changes nothing git would show.
TEST(IndexBesideGit, CommittedCrlfStaysAsGitKeepsIt) {
    struct Case {
        const char* name;
        bool autocrlf;
        bool attributes;
    };
    for (const Case& c : {Case{"core.autocrlf", true, false}, Case{"text=auto", false, true}}) {
        SCOPED_TRACE(c.name);
        GitRepo repo;
        base(repo);
        repo.write(s("crlf.txt"), "one\r\ntwo\r\nthree\r\n");
        repo.git({s("add"), s("crlf.txt")});
        repo.git({s("commit"), s("-q"), s("-m"), s("crlf")});
        if (c.attributes) repo.commitFile(s(".gitattributes"), "* text=auto\n");
        if (c.autocrlf) repo.git({s("config"), s("core.autocrlf"), s("true")});
        repo.git({s("status")});  // the index as git leaves it with the setting

        touchBack(repo, s("crlf.txt"));
        EXPECT_EQ(porcelain(repo), QString());
        EXPECT_EQ(engineRows(repo), QStringList());

        repo.write(s("crlf.txt"), "one\r\nTWO\r\nthree\r\n");
        GitRepo theirs = repo.copy();
        await(service.stage(repo.path(), {s("crlf.txt")}));
        theirs.git({s("add"), s("crlf.txt")});
        EXPECT_EQ(gitEntries(repo), gitEntries(theirs));
        EXPECT_EQ(repo.git({s("diff"), s("--cached"), s("--numstat")}), s("1\t1\tcrlf.txt"));
        expectFsckClean(repo);
    }
}

// ---- intent to add

// A file only added with intent (`git add -N`) is left out of a commit and an
// amend, as git leaves it out; an empty one staged loses its flag as with git.
TEST(IndexBesideGit, IntentToAddAsGitTreatsIt) {
    GitRepo repo;
    base(repo);
    repo.write(s("intent.txt"), "intent\n");
    repo.write(s("empty.txt"), "");
    repo.git({s("add"), s("-N"), s("intent.txt"), s("empty.txt")});
    repo.write(s("a.txt"), "changed\n");
    repo.git({s("add"), s("a.txt")});

    GitRepo theirs = repo.copy();
    commitAll(repo);
    theirs.git({s("commit"), s("-q"), s("-m"), s("git")});
    EXPECT_EQ(repo.git({s("ls-tree"), s("-r"), s("HEAD")}), theirs.git({s("ls-tree"), s("-r"), s("HEAD")}));
    EXPECT_EQ(porcelain(repo), porcelain(theirs));
    expectFsckClean(repo);

    repo.write(s("b.txt"), "amended\n");
    repo.git({s("add"), s("b.txt")});
    theirs.write(s("b.txt"), "amended\n");
    theirs.git({s("add"), s("b.txt")});
    await(service.amend(repo.path(), s("t@example.com"), s("T"), s("amended")));
    theirs.git({s("commit"), s("-q"), s("--amend"), s("-m"), s("amended")});
    EXPECT_EQ(repo.git({s("ls-tree"), s("-r"), s("HEAD")}), theirs.git({s("ls-tree"), s("-r"), s("HEAD")}));
    expectFsckClean(repo);

    await(service.stage(repo.path(), {s("empty.txt")}));
    theirs.git({s("add"), s("empty.txt")});
    EXPECT_EQ(porcelain(repo), porcelain(theirs));
    EXPECT_EQ(repo.git({s("diff"), s("--cached"), s("--name-status")}), s("A\tempty.txt"));
    expectFsckClean(repo);
}

// ---- the one-file diff of an empty file under line-end conversion

TEST(IndexBesideGit, EmptyFileDiffUnderLineEndConversion) {
    for (const bool attributes : {false, true}) {
        SCOPED_TRACE(attributes ? "text=auto" : "core.autocrlf");
        GitRepo repo;
        base(repo);
        if (attributes) {
            repo.commitFile(s(".gitattributes"), "* text=auto\n");
        } else {
            repo.git({s("config"), s("core.autocrlf"), s("true")});
        }
        repo.write(s("new-empty.txt"), "");
        repo.write(s("b.txt"), "");
        const auto added = await(service.diff(repo.path(), s("new-empty.txt"), false));
        ASSERT_EQ(added.size(), 1);
        EXPECT_EQ(added[0].path, s("new-empty.txt"));
        EXPECT_TRUE(added[0].hunks.isEmpty());

        const auto emptied = await(service.diff(repo.path(), s("b.txt"), false));
        ASSERT_EQ(emptied.size(), 1);
        EXPECT_EQ(emptied[0].deletions(), 1);
        EXPECT_EQ(emptied[0].additions(), 0);
        EXPECT_EQ(repo.git({s("diff"), s("--numstat"), s("b.txt")}), s("0\t1\tb.txt"));
        const auto all = await(service.diff(repo.path(), std::nullopt, false));
        EXPECT_EQ(all.size(), 2);

        // Its one hunk staged, as git apply --cached stages it.
        ASSERT_EQ(emptied[0].hunks.size(), 1);
        await(service.stageHunk(repo.path(), s("b.txt"), 0, emptied[0].hunks[0].identity));
        EXPECT_EQ(repo.git({s("diff"), s("--cached"), s("--numstat")}), s("0\t1\tb.txt"));
        expectFsckClean(repo);
    }
}

// ---- stage all, split and sparse indexes, a sparse cone

// Staging every row with an untracked repository among them stages it as git
// add -A does (its checked-out commit) and the rest with it.
TEST(IndexBesideGit, StageAllWithNestedRepository) {
    GitRepo repo;
    base(repo);
    GitRepo nested(repo.file(s("nested")));
    nested.commitFile(s("x.txt"), "x\n");
    repo.write(s("b.txt"), "changed\n");
    repo.write(s("new.txt"), "new\n");
    GitRepo theirs = repo.copy();
    QStringList rows;
    for (const FileChange& c : await(service.status(repo.path())).changes) rows.append(c.path);
    ASSERT_TRUE(rows.contains(s("nested/")));
    await(service.stage(repo.path(), rows));
    theirs.git({s("add"), s("-A")});
    EXPECT_EQ(gitEntries(repo), gitEntries(theirs));
    expectFsckClean(repo);
}

// git reads a split index and a sparse index; the engine refuses them with an
// error that names the setting, and changes nothing: the index, its shared part,
// and nothing of its own left beside them (no copy of the index, no lock), so
// that git reads the repository as before.
TEST(IndexBesideGit, SplitAndSparseIndexAreNamed) {
    struct Case {
        const char* setting;
        std::function<void(const GitRepo&)> make;
        const char* mark;  // in the index git wrote
    };
    const Case cases[] = {
        {"core.splitIndex",
         [](const GitRepo& repo) {
             repo.git({s("config"), s("core.splitIndex"), s("true")});
             repo.git({s("update-index"), s("--split-index")});
         },
         "link"},
        {"index.sparse",
         [](const GitRepo& repo) { repo.git({s("sparse-checkout"), s("set"), s("--sparse-index"), s("dir/deep")}); },
         "sdir"},
    };
    const auto gitFolder = [](const GitRepo& repo) {
        return QDir(repo.file(s(".git"))).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        GitRepo repo;
        base(repo);
        c.make(repo);
        ASSERT_TRUE(indexBytes(repo).contains(c.mark));
        repo.write(s("a.txt"), "changed\n");
        EXPECT_EQ(porcelain(repo), s(" M a.txt"));  // git reads it
        const QByteArray before = indexBytes(repo);
        const QStringList filesBefore = gitFolder(repo);
        const QString setting = s(c.setting);
        EXPECT_TRUE(errorText([&] { engineRows(repo); }).contains(setting));
        EXPECT_TRUE(errorText([&] { await(service.stage(repo.path(), {s("a.txt")})); }).contains(setting));
        EXPECT_TRUE(errorText([&] { commitAll(repo); }).contains(setting));
        EXPECT_TRUE(errorText([&] { await(service.discard(repo.path(), {s("a.txt")})); }).contains(setting));
        EXPECT_EQ(repo.read(s("a.txt")), QByteArray("changed\n"));
        EXPECT_EQ(indexBytes(repo), before);
        EXPECT_EQ(gitFolder(repo), filesBefore);
        EXPECT_EQ(porcelain(repo), s(" M a.txt"));
        expectFsckClean(repo);
    }
}

// In a sparse cone git refuses to stage a new file outside the cone; so does the
// engine. Inside the cone, and in the folders on its way, files are staged.
TEST(IndexBesideGit, SparseConeKeepsNewFilesOutside) {
    GitRepo repo;
    for (const char* path : {"top.txt", "in/x.txt", "a/y.txt", "a/b/z.txt", "a/c/w.txt", "out/o.txt"}) {
        repo.write(s(path), "x\n");
    }
    repo.git({s("add"), s(".")});
    repo.git({s("commit"), s("-q"), s("-m"), s("base")});
    repo.git({s("sparse-checkout"), s("set"), s("in"), s("a/b")});
    struct Case {
        const char* path;
        bool inside;
    };
    for (const Case& c : {Case{"new-top.txt", true}, Case{"in/deep/new.txt", true}, Case{"a/new.txt", true},
                          Case{"a/b/new.txt", true}, Case{"out/new.txt", false}, Case{"a/c/new.txt", false}}) {
        SCOPED_TRACE(c.path);
        repo.write(s(c.path), "new\n");
        GitRepo theirs = repo.copy();
        const bool gitTook = theirs.tryGit({s("add"), s(c.path)}).exitCode == 0;
        ASSERT_EQ(gitTook, c.inside);
        const QByteArray before = indexBytes(repo);
        if (c.inside) {
            await(service.stage(repo.path(), {s(c.path)}));
            EXPECT_EQ(gitEntries(repo), gitEntries(theirs));
        } else {
            try {
                await(service.stage(repo.path(), {s(c.path)}));
                ADD_FAILURE() << "staged outside the cone";
            } catch (const GitOperationException& e) {
                EXPECT_EQ(e.kind(), GitErrorKind::outsideSparseCheckout);
            }
            EXPECT_EQ(indexBytes(repo), before);
        }
    }
    expectFsckClean(repo);
}

// ---- the status's private files

// Copies of the index that a killed status left behind are removed by the next
// status, and a link planted where a refresh could be written (any name a counter
// would give) is never written through: the refresh goes into the index's lock.
TEST(IndexBesideGit, PrivateFilesAreNewAndLeftoversGo) {
    GitRepo repo;
    base(repo);
    touchBack(repo, s("a.txt"));  // a refresh for the status to write

    // A process that is gone (its id reaped) left its copies.
    const pid_t child = fork();
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    const QString gitDir = repo.file(s(".git"));
    const QString dead = QStringLiteral("%1/index.zorvik-refresh-%2-").arg(gitDir).arg(child);
    ASSERT_TRUE(QFile::copy(indexFile(repo), dead + s("0")));
    ASSERT_TRUE(QFile::copy(indexFile(repo), dead + s("1.lock")));
    test::TempDir outside;
    const QString victim = outside.file(s("victim.txt"));
    {
        QFile f(victim);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep me\n");
    }
    for (int n = 0; n < 300; ++n) {
        ASSERT_TRUE(QFile::link(victim, QStringLiteral("%1/index.zorvik-refresh-%2-%3")
                                            .arg(gitDir)
                                            .arg(QCoreApplication::applicationPid())
                                            .arg(n)));
    }
    // A live process's copy stays.
    const QString alive = QStringLiteral("%1/index.zorvik-refresh-%2-x").arg(gitDir).arg(getppid());
    ASSERT_TRUE(QFile::copy(indexFile(repo), alive));

    EXPECT_EQ(engineRows(repo), QStringList());
    EXPECT_FALSE(QFile::exists(dead + s("0")));
    EXPECT_FALSE(QFile::exists(dead + s("1.lock")));
    EXPECT_TRUE(QFile::exists(alive));
    QFile f(victim);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("keep me\n"));
    EXPECT_FALSE(QFileInfo(indexFile(repo)).isSymLink());
    EXPECT_EQ(repo.git({s("diff-files"), s("--name-only")}), QString());  // the refresh was written
    expectFsckClean(repo);
}

// The engine's status over and over on the repository named by the environment:
// a process of its own for the test below to kill. Runs only when asked.
TEST(IndexBesideGit, DISABLED_StatusUntilKilled) {
    const QString path = qEnvironmentVariable("ZORVIK_STATUS_LOOP_REPO");
    if (path.isEmpty()) GTEST_SKIP();
    git::ensureLibgit2();
    const git::Repository handle = git::openRepository(path);
    for (;;) {
        auto refresh = git::IndexRefresh::attach(handle.get());
        if (refresh) refresh->publish();
        refresh.reset();
        git_repository_set_index(handle.get(), nullptr);
    }
}

// A status killed in the middle (SIGKILL) leaves copies of the index that the next
// status removes.
TEST(IndexBesideGit, KilledStatusLeavesNothingBehind) {
    GitRepo repo;
    base(repo);
    repo.write(s("b.txt"), "staged\n");
    repo.git({s("add"), s("b.txt")});
    touchBack(repo, s("a.txt"));
    const QString gitDir = repo.file(s(".git"));
    const auto privateFiles = [&] {
        return QDir(gitDir).entryList({s("*zorvik*")}, QDir::Files | QDir::Hidden | QDir::System);
    };
    int leftBehind = 0;
    for (int round = 0; round < 12 && leftBehind < 3; ++round) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(s("ZORVIK_STATUS_LOOP_REPO"), repo.path());
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {s("--gtest_also_run_disabled_tests"), s("--gtest_filter=IndexBesideGit.DISABLED_StatusUntilKilled")});
        ASSERT_TRUE(child.waitForStarted());
        // Until it has made its first copy, then a moment more.
        ASSERT_TRUE(test::waitUntil([&] { return !privateFiles().isEmpty(); }));
        QThread::msleep(ulong(round * 3));
        ::kill(pid_t(child.processId()), SIGKILL);
        child.waitForFinished();
        if (!privateFiles().isEmpty()) ++leftBehind;
    }
    EXPECT_GT(leftBehind, 0);  // the kills did leave copies
    EXPECT_EQ(engineRows(repo), (QStringList{s("b.txt modified+")}));
    EXPECT_EQ(privateFiles(), QStringList());
    expectFsckClean(repo);
}

// The engine's discard of certificate.sec on the repository the environment
// names, whose smudge driver hangs: a process of its own for the test below to kill.
TEST(IndexBesideGit, DiscardChild) {
    const QString path = qEnvironmentVariable("ZORVIK_DISCARD_CHILD_REPO");
    if (path.isEmpty()) GTEST_SKIP() << "started by IndexBesideGit.KilledWriterLeavesNothingBehind only";
    await(service.discard(path, {s("certificate.sec")}), 600000);
    ADD_FAILURE() << "the discard ended";
}

// A write killed in the middle (SIGKILL) leaves its copy of the index; a later
// write of the same running program removes it, as the copy of a process that is
// gone, and leaves a running process's copy alone. As git's own lock, the
// index.lock a killed program leaves is the user's to remove.
TEST(IndexBesideGit, KilledWriterLeavesNothingBehind) {
    GitRepo repo;
    base(repo);
    repo.commitFile(s(".gitattributes"), "*.sec filter=crypt\n");
    repo.commitFile(s("certificate.sec"), "secret\n");
    const QString gitDir = repo.file(s(".git"));
    // This program has written this index through a copy before: a leftover
    // found later still goes.
    repo.write(s("a.txt"), "changed\n");
    await(service.discard(repo.path(), {s("a.txt")}));

    const TempDir tools;
    const QString pids = tools.file(s("pids"));
    repo.git({s("config"), s("filter.crypt.smudge"),
              s("echo $$ >>'") + pids + s("'; sleep 60 & echo $! >>'") + pids + s("'; wait")});
    repo.write(s("certificate.sec"), "changed\n");
    auto child = test::startThisProgram(s("IndexBesideGit.DiscardChild"), {{s("ZORVIK_DISCARD_CHILD_REPO"), repo.path()}});
    ASSERT_TRUE(child);
    const QString dead = s("index.zorvik-write-") + QString::number(child->processId()) + s("-*");
    const auto copiesOf = [&](const QString& pattern) {
        return QDir(gitDir).entryList({pattern}, QDir::Files | QDir::Hidden | QDir::System);
    };
    ASSERT_TRUE(test::waitUntil([&] {
        QFile f(pids);
        return f.open(QIODevice::ReadOnly) && f.readAll().count('\n') >= 2;
    }));
    ASSERT_FALSE(copiesOf(dead).isEmpty());
    ::kill(pid_t(child->processId()), SIGKILL);
    child->waitForFinished();
    {
        QFile f(pids);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        for (const QByteArray& line : f.readAll().split('\n')) {
            if (!line.trimmed().isEmpty()) ::kill(pid_t(line.trimmed().toLongLong()), SIGKILL);
        }
    }
    EXPECT_FALSE(copiesOf(dead).isEmpty());  // the kill left it
    ASSERT_TRUE(QFile::remove(repo.file(s(".git/index.lock"))));
    const QString alive = s("index.zorvik-write-") + QString::number(::getppid()) + s("-x");
    {
        QFile f(gitDir + u'/' + alive);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("a running process's\n");
    }
    repo.git({s("config"), s("--unset"), s("filter.crypt.smudge")});

    await(service.discard(repo.path(), {s("certificate.sec")}));
    EXPECT_EQ(copiesOf(dead), QStringList());
    EXPECT_EQ(copiesOf(s("index.zorvik-write-*")), QStringList{alive});
    QFile::remove(gitDir + u'/' + alive);
    EXPECT_EQ(porcelain(repo), QString());
    expectFsckClean(repo);
}

// A lock once put in place, or given up after a failed rename, is no longer held:
// a second attempt through it writes no index and removes no lock, since the name
// may be another process's by then.
TEST(IndexBesideGit, AGivenUpLockIsNotUsedAgain) {
    GitRepo repo;
    base(repo);
    const QString indexFile = repo.file(s(".git/index"));
    const QByteArray before = indexBytes(repo);
    struct Case {
        const char* name;
        std::function<void(git::IndexLock&)> first;
    };
    const Case cases[] = {
        {"failed rename of a file", [&](git::IndexLock& lock) { lock.commitFile(repo.file(s(".git/no-such-file"))); }},
        {"written", [&](git::IndexLock& lock) { lock.commit(before); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        git::IndexLock lock(indexFile);
        try {
            c.first(lock);
        } catch (const std::exception&) {
        }
        ASSERT_FALSE(QFileInfo::exists(indexFile + s(".lock")));
        {
            QFile theirs(indexFile + s(".lock"));  // another process takes the lock
            ASSERT_TRUE(theirs.open(QIODevice::WriteOnly | QIODevice::NewOnly));
            theirs.write("theirs\n");
        }
        QFile copy(repo.file(s(".git/copy")));
        ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
        copy.write("not an index\n");
        copy.close();
        EXPECT_THROW(lock.commitFile(copy.fileName()), std::exception);
        EXPECT_THROW(lock.commit("not an index\n"), std::exception);
        EXPECT_EQ(indexBytes(repo), before);
        QFile held(indexFile + s(".lock"));
        ASSERT_TRUE(held.open(QIODevice::ReadOnly));
        EXPECT_EQ(held.readAll(), QByteArray("theirs\n"));
        held.close();
        QFile::remove(indexFile + s(".lock"));
        QFile::remove(copy.fileName());
    }
    expectFsckClean(repo);
}

// Staging and committing through the engine's own index writer, against the git
// program on the same repository: the index is put back as it was (bytes and
// modification time, which decides which entries are racily clean) and git does
// the same work, so the two index files must be equal byte for byte, cached trees
// ("TREE") included.
#include "core/git/git_errors.h"
#include "core/git/libgit2_git_service.h"
#include "core/git/index/index_model.h"
#include "support/async_helpers.h"
#include "support/git_fixture.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zorvik;
using test::GitRepo;
using test::await;

namespace {

const Libgit2GitService service;

QString s(const char* text) { return QString::fromUtf8(text); }

QString indexFile(const GitRepo& repo) { return repo.file(s(".git/index")); }

// The index file's bytes and its modification time, to put back exactly.
struct SavedIndex {
    QByteArray bytes;
    timespec mtime{};
};

SavedIndex saveIndex(const GitRepo& repo) {
    SavedIndex saved;
    QFile f(indexFile(repo));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    saved.bytes = f.readAll();
    struct stat st;
    EXPECT_EQ(::stat(QFile::encodeName(indexFile(repo)).constData(), &st), 0);
    saved.mtime = st.st_mtim;
    return saved;
}

void restoreIndex(const GitRepo& repo, const SavedIndex& saved) {
    QFile f(indexFile(repo));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(saved.bytes), saved.bytes.size());
    f.close();
    const timespec times[2] = {saved.mtime, saved.mtime};
    ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(indexFile(repo)).constData(), times, 0), 0);
}

QByteArray indexBytes(const GitRepo& repo) { return saveIndex(repo).bytes; }

void expectFsckClean(const GitRepo& repo) {
    const auto r = repo.tryGit({s("fsck"), s("--strict"), s("--no-progress")});
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
}

void chmodX(const GitRepo& repo, const QString& file) {
    QFile::setPermissions(repo.file(file), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A tree of folders, a link and an executable, committed; the index then has the
// given version and, when `cachedTrees`, git's full cached trees.
void arrange(const GitRepo& repo, int version, bool cachedTrees) {
    for (const char* path : {"top.txt", "a/one.txt", "a/two.txt", "a/deep/three.txt", "b/four.txt",
                             "b/deep/five.txt", "c/six.txt", "a.txt", "a-b/seven.txt"}) {
        repo.write(s(path), QByteArray(path) + "\n");
    }
    repo.write(s("tool.sh"), "#!/bin/sh\n");
    chmodX(repo, s("tool.sh"));
    QFile::link(s("top.txt"), repo.file(s("link")));
    repo.git({s("add"), s(".")});
    repo.git({s("commit"), s("-q"), s("-m"), s("base")});
    repo.git({s("update-index"), s("--index-version"), QString::number(version)});
    if (cachedTrees) {
        repo.git({s("read-tree"), s("HEAD")});  // primes the cached trees
    } else {
        // An index built entry by entry has no cached trees.
        repo.remove(s(".git/index"));
        repo.git({s("update-index"), s("--add"), s("--index-version"), QString::number(version), s("top.txt"),
                  s("a/one.txt"), s("a/two.txt"), s("a/deep/three.txt"), s("b/four.txt"), s("b/deep/five.txt"),
                  s("c/six.txt"), s("a.txt"), s("a-b/seven.txt"), s("tool.sh"), s("link")});
    }
    if (version == 3) {
        // git writes version 3 only for entries with extended flags, and as 2
        // otherwise; a version 3 file without them (as other writers leave it)
        // is made here.
        QByteArray bytes = indexBytes(repo);
        bytes[7] = 3;
        bytes.chop(20);
        bytes += QCryptographicHash::hash(bytes, QCryptographicHash::Sha1);
        restoreIndex(repo, SavedIndex{bytes, saveIndex(repo).mtime});
        ASSERT_EQ(indexBytes(repo).at(7), 3);
    }
}

// Stages `paths` with the engine, then the same with `git add` on the index as it
// was: the two files must be equal. Answers the engine's index.
QByteArray stageBoth(const GitRepo& repo, const QStringList& paths) {
    const SavedIndex before = saveIndex(repo);
    await(service.stage(repo.path(), paths));
    const QByteArray ours = indexBytes(repo);
    restoreIndex(repo, before);
    repo.git(QStringList{s("add"), s("--")} + paths);
    EXPECT_EQ(ours.toHex().toStdString(), indexBytes(repo).toHex().toStdString());
    return ours;
}

struct Layout {
    int version;
    bool cachedTrees;
};

[[maybe_unused]] void PrintTo(const Layout& layout, std::ostream* out) {
    *out << "version " << layout.version << (layout.cachedTrees ? " with" : " without") << " cached trees";
}

class OwnIndexStage : public testing::TestWithParam<Layout> {};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Layouts, OwnIndexStage,
                         testing::Values(Layout{2, true}, Layout{2, false}, Layout{3, true}, Layout{3, false},
                                         Layout{4, true}, Layout{4, false}),
                         [](const auto& info) {
                             return "v" + std::to_string(info.param.version) +
                                    (info.param.cachedTrees ? "WithTrees" : "WithoutTrees");
                         });

// Each kind of change staged on its own and then all at once: the index is git's
// byte for byte, the cached trees invalidated only on the way of each path, and
// the commit's tree is git's write-tree of the same index.
TEST_P(OwnIndexStage, IndexIsGitsByteForByte) {
    GitRepo repo;
    arrange(repo, GetParam().version, GetParam().cachedTrees);
    struct Change {
        const char* name;
        std::function<void()> make;
        QStringList paths;
    };
    const std::vector<Change> changes = {
        {"modified in a folder", [&] { repo.write(s("a/deep/three.txt"), "changed\n"); }, {s("a/deep/three.txt")}},
        {"new file in a new folder", [&] { repo.write(s("new/deeper/file.txt"), "n\n"); },
         {s("new/deeper/file.txt")}},
        {"new file at the top", [&] { repo.write(s("a0.txt"), "x\n"); }, {s("a0.txt")}},
        {"removed", [&] { repo.remove(s("b/four.txt")); }, {s("b/four.txt")}},
        {"last file of a folder removed", [&] { repo.remove(s("c/six.txt")); }, {s("c/six.txt")}},
        {"made executable", [&] { chmodX(repo, s("top.txt")); }, {s("top.txt")}},
        {"link repointed", [&] {
             repo.remove(s("link"));
             QFile::link(s("a.txt"), repo.file(s("link")));
         }, {s("link")}},
        {"new link", [&] { QFile::link(s("a/one.txt"), repo.file(s("a/new-link"))); }, {s("a/new-link")}},
        {"unchanged and touched", [&] {
             const timespec old = {time(nullptr) - 7200, 0};
             const timespec times[2] = {old, old};
             utimensat(AT_FDCWD, QFile::encodeName(repo.file(s("b/deep/five.txt"))).constData(), times, 0);
         }, {s("b/deep/five.txt")}},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        change.make();
        stageBoth(repo, change.paths);
    }
    // A path that is neither in the working tree nor in the index changes nothing
    // (git add refuses it).
    const QByteArray unchanged = indexBytes(repo);
    await(service.stage(repo.path(), {s("never/was.txt")}));
    EXPECT_EQ(indexBytes(repo), unchanged);

    // Everything at once, on top of a fresh commit.
    repo.git({s("commit"), s("-q"), s("-m"), s("steps")});
    repo.write(s("a/one.txt"), "again\n");
    repo.write(s("b/deep/new.txt"), "again\n");
    repo.remove(s("a/two.txt"));
    stageBoth(repo, {s("a/one.txt"), s("b/deep/new.txt"), s("a/two.txt")});
    expectFsckClean(repo);
    EXPECT_EQ(repo.git({s("diff-files"), s("--name-status")}), QString());
    EXPECT_EQ(repo.git({s("diff"), s("--cached"), s("--name-status")}), s("M\ta/one.txt\nD\ta/two.txt\nA\tb/deep/new.txt"));

    // The commit: its tree is git's write-tree of the same index, and the index
    // written back is the one git's write-tree leaves (cached trees complete).
    const SavedIndex staged = saveIndex(repo);
    await(service.commit(repo.path(), s("t@example.com"), s("T"), s("all")));
    const QByteArray ours = indexBytes(repo);
    const QString tree = repo.revParse(s("HEAD^{tree}"));
    restoreIndex(repo, staged);
    EXPECT_EQ(repo.git({s("write-tree")}), tree);
    EXPECT_EQ(ours.toHex().toStdString(), indexBytes(repo).toHex().toStdString());
    expectFsckClean(repo);
    EXPECT_EQ(repo.git({s("status"), s("--porcelain")}), QString());
}

// A commit right after another finds the whole tree cached and writes nothing.
TEST(OwnIndexCommit, CachedTreesNeedNoTreeWritten) {
    GitRepo repo;
    arrange(repo, 2, true);
    repo.write(s("a/deep/three.txt"), "changed\n");
    await(service.stage(repo.path(), {s("a/deep/three.txt")}));
    // Only the folders on the changed path lose their ids.
    const auto model = git::IndexModel::load(indexFile(repo));
    ASSERT_TRUE(model && model->hasCacheTree());
    const git::CacheTreeNode* root = model->cacheTree();
    EXPECT_EQ(root->entryCount, -1);
    for (const auto& child : root->children) {
        EXPECT_EQ(child->entryCount >= 0, child->name != "a") << child->name.toStdString();
        for (const auto& grandchild : child->children) {
            EXPECT_EQ(grandchild->entryCount >= 0, child->name != "a" || grandchild->name != "deep");
        }
    }
    await(service.commit(repo.path(), s("t@example.com"), s("T"), s("one")));
    EXPECT_EQ(repo.git({s("write-tree")}), repo.revParse(s("HEAD^{tree}")));
    const QByteArray written = indexBytes(repo);
    repo.git({s("reset"), s("-q"), s("--soft"), s("HEAD~")});
    await(service.commit(repo.path(), s("t@example.com"), s("T"), s("again")));
    EXPECT_EQ(indexBytes(repo), written);
    EXPECT_EQ(repo.revParse(s("HEAD^{tree}")), repo.revParse(s("HEAD@{2}^{tree}")));
    expectFsckClean(repo);
}

// An entry whose file changed in the second the index was written, keeping size
// and modification time, is written with size 0 (as git does), so the change is
// never hidden by its stat data.
TEST(OwnIndexStageRacy, ChangedBehindItsStatDataIsSmudged) {
    GitRepo repo;
    repo.commitFile(s("base.txt"), "base\n");
    bool racy = false;
    // The edit must fall in one second with the index write: tried until it does.
    for (int attempt = 0; attempt < 50 && !racy; ++attempt) {
        repo.write(s("racy.txt"), "one\n");
        struct stat first;
        ASSERT_EQ(::stat(QFile::encodeName(repo.file(s("racy.txt"))).constData(), &first), 0);
        repo.git({s("add"), s("racy.txt")});
        repo.write(s("racy.txt"), "two\n");
        const timespec times[2] = {first.st_mtim, first.st_mtim};
        ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(repo.file(s("racy.txt"))).constData(), times, 0), 0);
        struct stat now;
        struct stat index;
        ASSERT_EQ(::stat(QFile::encodeName(repo.file(s("racy.txt"))).constData(), &now), 0);
        ASSERT_EQ(::stat(QFile::encodeName(indexFile(repo)).constData(), &index), 0);
        racy = now.st_ctim.tv_sec == first.st_ctim.tv_sec && index.st_mtim.tv_sec == first.st_mtim.tv_sec;
    }
    ASSERT_TRUE(racy) << "no edit fell into the index's second";
    repo.write(s("other.txt"), "other\n");
    const QByteArray ours = stageBoth(repo, {s("other.txt")});
    EXPECT_TRUE(repo.git({s("ls-files"), s("--debug"), s("racy.txt")}).contains(s("size: 0\t")));
    EXPECT_EQ(repo.git({s("diff-files"), s("--name-only")}), s("racy.txt"));
    EXPECT_FALSE(ours.isEmpty());
}

// A write that cannot take the lock, or a path that cannot be read, leaves the
// index file as it was.
TEST(OwnIndexStageFailure, IndexStaysWhole) {
    GitRepo repo;
    arrange(repo, 2, true);
    repo.write(s("a/one.txt"), "changed\n");
    const QByteArray before = indexBytes(repo);
    {
        QFile lock(repo.file(s(".git/index.lock")));
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
        lock.write("held");
    }
    EXPECT_THROW(await(service.stage(repo.path(), {s("a/one.txt")})), LibGit2Exception);
    EXPECT_EQ(indexBytes(repo), before);
    EXPECT_EQ(repo.read(s(".git/index.lock")), QByteArray("held"));
    repo.remove(s(".git/index.lock"));

    if (geteuid() != 0) {
        repo.write(s("b/secret.txt"), "secret\n");
        QFile::setPermissions(repo.file(s("b/secret.txt")), QFileDevice::Permissions());
        EXPECT_ANY_THROW(await(service.stage(repo.path(), {s("a/one.txt"), s("b/secret.txt")})));
        EXPECT_EQ(indexBytes(repo), before);
    }
    EXPECT_FALSE(QFile::exists(repo.file(s(".git/index.lock"))));
}

// Attributes from the index or only from the working tree still choose the
// filters: line ends are converted on the way into the index as git converts them.
TEST(OwnIndexStageAttributes, FiltersOfAttributesApply) {
    GitRepo repo;
    arrange(repo, 2, true);
    repo.commitFile(s("a/.gitattributes"), "*.txt text\n");
    repo.write(s("a/crlf.txt"), "one\r\ntwo\r\n");
    repo.write(s("b/.gitattributes"), "*.txt text\n");  // never staged
    repo.write(s("b/crlf.txt"), "three\r\n");
    repo.write(s("c/crlf.txt"), "kept\r\n");  // no attributes: stored as it is
    stageBoth(repo, {s("a/crlf.txt"), s("b/crlf.txt"), s("c/crlf.txt")});
    EXPECT_EQ(repo.git({s("cat-file"), s("-p"), s(":a/crlf.txt")}), s("one\ntwo"));
    EXPECT_EQ(repo.git({s("cat-file"), s("-p"), s(":b/crlf.txt")}), s("three"));
    EXPECT_EQ(repo.git({s("cat-file"), s("blob"), s(":c/crlf.txt")}).toUtf8(), QByteArray("kept\r"));
    expectFsckClean(repo);
}

// Indexes the own writer leaves to libgit2 (entries with extended flags, extensions
// it does not maintain, settings under which git writes more) are still staged as
// git stages them.
TEST(OwnIndexStageHandedBack, EntriesAreGits) {
    struct Case {
        const char* name;
        std::function<void(const GitRepo&)> arrange;
    };
    const std::vector<Case> cases = {
        {"intent to add", [](const GitRepo& r) {
             r.write(s("later.txt"), "later\n");
             r.git({s("add"), s("-N"), s("later.txt")});
         }},
        {"untracked cache", [](const GitRepo& r) {
             r.git({s("config"), s("core.untrackedCache"), s("true")});
             r.git({s("status"), s("--porcelain")});
         }},
        {"skip-worktree", [](const GitRepo& r) {
             r.git({s("update-index"), s("--skip-worktree"), s("c/six.txt")});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GitRepo repo;
        arrange(repo, 2, true);
        c.arrange(repo);
        repo.write(s("a/one.txt"), "changed\n");
        repo.write(s("fresh/new.txt"), "new\n");
        const QStringList paths = {s("a/one.txt"), s("fresh/new.txt")};
        const SavedIndex before = saveIndex(repo);
        await(service.stage(repo.path(), paths));
        const QString ours = repo.git({s("ls-files"), s("-s"), s("-t")});
        restoreIndex(repo, before);
        repo.git(QStringList{s("add"), s("--")} + paths);
        EXPECT_EQ(ours, repo.git({s("ls-files"), s("-s"), s("-t")}));
        expectFsckClean(repo);
    }
}

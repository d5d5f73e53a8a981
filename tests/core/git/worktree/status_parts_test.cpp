// A large tree is scanned in parts, on several threads. Its rows must be those of
// one pass, in the same order, and git's; where the split could answer differently
// the scan must not split at all. Each case is a small tree with several top-level
// entries, made with the git program, scanned both ways on fresh handles.
#include "core/git/index/index_refresh.h"
#include "core/git/libgit2_support.h"
#include "core/git/worktree/status_scanner.h"
#include "support/git_fixture.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <functional>

using namespace zorvik;
using test::GitRepo;
using git::StatusMap;

namespace {

QString s(const char* text) { return QString::fromUtf8(text); }

std::string describe(const StatusMap& map) {
    std::string text;
    for (const auto& entry : map.entries()) {
        text += entry.key.toStdString() + " " + std::to_string(entry.bits) + "\n";
    }
    return text;
}

// git's rows as keys: untracked folders end in "/", as libgit2's do.
QStringList gitKeys(const GitRepo& repo) {
    QStringList keys;
    const QString out = repo.git({s("status"), s("--porcelain"), s("--no-renames"), s("-z")});
    for (const QString& record : out.split(QChar(0), Qt::SkipEmptyParts)) keys.append(record.mid(3));
    keys.sort();
    return keys;
}

QStringList keysOf(const StatusMap& map) {
    QStringList keys;
    for (const auto& entry : map.entries()) keys.append(entry.key);
    keys.sort();
    return keys;
}

StatusMap scanWith(const GitRepo& repo, int parts) {
    const git::Repository handle = git::openRepository(repo.path());
    return git::scanStatus(handle.get(), false, false, parts);
}

int partsFor(const GitRepo& repo, int parts) {
    const git::Repository handle = git::openRepository(repo.path());
    return git::scanParts(handle.get(), parts);
}

void touch(const GitRepo& repo, const QString& file) {
    QFile f(repo.file(file));
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
}

// Several top-level folders and files, so that three parts have something each.
void base(const GitRepo& repo) {
    for (const char* name : {"a.txt", "a/one.txt", "a/deep/two.txt", "a-b/three.txt", "a.b", "b.txt",
                             "dir/c.txt", "dir/sub/d.txt", "mid/e.txt", "other/f.txt", "zeta/g.txt",
                             "zeta/h/i.txt", "ü-folder/ä.txt"}) {
        repo.write(s(name), QByteArray(name) + '\n');
    }
    repo.write(s("tool.sh"), "#!/bin/sh\n");
    QFile::setPermissions(repo.file(s("tool.sh")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    repo.git({s("add"), s(".")});
    repo.git({s("commit"), s("-q"), s("-m"), s("base")});
}

struct PartsCase {
    const char* name;
    std::function<void(const GitRepo&)> arrange;
    bool splits = true;      // false: the scan must fall back to one pass
    bool gitAgrees = true;   // false: one pass already differs from git (see the case)
};

}  // namespace

TEST(StatusParts, SameRowsAsOnePassAndAsGit) {
    const std::vector<PartsCase> cases = {
        {"clean", [](const GitRepo&) {}},
        {"modified, deleted, untracked in every folder",
         [](const GitRepo& r) {
             r.write(s("a/one.txt"), "changed\n");
             r.remove(s("dir/c.txt"));
             r.write(s("zeta/new.txt"), "n\n");
             r.write(s("new-top.txt"), "n\n");
             r.write(s("b.txt"), "changed\n");
             r.write(s("ü-folder/ä.txt"), "changed\n");
         }},
        {"untracked folders, at the top and deeper, one only with ignored files",
         [](const GitRepo& r) {
             r.commitFile(s(".gitignore"), "*.log\n");
             r.write(s("fresh/x.txt"), "x\n");
             r.write(s("fresh/deeper/y.txt"), "y\n");
             r.write(s("mid/newsub/z.txt"), "z\n");
             r.write(s("logs/only.log"), "l\n");
             QDir().mkpath(r.file(s("empty/inner")));
         }},
        {"staged changes: new, deleted folder only in HEAD, new folder only in the index",
         [](const GitRepo& r) {
             r.git({s("rm"), s("-q"), s("-r"), s("other")});
             r.write(s("staged/n.txt"), "n\n");
             r.git({s("add"), s("staged")});
             r.remove(s("staged/n.txt"));
             r.write(s("zeta/g.txt"), "staged\n");
             r.git({s("add"), s("zeta/g.txt")});
             r.write(s("zeta/g.txt"), "and edited\n");
         }},
        {"renames across folders show as deletion and new file",
         [](const GitRepo& r) {
             r.git({s("mv"), s("a/one.txt"), s("zeta/moved.txt")});
             QFile::rename(r.file(s("dir/sub/d.txt")), r.file(s("other/d-moved.txt")));
         }},
        {"ignore files: root, nested, negation, ignored folder with a tracked file",
         [](const GitRepo& r) {
             r.write(s(".gitignore"), "*.log\n!keep.log\nbuild/\n");
             r.write(s("zeta/.gitignore"), "!zeta-keep.log\n*.tmp\n");
             r.write(s("build/tracked.txt"), "t\n");
             r.git({s("add"), s(".gitignore"), s("zeta/.gitignore")});
             r.git({s("add"), s("-f"), s("build/tracked.txt")});
             r.git({s("commit"), s("-q"), s("-m"), s("ignores")});
             r.write(s("build/tracked.txt"), "changed\n");
             r.write(s("build/new.o"), "o\n");
             r.write(s("a/x.log"), "l\n");
             r.write(s("a/keep.log"), "k\n");
             r.write(s("zeta/zeta-keep.log"), "k\n");
             r.write(s("zeta/h/t.tmp"), "t\n");
             r.write(s("other/deep/x.log"), "l\n");
         },
         true, false},  // libgit2 ignores zeta-keep.log although a nested file negates "*.log"; git does not
        {"symbolic links: retargeted, new, a folder replaced by a link, a file by a folder",
         [](const GitRepo& r) {
             ASSERT_TRUE(QFile::link(s("b.txt"), r.file(s("link"))));
             r.git({s("add"), s("link")});
             r.git({s("commit"), s("-q"), s("-m"), s("link")});
             r.remove(s("link"));
             ASSERT_TRUE(QFile::link(s("a.txt"), r.file(s("link"))));
             ASSERT_TRUE(QFile::link(s("dir"), r.file(s("newlink"))));
             QDir(r.file(s("mid"))).removeRecursively();
             ASSERT_TRUE(QFile::link(s("other"), r.file(s("mid"))));
             r.remove(s("a.b"));
             r.write(s("a.b/inside.txt"), "i\n");
         },
         true, false},  // libgit2 lists the folder that replaced a.b as well; git only the deletion
        {"executable bit changed",
         [](const GitRepo& r) {
             QFile::setPermissions(r.file(s("tool.sh")), QFile::ReadOwner | QFile::WriteOwner);
             QFile::setPermissions(r.file(s("zeta/g.txt")),
                                   QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
         }},
        {"same-second edit of the same size (racy entry)",
         [](const GitRepo& r) {
             r.write(s("dir/racy.txt"), "aaaa\n");
             r.write(s("zeta/racy.txt"), "aaaa\n");
             r.git({s("add"), s("dir/racy.txt"), s("zeta/racy.txt")});
             r.git({s("commit"), s("-q"), s("-m"), s("racy")});
             r.write(s("dir/racy.txt"), "bbbb\n");
             r.write(s("zeta/racy.txt"), "bbbb\n");
         }},
        {"names that differ only in case",
         [](const GitRepo& r) {
             r.commitFile(s("Readme"), "r\n");
             r.write(s("README"), "R\n");
             r.write(s("Zeta/upper.txt"), "u\n");
         }},
        {"skip-worktree and intent-to-add",
         [](const GitRepo& r) {
             r.git({s("update-index"), s("--skip-worktree"), s("other/f.txt")});
             r.remove(s("other/f.txt"));
             r.write(s("zeta/later.txt"), "l\n");
             r.git({s("add"), s("-N"), s("zeta/later.txt")});
         }},
        {"merge conflict",
         [](const GitRepo& r) {
             r.git({s("checkout"), s("-q"), s("-b"), s("topic")});
             r.commitFile(s("zeta/g.txt"), "topic\n");
             r.git({s("checkout"), s("-q"), s("main")});
             r.commitFile(s("zeta/g.txt"), "main\n");
             r.write(s("dir/untracked.txt"), "u\n");
             EXPECT_NE(r.tryGit({s("merge"), s("topic")}).exitCode, 0);
         }},
        {"submodule with new commits and a dirty working tree",
         [](const GitRepo& r) {
             GitRepo origin;
             origin.commitFile(s("s.txt"), "s\n");
             r.git({s("-c"), s("protocol.file.allow=always"), s("submodule"), s("add"), s("-q"), origin.path(),
                    s("sub")});
             r.git({s("commit"), s("-q"), s("-m"), s("sub")});
             GitRepo sub(r.file(s("sub")), false);
             sub.commitFile(s("s.txt"), "moved on\n");
             sub.write(s("dirty.txt"), "d\n");
             r.write(s("a/one.txt"), "changed\n");
         },
         true, false},  // libgit2 and git word a dirty submodule differently; one pass is the reference
        {"a top-level name libgit2 would read as a pattern",
         [](const GitRepo& r) { r.write(s("!bang/x.txt"), "x\n"); }, false},
        {"a top-level name with a wildcard",
         [](const GitRepo& r) { r.commitFile(s("star*/x.txt"), "x\n"); }, false},
        // The repository then reads the setting as false (names are compared byte
        // for byte, as git compares them), so the parts split as without it.
        {"the setting to ignore case on a file system that keeps it",
         [](const GitRepo& r) {
             r.git({s("config"), s("core.ignorecase"), s("true")});
             r.write(s("a/one.txt"), "changed\n");
         },
         true},
    };
    git::ensureLibgit2();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GitRepo repo;
        base(repo);
        c.arrange(repo);
        EXPECT_EQ(partsFor(repo, 3) > 1, c.splits);
        const StatusMap onePass = scanWith(repo, 1);
        for (const int parts : {2, 3, 4}) {
            SCOPED_TRACE(parts);
            EXPECT_EQ(describe(scanWith(repo, parts)), describe(onePass));
        }
        if (c.gitAgrees) EXPECT_EQ(keysOf(onePass), gitKeys(repo));
    }
}

// Files touched in every part, content unchanged: the parts refresh their shares
// in copies of their own, and all of it reaches the index, so that git's
// diff-files (which only compares stat data) finds nothing stale.
TEST(StatusParts, RefreshFromEveryPartReachesTheIndex) {
    GitRepo repo;
    base(repo);
    repo.write(s("zeta/g.txt"), "modified\n");
    for (const char* name : {"a/one.txt", "b.txt", "dir/sub/d.txt", "other/f.txt", "zeta/h/i.txt"}) {
        touch(repo, s(name));
    }
    ASSERT_NE(repo.git({s("diff-files"), s("--name-only")}), QString());
    git::ensureLibgit2();
    const git::Repository handle = git::openRepository(repo.path());
    ASSERT_EQ(git::scanParts(handle.get(), 4), 4);
    const StatusMap map = git::scanStatusRefreshing(handle.get(), 4);
    EXPECT_EQ(keysOf(map), QStringList{s("zeta/g.txt")});
    EXPECT_EQ(repo.git({s("diff-files"), s("--name-only")}).trimmed(), s("zeta/g.txt"));
    EXPECT_EQ(QDir(repo.file(s(".git"))).entryList({s("*zorvik*"), s("*.lock")}, QDir::Files | QDir::Hidden),
              QStringList());
    // A second scan finds nothing to refresh and leaves the index file as it is.
    QFile index(repo.file(s(".git/index")));
    ASSERT_TRUE(index.open(QIODevice::ReadOnly));
    const QByteArray before = index.readAll();
    index.close();
    const git::Repository again = git::openRepository(repo.path());
    EXPECT_EQ(keysOf(git::scanStatusRefreshing(again.get(), 4)), QStringList{s("zeta/g.txt")});
    ASSERT_TRUE(index.open(QIODevice::ReadOnly));
    EXPECT_EQ(index.readAll(), before);
}

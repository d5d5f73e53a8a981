// Stash push beside the git program: on two copies of one fixture the engine and
// git each stash; the stashes hold the same trees, both leave the same working
// tree, and each stash brings the other side's state back when popped.
#include "core/git/libgit2_git_service.h"
#include "support/async_helpers.h"
#include "support/git_fixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <functional>

using namespace zorvik;
using namespace zorvik::test;

namespace {

const Libgit2GitService service;

QString s(const char* text) { return QString::fromUtf8(text); }

void makeExecutable(const GitRepo& repo, const QString& file, bool on) {
    QFile::Permissions p = QFile::ReadOwner | QFile::WriteOwner;
    if (on) p |= QFile::ExeOwner;
    ASSERT_TRUE(QFile::setPermissions(repo.file(file), p));
}

// Everything a stash must keep: staged and unstaged changes with their modes,
// and the untracked files with their content.
QString stateOf(const GitRepo& repo) {
    QString state = repo.git({s("status"), s("--porcelain"), s("-uall")}) + u'\n' +
                    repo.git({s("diff"), s("--cached"), s("--full-index")}) + u'\n' +
                    repo.git({s("diff"), s("--full-index")}) + u'\n';
    const QString untracked = repo.git({s("ls-files"), s("-o"), s("--exclude-standard")});
    for (const QString& file : untracked.split(u'\n', Qt::SkipEmptyParts)) {
        state += file + u'=' + QString::fromUtf8(repo.read(file)) + u'\n';
    }
    return state;
}

QString treeOf(const GitRepo& repo, const char* rev) { return repo.tryGit({s("rev-parse"), s(rev)}).out; }

void base(const GitRepo& repo) {
    repo.write(s("a.txt"), "a\n");
    repo.write(s("b.txt"), "b\n");
    repo.write(s("dir/c.txt"), "c\n");
    repo.write(s("dir/sub/d.txt"), "d\n");
    repo.write(s("tool.sh"), "#!/bin/sh\n");
    makeExecutable(repo, s("tool.sh"), true);
    repo.write(s(".gitattributes"), "*.bin filter=lfs diff=lfs merge=lfs -text\n");
    repo.write(s("big.bin"),
               "version https://git-lfs.github.com/spec/v1\n"
               "oid sha256:4d7a214614ab2935c943f9e0ff69d22eadbb8f32b1258daaa5e2ca24d17e2393\nsize 12345\n");
    repo.git({s("add"), s(".")});
    repo.git({s("commit"), s("-q"), s("-m"), s("base")});
}

}  // namespace

TEST(StashPush, SameStashAsGitAndPoppedBothWays) {
    struct Case {
        const char* name;
        std::function<void(const GitRepo&)> arrange;
        bool gitPopsIt = true;  // git's own stash of it comes back with git's pop
    };
    const std::vector<Case> cases = {
        {"staged and unstaged versions of one file",
         [](const GitRepo& r) {
             r.write(s("a.txt"), "staged\n");
             r.git({s("add"), s("a.txt")});
             r.write(s("a.txt"), "unstaged on top\n");
         }},
        {"only staged changes, a new file among them",
         [](const GitRepo& r) {
             r.write(s("dir/c.txt"), "c staged\n");
             r.write(s("dir/new/n.txt"), "new staged\n");
             r.git({s("add"), s("-A")});
         }},
        {"deleted files, staged and unstaged",
         [](const GitRepo& r) {
             r.git({s("rm"), s("-q"), s("b.txt")});
             r.remove(s("dir/sub/d.txt"));
         }},
        {"untracked files, also in new folders",
         [](const GitRepo& r) {
             r.write(s("loose.txt"), "loose\n");
             r.write(s("fresh/deeper/f.txt"), "f\n");
             r.write(s("dir/u.txt"), "u\n");
         }},
        {"executable bits switched on and off",
         [](const GitRepo& r) {
             makeExecutable(r, s("tool.sh"), false);
             makeExecutable(r, s("a.txt"), true);
             r.write(s("script.sh"), "#!/bin/sh\n");
             makeExecutable(r, s("script.sh"), true);
         }},
        {"a file replaced by a link, a new link",
         [](const GitRepo& r) {
             r.remove(s("b.txt"));
             ASSERT_TRUE(QFile::link(s("a.txt"), r.file(s("b.txt"))));
             ASSERT_TRUE(QFile::link(s("dir"), r.file(s("dirlink"))));
         }},
        {"staged new file deleted again",
         [](const GitRepo& r) {
             r.write(s("gone.txt"), "g\n");
             r.git({s("add"), s("gone.txt")});
             r.remove(s("gone.txt"));
             r.write(s("a.txt"), "a2\n");
         }},
        // The file is in the untracked tree and the working tree's at once,
        // and git's pop refuses its own stash of it.
        {"file removed from the index only",
         [](const GitRepo& r) { r.git({s("rm"), s("-q"), s("--cached"), s("dir/c.txt")}); }, false},
        {"large-file pointer changed, with core.filemode off",
         [](const GitRepo& r) {
             r.git({s("config"), s("core.filemode"), s("false")});
             r.write(s("big.bin"),
                     "version https://git-lfs.github.com/spec/v1\n"
                     "oid sha256:1111111111111111111111111111111111111111111111111111111111111111\nsize 7\n");
             makeExecutable(r, s("tool.sh"), false);
             r.write(s("tool.sh"), "#!/bin/sh\necho changed\n");
         }},
        {"ignored files stay",
         [](const GitRepo& r) {
             r.write(s(".gitignore"), "*.log\n");
             r.write(s("x.log"), "log\n");
             r.write(s("a.txt"), "a3\n");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GitRepo engine;
        base(engine);
        c.arrange(engine);
        const GitRepo git = engine.copy();

        await(service.stashPush(engine.path(), s("carl@example.com"), s("Carl"), s("saved")));
        git.git({s("stash"), s("push"), s("-q"), s("-u"), s("-m"), s("saved")});

        // The same trees: working tree, index, untracked files (git leaves the
        // third parent out when there is nothing untracked; ours is then empty).
        EXPECT_EQ(treeOf(engine, "stash^{tree}"), treeOf(git, "stash^{tree}"));
        EXPECT_EQ(treeOf(engine, "stash^2^{tree}"), treeOf(git, "stash^2^{tree}"));
        const QString gitUntracked = git.tryGit({s("rev-parse"), s("-q"), s("--verify"), s("stash^3^{tree}")}).out;
        EXPECT_EQ(treeOf(engine, "stash^3^{tree}"),
                  gitUntracked.isEmpty() ? s("4b825dc642cb6eb9a060e54bf8d69288fbee4904") : gitUntracked);
        EXPECT_EQ(engine.git({s("stash"), s("list")}), s("stash@{0}: On main: saved"));
        EXPECT_EQ(stateOf(engine), stateOf(git));
        EXPECT_EQ(engine.git({s("status"), s("--porcelain"), s("--ignored")}),
                  git.git({s("status"), s("--porcelain"), s("--ignored")}));
        EXPECT_EQ(QDir(engine.file(s("fresh"))).exists(), QDir(git.file(s("fresh"))).exists());

        EXPECT_EQ(engine.git({s("fsck"), s("--no-progress"), s("--no-dangling")}), QString());
        if (!c.gitPopsIt) continue;

        // git pops the engine's stash, the index included, to what git's pop of
        // its own stash gives; the engine applies git's stash as git's own pop
        // (without --index) does.
        const GitRepo gitPopIndex = git.copy();
        const GitRepo gitPop = git.copy();
        gitPopIndex.git({s("stash"), s("pop"), s("-q"), s("--index")});
        engine.git({s("stash"), s("pop"), s("-q"), s("--index")});
        EXPECT_EQ(stateOf(engine), stateOf(gitPopIndex));
        await(service.stashApply(git.path(), 0, git.revParse(s("stash@{0}")), true));
        gitPop.git({s("stash"), s("pop"), s("-q")});
        EXPECT_EQ(stateOf(git), stateOf(gitPop));
    }
}

// With a submodule in the tree the engine leaves the push to the library, as
// before; the stash still holds the file change and git pops it.
TEST(StashPush, RepositoryWithSubmodule) {
    GitRepo origin;
    origin.commitFile(s("s.txt"), "s\n");
    GitRepo repo;
    base(repo);
    repo.git({s("-c"), s("protocol.file.allow=always"), s("submodule"), s("add"), s("-q"), origin.path(), s("sub")});
    repo.git({s("commit"), s("-q"), s("-m"), s("with submodule")});
    repo.write(s("a.txt"), "changed\n");
    const QString before = stateOf(repo);
    await(service.stashPush(repo.path(), s("carl@example.com"), s("Carl"), std::nullopt));
    EXPECT_EQ(repo.git({s("status"), s("--porcelain")}), QString());
    repo.git({s("stash"), s("pop"), s("-q"), s("--index")});
    EXPECT_EQ(stateOf(repo), before);
}

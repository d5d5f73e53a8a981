// The folder search on trees built in temporary folders; the repositories in them are
// made by the git program where their shape matters (a worktree, a submodule), and are
// bare ".git" folders where only their number does.
#include "features/imports/find_git_repos.h"
#include "support/qt_printers.h"
#include "support/async_helpers.h"
#include "support/git_fixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

using namespace zorvik;
using namespace zorvik::test;

namespace {

// Builds a tree inside a temporary folder and reads the search result back as paths relative to
// its root.
struct Tree {
    TempDir dir;
    QString root() const { return dir.path(); }
    QString at(const QString& relative) const { return dir.file(relative); }
    // ASSERT_TRUE in a void helper only returns from the helper; the test carries on with the tree
    // it has.
    void folder(const QString& relative) const { ASSERT_TRUE(QDir().mkpath(at(relative))); }
    // Only the entry ".git" makes a folder a repository to the search.
    void repo(const QString& relative) const { folder(relative + QStringLiteral("/.git")); }
    // Creates a symbolic link at relative that points to target, both inside the tree.
    void link(const QString& target, const QString& relative) const {
        ASSERT_TRUE(QFile::link(at(target), at(relative))) << relative.toStdString();
    }
    // Keeps the search's order; the root itself comes back as ".".
    QStringList found(const GitRepoSearch& search) const {
        QStringList relative;
        for (const QString& p : search.paths) relative << QDir(root()).relativeFilePath(p);
        return relative;
    }
};

}  // namespace

TEST(FindGitRepos, SearchTable) {
    struct Case {
        const char* name;
        std::function<void(Tree&)> build;
        QStringList expected;
        bool truncated = false;
    };
    // Each case builds a fresh tree; truncated stays false unless a case sets it.
    const Case cases[] = {
        {"a root that is a repository yields only itself",
         [](Tree& t) {
             // Once the root is a repository, inner and a/b below it are not listed.
             t.repo(".");
             t.repo("inner");
             t.repo("a/b");
         },
         {"."}},
        {"depth four is found, depth five is not; sorted by code units",
         [](Tree& t) {
             // deep4 is four folders below the root and is found; deep5 is five below and is not.
             t.repo("1/2/3/deep4");
             t.repo("1/2/3/4/deep5");
             t.repo("b");
             t.repo("B");
             // Sorted by code units, upper case comes first: "1/..." before "B" before "a/Z"
             // before "b".
             t.repo("a/Z");
         },
         {"1/2/3/deep4", "B", "a/Z", "b"}},
        {"hidden folders and node_modules are not entered, a repository is not entered",
         [](Tree& t) {
             t.repo(".hidden/r");
             t.repo("node_modules/r");
             t.repo("x/node_modules/r");
             // Only the exact name node_modules is skipped, so node_modules2/r is found.
             t.repo("node_modules2/r");
             t.repo("outer");
             // outer is a repository, so nested inside it is not listed.
             t.repo("outer/nested");
         },
         {"node_modules2/r", "outer"}},
        {"a .git file and a .git link count, a dangling link does not",
         [](Tree& t) {
             t.folder("file");
             QFile f(t.at("file/.git"));
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             // A .git file counts like a .git folder, whatever it holds.
             f.write("gitdir: elsewhere\n");
             f.close();
             t.folder("target/.git");
             t.folder("linked");
             t.link("target/.git", "linked/.git");
             t.folder("dangling");
             // The link points to a path that does not exist, so dangling is not a repository.
             ASSERT_TRUE(QFile::link(t.at("nowhere"), t.at("dangling/.git")));
         },
         {"file", "linked", "target"}},
        {"a link loop ends and two links to one folder list it once",
         [](Tree& t) {
             t.repo("real/r");
             // also and zlink lead to the same folder, which is listed once, under also, the first
             // of them in sorted order.
             t.link("real", "also");
             t.link("real", "zlink");
             // real/up leads back to the root and real/sub/self back to real; the search still
             // ends.
             t.link(".", "real/up");
             t.folder("real/sub");
             t.link("real", "real/sub/self");
         },
         {"also/r"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tree tree;
        c.build(tree);
        const GitRepoSearch search = await(findGitRepos(tree.root()));
        EXPECT_EQ(tree.found(search), c.expected);
        EXPECT_EQ(search.truncated, c.truncated);
    }
}

TEST(FindGitRepos, AMissingRootIsEmptyWithoutError) {
    TempDir dir;
    // Both a path that does not exist and an empty string give an empty, untruncated result.
    for (const QString& root : {dir.file(QStringLiteral("missing")), QString()}) {
        const GitRepoSearch search = await(findGitRepos(root));
        EXPECT_TRUE(search.paths.isEmpty());
        EXPECT_FALSE(search.truncated);
    }
}

TEST(FindGitRepos, WorktreesAndSubmoduleCheckoutsAreRepositories) {
    TempDir dir;
    GitRepo main(dir.file(QStringLiteral("main")));
    main.commitFile(QStringLiteral("a.txt"), "a\n");
    // The worktree gets a .git file instead of a folder.
    main.git({"worktree", "add", "-q", dir.file(QStringLiteral("work/tree")), "-b", "side"});
    GitRepo library(dir.file(QStringLiteral("lib-origin")));
    library.commitFile(QStringLiteral("l.txt"), "l\n");
    GitRepo super(dir.file(QStringLiteral("group/super")));
    super.commitFile(QStringLiteral("s.txt"), "s\n");
    // protocol.file.allow=always lets git use a local path as the submodule's source.
    super.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", library.path(), "deps/lib"});
    // The submodule checkout holds a .git file, not a folder.
    ASSERT_TRUE(QFileInfo(super.file(QStringLiteral("deps/lib/.git"))).isFile());

    // The submodule sits inside a repository and so is not searched for; found on its own.
    EXPECT_EQ(await(findGitRepos(dir.file(QStringLiteral("group/super/deps")))).paths,
              QStringList{dir.file(QStringLiteral("group/super/deps/lib"))});
    // From the top, the submodule stays hidden inside group/super, while the worktree and
    // lib-origin are listed.
    EXPECT_EQ(await(findGitRepos(dir.path())).paths,
              (QStringList{dir.file(QStringLiteral("group/super")), dir.file(QStringLiteral("lib-origin")),
                           dir.file(QStringLiteral("main")), dir.file(QStringLiteral("work/tree"))}));
}

TEST(FindGitRepos, StopsAtFiveHundredInSearchOrder) {
    Tree tree;
    // 600 repositories: 300 on the first level, 300 one level deeper; the first 500 in
    // search order are the shallow ones and the first 200 of the deeper level.
    for (int i = 0; i < 300; ++i) {
        // Names are padded to three digits, so their sorted order is the numeric order.
        tree.repo(QStringLiteral("top%1").arg(i, 3, 10, QLatin1Char('0')));
        tree.repo(QStringLiteral("a/deep%1").arg(i, 3, 10, QLatin1Char('0')));
    }
    const GitRepoSearch search = await(findGitRepos(tree.root()));
    EXPECT_TRUE(search.truncated);
    ASSERT_EQ(search.paths.size(), 500);
    const QStringList found = tree.found(search);
    // The result is sorted, so the 200 deeper repositories that made the cut come before the 300
    // shallow ones.
    EXPECT_EQ(found.first(), QStringLiteral("a/deep000"));
    EXPECT_EQ(found[199], QStringLiteral("a/deep199"));
    EXPECT_EQ(found[200], QStringLiteral("top000"));
    EXPECT_EQ(found.last(), QStringLiteral("top299"));
    EXPECT_FALSE(found.contains(QStringLiteral("a/deep200")));
}

TEST(FindGitRepos, AFolderThatVanishesDuringTheSearchIsSkipped) {
    // Tests run as root, so permission bits cannot make a folder unlistable: the folder
    // is removed just before the search lists it.
    Tree tree;
    tree.repo("keep/r");
    tree.repo("vanish/r");
    tree.repo("vanish/deeper/r2");
    // findGitReposNow calls the hook with each folder just before listing it, which lets a folder
    // be removed at that moment.
    const GitRepoSearch search = findGitReposNow(tree.root(), [&](const QString& folder) {
        if (folder.endsWith(QStringLiteral("/vanish"))) ASSERT_TRUE(QDir(folder).removeRecursively());
    });
    // Both repositories under vanish are lost with it, and the listing is not counted as
    // truncated.
    EXPECT_EQ(tree.found(search), QStringList{"keep/r"});
    EXPECT_FALSE(search.truncated);
}

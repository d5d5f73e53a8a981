// A path that fits below the working tree, in a working tree whose own path makes
// the whole too long for one file call: git reaches it, as it works relative to
// the working tree. Staging and committing it store what git stores; an operation
// that cannot reach it fails and leaves everything as it was, never taking the
// file for deleted. git, acting on a copy of the same repository, is the oracle.

#include "core/git/libgit2_git_service.h"
#include "support/async_helpers.h"
#include "support/git_fixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>

#include <functional>

namespace zorvik {
namespace {

using namespace test;

QString s(const char* text) { return QString::fromUtf8(text); }

class LongPaths : public ::testing::Test {
protected:
    const Libgit2GitService service;
    TempDir root;
    QString deepFolder;  // relative to the working tree
    QString deep;        // 3,905 bytes, relative to the working tree
    QString mine;        // the working tree, 302 bytes long
    QString theirs;      // git's copy

    void SetUp() override {
        while (deepFolder.size() + 201 < 3905 - 30) deepFolder += QString(200, u'd') + u'/';
        deepFolder.chop(1);
        deep = deepFolder + u'/';
        deep += QString(3905 - deep.size(), u'f');
        ASSERT_EQ(deep.toUtf8().size(), 3905);
        mine = longFolder(s("mine"));
        theirs = longFolder(s("gits"));  // as long as "mine": the same folders below
        QDir().mkpath(mine);
        runGit(mine, {s("init"), s("-q"), s("-b"), s("main")});
        // The shell works relative to the working tree, as git does.
        ASSERT_EQ(sh(mine, s("mkdir -p '%1' && printf 'one\\n' > '%2' && printf 'top\\n' > top.txt").arg(deepFolder, deep)), 0);
        runGit(mine, {s("add"), s("-A")});
        runGit(mine, {s("commit"), s("-q"), s("-m"), s("one")});
        runGit(mine, {s("branch"), s("other")});
        runGit(mine, {s("switch"), s("-q"), s("other")});
        ASSERT_EQ(sh(mine, s("printf 'two\\n' > '%1'").arg(deep)), 0);
        runGit(mine, {s("commit"), s("-q"), s("-am"), s("two")});
        runGit(mine, {s("switch"), s("-q"), s("main")});
    }
    void TearDown() override {
        removeTop(s("mine"));
        removeTop(s("gits"));
    }

    QString longFolder(const QString& name) const {
        QString path = root.file(name);
        while (path.size() < 302) {
            path += u'/';
            path += QString(std::min<qsizetype>(200, 302 - path.size()), u'w');
        }
        return path;
    }
    static int sh(const QString& dir, const QString& script) {
        QProcess p;
        p.setWorkingDirectory(dir);
        p.start(s("sh"), {s("-c"), script});
        p.waitForFinished(60000);
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    static QString git(const QString& dir, const QStringList& args) {
        const GitResult r = runGit(dir, args);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return r.out;
    }
    // What git sees of a repository: the index, the status, the deep file's
    // content, the stashes and HEAD.
    QString snapshot(const QString& dir) const {
        QProcess cat;
        cat.setWorkingDirectory(dir);
        cat.start(s("cat"), {deep});
        cat.waitForFinished();
        return git(dir, {s("ls-files"), s("-s")}) + s("\n--\n") + git(dir, {s("status"), s("--porcelain")}) +
               s("\n--\n") + QString::fromUtf8(cat.readAllStandardOutput()) + s("\n--\n") +
               git(dir, {s("stash"), s("list")}) + s("\n--\n") + git(dir, {s("rev-parse"), s("HEAD")});
    }
    // git's clone of the repository, removed with the returned guard: a clone,
    // as copying programs take whole paths.
    auto cloneMine() {
        removeTop(s("gits"));
        QDir().mkpath(theirs.section(u'/', 0, -2));
        const GitResult cloned = runGit(root.path(), {s("clone"), s("-q"), s("--no-local"), mine, theirs});
        EXPECT_EQ(cloned.exitCode, 0) << cloned.err.toStdString();
        return qScopeGuard([this] { removeTop(s("gits")); });
    }
    // Runs `script` in both working trees: %1 is the deep path, %2 its folder.
    void inBoth(const char* script) const {
        const QString resolved = s(script).replace(s("%1"), deep).replace(s("%2"), deepFolder);
        for (const QString& dir : {mine, theirs}) ASSERT_EQ(sh(dir, resolved), 0) << script;
    }
    // The temporary folder's own removal takes whole paths, which are too long here.
    void removeTop(const QString& name) const {
        if (!name.isEmpty() && !root.path().isEmpty()) QProcess::execute(s("rm"), {s("-rf"), root.file(name)});
    }
};

// Staging reads the file relative to the working tree, plain, through a clean
// filter and as a link; the commit then holds what git's commit holds.
TEST_F(LongPaths, StagingAndCommittingStoreWhatGitStores) {
    struct Case {
        const char* name;
        const char* prepare;  // shell, in the working tree: %1 the deep path
    };
    const Case cases[] = {
        {"an edit", "printf 'edit\\n' >> '%1'"},
        {"a new file beside it", "printf 'new\\n' > '%1.new'"},
        {"through a clean filter",
         "printf '* filter=up\\n' > .gitattributes && git config filter.up.clean 'tr a-z A-Z' && "
         "git config filter.up.smudge cat && git add .gitattributes && printf 'edit\\n' >> '%1'"},
        {"a link", "ln -s ../top.txt '%1.link'"},
        {"a deletion", "rm '%1'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The filter case leaves an attribute file whose bytes differ from its
        // staged (cleaned) form under a stat git trusts: written anew, the next
        // case does not depend on whether git finds it racily clean.
        runGit(mine, {s("config"), s("--remove-section"), s("filter.up")});
        QFile::remove(QDir(mine).filePath(s(".gitattributes")));
        runGit(mine, {s("reset"), s("-q"), s("--hard"), s("main")});
        runGit(mine, {s("clean"), s("-qfdx")});
        const auto removeClone = cloneMine();
        inBoth(c.prepare);
        const QStringList changed = git(mine, {s("ls-files"), s("-m"), s("-o"), s("-d"), s("--exclude-standard")})
                                        .split(u'\n', Qt::SkipEmptyParts);
        ASSERT_FALSE(changed.isEmpty());
        await(service.stage(mine, changed));
        git(theirs, QStringList{s("add"), s("--")} + changed);
        EXPECT_EQ(git(mine, {s("ls-files"), s("-s")}), git(theirs, {s("ls-files"), s("-s")}));
        await(service.commit(mine, s("ada@example.com"), s("Ada"), s("deep")));
        git(theirs, {s("commit"), s("-q"), s("-m"), s("deep")});
        EXPECT_EQ(git(mine, {s("rev-parse"), s("HEAD^{tree}")}), git(theirs, {s("rev-parse"), s("HEAD^{tree}")}));
        git(mine, {s("fsck"), s("--strict")});
    }
}

// The operations that write the working tree through libgit2, which takes whole
// paths: each either does what git does or fails and changes nothing, and none
// blames a local change for a file it could not reach.
TEST_F(LongPaths, AnOperationThatCannotReachTheFileChangesNothing) {
    const QString otherTip = git(mine, {s("rev-parse"), s("other")});
    struct Case {
        const char* name;
        bool edited;  // the deep file holds an edit first
        std::function<QFuture<void>(const Libgit2GitService&, const QString&)> run;
        QStringList gits;  // git's own command for the same
    };
    const Case cases[] = {
        {"switch", false, [](const auto& git, const QString& path) { return git.switchBranch(path, s("other")); },
         {s("switch"), s("-q"), s("other")}},
        {"discard", true, [this](const auto& git, const QString& path) { return git.discard(path, {deep}); },
         {s("checkout"), s("--"), deep}},
        {"hard reset", true,
         [otherTip](const auto& git, const QString& path) { return git.resetTo(path, otherTip, ResetMode::hard); },
         {s("reset"), s("-q"), s("--hard"), otherTip}},
        {"stash", true,
         [](const auto& git, const QString& path) { return git.stashPush(path, s("ada@example.com"), s("Ada"), s("m")); },
         {s("stash"), s("-q")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runGit(mine, {s("switch"), s("-q"), s("main")});
        runGit(mine, {s("reset"), s("-q"), s("--hard"), s("main")});
        runGit(mine, {s("stash"), s("clear")});
        const auto removeClone = cloneMine();
        if (c.edited) inBoth("printf 'edit\\n' >> '%1'");
        const QString before = snapshot(mine);
        try {
            await(c.run(service, mine));
            git(theirs, c.gits);
            EXPECT_EQ(snapshot(mine), snapshot(theirs));
        } catch (const std::exception& e) {
            const QString why = QString::fromUtf8(e.what());
            EXPECT_FALSE(why.contains(s("lokale Änderungen"))) << e.what();
            EXPECT_EQ(snapshot(mine), before) << e.what();
        }
        EXPECT_FALSE(QFile::exists(mine + s("/.git/index.lock")));
        git(mine, {s("fsck"), s("--strict")});
    }
}

// A move that writes the file it cannot reach and removes another: each operation
// that moves the working tree to another commit refuses before it removes
// anything, or does what git does.
TEST_F(LongPaths, AMoveThatCannotWriteAPathRemovesNothingFirst) {
    // "third": the deep file changed again and top.txt gone; main's upstream.
    // "shallow": main without the deep file's folder; "side": main and one more file.
    git(mine, {s("switch"), s("-qc"), s("third"), s("main")});
    ASSERT_EQ(sh(mine, s("printf 'three\\n' > '%1' && rm top.txt").arg(deep)), 0);
    git(mine, {s("commit"), s("-qam"), s("three")});
    git(mine, {s("switch"), s("-qc"), s("shallow"), s("main")});
    git(mine, {s("rm"), s("-rq"), deepFolder.section(u'/', 0, 0)});
    git(mine, {s("commit"), s("-qm"), s("shallow")});
    git(mine, {s("switch"), s("-qc"), s("side"), s("main")});
    ASSERT_EQ(sh(mine, s("printf 'side\\n' > side.txt")), 0);
    git(mine, {s("add"), s("side.txt")});
    git(mine, {s("commit"), s("-qm"), s("side")});
    git(mine, {s("switch"), s("-q"), s("main")});
    git(mine, {s("remote"), s("add"), s("origin"), mine});
    git(mine, {s("fetch"), s("-q"), s("origin")});
    git(mine, {s("branch"), s("-q"), s("--set-upstream-to=origin/third"), s("main")});
    const QString thirdTip = git(mine, {s("rev-parse"), s("third")});
    struct Case {
        const char* name;
        std::function<QFuture<void>(const GitService&, const QString&)> run;
        QStringList gits;          // git's own command for the same
        const char* from = "main";  // the branch checked out first
        const char* prepare = "";   // shell, in both working trees after the clone: %1 the deep path
    };
    const Case cases[] = {
        {"switch", [](const auto& git, const QString& path) { return git.switchBranch(path, s("third")); },
         {s("switch"), s("-q"), s("-c"), s("third"), s("origin/third")}},
        {"switch from a commit without the folder",
         [](const auto& git, const QString& path) { return git.switchBranch(path, s("third")); },
         {s("switch"), s("-q"), s("-c"), s("third"), s("origin/third")}, "shallow"},
        {"new branch at another commit",
         [thirdTip](const auto& git, const QString& path) { return git.createBranchAt(path, s("fresh"), thirdTip); },
         {s("switch"), s("-q"), s("-c"), s("fresh"), thirdTip}},
        {"fast-forward merge",
         [](const auto& git, const QString& path) {
             return QFuture<void>(git.mergeBranch(path, s("refs/heads/third")));
         },
         {s("merge"), s("-q"), s("origin/third")}},
        {"fast-forward pull",
         [](const auto& git, const QString& path) {
             return QFuture<void>(git.pull(path, nullptr, PullMode::merge, std::nullopt, std::nullopt));
         },
         {s("pull"), s("-q"), s("--no-rebase"), s("origin"), s("third")}},
        {"merge",
         [](const auto& git, const QString& path) {
             return QFuture<void>(git.mergeBranch(path, s("refs/heads/third")));
         },
         {s("merge"), s("-q"), s("--no-commit"), s("origin/third")}, "side"},
        {"rebase",
         [](const auto& git, const QString& path) {
             return QFuture<void>(git.rebase(path, s("refs/heads/third"), s("ada@example.com"), s("Ada")));
         },
         {s("rebase"), s("-q"), s("origin/third")}, "side"},
        {"hard reset",
         [thirdTip](const auto& git, const QString& path) { return git.resetTo(path, thirdTip, ResetMode::hard); },
         {s("reset"), s("-q"), s("--hard"), thirdTip}},
        {"hard reset from a commit without the folder",
         [thirdTip](const auto& git, const QString& path) { return git.resetTo(path, thirdTip, ResetMode::hard); },
         {s("reset"), s("-q"), s("--hard"), thirdTip}, "shallow"},
        {"cherry-pick",
         [thirdTip](const auto& git, const QString& path) {
             return QFuture<void>(git.cherryPick(path, thirdTip, s("ada@example.com"), s("Ada")));
         },
         {s("cherry-pick"), thirdTip}},
        {"stash apply",
         [](const auto& git, const QString& path) {
             return git.stashApply(path, 0, runGit(path, {s("rev-parse"), s("stash@{0}")}).out);
         },
         {s("stash"), s("apply"), s("-q")}, "main", "printf 'stashed\\n' > '%1' && rm top.txt && git stash -q"},
    };
    const GitService& engine = service;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runGit(mine, {s("switch"), s("-q"), QString::fromLatin1(c.from)});
        runGit(mine, {s("reset"), s("-q"), s("--hard"), QString::fromLatin1(c.from)});
        runGit(mine, {s("branch"), s("-qD"), s("fresh")});
        const auto removeClone = cloneMine();
        if (*c.prepare) inBoth(c.prepare);
        const QString before = snapshot(mine);
        try {
            await(c.run(engine, mine));
            git(theirs, c.gits);
            EXPECT_EQ(snapshot(mine), snapshot(theirs));
        } catch (const std::exception& e) {
            EXPECT_FALSE(QString::fromUtf8(e.what()).contains(s("lokale Änderungen"))) << e.what();
            EXPECT_EQ(snapshot(mine), before) << e.what();
        }
        EXPECT_FALSE(QFile::exists(mine + s("/.git/index.lock")));
        git(mine, {s("fsck"), s("--strict")});
        runGit(mine, {s("stash"), s("clear")});
    }
}

}  // namespace
}  // namespace zorvik

// The engine's branch switch against `git switch` on a copy of the same repository:
// HEAD, the index and every file of the working tree (ignored ones included) end up
// as git leaves them, local changes that git carries over are carried over, and where
// git refuses because a local change would be lost the engine refuses too and
// changes nothing.
#include "core/git/libgit2_git_service.h"
#include "support/async_helpers.h"
#include "support/git_fixture.h"
#include "support/operation_error.h"
#include "support/qt_printers.h"
#include "support/repo_compare.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <functional>
#include <map>

using namespace zorvik;
using namespace Qt::Literals::StringLiterals;
using test::GitRepo;

namespace {

const Libgit2GitService service;

void setExecutable(const GitRepo& repo, const QString& file, bool executable) {
    QFileDevice::Permissions p = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    if (executable) p |= QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
    ASSERT_TRUE(QFile::setPermissions(repo.file(file), p));
}

// main: the files below, checked out. "side" changes a.txt, drops the folder "gone",
// makes tool.sh executable, turns the file "swap" into a folder, points "link"
// elsewhere, adds new/added.txt and tracks build.log, which .gitignore ignores.
GitRepo twoBranches() {
    GitRepo repo;
    repo.write(u".gitignore"_s, "*.log\n");
    repo.write(u"a.txt"_s, "a on main\n");
    repo.write(u"keep.txt"_s, "keep\n");
    repo.write(u"gone/only.txt"_s, "only on main\n");
    repo.write(u"tool.sh"_s, "#!/bin/sh\necho tool\n");
    repo.write(u"swap"_s, "a file on main\n");
    repo.write(u"target-one"_s, "one\n");
    repo.write(u"target-two"_s, "two\n");
    EXPECT_TRUE(QFile::link(u"target-one"_s, repo.file(u"link"_s)));
    setExecutable(repo, u"tool.sh"_s, false);
    repo.git({u"add"_s, u"-A"_s});
    repo.git({u"commit"_s, u"-qm"_s, u"main"_s});
    repo.git({u"checkout"_s, u"-qb"_s, u"side"_s});
    repo.write(u"a.txt"_s, "a on side\n");
    repo.git({u"rm"_s, u"-rq"_s, u"gone"_s, u"swap"_s, u"link"_s});
    repo.write(u"swap/inner.txt"_s, "a folder on side\n");
    EXPECT_TRUE(QFile::link(u"target-two"_s, repo.file(u"link"_s)));
    setExecutable(repo, u"tool.sh"_s, true);
    repo.write(u"new/added.txt"_s, "added on side\n");
    repo.write(u"build.log"_s, "tracked on side\n");
    repo.git({u"add"_s, u"-A"_s});
    repo.git({u"add"_s, u"-f"_s, u"build.log"_s});
    repo.git({u"commit"_s, u"-qm"_s, u"side"_s});
    repo.git({u"checkout"_s, u"-q"_s, u"main"_s});
    return repo;
}

// Every file and link below the working tree but .git: its content (a link: its
// target) and whether it is executable.
std::map<QString, QString> workingTree(const GitRepo& repo) {
    std::map<QString, QString> files;
    const QDir root(repo.path());
    QDirIterator it(repo.path(), QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = root.relativeFilePath(path);
        if (relative.startsWith(u".git/"_s)) continue;
        const QFileInfo info(path);
        if (info.isSymLink()) {
            files[relative] = u"link to "_s + root.relativeFilePath(info.symLinkTarget());
            continue;
        }
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << relative.toStdString();
        files[relative] = QString::fromUtf8(f.readAll()) + (info.isExecutable() ? u" [x]"_s : QString());
    }
    return files;
}

// The index file's cached trees (its TREE extension), or empty when it has none.
QByteArray cachedTrees(const GitRepo& repo) {
    QFile f(repo.file(u".git/index"_s));
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray index = f.readAll();
    const auto be32 = [&](qsizetype at) {
        return (uint32_t(uint8_t(index[at])) << 24) | (uint32_t(uint8_t(index[at + 1])) << 16) |
               (uint32_t(uint8_t(index[at + 2])) << 8) | uint32_t(uint8_t(index[at + 3]));
    };
    if (index.size() < 32 || !index.startsWith("DIRC") || be32(4) > 3) return {};
    qsizetype at = 12;
    for (uint32_t i = be32(8); i > 0; --i) {
        const bool extended = (uint8_t(index[at + 60]) & 0x40) != 0;
        const qsizetype name = at + 62 + (extended ? 2 : 0);
        const qsizetype end = index.indexOf('\0', name);
        if (end < 0) return {};
        at += ((name - at) + (end - name) + 8) & ~qsizetype(7);
    }
    while (at + 8 <= index.size() - 20) {
        const qsizetype size = be32(at + 4);
        if (index.mid(at, 4) == "TREE") return index.mid(at + 8, size);
        at += 8 + size;
    }
    return {};
}

QString headRef(const GitRepo& repo) { return repo.git({u"symbolic-ref"_s, u"HEAD"_s}); }
QString fullStatus(const GitRepo& repo) {
    return repo.git({u"status"_s, u"--porcelain"_s, u"--ignored"_s, u"--untracked-files=all"_s});
}

}  // namespace

TEST(SwitchBranch, LeavesWhatGitSwitchLeaves) {
    struct Case {
        const char* name;
        std::function<void(const GitRepo&)> local;  // what the user changed before switching
        bool refused;
    };
    const Case cases[] = {
        {"clean", [](const GitRepo&) {}, false},
        {"changes the switch does not touch are carried over",
         [](const GitRepo& r) {
             r.write(u"keep.txt"_s, "edited\n");
             r.write(u"staged.txt"_s, "staged\n");
             r.git({u"add"_s, u"staged.txt"_s});
             r.write(u"untracked.txt"_s, "mine\n");
             r.write(u"gone/extra.txt"_s, "untracked beside a folder that goes\n");
         },
         false},
        {"the index's cached trees invalid beforehand",
         [](const GitRepo& r) {
             r.git({u"rm"_s, u"-q"_s, u"--cached"_s, u"keep.txt"_s});
             r.git({u"add"_s, u"keep.txt"_s});
         },
         false},
        {"a file the switch does not touch, modified, is carried over",
         [](const GitRepo& r) { r.write(u"keep.txt"_s, "edited\n"); }, false},
        {"a file the switch does not touch, deleted, stays deleted", [](const GitRepo& r) { r.remove(u"keep.txt"_s); },
         false},
        {"a deleted file the switch changes comes back", [](const GitRepo& r) { r.remove(u"a.txt"_s); }, false},
        {"an ignored file in the way is replaced", [](const GitRepo& r) { r.write(u"build.log"_s, "local log\n"); },
         false},
        {"a modified file the switch changes", [](const GitRepo& r) { r.write(u"a.txt"_s, "edited\n"); }, true},
        {"a staged change to a file the switch changes",
         [](const GitRepo& r) {
             r.write(u"a.txt"_s, "staged edit\n");
             r.git({u"add"_s, u"a.txt"_s});
         },
         true},
        {"a modified file in a folder the switch removes",
         [](const GitRepo& r) { r.write(u"gone/only.txt"_s, "edited\n"); }, true},
        {"an untracked file where the switch adds one",
         [](const GitRepo& r) { r.write(u"new/added.txt"_s, "mine\n"); }, true},
        {"an untracked file where the switch adds a folder", [](const GitRepo& r) { r.write(u"new"_s, "mine\n"); },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GitRepo engine = twoBranches();
        c.local(engine);
        const GitRepo git = engine.copy();
        const auto before = workingTree(engine);
        const QString statusBefore = fullStatus(engine);

        const test::GitResult theirs = git.tryGit({u"switch"_s, u"side"_s});
        ASSERT_EQ(theirs.exitCode != 0, c.refused) << theirs.err.toStdString();
        if (c.refused) {
            const auto e = test::expectOperationError(service.switchBranch(engine.path(), u"side"_s));
            EXPECT_EQ(e.kind(), GitErrorKind::checkoutBlocked);
            EXPECT_EQ(workingTree(engine), before);
            EXPECT_EQ(fullStatus(engine), statusBefore);
        } else {
            test::await(service.switchBranch(engine.path(), u"side"_s));
        }
        EXPECT_EQ(headRef(engine), headRef(git));
        EXPECT_EQ(workingTree(engine), workingTree(git));
        EXPECT_EQ(engine.git({u"ls-files"_s, u"-s"_s}), git.git({u"ls-files"_s, u"-s"_s}));
        EXPECT_EQ(fullStatus(engine), fullStatus(git));
        test::expectSameOutcome(engine, git);
        // git writes the index's cached trees whole where the index holds the new
        // tree as it is; the next stage or status then hashes no tree.
        if (!c.refused && git.tryGit({u"diff"_s, u"--cached"_s, u"--quiet"_s}).exitCode == 0) {
            const GitRepo readTree = git.copy();
            readTree.git({u"read-tree"_s, u"HEAD"_s});
            ASSERT_FALSE(cachedTrees(readTree).isEmpty());
            EXPECT_EQ(cachedTrees(git).toHex().toStdString(), cachedTrees(readTree).toHex().toStdString());
            EXPECT_EQ(cachedTrees(engine).toHex().toStdString(), cachedTrees(git).toHex().toStdString());
        }
    }
}

// Where an attribute or a line-end setting can reach a file the switch writes, the
// file is converted as git converts it; where none can, it is written as stored. A
// file the switch rewrites is a new file, as git writes it: permissions the old one
// was given locally do not carry over.
TEST(SwitchBranch, ConvertsWhereAttributesReachAsGitDoes) {
    const QByteArray crlfRule = "*.txt eol=crlf\n";
    struct Case {
        const char* name;
        std::function<void(const GitRepo&)> local;
    };
    const Case cases[] = {
        {"nothing to convert", [](const GitRepo&) {}},
        {"core.autocrlf", [](const GitRepo& r) { r.git({u"config"_s, u"core.autocrlf"_s, u"true"_s}); }},
        {"an untracked attribute file in the top folder",
         [&](const GitRepo& r) { r.write(u".gitattributes"_s, crlfRule); }},
        {"an untracked attribute file in a folder on the way",
         [&](const GitRepo& r) { r.write(u"new/.gitattributes"_s, crlfRule); }},
        {"the repository's info/attributes", [&](const GitRepo& r) { r.write(u".git/info/attributes"_s, crlfRule); }},
        {"a committed attribute file",
         [&](const GitRepo& r) {
             r.write(u".gitattributes"_s, crlfRule);
             r.git({u"add"_s, u".gitattributes"_s});
             r.git({u"commit"_s, u"-qm"_s, u"attributes"_s});
             r.git({u"checkout"_s, u"-q"_s, u"side"_s});
             r.git({u"merge"_s, u"-q"_s, u"main"_s});
             r.git({u"checkout"_s, u"-q"_s, u"main"_s});
         }},
        {"a file made private locally",
         [](const GitRepo& r) { ASSERT_TRUE(QFile::setPermissions(r.file(u"a.txt"_s), QFile::ReadOwner | QFile::WriteOwner)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GitRepo engine = twoBranches();
        c.local(engine);
        const GitRepo git = engine.copy();
        git.git({u"switch"_s, u"-q"_s, u"side"_s});
        test::await(service.switchBranch(engine.path(), u"side"_s));
        EXPECT_EQ(workingTree(engine), workingTree(git));
        EXPECT_EQ(QFile::permissions(engine.file(u"a.txt"_s)), QFile::permissions(git.file(u"a.txt"_s)));
        EXPECT_EQ(engine.git({u"ls-files"_s, u"-s"_s}), git.git({u"ls-files"_s, u"-s"_s}));
        EXPECT_EQ(fullStatus(engine), fullStatus(git));
        test::expectSameOutcome(engine, git);
    }
}

// Names that git sorts between a file and a folder of the same name ("lib",
// "lib-old", "lib.txt", "lib/"), at several depths, with a file and a folder
// trading places: the switch changes exactly what git's does.
TEST(SwitchBranch, NamesSortedAroundAFolderAsGitSortsThem) {
    GitRepo engine;
    for (const char* path : {"lib/inner.txt", "lib-old", "lib.txt", "lib0", "src/a/b/c.txt", "src/a-b", "src/a.txt",
                             "src/a/x", "top", "z/lib/keep.txt"}) {
        engine.write(QString::fromUtf8(path), QByteArray(path) + " on main\n");
    }
    engine.git({u"add"_s, u"-A"_s});
    engine.git({u"commit"_s, u"-qm"_s, u"main"_s});
    engine.git({u"checkout"_s, u"-qb"_s, u"side"_s});
    engine.git({u"rm"_s, u"-rq"_s, u"lib"_s, u"src/a.txt"_s, u"top"_s});
    engine.write(u"lib"_s, "lib is a file on side\n");
    engine.write(u"lib.txt"_s, "lib.txt on side\n");
    engine.write(u"src/a/b/c.txt"_s, "c on side\n");
    engine.write(u"src/a.txt/inner"_s, "a.txt is a folder on side\n");
    engine.write(u"src/a-b"_s, "a-b on side\n");
    engine.write(u"top/deeper/new.txt"_s, "top is a folder on side\n");
    engine.write(u"z/lib.txt"_s, "beside z/lib on side\n");
    engine.git({u"add"_s, u"-A"_s});
    engine.git({u"commit"_s, u"-qm"_s, u"side"_s});
    engine.git({u"checkout"_s, u"-q"_s, u"main"_s});
    for (const QString& target : {u"side"_s, u"main"_s}) {
        SCOPED_TRACE(target.toStdString());
        const GitRepo git = engine.copy();
        git.git({u"switch"_s, u"-q"_s, target});
        test::await(service.switchBranch(engine.path(), target));
        EXPECT_EQ(headRef(engine), headRef(git));
        EXPECT_EQ(workingTree(engine), workingTree(git));
        EXPECT_EQ(engine.git({u"ls-files"_s, u"-s"_s}), git.git({u"ls-files"_s, u"-s"_s}));
        EXPECT_EQ(fullStatus(engine), fullStatus(git));
        test::expectSameOutcome(engine, git);
    }
}

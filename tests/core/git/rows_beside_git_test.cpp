// Rows that git lists in its own way (files added with intent, type changes) and
// paths where a file and a folder swapped places: the engine's stage, unstage and
// discard on one repository, git's own command on a copy of it, and the two
// compared by git's status, its index listing and the working tree.

#include "core/git/git_errors.h"
#include "core/git/libgit2_git_service.h"
#include "support/async_helpers.h"
#include "support/git_fixture.h"
#include "support/qt_printers.h"
#include "support/repo_compare.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <ctime>
#include <filesystem>
#include <functional>

using namespace zorvik;
using test::GitRepo;
using test::TempDir;
using test::Twin;
using test::await;
using test::expectFsckClean;

namespace {

const Libgit2GitService service;

QString s(const char* text) { return QString::fromUtf8(text); }

QString porcelain(const GitRepo& repo) {
    return repo.git({s("status"), s("--porcelain=v2"), s("--untracked-files=all")});
}

// The index as git lists it: each entry with its flags (intent to add,
// skip-worktree), without the stat data, which differs between two copies.
QString entries(const GitRepo& repo) {
    QStringList kept;
    for (const QString& line : repo.git({s("ls-files"), s("-s"), s("--debug")}).split(u'\n')) {
        if (!line.startsWith(u' ')) {
            kept.append(line);
        } else if (const qsizetype flags = line.indexOf(s("flags:")); flags >= 0) {
            kept.append(line.mid(flags));
        }
    }
    return kept.join(u'\n');
}

// Every file, link and empty folder of the working tree with its content.
QString workTree(const GitRepo& repo) {
    QStringList items;
    QDirIterator it(repo.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const QString root = repo.path() + u'/';
    while (it.hasNext()) {
        const QString full = it.next();
        const QString rel = full.mid(root.size());
        if (rel == s(".git") || rel.startsWith(s(".git/"))) continue;
        const QFileInfo info(full);
        if (info.isSymLink()) {
            std::error_code ec;
            const auto target = std::filesystem::read_symlink(std::filesystem::u8path(full.toStdString()), ec);
            items.append(rel + s(" -> ") + QString::fromStdString(target.string()));
        } else if (info.isDir()) {
            if (QDir(full).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
                items.append(rel + s("/"));
            }
        } else {
            QFile f(full);
            EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << rel.toStdString();
            items.append(rel + s(": ") + QString::fromUtf8(f.readAll()).toHtmlEscaped());
        }
    }
    items.sort();
    return items.join(u'\n');
}

// The engine's operation on `repo` and git's on a copy, compared.
struct Step {
    const char* name;
    std::function<void(const GitRepo&)> arrange;
    std::function<void(const GitRepo&)> engine;
    QStringList git;
};

void expectAsGit(const Step& step) {
    SCOPED_TRACE(step.name);
    GitRepo repo;
    step.arrange(repo);
    Twin twin(repo);
    try {
        step.engine(repo);
    } catch (const GitOperationException& e) {
        ADD_FAILURE() << "engine failed: " << e.message().toStdString();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "engine failed: " << e.what();
    }
    twin.repo.git(step.git);
    EXPECT_EQ(porcelain(repo), porcelain(twin.repo));
    EXPECT_EQ(entries(repo), entries(twin.repo));
    EXPECT_EQ(workTree(repo), workTree(twin.repo));
    expectFsckClean(repo);
}

// git's two status letters for `path` ("DA", ".M"), empty when it lists none.
QString xyOf(const GitRepo& repo, const QString& path) {
    for (const QString& line : porcelain(repo).split(u'\n')) {
        if (line.startsWith(s("1 ")) && line.endsWith(u' ' + path)) return line.mid(2, 2);
    }
    return {};
}

QStringList unstagedPaths(const GitRepo& repo) {
    QStringList paths;
    for (const FileChange& c : await(service.status(repo.path())).changes) {
        if (!c.staged && !paths.contains(c.path)) paths.append(c.path);
    }
    return paths;
}

void stageAll(const GitRepo& repo) { await(service.stage(repo.path(), unstagedPaths(repo))); }

void base(const GitRepo& repo) {
    repo.write(s("a.txt"), "a\n");
    repo.write(s("b.txt"), "b\n");
    repo.write(s("dir/c.txt"), "c\n");
    repo.write(s("dir/d.txt"), "d\n");
    repo.git({s("add"), s(".")});
    repo.git({s("commit"), s("-q"), s("-m"), s("base")});
}

void link(const GitRepo& repo, const char* target, const char* name) {
    repo.remove(s(name));
    ASSERT_TRUE(QFile::link(s(target), repo.file(s(name))));
}

// Files added with intent: with content, empty, gone from the working tree, and
// over a path HEAD has.
void intentToAdd(const GitRepo& repo) {
    base(repo);
    repo.write(s("intent.txt"), "i\n");
    repo.write(s("empty.txt"), "");
    repo.write(s("gone.txt"), "g\n");
    repo.git({s("add"), s("-N"), s("intent.txt"), s("empty.txt"), s("gone.txt")});
    repo.remove(s("gone.txt"));
    repo.git({s("rm"), s("-q"), s("--cached"), s("a.txt")});
    repo.write(s("a.txt"), "a again\n");
    repo.git({s("add"), s("-N"), s("a.txt")});
}

}  // namespace

TEST(RowsBesideGit, IntentToAddIsNewInTheWorkingTree) {
    GitRepo repo;
    intentToAdd(repo);
    const QList<FileChange> rows = await(service.status(repo.path())).changes;
    const QList<FileChange> expected = {
        {s("a.txt"), FileChangeKind::deleted, true},   {s("a.txt"), FileChangeKind::added, false},
        {s("empty.txt"), FileChangeKind::added, false}, {s("gone.txt"), FileChangeKind::deleted, false},
        {s("intent.txt"), FileChangeKind::added, false},
    };
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(xyOf(repo, s("a.txt")), s("DA"));
    EXPECT_EQ(xyOf(repo, s("intent.txt")), s(".A"));
}

TEST(RowsBesideGit, IntentToAddStagedDiscardedAndUnstagedAsGitDoes) {
    const std::vector<Step> steps = {
        {"stage all", intentToAdd, stageAll, {s("add"), s("-A")}},
        {"stage the empty one", intentToAdd,
         [](const GitRepo& r) { await(service.stage(r.path(), {s("empty.txt")})); },
         {s("add"), s("--"), s("empty.txt")}},
        // git's checkout writes the entry's empty content and keeps the flag.
        {"discard every unstaged row", intentToAdd,
         [](const GitRepo& r) {
             await(service.discard(r.path(), {s("a.txt"), s("empty.txt"), s("gone.txt"), s("intent.txt")}));
         },
         {s("checkout"), s("--"), s("a.txt"), s("empty.txt"), s("gone.txt"), s("intent.txt")}},
        {"unstage the deletion under it", intentToAdd,
         [](const GitRepo& r) { await(service.unstage(r.path(), {s("a.txt")})); },
         {s("reset"), s("-q"), s("--"), s("a.txt")}},
    };
    for (const Step& step : steps) expectAsGit(step);
}

// ---- a file replaced by a link, a link by a file

namespace {

void typeChanges(const GitRepo& repo) {
    base(repo);
    ASSERT_TRUE(QFile::link(s("a.txt"), repo.file(s("was-link"))));
    repo.git({s("add"), s("was-link")});
    repo.git({s("commit"), s("-q"), s("-m"), s("link")});
    link(repo, "b.txt", "a.txt");                // a file, now a link
    ASSERT_TRUE(QFile::remove(repo.file(s("was-link"))));
    repo.write(s("was-link"), "now a file\n");    // a link, now a file
    link(repo, "dir", "dir/c.txt");               // staged as a link
    repo.git({s("add"), s("dir/c.txt")});
    link(repo, "../b.txt", "dir/d.txt");          // staged as a link, then a file again
    repo.git({s("add"), s("dir/d.txt")});
    ASSERT_TRUE(QFile::remove(repo.file(s("dir/d.txt"))));
    repo.write(s("dir/d.txt"), "d again\n");
}

}  // namespace

TEST(RowsBesideGit, TypeChangesAreModifiedRows) {
    GitRepo repo;
    typeChanges(repo);
    const QList<FileChange> expected = {
        {s("a.txt"), FileChangeKind::modified, false},
        {s("dir/c.txt"), FileChangeKind::modified, true},
        {s("dir/d.txt"), FileChangeKind::modified, true},
        {s("dir/d.txt"), FileChangeKind::modified, false},
        {s("was-link"), FileChangeKind::modified, false},
    };
    EXPECT_EQ(await(service.status(repo.path())).changes, expected);
}

TEST(RowsBesideGit, TypeChangesStagedDiscardedAndUnstagedAsGitDoes) {
    const QStringList all = {s("a.txt"), s("dir/c.txt"), s("dir/d.txt"), s("was-link")};
    const std::vector<Step> steps = {
        {"stage all", typeChanges, stageAll, {s("add"), s("-A")}},
        {"stage each", typeChanges, [all](const GitRepo& r) { await(service.stage(r.path(), all)); },
         QStringList{s("add"), s("--")} + all},
        {"discard each", typeChanges, [all](const GitRepo& r) { await(service.discard(r.path(), all)); },
         QStringList{s("checkout"), s("--")} + all},
        {"unstage each", typeChanges, [all](const GitRepo& r) { await(service.unstage(r.path(), all)); },
         QStringList{s("reset"), s("-q"), s("--")} + all},
    };
    for (const Step& step : steps) expectAsGit(step);
}

// ---- a file and a folder that swapped places

namespace {

// HEAD's file "a.txt" is now a folder, staged; HEAD's folder "dir" is now a file.
void swaps(const GitRepo& repo) {
    base(repo);
    repo.remove(s("a.txt"));
    repo.write(s("a.txt/inner"), "inner\n");
    repo.git({s("add"), s("-A"), s("a.txt")});
    QDir(repo.file(s("dir"))).removeRecursively();
    repo.write(s("dir"), "a file now\n");
    repo.write(s("b.txt"), "b changed\n");
}

// A file outside the sparse checkout whose path now holds a folder.
void skippedPathIsAFolder(const GitRepo& repo) {
    base(repo);
    repo.git({s("update-index"), s("--skip-worktree"), s("b.txt")});
    repo.remove(s("b.txt"));
    repo.write(s("b.txt/new"), "new\n");
    repo.write(s("a.txt"), "a changed\n");
}

}  // namespace

TEST(RowsBesideGit, FileAndFolderSwapsAsGitHandlesThem) {
    const std::vector<Step> steps = {
        {"unstage the file that became a folder", swaps,
         [](const GitRepo& r) { await(service.unstage(r.path(), {s("a.txt")})); },
         {s("reset"), s("-q"), s("--"), s("a.txt")}},
        {"unstage every staged row", swaps,
         [](const GitRepo& r) { await(service.unstage(r.path(), {s("a.txt"), s("a.txt/inner")})); },
         {s("reset"), s("-q"), s("--"), s("a.txt"), s("a.txt/inner")}},
        {"discard the folder's rows and another", swaps,
         [](const GitRepo& r) { await(service.discard(r.path(), {s("b.txt"), s("dir/c.txt"), s("dir/d.txt")})); },
         {s("checkout"), s("--"), s("b.txt"), s("dir/c.txt"), s("dir/d.txt")}},
        {"discard one of the folder's rows", swaps,
         [](const GitRepo& r) { await(service.discard(r.path(), {s("dir/d.txt")})); },
         {s("checkout"), s("--"), s("dir/d.txt")}},
        {"stage all", swaps, stageAll, {s("add"), s("-A")}},
        {"stage all where a skipped file's path holds a folder", skippedPathIsAFolder, stageAll,
         {s("add"), s("-A")}},
    };
    for (const Step& step : steps) expectAsGit(step);
}

// Discarding every unstaged row, the file in the folder's place among them: the
// folder comes back whole, and its entries' stat data is current (the next status
// finds nothing to read again).
TEST(RowsBesideGit, DiscardingTheFileInAFoldersPlaceRestoresTheFolder) {
    GitRepo repo;
    swaps(repo);
    await(service.discard(repo.path(), unstagedPaths(repo)));
    EXPECT_EQ(repo.read(s("dir/c.txt")), QByteArray("c\n"));
    EXPECT_EQ(repo.read(s("dir/d.txt")), QByteArray("d\n"));
    EXPECT_EQ(repo.git({s("diff"), s("--stat")}), QString());
    EXPECT_EQ(repo.git({s("status"), s("--porcelain")}), s("D  a.txt\nA  a.txt/inner"));
    EXPECT_EQ(repo.git({s("diff-files")}), QString());  // no stale stat data left
    expectFsckClean(repo);
}

// ---- core.checkStat=minimal

namespace {

void setTime(const GitRepo& repo, const QString& rel, qint64 seconds) {
    const QString stamp = s("@%1").arg(seconds);
    ASSERT_EQ(QProcess::execute(s("touch"), {s("-h"), s("-d"), stamp, repo.file(rel)}), 0);
}

// "f.txt" changed, with the same size and time to the second, where the index
// entry is racily clean: only the file's number and change time tell, and git
// under core.checkStat=minimal looks at neither.
void racyUnderMinimal(const GitRepo& repo, bool committed) {
    base(repo);
    repo.git({s("config"), s("core.checkStat"), s("minimal")});
    const qint64 past = qint64(std::time(nullptr)) - 100;
    repo.write(s("f.txt"), "first\n");
    setTime(repo, s("f.txt"), past);
    repo.git({s("add"), s("f.txt")});
    if (committed) repo.git({s("commit"), s("-q"), s("-m"), s("f")});
    setTime(repo, s(".git/index"), past);
    repo.write(s("f.tmp"), "other\n");
    setTime(repo, s("f.tmp"), past);
    ASSERT_TRUE(QFile::remove(repo.file(s("f.txt"))));
    ASSERT_TRUE(QFile::rename(repo.file(s("f.tmp")), repo.file(s("f.txt"))));
    repo.write(s("b.txt"), "b changed\n");
}

}  // namespace

TEST(RowsBesideGit, MinimalStatChecksKeepARacyEditSeen) {
    for (const bool committed : {false, true}) {
        SCOPED_TRACE(committed ? "committed" : "staged");
        // The engine's stage writes the index: the racy entry is smudged as git's is.
        expectAsGit({"stage another file", [committed](const GitRepo& r) { racyUnderMinimal(r, committed); },
                     [](const GitRepo& r) { await(service.stage(r.path(), {s("b.txt")})); },
                     {s("add"), s("--"), s("b.txt")}});

        // The status's refresh writes the index too.
        GitRepo repo;
        racyUnderMinimal(repo, committed);
        setTime(repo, s("a.txt"), qint64(std::time(nullptr)) - 50);  // a refresh to write
        const QList<FileChange> rows = await(service.status(repo.path())).changes;
        EXPECT_TRUE(rows.contains(FileChange{s("f.txt"), FileChangeKind::modified, false}));
        EXPECT_EQ(xyOf(repo, s("f.txt")), committed ? s(".M") : s("AM"));
        expectFsckClean(repo);
    }
}

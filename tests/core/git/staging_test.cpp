#include "core/git/git_errors.h"
#include "core/git/libgit2_git_service.h"
#include "support/async_helpers.h"
#include "support/git_fixture.h"
#include "support/qt_printers.h"
#include "core/git/filters/working_tree_view.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtEndian>

#include <functional>

using namespace zorvik;
using test::GitRepo;
using test::TempDir;
using test::Twin;
using test::await;

namespace {

const Libgit2GitService service;

QString s(const char* text) { return QString::fromUtf8(text); }

void expectFsckClean(const GitRepo& repo) {
    const auto r = repo.tryGit({s("fsck"), s("--strict"), s("--no-progress")});
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
}

QString lsFiles(const GitRepo& repo) { return repo.git({s("ls-files"), s("-s")}); }

// Something committed, then every kind of change.
void arrange(const GitRepo& repo) {
    repo.write(s("a.txt"), "a\n");
    repo.write(s("b.txt"), "b\n");
    repo.write(s("*"), "star\n");
    repo.write(s("dir/c.txt"), "c\n");
    repo.git({s("add"), s(".")});
    repo.git({s("commit"), s("-q"), s("-m"), s("base")});
    repo.write(s("a.txt"), "a changed\n");
    repo.remove(s("b.txt"));
    repo.write(s("*"), "star changed\n");
    repo.write(s("dir/c.txt"), "c changed\n");
    repo.write(s("fresh/one.txt"), "1\n");
    repo.write(s("fresh/deep/two.txt"), "2\n");
    repo.write(s("loose.txt"), "loose\n");
    repo.commitFile(s(".gitignore"), "*.log\n");
    repo.write(s("fresh/ignored.log"), "ignored\n");
}

void expectKind(const std::function<void()>& action, GitErrorKind kind, const QStringList& args = {},
                int line = __builtin_LINE()) {
    SCOPED_TRACE(testing::Message() << "called from line " << line);
    try {
        action();
        ADD_FAILURE() << "no error, expected " << enumName(kind).toStdString();
    } catch (const GitOperationException& e) {
        EXPECT_EQ(e.kind(), kind) << e.message().toStdString();
        EXPECT_EQ(e.args(), args);
    }
}

}  // namespace

TEST(Stage, AgreesWithGitAdd) {
    struct Case {
        QStringList paths;
        QStringList gitAdd;  // the same with the git program, literal paths
    };
    const std::vector<Case> cases = {
        {{s("a.txt")}, {s("a.txt")}},
        {{s("b.txt")}, {s("b.txt")}},                      // a deletion
        {{s("fresh/")}, {s("fresh/")}},                    // an untracked folder
        {{s("dir/")}, {s("dir/")}},                        // a tracked folder
        {{s("*")}, {s("*")}},                              // literal, not a pattern
        {{s("fresh/deep/two.txt")}, {s("fresh/deep/two.txt")}},
        {{s("a.txt"), s("b.txt"), s("loose.txt"), s("dir/c.txt")}, {s("a.txt"), s("b.txt"), s("loose.txt"), s("dir/c.txt")}},
    };
    for (const auto& c : cases) {
        GitRepo repo;
        arrange(repo);
        Twin twin(repo);
        await(service.stage(repo.path(), c.paths));
        twin.repo.git(QStringList{s("--literal-pathspecs"), s("add"), s("-A"), s("--")} + c.gitAdd);
        EXPECT_EQ(lsFiles(repo), lsFiles(twin.repo)) << c.paths.join(u',').toStdString();
        EXPECT_EQ(repo.git({s("status"), s("--porcelain")}), twin.repo.git({s("status"), s("--porcelain")}));
        expectFsckClean(repo);
    }
}

TEST(Stage, DanglingLinkIsStagedAsALink) {
    GitRepo repo;
    repo.commitFile(s("base.txt"), "b\n");
    ASSERT_TRUE(QFile::link(s("nowhere"), repo.file(s("link"))));
    await(service.stage(repo.path(), {s("link")}));
    EXPECT_TRUE(repo.git({s("ls-files"), s("-s"), s("link")}).startsWith(s("120000 ")));
    expectFsckClean(repo);
}

TEST(Stage, AFailingPathLeavesTheIndexAsItWas) {
    GitRepo repo;
    arrange(repo);
    repo.commitFile(s(".gitattributes"), "*.bin filter=lfs\n");
    repo.write(s("big.bin"), "large\n");
    // The object store cannot be created: a file stands where its folder belongs.
    repo.write(s(".git/lfs"), "in the way\n");
    const QString before = lsFiles(repo);
    EXPECT_ANY_THROW(await(service.stage(repo.path(), {s("a.txt"), s("big.bin")})));
    EXPECT_EQ(lsFiles(repo), before);
    expectFsckClean(repo);
}

TEST(Unstage, AgreesWithGitReset) {
    GitRepo repo;
    arrange(repo);
    repo.write(s("*.txt"), "pattern-like name\n");
    repo.git({s("add"), s("-A")});
    for (const QStringList& paths : {QStringList{s("a.txt")}, QStringList{s("b.txt")}, QStringList{s("*.txt")},
                                     QStringList{s("fresh/one.txt"), s("*")}, QStringList{s("fresh/")}}) {
        Twin before(repo);
        await(service.unstage(before.repo.path(), paths));
        Twin oracle(repo);
        oracle.repo.git(QStringList{s("--literal-pathspecs"), s("reset"), s("-q"), s("--")} + paths);
        EXPECT_EQ(lsFiles(before.repo), lsFiles(oracle.repo)) << paths.join(u',').toStdString();
        // The working tree is not touched.
        EXPECT_EQ(before.repo.read(s("a.txt")), QByteArray("a changed\n"));
        expectFsckClean(before.repo);
    }
    // Unstaging "*.txt" is not a pattern: a.txt stays staged.
    Twin twin(repo);
    await(service.unstage(twin.repo.path(), {s("*.txt")}));
    EXPECT_TRUE(twin.repo.git({s("diff"), s("--cached"), s("--name-only")}).split(u'\n').contains(s("a.txt")));
}

TEST(Unstage, WithoutCommitsRemovesFromTheIndex) {
    GitRepo repo;
    repo.write(s("a.txt"), "a\n");
    repo.write(s("b.txt"), "b\n");
    repo.git({s("add"), s(".")});
    await(service.unstage(repo.path(), {s("a.txt")}));
    EXPECT_EQ(repo.git({s("ls-files")}), s("b.txt"));
    EXPECT_EQ(repo.read(s("a.txt")), QByteArray("a\n"));
    EXPECT_TRUE(repo.git({s("status"), s("--porcelain")}).contains(s("?? a.txt")));
    expectFsckClean(repo);
}

TEST(Discard, RestoresFromTheIndexAndDeletesUntracked) {
    GitRepo repo;
    arrange(repo);
    // a.txt: staged change, then another one in the working tree.
    repo.git({s("add"), s("a.txt")});
    repo.write(s("a.txt"), "a changed twice\n");
    // dir/c.txt: staged only.
    repo.git({s("add"), s("dir/c.txt")});
    const QString indexBefore = lsFiles(repo);

    await(service.discard(repo.path(), {s("a.txt"), s("b.txt"), s("dir/c.txt"), s("fresh/"), s("loose.txt"), s("unchanged.txt")}));
    EXPECT_EQ(repo.read(s("a.txt")), QByteArray("a changed\n")) << "the staged version, not HEAD's";
    EXPECT_EQ(repo.read(s("b.txt")), QByteArray("b\n"));
    EXPECT_EQ(repo.read(s("dir/c.txt")), QByteArray("c changed\n"));
    EXPECT_FALSE(QFileInfo::exists(repo.file(s("fresh"))));
    EXPECT_FALSE(QFileInfo::exists(repo.file(s("loose.txt"))));
    EXPECT_EQ(lsFiles(repo), indexBefore) << "discarding never unstages";
    QStringList rows = repo.git({s("status"), s("--porcelain")}).split(u'\n');
    rows.sort();
    EXPECT_EQ(rows, (QStringList{s(" M *"), s("M  a.txt"), s("M  dir/c.txt")}));
    expectFsckClean(repo);
}

// A discard of a path that has no row of its own restores what git's
// `checkout -- <path>` restores: a folder everything below it, also where a link
// or a file has taken the folder's place. git on a twin is the oracle.
TEST(Discard, FolderPathsRestoreAsGitDoes) {
    struct Case {
        const char* name;
        std::function<void(const GitRepo&)> change;
        const char* path;
    };
    const auto changeBelow = [](const GitRepo& repo) {
        repo.write(s("d/x.txt"), "x changed\n");
        repo.remove(s("d/y.txt"));
        repo.write(s("d/sub/z.txt"), "z changed\n");
    };
    const std::vector<Case> cases = {
        {"changes below a folder", changeBelow, "d"},
        {"the folder named with a slash", changeBelow, "d/"},
        {"a subfolder", changeBelow, "d/sub"},
        {"a link in the folder's place",
         [](const GitRepo& repo) {
             QDir(repo.file(s("d"))).removeRecursively();
             QFile::link(s("elsewhere"), repo.file(s("d")));
         },
         "d"},
        {"a file in the folder's place",
         [](const GitRepo& repo) {
             QDir(repo.file(s("d"))).removeRecursively();
             repo.write(s("d"), "a file\n");
         },
         "d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GitRepo repo;
        repo.write(s("d/x.txt"), "x\n");
        repo.write(s("d/y.txt"), "y\n");
        repo.write(s("d/sub/z.txt"), "z\n");
        repo.write(s("top.txt"), "top\n");
        repo.git({s("add"), s(".")});
        repo.git({s("commit"), s("-qm"), s("base")});
        repo.write(s("top.txt"), "top changed\n");  // outside the path: stays
        c.change(repo);
        const Twin twin(repo);
        EXPECT_EQ(twin.repo.tryGit({s("checkout"), s("--"), s(c.path)}).exitCode, 0);
        await(service.discard(repo.path(), {s(c.path)}));
        EXPECT_EQ(test::entriesOf(repo), test::entriesOf(twin.repo));
        EXPECT_EQ(test::porcelain(repo), test::porcelain(twin.repo));
        EXPECT_EQ(lsFiles(repo), lsFiles(twin.repo));
    }
}

// A file inside an untracked folder is untracked as its folder's row says:
// discarding it removes it, as discarding an untracked row does, and the
// folder's other files stay.
TEST(Discard, FileInsideAnUntrackedFolderGoes) {
    GitRepo repo;
    repo.commitFile(s("top.txt"), "top\n");
    repo.write(s("u/f.txt"), "f\n");
    repo.write(s("u/g.txt"), "g\n");
    ASSERT_EQ(test::porcelain(repo), s("?? u/"));
    await(service.discard(repo.path(), {s("u/f.txt")}));
    EXPECT_FALSE(QFileInfo::exists(repo.file(s("u/f.txt"))));
    EXPECT_EQ(repo.read(s("u/g.txt")), QByteArray("g\n"));
    EXPECT_EQ(repo.git({s("status"), s("--porcelain"), s("-uall")}), s("?? u/g.txt"));
}

TEST(Discard, PathsAreLiteral) {
    GitRepo repo;
    arrange(repo);
    await(service.discard(repo.path(), {s("*")}));
    EXPECT_EQ(repo.read(s("*")), QByteArray("star\n"));
    EXPECT_EQ(repo.read(s("a.txt")), QByteArray("a changed\n"));
    expectFsckClean(repo);
}

TEST(Discard, RefusalsChangeNothing) {
    GitRepo repo;
    arrange(repo);
    GitRepo nested(repo.file(s("fresh/deep/inner")));
    nested.commitFile(s("x.txt"), "x\n");
    const auto snapshot = [&] {
        return repo.git({s("status"), s("--porcelain"), s("-uall")}) + repo.read(s("a.txt"));
    };
    const QString before = snapshot();

    for (const QStringList& paths : {QStringList{s("a.txt"), s("fresh/")}, QStringList{s("fresh/"), s("a.txt")}}) {
        expectKind([&] { await(service.discard(repo.path(), paths)); }, GitErrorKind::nestedRepo, {s("fresh/")});
        EXPECT_EQ(snapshot(), before);
    }
    for (const QString& bad : {s(""), s("/etc/hostname"), s("../outside.txt"), s("dir/../../x"), s(".")}) {
        expectKind([&] { await(service.discard(repo.path(), {s("a.txt"), bad})); }, GitErrorKind::invalidPath, {bad});
        EXPECT_EQ(snapshot(), before) << bad.toStdString();
    }
    expectFsckClean(repo);
}

TEST(Discard, ConflictIsRefused) {
    GitRepo repo;
    repo.commitFile(s("a.txt"), "base\n");
    repo.git({s("checkout"), s("-q"), s("-b"), s("topic")});
    repo.commitFile(s("a.txt"), "topic\n");
    repo.git({s("checkout"), s("-q"), s("main")});
    repo.commitFile(s("a.txt"), "main\n");
    EXPECT_NE(repo.tryGit({s("merge"), s("topic")}).exitCode, 0);
    const QByteArray before = repo.read(s("a.txt"));
    expectKind([&] { await(service.discard(repo.path(), {s("a.txt")})); }, GitErrorKind::hasConflict, {s("a.txt")});
    EXPECT_EQ(repo.read(s("a.txt")), before);
    expectFsckClean(repo);
}

TEST(Discard, UntrackedLinkGoesItsTargetStays) {
    GitRepo repo;
    repo.commitFile(s("base.txt"), "b\n");
    TempDir outside;
    QFile target(outside.file(s("target.txt")));
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.write("keep me\n");
    target.close();
    QDir().mkpath(outside.file(s("folder")));
    ASSERT_TRUE(QFile::link(target.fileName(), repo.file(s("link"))));
    ASSERT_TRUE(QFile::link(outside.file(s("folder")), repo.file(s("dirlink"))));
    await(service.discard(repo.path(), {s("link"), s("dirlink")}));
    EXPECT_FALSE(QFileInfo(repo.file(s("link"))).isSymLink());
    EXPECT_FALSE(QFileInfo(repo.file(s("dirlink"))).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(target.fileName()));
    EXPECT_TRUE(QFileInfo(outside.file(s("folder"))).isDir());
    expectFsckClean(repo);
}

namespace {

void run(const QString& program, const QStringList& args) {
    ASSERT_EQ(QProcess::execute(program, args), 0) << program.toStdString() << ' ' << args.join(u' ').toStdString();
}

// The engine's unstaged rows as the workspace hands them to "stage all".
QStringList unstagedRows(const GitRepo& repo) {
    QStringList rows;
    for (const FileChange& c : await(service.status(repo.path())).changes) {
        if (!c.staged) rows.append(c.path);
    }
    return rows;
}

// Moves the change time of every entry of a version 2 index an hour back, as
// when the files were staged a while ago: a file changed since then differs from
// its entry in that time, to the second that git compares.
void ageEntries(const GitRepo& repo) {
    QFile file(repo.file(s(".git/index")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    file.close();
    ASSERT_EQ(qFromBigEndian<quint32>(bytes.constData() + 4), 2u);
    const quint32 count = qFromBigEndian<quint32>(bytes.constData() + 8);
    qsizetype at = 12;
    for (quint32 i = 0; i < count; ++i) {
        const quint32 ctime = qFromBigEndian<quint32>(bytes.constData() + at);
        qToBigEndian<quint32>(ctime - 3600, bytes.data() + at);
        const qsizetype nameLength = qFromBigEndian<quint16>(bytes.constData() + at + 60) & 0xfff;
        at += (62 + nameLength + 8) & ~qsizetype(7);
    }
    bytes.chop(20);
    bytes += QCryptographicHash::hash(bytes, QCryptographicHash::Sha1);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// What git makes of the index and the working tree: the entries, the status and
// both diffs.
QString gitView(const GitRepo& repo) {
    return repo.git({s("ls-files"), s("-s"), s("-v")}) + u'\n' +
           repo.git({s("status"), s("--porcelain"), s("--untracked-files=all")}) + u'\n' + repo.git({s("diff")}) +
           u'\n' + repo.git({s("diff"), s("--cached")});
}

// The sizes the index records for `paths`, each beside its file's: git's
// smudged 0 or the file's own size, never anything else.
void expectRecordedSizesFit(const GitRepo& repo, const QStringList& paths) {
    for (const QString& path : paths) {
        const QString debug = repo.git({s("ls-files"), s("--debug"), s("--"), path});
        const qsizetype at = debug.indexOf(s("size: "));
        ASSERT_GE(at, 0) << debug.toStdString();
        const qint64 recorded = debug.mid(at + 6).section(u'\t', 0, 0).toLongLong();
        if (recorded != 0) {
            EXPECT_EQ(recorded, QFileInfo(repo.file(path)).size()) << path.toStdString();
        }
    }
}

}  // namespace

// An edit of the same size whose modification time was put back (`touch -r`,
// `cp -p`, `rsync -t`) has its entry's time and size; its change time differs,
// and git lists the file as modified and writes it back on `git checkout --`.
// An empty file added with intent is discarded with it, and stays so. No entry
// may keep what the discard did to it on the way.
TEST(Discard, RestoresSameSizeEditsWhoseTimeWasPutBack) {
    struct Case {
        const char* name;
        std::function<void(const GitRepo&, const TempDir&)> edit;
    };
    const std::vector<Case> cases = {
        {"touch -r onto the old time",
         [](const GitRepo& r, const TempDir& spare) {
             run(s("cp"), {s("-p"), r.file(s("a.txt")), spare.file(s("old"))});
             r.write(s("a.txt"), "HELLO ONE\n");
             run(s("touch"), {s("-r"), spare.file(s("old")), r.file(s("a.txt"))});
         }},
        {"cp -p of a file of the same size and time",
         [](const GitRepo& r, const TempDir& spare) {
             QFile other(spare.file(s("other")));
             ASSERT_TRUE(other.open(QIODevice::WriteOnly));
             other.write("hello two\n");
             other.close();
             run(s("touch"), {s("-r"), r.file(s("a.txt")), other.fileName()});
             run(s("cp"), {s("-p"), other.fileName(), r.file(s("a.txt"))});
         }},
        {"an ordinary edit", [](const GitRepo& r, const TempDir&) { r.write(s("a.txt"), "hello one, edited\n"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GitRepo repo;
        repo.write(s("a.txt"), "hello one\n");
        repo.write(s("b.txt"), "b\n");
        // Recorded long before the index is written: the entries are not racily
        // clean, and their stat data is trusted.
        run(s("touch"), {s("-d"), s("2021-03-04 05:06:07.123456789"), repo.file(s("a.txt")), repo.file(s("b.txt"))});
        repo.git({s("add"), s(".")});
        repo.git({s("commit"), s("-q"), s("-m"), s("base")});
        ageEntries(repo);
        repo.write(s("later.txt"), "");
        repo.git({s("add"), s("-N"), s("later.txt")});
        TempDir spare;
        c.edit(repo, spare);
        ASSERT_NE(repo.read(s("a.txt")), QByteArray("hello one\n"));
        ASSERT_EQ(repo.git({s("status"), s("--porcelain"), s("a.txt")}), s(" M a.txt"));
        const QList<FileChange> rows = await(service.status(repo.path())).changes;
        EXPECT_TRUE(rows.contains(FileChange{s("a.txt"), FileChangeKind::modified, false}));

        Twin twin(repo);
        await(service.discard(repo.path(), {s("a.txt"), s("later.txt")}));
        twin.repo.git({s("checkout"), s("--"), s("a.txt"), s("later.txt")});
        EXPECT_EQ(repo.read(s("a.txt")), QByteArray("hello one\n"));
        EXPECT_EQ(gitView(repo), gitView(twin.repo));
        expectRecordedSizesFit(repo, {s("a.txt"), s("b.txt"), s("later.txt")});
        expectFsckClean(repo);
    }
}

// The flags an entry carries beyond the first index version stay where git keeps
// them, whichever version holds them: an entry added with intent stays so when
// its file is discarded (its content is the empty file's), and one outside the
// sparse checkout stays there when it is unstaged. git keeps the version (2
// becomes 3 once an entry has such a flag).
TEST(IndexVersions, ExtendedFlagsStayAsGitKeepsThem) {
    struct Case {
        const char* name;
        std::function<void(const GitRepo&)> arrange;
        std::function<void(const GitRepo&)> engine;
        QStringList git;
    };
    const std::vector<Case> cases = {
        {"discard of files added with intent",
         [](const GitRepo& r) {
             r.write(s("x"), "content\n");
             r.write(s("dir/y.txt"), "more content\n");
             r.git({s("add"), s("-N"), s("x"), s("dir/y.txt")});
         },
         [](const GitRepo& r) { await(service.discard(r.path(), {s("x"), s("dir/y.txt")})); },
         {s("checkout"), s("--"), s("x"), s("dir/y.txt")}},
        {"unstage of a skip-worktree entry",
         [](const GitRepo& r) {
             r.write(s("a.txt"), "staged\n");
             r.git({s("add"), s("a.txt")});
             r.git({s("update-index"), s("--skip-worktree"), s("a.txt")});
         },
         [](const GitRepo& r) { await(service.unstage(r.path(), {s("a.txt")})); },
         {s("reset"), s("-q"), s("--"), s("a.txt")}},
    };
    for (const Case& c : cases) {
        for (const char* version : {"2", "3", "4"}) {
            SCOPED_TRACE(testing::Message() << c.name << ", index version " << version);
            GitRepo repo;
            repo.commitFile(s("a.txt"), "a\n");
            repo.git({s("update-index"), s("--index-version"), s(version)});
            c.arrange(repo);
            const GitRepo theirs = repo.copy();
            c.engine(repo);
            theirs.git(c.git);
            EXPECT_EQ(gitView(repo), gitView(theirs));
            EXPECT_EQ(repo.read(s(".git/index")).mid(4, 4), theirs.read(s(".git/index")).mid(4, 4)) << "the version";
            expectFsckClean(repo);
        }
    }
}

// A folder outside the sparse checkout (its entries skip-worktree) that a file of
// its name replaced: `git add -A`, and `git add` of the file, put the file in and
// take every entry below it out, skip-worktree or not. Staging the rows does the
// same, and the commit after it holds what git's does.
TEST(Stage, AFileInPlaceOfAFolderOutsideTheSparseCheckout) {
    struct Case {
        const char* name;
        std::function<void(const GitRepo&)> leaveOut;  // d/ out of the working tree
        bool allRows;  // every unstaged row, as "stage all"; otherwise the file alone
    };
    const auto skipWorktree = [](const GitRepo& r) {
        r.git({s("update-index"), s("--skip-worktree"), s("d/e/f.txt"), s("d/g.txt")});
        QDir(r.file(s("d"))).removeRecursively();
    };
    const auto sparseCheckout = [](const GitRepo& r) { r.git({s("sparse-checkout"), s("set"), s("k")}); };
    // The file is a large one, stored as a pointer (a path of its own when staged).
    const auto largeFile = [](const GitRepo& r) {
        r.git({s("lfs"), s("install"), s("--local")});
        r.commitFile(s(".gitattributes"), "/d filter=lfs diff=lfs merge=lfs -text\n");
    };
    const std::vector<Case> cases = {
        {"skip-worktree, stage all", skipWorktree, true},
        {"skip-worktree, the file", skipWorktree, false},
        {"sparse checkout, stage all", sparseCheckout, true},
        {"sparse checkout, the file", sparseCheckout, false},
        {"a large file, skip-worktree, stage all",
         [&](const GitRepo& r) {
             largeFile(r);
             skipWorktree(r);
         },
         true},
        {"a large file where a plain folder was, the file",
         [&](const GitRepo& r) {
             largeFile(r);
             QDir(r.file(s("d"))).removeRecursively();
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GitRepo repo;
        for (const char* path : {"a.txt", "d/e/f.txt", "d/g.txt", "d.txt", "k/k.txt"}) {
            repo.write(s(path), QByteArray(path) + "\n");
        }
        repo.git({s("add"), s(".")});
        repo.git({s("commit"), s("-q"), s("-m"), s("base")});
        c.leaveOut(repo);
        ASSERT_FALSE(QFileInfo::exists(repo.file(s("d"))));
        repo.write(s("d"), "a file now\n");
        repo.write(s("a.txt"), "changed\n");

        const GitRepo theirs = repo.copy();
        const QStringList rows = c.allRows ? unstagedRows(repo) : QStringList{s("d")};
        ASSERT_TRUE(rows.contains(s("d")));
        await(service.stage(repo.path(), rows));
        theirs.git(c.allRows ? QStringList{s("add"), s("-A")} : QStringList{s("add"), s("d")});
        EXPECT_EQ(gitView(repo), gitView(theirs));
        expectFsckClean(repo);

        try {
            await(service.commit(repo.path(), s("t@example.com"), s("T"), s("engine")));
        } catch (const GitOperationException& e) {
            ADD_FAILURE() << "the engine's commit: " << e.message().toStdString();
            continue;
        }
        theirs.git({s("commit"), s("-q"), s("-m"), s("git")});
        EXPECT_EQ(repo.git({s("ls-tree"), s("-r"), s("HEAD")}), theirs.git({s("ls-tree"), s("-r"), s("HEAD")}));
        EXPECT_EQ(gitView(repo), gitView(theirs));
        expectFsckClean(repo);
    }
}

namespace {

QByteArray lines(int count, const QByteArray& word = "line ") {
    QByteArray text;
    for (int i = 1; i <= count; ++i) text += word + QByteArray::number(i) + '\n';
    return text;
}

// Three hunks: lines 2, 20 and 38 changed.
QByteArray threeHunks() {
    QByteArray text = lines(40);
    text.replace("line 2\n", "line two\n");
    text.replace("line 20\n", "line twenty\n");
    text.replace("line 38\n", "line thirty-eight\n");
    return text;
}

}  // namespace

TEST(Hunks, StageAndUnstageOneHunk) {
    GitRepo repo;
    repo.commitFile(s("f.txt"), lines(40));
    repo.commitFile(s("other.txt"), "other\n");
    repo.write(s("f.txt"), threeHunks());
    repo.remove(s("other.txt"));  // a deletion elsewhere must stay unstaged

    const auto before = await(service.diff(repo.path(), s("f.txt"), false));
    ASSERT_EQ(before[0].hunks.size(), 3);
    await(service.stageHunk(repo.path(), s("f.txt"), 1, before[0].hunks[1].identity));
    const auto staged = await(service.diff(repo.path(), s("f.txt"), true));
    ASSERT_EQ(staged.size(), 1);
    ASSERT_EQ(staged[0].hunks.size(), 1);
    EXPECT_EQ(staged[0].hunks[0].lines, before[0].hunks[1].lines);
    EXPECT_EQ(repo.git({s("diff"), s("--cached"), s("--name-status")}), s("M\tf.txt"));
    EXPECT_EQ(repo.read(s("f.txt")), threeHunks()) << "the working tree is never changed";
    EXPECT_TRUE(repo.git({s("status"), s("--porcelain")}).contains(s(" D other.txt")));
    expectFsckClean(repo);

    // Everything staged, plus a new file; then hunk 0 taken back out.
    repo.write(s("new.txt"), "new\n");
    repo.git({s("add"), s("f.txt"), s("new.txt")});
    const auto allStaged = await(service.diff(repo.path(), s("f.txt"), true));
    await(service.unstageHunk(repo.path(), s("f.txt"), 0, allStaged[0].hunks[0].identity));
    const auto after = await(service.diff(repo.path(), s("f.txt"), true));
    ASSERT_EQ(after[0].hunks.size(), 2);
    EXPECT_EQ(after[0].hunks[0].lines, before[0].hunks[1].lines);
    EXPECT_EQ(after[0].hunks[1].lines, before[0].hunks[2].lines);
    EXPECT_EQ(repo.git({s("diff"), s("--cached"), s("--name-status")}), s("M\tf.txt\nA\tnew.txt"));
    expectFsckClean(repo);
}

TEST(Hunks, Errors) {
    GitRepo repo;
    repo.commitFile(s("f.txt"), lines(40));
    repo.write(s("f.txt"), threeHunks());
    repo.write(s("untracked.txt"), "u\n");
    repo.commitFile(s("gone.txt"), "g\n");
    repo.remove(s("gone.txt"));
    repo.write(s("added.txt"), "a\n");
    repo.git({s("add"), s("added.txt")});
    const QString indexBefore = lsFiles(repo);
    const QByteArray first = await(service.diff(repo.path(), s("f.txt"), false))[0].hunks[0].identity;

    expectKind([&] { await(service.stageHunk(repo.path(), s("untracked.txt"), 0, first)); }, GitErrorKind::noChange);
    expectKind([&] { await(service.stageHunk(repo.path(), s("nothing.txt"), 0, first)); }, GitErrorKind::noChange);
    expectKind([&] { await(service.stageHunk(repo.path(), s("gone.txt"), 0, first)); },
               GitErrorKind::hunkOnlyModified);
    expectKind([&] { await(service.unstageHunk(repo.path(), s("added.txt"), 0, first)); },
               GitErrorKind::hunkOnlyModified);
    expectKind([&] { await(service.unstageHunk(repo.path(), s("f.txt"), 0, first)); }, GitErrorKind::noChange);
    expectKind([&] { await(service.stageHunk(repo.path(), s("f.txt"), 3, first)); }, GitErrorKind::hunkGone);
    expectKind([&] { await(service.stageHunk(repo.path(), s("f.txt"), -1, first)); }, GitErrorKind::hunkGone);
    // Hunk 1 with the identity of hunk 0.
    expectKind([&] { await(service.stageHunk(repo.path(), s("f.txt"), 1, first)); }, GitErrorKind::hunkGone);
    EXPECT_EQ(lsFiles(repo), indexBefore);
    expectFsckClean(repo);
}

namespace {

// The patch of hunk `hunk` alone from the git program's diff text: the file header
// and that hunk's lines.
QByteArray oneHunkPatch(const QString& diff, int hunk) {
    const QStringList lines = diff.split(u'\n');
    QStringList patch;
    int seen = -1;
    for (const QString& line : lines) {
        if (line.startsWith(s("@@"))) ++seen;
        if (seen < 0 || seen == hunk) patch.append(line);
    }
    return (patch.join(u'\n') + u'\n').toUtf8();
}

}  // namespace

// Staging or unstaging one hunk leaves the index as `git apply --cached` of that
// hunk alone does (the same blobs and modes), and the working tree as it was.
TEST(Hunks, AgreesWithGitApplyCached) {
    QByteArray crlf;
    for (int i = 1; i <= 40; ++i) crlf += "line " + QByteArray::number(i) + "\r\n";
    QByteArray crlfChanged = crlf;
    crlfChanged.replace("line 3\r\n", "line three\r\n").replace("line 33\r\n", "line 33 changed\r\n");
    QByteArray noNewline = lines(40);
    noNewline.chop(1);
    noNewline.replace("line 5\n", "line five\n");
    QByteArray firstAndLate = lines(40);
    firstAndLate.replace("line 1\n", "line one\n").replace("line 30\n", "line thirty\n");
    QByteArray appended = lines(40);
    appended.replace("line 3\n", "line three\n");
    appended += "extra 1\nextra 2\n";
    QByteArray removed = lines(40);
    removed.replace("line 10\nline 11\nline 12\n", "").replace("line 30\n", "");

    struct Case {
        const char* name;
        QByteArray committed;
        QByteArray changed;
        int hunk;
        bool unstage = false;
        bool executable = false;
        QByteArray indexed = {};  // staged before, when given
    };
    QByteArray partly = lines(40);
    partly.replace("line 2\n", "line two\n");
    const std::vector<Case> cases = {
        {"middle of three", lines(40), threeHunks(), 1},
        {"the first line", lines(40), firstAndLate, 0},
        {"the end loses its newline", lines(40), noNewline, 1},
        {"lines added at the end", lines(40), appended, 1},
        {"only removals", lines(40), removed, 0},
        {"CRLF line ends", crlf, crlfChanged, 1},
        {"an executable file", lines(40), threeHunks(), 2, false, true},
        {"unstage the middle of three", lines(40), threeHunks(), 1, true},
        {"unstage the end without newline", lines(40), noNewline, 1, true},
        {"unstage from an executable file", lines(40), threeHunks(), 0, true, true},
        {"onto a partly staged file", lines(40), threeHunks(), 1, false, false, partly},
        {"unstage from a partly staged file", lines(40), threeHunks(), 0, true, false, partly},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GitRepo repo;
        repo.write(s("f.txt"), c.committed);
        if (c.executable) {
            QFile::setPermissions(repo.file(s("f.txt")), QFile::permissions(repo.file(s("f.txt"))) |
                                                             QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
        }
        repo.git({s("add"), s("f.txt")});
        repo.git({s("commit"), s("-q"), s("-m"), s("base")});
        repo.commitFile(s("other.txt"), "other\n");
        if (!c.indexed.isEmpty()) {
            repo.write(s("f.txt"), c.indexed);
            repo.git({s("add"), s("f.txt")});
        }
        repo.write(s("f.txt"), c.changed);
        repo.write(s("other.txt"), "other changed\n");  // stays as it is in both
        if (c.unstage && c.indexed.isEmpty()) repo.git({s("add"), s("f.txt")});
        Twin twin(repo);

        const auto shown = await(service.diff(repo.path(), s("f.txt"), c.unstage));
        ASSERT_EQ(shown.size(), 1);
        ASSERT_GT(shown[0].hunks.size(), c.hunk);
        const QByteArray identity = shown[0].hunks[c.hunk].identity;
        if (c.unstage) {
            await(service.unstageHunk(repo.path(), s("f.txt"), c.hunk, identity));
        } else {
            await(service.stageHunk(repo.path(), s("f.txt"), c.hunk, identity));
        }

        const QString gitDiff = twin.repo.tryGit(c.unstage ? QStringList{s("diff"), s("--cached"), s("--"), s("f.txt")}
                                                           : QStringList{s("diff"), s("--"), s("f.txt")})
                                    .out;
        QStringList apply{s("apply"), s("--cached")};
        if (c.unstage) apply.append(s("-R"));
        twin.repo.git(apply, oneHunkPatch(gitDiff, c.hunk));

        EXPECT_EQ(lsFiles(repo), lsFiles(twin.repo));
        EXPECT_EQ(repo.git({s("diff"), s("--cached")}), twin.repo.git({s("diff"), s("--cached")}));
        EXPECT_EQ(repo.git({s("status"), s("--porcelain")}), twin.repo.git({s("status"), s("--porcelain")}));
        EXPECT_EQ(repo.read(s("f.txt")), c.changed) << "the working tree is never changed";
        expectFsckClean(repo);
    }
}

// A file below a folder whose attribute file converts line ends: the hunk is
// taken from the converted content as git takes it, also when only the index holds
// the attribute file (deleted from the working tree), and the top folder's own
// attribute file counts too.
TEST(Hunks, AttributesOnTheWayAsGitApplies) {
    struct Case {
        const char* name;
        QString attributes;
        bool deleteWorkingAttributes;
    };
    const Case cases[] = {
        {"in the file's folder", s("sub/deeper/.gitattributes"), false},
        {"only in the index", s("sub/deeper/.gitattributes"), true},
        {"in the top folder, only in the index", s(".gitattributes"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GitRepo repo;
        repo.write(c.attributes, "*.txt text eol=crlf\n");
        repo.write(s("sub/deeper/f.txt"), lines(40));
        repo.git({s("add"), s("-A")});
        repo.git({s("commit"), s("-qm"), s("base")});
        QByteArray changed = threeHunks();
        changed.replace("\n", "\r\n");
        repo.write(s("sub/deeper/f.txt"), changed);
        if (c.deleteWorkingAttributes) repo.remove(c.attributes);
        Twin twin(repo);

        const auto shown = await(service.diff(repo.path(), s("sub/deeper/f.txt"), false));
        ASSERT_EQ(shown.size(), 1);
        ASSERT_EQ(shown[0].hunks.size(), 3);
        await(service.stageHunk(repo.path(), s("sub/deeper/f.txt"), 1, shown[0].hunks[1].identity));

        const QString gitDiff = twin.repo.git({s("diff"), s("--"), s("sub/deeper/f.txt")});
        twin.repo.git({s("apply"), s("--cached")}, oneHunkPatch(gitDiff, 1));
        EXPECT_EQ(lsFiles(repo), lsFiles(twin.repo));
        EXPECT_EQ(repo.git({s("status"), s("--porcelain")}), twin.repo.git({s("status"), s("--porcelain")}));
        expectFsckClean(repo);
    }
}

// The file changes between reading its diff and the click: a hunk inserted above the
// chosen one shifts the positions, so the position alone would name another hunk.
TEST(Hunks, ChangedFileMeansHunkGone) {
    struct Case {
        const char* name;
        bool staged;
    };
    for (const Case& c : {Case{"unstaged", false}, Case{"staged", true}}) {
        SCOPED_TRACE(c.name);
        GitRepo repo;
        repo.commitFile(s("f.txt"), lines(40));
        QByteArray text = lines(40);
        text.replace("line 20\n", "line twenty\n");
        repo.write(s("f.txt"), text);
        if (c.staged) repo.git({s("add"), s("f.txt")});
        const auto shown = await(service.diff(repo.path(), s("f.txt"), c.staged));
        ASSERT_EQ(shown[0].hunks.size(), 1);

        text.replace("line 2\n", "line two\n");
        repo.write(s("f.txt"), text);
        if (c.staged) repo.git({s("add"), s("f.txt")});
        const QString indexBefore = repo.git({s("ls-files"), s("-s"), s("--debug")});
        const QString cachedBefore = repo.git({s("diff"), s("--cached")});
        const auto apply = [&] {
            if (c.staged) {
                await(service.unstageHunk(repo.path(), s("f.txt"), 0, shown[0].hunks[0].identity));
            } else {
                await(service.stageHunk(repo.path(), s("f.txt"), 0, shown[0].hunks[0].identity));
            }
        };
        expectKind(apply, GitErrorKind::hunkGone);
        EXPECT_EQ(repo.git({s("diff"), s("--cached")}), cachedBefore) << "the index is untouched";
        EXPECT_EQ(repo.git({s("ls-files"), s("-s"), s("--debug")}), indexBefore);

        // The identity still names the hunk when only its position moved back.
        const auto now = await(service.diff(repo.path(), s("f.txt"), c.staged));
        ASSERT_EQ(now[0].hunks.size(), 2);
        EXPECT_EQ(now[0].hunks[1].identity.size(), 32);
        EXPECT_NE(now[0].hunks[0].identity, now[0].hunks[1].identity);
    }
}

// Every way the engine puts working-tree content into the index, beside git. The
// engine's own index path and libgit2's (taken where the index is left to the
// library, here for a repository shared with a group) are both tried.
struct StagingCaller {
    const char* name;
    bool library;  // the index left to libgit2
    // The engine's call and git's, for the paths given.
    std::function<void(const GitRepo&, const QStringList&)> engine;
    std::function<void(const GitRepo&, const QStringList&)> git;
    // What the call needs beyond the changed working tree, for the paths given.
    std::function<void(const GitRepo&, const QStringList&)> prepare = {};
};

// The paths in conflict, each side HEAD's version, as a merge leaves them.
void inConflict(const GitRepo& repo, const QStringList& paths) {
    QByteArray info;
    for (const QString& path : paths) {
        const QByteArray id = repo.revParse(s("HEAD:") + path).toUtf8();
        info += "0 0000000000000000000000000000000000000000\t" + path.toUtf8() + "\n";
        for (const char* stage : {"1", "2", "3"}) info += "100644 " + id + " " + stage + "\t" + path.toUtf8() + "\n";
    }
    repo.git({s("update-index"), s("--index-info")}, info);
}

void stageHunkZero(const GitRepo& repo, const QStringList& paths) {
    const auto shown = await(service.diff(repo.path(), paths.first(), false));
    ASSERT_EQ(shown.size(), 1);
    ASSERT_FALSE(shown[0].hunks.isEmpty());
    await(service.stageHunk(repo.path(), paths.first(), 0, shown[0].hunks[0].identity));
}

void applyHunkZero(const GitRepo& repo, const QStringList& paths) {
    const QString diff = repo.git({s("diff"), s("--"), paths.first()});
    repo.git({s("apply"), s("--cached")}, oneHunkPatch(diff, 0));
}

const std::vector<StagingCaller>& stagingCallers() {
    const auto stage = [](const GitRepo& r, const QStringList& paths) { await(service.stage(r.path(), paths)); };
    const auto gitAdd = [](const GitRepo& r, const QStringList& paths) { r.git(QStringList{s("add"), s("--")} + paths); };
    const auto gitAddAll = [](const GitRepo& r, const QStringList&) { r.git({s("add"), s("-A")}); };
    // Stage all passes every row of the working tree's changes.
    const auto stageAll = [](const GitRepo& r, const QStringList&) {
        QStringList rows;
        for (const QString& line : r.git({s("status"), s("--porcelain"), s("--untracked-files=all")}).split(u'\n', Qt::SkipEmptyParts)) {
            rows.append(line.mid(3));
        }
        await(service.stage(r.path(), rows));
    };
    static const std::vector<StagingCaller> all = {
        {"stage", false, stage, gitAdd},
        {"stage, library path", true, stage, gitAdd},
        {"stage all", false, stageAll, gitAddAll},
        {"stage all, library path", true, stageAll, gitAddAll},
        {"stage hunk", false, stageHunkZero, applyHunkZero},
        {"stage hunk, library path", true, stageHunkZero, applyHunkZero},
        {"mark a conflict resolved", false,
         [](const GitRepo& r, const QStringList& paths) { await(service.markConflictResolved(r.path(), paths.first())); },
         gitAdd, inConflict},
    };
    return all;
}

// git add reads the attributes from the working tree's attribute files, and
// from the index's copy only where the working tree has none: a rule taken out
// of the working file no longer converts line ends, while a file deleted from
// the working tree still counts through the index, in the top folder and below.
TEST(StagingAttributes, ReadAsGitAddReadsThem) {
    struct Scene {
        const char* name;
        const char* attributes;  // where the rule lives in HEAD
        bool deleted;            // the working file deleted, not just emptied of the rule
    };
    const Scene scenes[] = {
        {"rule taken out of the top folder's file", ".gitattributes", false},
        {"rule taken out of the file's folder's file", "sub/.gitattributes", false},
        {"top folder's file deleted, its copy in the index counts", ".gitattributes", true},
        {"folder's file deleted, its copy in the index counts", "sub/.gitattributes", true},
    };
    for (const Scene& scene : scenes) {
        for (const StagingCaller& caller : stagingCallers()) {
            SCOPED_TRACE(std::string(scene.name) + ", " + caller.name);
            GitRepo repo;
            repo.write(s(scene.attributes), "*.txt text\n");
            repo.write(s("sub/f.txt"), "one\ntwo\nthree\n");
            repo.git({s("add"), s("-A")});
            repo.git({s("commit"), s("-q"), s("-m"), s("base")});
            if (caller.library) repo.git({s("config"), s("core.sharedRepository"), s("group")});
            if (scene.deleted) {
                repo.remove(s(scene.attributes));
            } else {
                repo.write(s(scene.attributes), "# no rules\n");
            }
            repo.write(s("sub/f.txt"), "one\r\ntwo\r\nthree changed\r\n");
            if (caller.prepare) caller.prepare(repo, {s("sub/f.txt")});
            const Twin twin(repo);

            caller.engine(repo, {s("sub/f.txt")});
            caller.git(twin.repo, {s("sub/f.txt")});
            EXPECT_EQ(lsFiles(repo), lsFiles(twin.repo));
            EXPECT_EQ(repo.git({s("cat-file"), s("blob"), s(":sub/f.txt")}).toUtf8(),
                      twin.repo.git({s("cat-file"), s("blob"), s(":sub/f.txt")}).toUtf8());
            EXPECT_EQ(repo.git({s("status"), s("--porcelain")}), twin.repo.git({s("status"), s("--porcelain")}));
            expectFsckClean(repo);
        }
    }
}

// A hunk of an attribute file itself, whose working file hides the index's
// copy, is taken as git takes it, on both paths.
TEST(StagingAttributes, AHunkOfTheAttributeFileItself) {
    for (const bool library : {false, true}) {
        SCOPED_TRACE(library ? "library path" : "own index");
        GitRepo repo;
        repo.write(s(".gitattributes"), lines(40, "*.dat"));
        repo.write(s("f.txt"), "f\n");
        repo.git({s("add"), s("-A")});
        repo.git({s("commit"), s("-q"), s("-m"), s("base")});
        if (library) repo.git({s("config"), s("core.sharedRepository"), s("group")});
        QByteArray changed = lines(40, "*.dat");
        changed.replace("*.dat1\n", "*.dat1 text\n").replace("*.dat30\n", "*.dat30 binary\n");
        repo.write(s(".gitattributes"), changed);
        const Twin twin(repo);
        stageHunkZero(repo, {s(".gitattributes")});
        applyHunkZero(twin.repo, {s(".gitattributes")});
        EXPECT_EQ(lsFiles(repo), lsFiles(twin.repo));
        EXPECT_EQ(repo.git({s("status"), s("--porcelain")}), twin.repo.git({s("status"), s("--porcelain")}));
        expectFsckClean(repo);
    }
}

// A tracked file emptied in the working tree has one hunk, which takes out every
// line. Staging it leaves the index as `git add` of the emptied file does: the
// empty blob for the file, and every attribute file (the top folder's and a
// folder's below) still staged, so that the next commit keeps them. Also on
// libgit2's path, taken where the index is left to the library (links written as
// plain files, a repository shared with a group).
TEST(StagingAttributes, TheHunkOfAnEmptiedFileKeepsTheAttributeFiles) {
    struct Setting {
        const char* name;
        QStringList config;  // none: the engine's own index
    };
    const Setting settings[] = {
        {"own index", {}},
        {"library path, links as plain files", {s("core.symlinks"), s("false")}},
        {"library path, shared with a group", {s("core.sharedRepository"), s("group")}},
    };
    for (const Setting& setting : settings) {
        for (const QString& emptied : {s("f.txt"), s("sub/g.txt")}) {
            SCOPED_TRACE(std::string(setting.name) + ", " + emptied.toStdString());
            GitRepo repo;
            repo.write(s(".gitattributes"), "*.txt text\n");
            repo.write(s("sub/.gitattributes"), "*.txt eol=lf\n");
            repo.write(s("f.txt"), "one\ntwo\n");
            repo.write(s("sub/g.txt"), "three\nfour\n");
            repo.git({s("add"), s("-A")});
            repo.git({s("commit"), s("-q"), s("-m"), s("base")});
            if (!setting.config.isEmpty()) repo.git(QStringList{s("config")} + setting.config);
            repo.write(emptied, "");
            const Twin twin(repo);

            stageHunkZero(repo, {emptied});
            twin.repo.git({s("add"), s("--"), emptied});
            const QString staged = lsFiles(repo);
            EXPECT_TRUE(staged.contains(s("\t.gitattributes\n"))) << staged.toStdString();
            EXPECT_TRUE(staged.contains(s("\tsub/.gitattributes\n"))) << staged.toStdString();
            EXPECT_EQ(repo.revParse(s(":") + emptied), twin.repo.git({s("hash-object"), s("--stdin")}, ""));
            EXPECT_EQ(staged, lsFiles(twin.repo));
            EXPECT_EQ(repo.git({s("status"), s("--porcelain")}), twin.repo.git({s("status"), s("--porcelain")}));
            expectFsckClean(repo);
        }
    }
}

// git stages nothing beyond a symbolic link: a folder turned into a link to
// another folder is neither read through nor taken for deleted below it. The
// stage of the path is refused with git's words and changes nothing; stage all,
// which takes the link itself too, stages it and the deletion as `git add -A`.
// Staging the folder by its name with "/" is refused too.
TEST(StagingAttributes, NothingBeyondASymbolicLink) {
    for (const StagingCaller& caller : stagingCallers()) {
        SCOPED_TRACE(caller.name);
        GitRepo repo;
        repo.write(s("dir/c.txt"), "c\n");
        repo.write(s("other/c.txt"), "other c\n");
        repo.git({s("add"), s("-A")});
        repo.git({s("commit"), s("-q"), s("-m"), s("base")});
        if (caller.library) repo.git({s("config"), s("core.sharedRepository"), s("group")});
        if (caller.prepare) caller.prepare(repo, {s("dir/c.txt")});
        QDir(repo.file(s("dir"))).removeRecursively();
        ASSERT_TRUE(QFile::link(s("other"), repo.file(s("dir"))));
        const Twin twin(repo);
        const QString before = lsFiles(repo);

        const bool all = std::string(caller.name).starts_with("stage all");
        QString error;
        try {
            caller.engine(repo, {s("dir/c.txt")});
        } catch (const GitOperationException& e) {
            error = e.message();
        }
        const auto git = all ? twin.repo.tryGit({s("add"), s("-A")}) : twin.repo.tryGit({s("add"), s("dir/c.txt")});
        if (all) {
            EXPECT_EQ(git.exitCode, 0);
            EXPECT_EQ(error, QString());
        } else {
            EXPECT_EQ(git.exitCode, 128);
            EXPECT_TRUE(git.err.contains(s("'dir/c.txt' is beyond a symbolic link"))) << git.err.toStdString();
            EXPECT_TRUE(error.contains(s("'dir/c.txt' is beyond a symbolic link"))) << error.toStdString();
            EXPECT_EQ(lsFiles(repo), before);
        }
        EXPECT_EQ(lsFiles(repo), lsFiles(twin.repo));
        EXPECT_EQ(repo.git({s("status"), s("--porcelain")}), twin.repo.git({s("status"), s("--porcelain")}));
        EXPECT_EQ(repo.read(s("other/c.txt")), QByteArray("other c\n"));
        expectFsckClean(repo);
    }
    GitRepo repo;
    repo.commitFile(s("dir/c.txt"), "c\n");
    QDir(repo.file(s("dir"))).removeRecursively();
    ASSERT_TRUE(QFile::link(s("."), repo.file(s("dir"))));
    const QString before = lsFiles(repo);
    const auto git = repo.tryGit({s("add"), s("dir/")});
    EXPECT_EQ(git.exitCode, 128);
    EXPECT_TRUE(git.err.contains(s("'dir/' is beyond a symbolic link"))) << git.err.toStdString();
    expectKind([&] { await(service.stage(repo.path(), {s("dir/")})); }, GitErrorKind::beyondLink, {s("dir/")});
    EXPECT_EQ(lsFiles(repo), before);
}

// The status compares the working file with its entry as git does, through the
// attributes git add reads: a file that only a rule taken out of the working
// attribute file would make equal is changed. The stat data the status writes
// back into the index never hides that change from git. The file keeps its size
// (its CRLF went in as LF under the rule), so that only its content tells.
TEST(StagingAttributes, StatusComparesAsGitDoes) {
    GitRepo repo;
    repo.write(s(".gitattributes"), "*.txt text\n");
    repo.write(s("sub/f.txt"), "one\r\ntwo\r\n");
    repo.git({s("add"), s("-A")});
    repo.git({s("commit"), s("-q"), s("-m"), s("base")});
    repo.write(s(".gitattributes"), "# no rules\n");
    {
        QFile touched(repo.file(s("sub/f.txt")));
        ASSERT_TRUE(touched.open(QIODevice::ReadWrite));
        ASSERT_TRUE(touched.setFileTime(QDateTime::currentDateTime().addSecs(10), QFileDevice::FileModificationTime));
    }
    const Twin twin(repo);
    const QString gitStatus = twin.repo.git({s("status"), s("--porcelain")});
    ASSERT_TRUE(gitStatus.contains(s(" M sub/f.txt"))) << gitStatus.toStdString();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first status" : "after its write-back");
        QStringList changed;
        for (const FileChange& c : await(service.status(repo.path())).changes) changed.append(c.path);
        EXPECT_EQ(changed, (QStringList{s(".gitattributes"), s("sub/f.txt")}));
        EXPECT_EQ(repo.git({s("status"), s("--porcelain")}), gitStatus);
    }
}

TEST(Gitignore, ReadAndWrite) {
    GitRepo repo;
    EXPECT_EQ(await(service.readGitignore(repo.path())), QString());
    await(service.writeGitignore(repo.path(), s("*.log")));
    EXPECT_EQ(repo.read(s(".gitignore")), QByteArray("*.log\n"));
    await(service.writeGitignore(repo.path(), s("build/\n# ä\n")));
    EXPECT_EQ(await(service.readGitignore(repo.path())), s("build/\n# ä\n"));
    await(service.writeGitignore(repo.path(), s("  \n\t")));
    EXPECT_FALSE(QFile::exists(repo.file(s(".gitignore"))));
    await(service.writeGitignore(repo.path(), s(" ")));  // nothing to delete: no error
}

TEST(Gitignore, ALinkIsRefused) {
    GitRepo repo;
    TempDir outside;
    QFile target(outside.file(s("elsewhere")));
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.write("secret\n");
    target.close();
    ASSERT_TRUE(QFile::link(target.fileName(), repo.file(s(".gitignore"))));
    expectKind([&] { await(service.readGitignore(repo.path())); }, GitErrorKind::invalidPath, {s(".gitignore")});
    expectKind([&] { await(service.writeGitignore(repo.path(), s("x"))); }, GitErrorKind::invalidPath, {s(".gitignore")});
    expectKind([&] { await(service.writeGitignore(repo.path(), s(""))); }, GitErrorKind::invalidPath, {s(".gitignore")});
    ASSERT_TRUE(target.open(QIODevice::ReadOnly));
    EXPECT_EQ(target.readAll(), QByteArray("secret\n"));
}

TEST(Stage, LargeFilesGoInAsPointers) {
    GitRepo repo;
    repo.git({s("lfs"), s("install"), s("--local")});
    repo.commitFile(s(".gitattributes"), "*.bin filter=lfs diff=lfs merge=lfs -text\n");
    repo.write(s("one.bin"), "one\n");
    repo.write(s("assets/two.bin"), "two\n");
    repo.write(s("assets/three.txt"), "three\n");
    await(service.stage(repo.path(), {s("one.bin"), s("assets/")}));
    Twin twin(repo);
    twin.repo.git({s("reset"), s("-q")});
    twin.repo.git({s("add"), s("one.bin"), s("assets/")});  // git with the git-lfs filter
    EXPECT_EQ(lsFiles(repo), lsFiles(twin.repo));
    EXPECT_EQ(repo.git({s("status"), s("--porcelain")}), twin.repo.git({s("status"), s("--porcelain")}));
    for (const auto& change : await(service.status(repo.path())).changes) EXPECT_TRUE(change.staged) << change.path.toStdString();
    expectFsckClean(repo);
}

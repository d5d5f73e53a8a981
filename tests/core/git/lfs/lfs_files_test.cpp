#include "core/git/lfs/lfs_files.h"
#include "core/git/libgit2_git_service.h"
#include "core/git/libgit2_support.h"
#include "support/async_helpers.h"
#include "support/git_fixture.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <functional>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>

using namespace zorvik;
using namespace zorvik::git;
using test::GitRepo;
using test::await;

namespace {

const Libgit2GitService service;

Repository open(const GitRepo& repo) {
    ensureLibgit2();
    return openRepository(repo.path());
}

Index indexOf(git_repository* repo) {
    git_index* raw = nullptr;
    check(git_repository_index(&raw, repo));
    return Index(raw);
}

LfsPointer pointerOf(const QByteArray& content) {
    return {QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex()),
            content.size()};
}

// A repository where git itself runs the large-file filters, tracking *.bin.
GitRepo lfsRepo() {
    GitRepo repo;
    repo.git({QStringLiteral("lfs"), QStringLiteral("install"), QStringLiteral("--local")});
    repo.commitFile(QStringLiteral(".gitattributes"), "*.bin filter=lfs diff=lfs merge=lfs -text\n",
                    QStringLiteral("track"));
    return repo;
}

int countObjects(const GitRepo& repo) {
    int n = 0;
    QDirIterator it(repo.file(QStringLiteral(".git/lfs/objects")), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++n;
    }
    return n;
}

// Stages with the engine's routine and writes the index, as staging does.
bool stageWithEngine(const GitRepo& repo, const QString& path) {
    auto r = open(repo);
    auto index = indexOf(r.get());
    const bool staged = stageLfsFile(r.get(), index.get(), path);
    check(git_index_write(index.get()));
    return staged;
}

QList<FileChange> statusRows(const GitRepo& repo) {
    return await(service.status(repo.path())).changes;
}

}  // namespace

TEST(LfsAttributes, AgreesWithGitCheckAttr) {
    GitRepo repo;
    repo.write(QStringLiteral(".gitattributes"),
               "*.bin filter=lfs diff=lfs merge=lfs -text\nother.bin filter=custom\nsetonly.bin filter\n");
    repo.write(QStringLiteral("sub/.gitattributes"), "*.dat filter=lfs\nunset.bin -filter\n");
    // Attributes that only the index holds still count.
    repo.commitFile(QStringLiteral("idx/.gitattributes"), "*.psd filter=lfs\n");
    repo.remove(QStringLiteral("idx/.gitattributes"));

    const QStringList paths = {
        QStringLiteral("a.bin"),        QStringLiteral("a.txt"),        QStringLiteral("other.bin"),
        QStringLiteral("setonly.bin"),  QStringLiteral("x.dat"),        QStringLiteral("sub/x.dat"),
        QStringLiteral("sub/deep/y.dat"), QStringLiteral("sub/unset.bin"), QStringLiteral("sub/z.bin"),
        QStringLiteral("idx/pic.psd"),  QStringLiteral("pic.psd"),      QStringLiteral("dir with space/b.bin"),
    };
    auto r = open(repo);
    for (const auto& path : paths) {
        const QString out = repo.git({QStringLiteral("check-attr"), QStringLiteral("filter"), QStringLiteral("--"), path});
        const bool oracle = out.endsWith(QStringLiteral(": filter: lfs"));
        EXPECT_EQ(isLfsPath(r.get(), path), oracle) << path.toStdString() << " -> " << out.toStdString();
    }
}

TEST(LfsObjectStore, ObjectFileLayout) {
    const QString oid = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
    EXPECT_EQ(lfsObjectFile(QStringLiteral("/r/.git/"), oid), QStringLiteral("/r/.git/lfs/objects/01/23/") + oid);
    EXPECT_EQ(lfsObjectFile(QStringLiteral("/r/.git"), oid), QStringLiteral("/r/.git/lfs/objects/01/23/") + oid);
}

TEST(LfsHash, MatchesContentAcrossChunks) {
    GitRepo repo;
    // Larger than one chunk of 1 MiB, not a multiple of it.
    QByteArray content;
    for (int i = 0; content.size() < 2 * 1024 * 1024 + 17; ++i) content += QByteArray::number(i) + '\n';
    repo.write(QStringLiteral("big.bin"), content);
    repo.write(QStringLiteral("empty.bin"), QByteArray());
    EXPECT_EQ(hashFile(repo.file(QStringLiteral("big.bin"))), pointerOf(content));
    EXPECT_EQ(hashFile(repo.file(QStringLiteral("empty.bin"))), pointerOf(QByteArray()));
    EXPECT_THROW(hashFile(repo.file(QStringLiteral("missing.bin"))), std::exception);
}

TEST(LfsStaging, StagesThePointerGitLfsWouldStage) {
    GitRepo repo = lfsRepo();
    const QByteArray content = QByteArray("binary\0content\n", 15).repeated(100);
    repo.write(QStringLiteral("big.bin"), content);
    ASSERT_TRUE(stageWithEngine(repo, QStringLiteral("big.bin")));

    const QString pointerText = repo.git({QStringLiteral("lfs"), QStringLiteral("pointer"), QStringLiteral("--file=big.bin")});
    EXPECT_EQ(repo.git({QStringLiteral("cat-file"), QStringLiteral("-p"), QStringLiteral(":big.bin")}), pointerText);
    EXPECT_EQ(repo.git({QStringLiteral("ls-files"), QStringLiteral("-s"), QStringLiteral("big.bin")}).left(6),
              QStringLiteral("100644"));
    // git's own clean filter sees nothing to stage.
    EXPECT_EQ(repo.tryGit({QStringLiteral("diff"), QStringLiteral("--quiet"), QStringLiteral("--"), QStringLiteral("big.bin")}).exitCode, 0);
    const LfsPointer pointer = pointerOf(content);
    QFile object(lfsObjectFile(repo.file(QStringLiteral(".git")), pointer.oid));
    ASSERT_TRUE(object.open(QIODevice::ReadOnly));
    EXPECT_EQ(object.readAll(), content);
    EXPECT_FALSE(QFile::exists(object.fileName() + QStringLiteral(".part")));
    repo.git({QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("big")});
    EXPECT_EQ(repo.tryGit({QStringLiteral("fsck"), QStringLiteral("--strict")}).exitCode, 0);
    EXPECT_EQ(repo.git({QStringLiteral("lfs"), QStringLiteral("ls-files"), QStringLiteral("-n")}), QStringLiteral("big.bin"));
}

TEST(LfsStaging, TwiceStoresOneObjectAndPointerFilesStayAsTheyAre) {
    GitRepo repo = lfsRepo();
    repo.write(QStringLiteral("a.bin"), "same\n");
    repo.write(QStringLiteral("b.bin"), "same\n");
    EXPECT_TRUE(stageWithEngine(repo, QStringLiteral("a.bin")));
    EXPECT_TRUE(stageWithEngine(repo, QStringLiteral("a.bin")));
    EXPECT_TRUE(stageWithEngine(repo, QStringLiteral("b.bin")));
    EXPECT_EQ(countObjects(repo), 1);

    repo.write(QStringLiteral("p.bin"), pointerOf("elsewhere\n").toText());
    EXPECT_FALSE(stageWithEngine(repo, QStringLiteral("p.bin")));
    EXPECT_FALSE(stageWithEngine(repo, QStringLiteral("plain.txt")));
    EXPECT_EQ(countObjects(repo), 1);
}

TEST(LfsStaging, ConvertsAStagedFolder) {
    // No filters installed: git adds the content itself, as adding a whole folder does.
    GitRepo repo;
    repo.commitFile(QStringLiteral(".gitattributes"), "*.bin filter=lfs diff=lfs merge=lfs -text\n");
    repo.write(QStringLiteral("assets/one.bin"), "one\n");
    repo.write(QStringLiteral("assets/deep/two.bin"), "two\n");
    repo.write(QStringLiteral("assets/readme.txt"), "text\n");
    repo.write(QStringLiteral("other/three.bin"), "three\n");
    repo.git({QStringLiteral("add"), QStringLiteral("assets"), QStringLiteral("other")});
    {
        auto r = open(repo);
        auto index = indexOf(r.get());
        convertLfsFiles(r.get(), index.get(), QStringLiteral("assets/"));
        check(git_index_write(index.get()));
    }
    EXPECT_EQ(repo.git({QStringLiteral("cat-file"), QStringLiteral("-p"), QStringLiteral(":assets/one.bin")}).toUtf8() + "\n",
              pointerOf("one\n").toText());
    EXPECT_EQ(repo.git({QStringLiteral("cat-file"), QStringLiteral("-p"), QStringLiteral(":assets/deep/two.bin")}).toUtf8() + "\n",
              pointerOf("two\n").toText());
    EXPECT_EQ(repo.git({QStringLiteral("cat-file"), QStringLiteral("-p"), QStringLiteral(":assets/readme.txt")}), QStringLiteral("text"));
    EXPECT_EQ(repo.git({QStringLiteral("cat-file"), QStringLiteral("-p"), QStringLiteral(":other/three.bin")}), QStringLiteral("three"));
}

TEST(LfsStatus, RewrittenUnchangedGivesNoRowEditedDoes) {
    GitRepo repo = lfsRepo();
    const QByteArray content = "large file content\n";
    repo.commitFile(QStringLiteral("big.bin"), content, QStringLiteral("big"));
    EXPECT_TRUE(statusRows(repo).isEmpty());

    // Same bytes written again: the stat data changes, the content does not.
    repo.write(QStringLiteral("big.bin"), content);
    QFile::remove(repo.file(QStringLiteral(".git/index")));
    repo.git({QStringLiteral("reset"), QStringLiteral("-q")});
    EXPECT_EQ(repo.git({QStringLiteral("status"), QStringLiteral("--porcelain")}), QString());
    EXPECT_TRUE(statusRows(repo).isEmpty());

    repo.write(QStringLiteral("big.bin"), "edited large file content\n");
    EXPECT_EQ(repo.git({QStringLiteral("status"), QStringLiteral("--porcelain")}), QStringLiteral(" M big.bin"));
    EXPECT_EQ(statusRows(repo), (QList<FileChange>{{QStringLiteral("big.bin"), FileChangeKind::modified, false}}));

    // Same size, other bytes.
    repo.write(QStringLiteral("big.bin"), "LARGE FILE CONTENT\n");
    EXPECT_EQ(statusRows(repo), (QList<FileChange>{{QStringLiteral("big.bin"), FileChangeKind::modified, false}}));
}

TEST(LfsPending, PointerFilesInTheWorkingTreeAndTheirMaterialisation) {
    GitRepo repo = lfsRepo();
    const QByteArray content = "downloaded later\n";
    repo.commitFile(QStringLiteral("big.bin"), content, QStringLiteral("big"));
    repo.commitFile(QStringLiteral("small.txt"), "text\n", QStringLiteral("small"));
    const LfsPointer pointer = pointerOf(content);
    // As after a clone that skipped the download.
    repo.write(QStringLiteral("big.bin"), pointer.toText());
    QFile::remove(lfsObjectFile(repo.file(QStringLiteral(".git")), pointer.oid));

    {
        auto r = open(repo);
        const auto pending = pendingLfsFiles(r.get());
        ASSERT_EQ(pending.size(), 1);
        EXPECT_EQ(pending[0].first, QStringLiteral("big.bin"));
        EXPECT_EQ(pending[0].second, pointer);
        // Without the object in the store nothing is replaced.
        EXPECT_EQ(materializeLfsFiles(r.get(), pending), 0);
    }
    EXPECT_EQ(await(service.lfsPending(repo.path())), 1);

    const QString object = lfsObjectFile(repo.file(QStringLiteral(".git")), pointer.oid);
    QDir().mkpath(QFileInfo(object).absolutePath());
    QFile f(object);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
    f.close();
    {
        auto r = open(repo);
        EXPECT_EQ(materializeLfsFiles(r.get(), pendingLfsFiles(r.get())), 1);
    }
    EXPECT_EQ(repo.read(QStringLiteral("big.bin")), content);
    EXPECT_FALSE(QFile::exists(repo.file(QStringLiteral("big.bin.lfs-part"))));
    EXPECT_EQ(await(service.lfsPending(repo.path())), 0);
    EXPECT_TRUE(statusRows(repo).isEmpty());

    repo.write(QStringLiteral("big.bin"), "changed after download\n");
    EXPECT_EQ(statusRows(repo), (QList<FileChange>{{QStringLiteral("big.bin"), FileChangeKind::modified, false}}));
}

TEST(LfsPending, NeedsFilterLfsInTheTopLevelAttributes) {
    GitRepo repo;
    repo.commitFile(QStringLiteral(".gitattributes"), "*.txt text\n");
    repo.write(QStringLiteral("sub/.gitattributes"), "*.bin filter=lfs\n");
    repo.git({QStringLiteral("add"), QStringLiteral("sub/.gitattributes")});
    repo.commitFile(QStringLiteral("sub/a.bin"), pointerOf("a\n").toText());
    EXPECT_EQ(await(service.lfsPending(repo.path())), 0);

    repo.commitFile(QStringLiteral(".gitattributes"), "*.txt text\n# filter=lfs comes with the sub folder\n");
    EXPECT_EQ(await(service.lfsPending(repo.path())), 1);
}

TEST(LfsPush, PointersOfCommitsNotOnOrigin) {
    GitRepo repo = lfsRepo();
    repo.commitFile(QStringLiteral("old.bin"), "already pushed\n");
    repo.git({QStringLiteral("update-ref"), QStringLiteral("refs/remotes/origin/main"), QStringLiteral("HEAD")});
    repo.commitFile(QStringLiteral("a.bin"), "first\n");
    repo.commitFile(QStringLiteral("b.bin"), "second\n");
    repo.commitFile(QStringLiteral("c.bin"), "first\n");  // same object again
    repo.commitFile(QStringLiteral("plain.txt"), "not large\n");
    repo.git({QStringLiteral("rm"), QStringLiteral("-q"), QStringLiteral("b.bin")});
    repo.git({QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("remove")});

    auto r = open(repo);
    const auto pointers = lfsPointersToPush(r.get(), repo.head());
    QSet<LfsPointer> got(pointers.begin(), pointers.end());
    EXPECT_EQ(pointers.size(), 2);
    EXPECT_EQ(got, (QSet<LfsPointer>{pointerOf("first\n"), pointerOf("second\n")}));
    EXPECT_FALSE(got.contains(pointerOf("already pushed\n")));

    repo.git({QStringLiteral("update-ref"), QStringLiteral("refs/remotes/origin/main"), QStringLiteral("HEAD")});
    EXPECT_TRUE(lfsPointersToPush(r.get(), repo.head()).isEmpty());
}

// The tracking rule may live outside the tree's attributes files: the status still
// recognises a file rewritten unchanged, wherever git finds the rule.
TEST(LfsStatus, RuleOutsideTheTreeStillRecognisesUnchangedContent) {
    struct Place {
        const char* name;
        std::function<void(const GitRepo&, const QByteArray& rule)> put;
    };
    const std::vector<Place> places = {
        {"info/attributes", [](const GitRepo& r, const QByteArray& rule) { r.write(QStringLiteral(".git/info/attributes"), rule); }},
        {"core.attributesFile",
         [](const GitRepo& r, const QByteArray& rule) {
             r.write(QStringLiteral(".git/user-attributes"), rule);
             r.git({QStringLiteral("config"), QStringLiteral("core.attributesFile"), r.file(QStringLiteral(".git/user-attributes"))});
         }},
    };
    for (const Place& place : places) {
        SCOPED_TRACE(place.name);
        GitRepo repo;
        repo.git({QStringLiteral("lfs"), QStringLiteral("install"), QStringLiteral("--local")});
        place.put(repo, "*.bin filter=lfs diff=lfs merge=lfs -text\n");
        const QByteArray content = "large file content\n";
        repo.commitFile(QStringLiteral("big.bin"), content, QStringLiteral("big"));
        ASSERT_TRUE(repo.git({QStringLiteral("cat-file"), QStringLiteral("-p"), QStringLiteral("HEAD:big.bin")})
                        .startsWith(QStringLiteral("version https://git-lfs")));

        // Same bytes written again, the index (with its cached trees) left as the
        // commit wrote it: only the stat data differs.
        repo.write(QStringLiteral("big.bin"), content);
        EXPECT_TRUE(statusRows(repo).isEmpty());
        EXPECT_EQ(repo.git({QStringLiteral("status"), QStringLiteral("--porcelain")}), QString());

        repo.write(QStringLiteral("big.bin"), "LARGE FILE CONTENT\n");
        EXPECT_EQ(statusRows(repo), (QList<FileChange>{{QStringLiteral("big.bin"), FileChangeKind::modified, false}}));
    }
}

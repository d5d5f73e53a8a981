// Files the engine writes into the working tree itself (large files from the
// object store, restored large files, .gitignore): never through a symbolic link
// that a commit or the user put on the way, and large files with their content.
// Repositories are made by the git program with git-lfs running its filters, so
// the object store holds what git-lfs stored.
#include "core/git/lfs/lfs_files.h"
#include "core/git/libgit2_git_service.h"
#include "core/git/libgit2_support.h"
#include "core/git/worktree/worktree_files.h"
#include "support/async_helpers.h"
#include "support/git_fixture.h"
#include "support/operation_error.h"
#include "support/qt_printers.h"
#include "support/repo_compare.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

using namespace zorvik;
using namespace zorvik::git;
using test::GitRepo;
using test::TempDir;
using test::await;

namespace {

const Libgit2GitService service;

QString s(const char* text) { return QString::fromUtf8(text); }

const QByteArray kContent = QByteArray(5000, 'x') + "large content\n";

LfsPointer pointerOf(const QByteArray& content) {
    return {QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex()),
            content.size()};
}

// git-lfs tracks *.bin; `files` are committed through its filter, so their
// objects are in the store.
GitRepo lfsRepoWith(const QStringList& files) {
    GitRepo repo;
    repo.git({s("lfs"), s("install"), s("--local")});
    repo.write(s(".gitattributes"), "*.bin filter=lfs diff=lfs merge=lfs -text\n");
    for (const QString& file : files) repo.write(file, kContent);
    repo.git({s("add"), s(".")});
    repo.git({s("commit"), s("-q"), s("-m"), s("large files")});
    return repo;
}

void symlinkOrFail(const QString& target, const QString& link) {
    ASSERT_TRUE(QFile::link(target, link)) << link.toStdString();
}

int materialize(const GitRepo& repo, const QList<std::pair<QString, LfsPointer>>& files) {
    ensureLibgit2();
    Repository r = openRepository(repo.path());
    return materializeLfsFiles(r.get(), files);
}

QList<std::pair<QString, LfsPointer>> pending(const GitRepo& repo) {
    ensureLibgit2();
    Repository r = openRepository(repo.path());
    return pendingLfsFiles(r.get());
}

}  // namespace

// A committed link named like the old temporary file, a link in place of a
// folder, and a link in place of the file: nothing outside the working tree is
// written or created, and files without a link on their way still get their
// content.
TEST(LargeFileMaterialising, NeverWritesThroughALink) {
    const QByteArray pointerText = pointerOf(kContent).toText();
    struct Case {
        const char* name;
        const char* file;           // the pending large file
        bool written;               // its content arrives
        bool error;                 // linkedPath is reported
    };
    const Case cases[] = {
        {"committed link at the temporary name, dangling", "big.bin", true, false},
        {"committed link at the temporary name, to a file", "big.bin", true, false},
        {"folder replaced by a link", "dir/big.bin", false, true},
        {"file replaced by a link", "big.bin", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir outside;
        const QString victim = outside.file(s("victim"));
        GitRepo repo = lfsRepoWith({s(c.file)});
        const QString name = QString::fromUtf8(c.name);
        if (name.contains(s("temporary name"))) {
            if (name.endsWith(s("to a file"))) {
                QFile f(victim);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                f.write("keep me\n");
            }
            symlinkOrFail(victim, repo.file(s("big.bin.lfs-part")));
            repo.git({s("add"), s("big.bin.lfs-part")});
            repo.git({s("commit"), s("-q"), s("-m"), s("a link beside")});
            repo.write(s(c.file), pointerText);
        } else if (name.startsWith(s("folder"))) {
            QDir().mkpath(outside.file(s("dir")));
            QFile f(outside.file(s("dir/big.bin")));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(pointerText);
            f.close();
            QDir(repo.file(s("dir"))).removeRecursively();
            symlinkOrFail(outside.file(s("dir")), repo.file(s("dir")));
        } else {
            QFile f(victim);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(pointerText);
            f.close();
            repo.remove(s(c.file));
            symlinkOrFail(victim, repo.file(s(c.file)));
        }
        const QList<std::pair<QString, LfsPointer>> files{{s(c.file), pointerOf(kContent)}};
        if (c.error) {
            try {
                materialize(repo, files);
                ADD_FAILURE() << "no error";
            } catch (const GitOperationException& e) {
                EXPECT_EQ(e.kind(), GitErrorKind::linkedPath);
                EXPECT_EQ(e.args(), QStringList{s(c.file)});
            }
        } else {
            EXPECT_EQ(materialize(repo, files), 1);
        }
        if (c.written) {
            EXPECT_EQ(repo.read(s(c.file)), kContent);
        }
        // Outside: the link's target is as it was (or still absent).
        const QString target = name.startsWith(s("folder")) ? outside.file(s("dir/big.bin")) : victim;
        if (name.endsWith(s("dangling"))) {
            EXPECT_FALSE(QFileInfo::exists(target));
        } else {
            QFile f(target);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_NE(f.readAll(), kContent);
        }
        // No temporary file is left beside the target.
        const QString folder = QFileInfo(repo.file(s(c.file))).path();
        for (const QString& entry : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
            EXPECT_FALSE(entry.endsWith(s(".part"))) << entry.toStdString();
        }
        test::expectFsckClean(repo);
    }
}

TEST(LargeFileMaterialising, ALinkIsNeverPending) {
    TempDir outside;
    GitRepo repo = lfsRepoWith({s("a.bin"), s("b.bin")});
    const QByteArray pointerText = pointerOf(kContent).toText();
    repo.write(s("a.bin"), pointerText);
    QFile f(outside.file(s("pointer")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(pointerText);
    f.close();
    repo.remove(s("b.bin"));
    symlinkOrFail(outside.file(s("pointer")), repo.file(s("b.bin")));
    const auto list = pending(repo);
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].first, s("a.bin"));
}

TEST(LargeFileMaterialising, KeepsTheExecutableBit) {
    GitRepo repo = lfsRepoWith({s("tool.bin")});
    QFile::setPermissions(repo.file(s("tool.bin")), QFile::permissions(repo.file(s("tool.bin"))) | QFile::ExeOwner);
    repo.git({s("add"), s("tool.bin")});
    repo.git({s("commit"), s("-q"), s("-m"), s("executable")});
    repo.write(s("tool.bin"), pointerOf(kContent).toText());
    QFile::setPermissions(repo.file(s("tool.bin")), QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_EQ(materialize(repo, pending(repo)), 1);
    EXPECT_EQ(repo.read(s("tool.bin")), kContent);
    EXPECT_TRUE(QFileInfo(repo.file(s("tool.bin"))).permissions() & QFile::ExeOwner);
}

// Discarding a changed or deleted large file brings back its content, as git
// with git-lfs does; git then sees nothing to commit.
TEST(DiscardLargeFile, RestoresTheContentFromTheStore) {
    GitRepo repo = lfsRepoWith({s("big.bin"), s("deep/gone.bin")});
    repo.write(s("big.bin"), "edited\n");
    repo.remove(s("deep/gone.bin"));
    repo.write(s("plain.txt"), "untracked\n");
    await(service.discard(repo.path(), {s("big.bin"), s("deep/gone.bin")}));
    EXPECT_EQ(repo.read(s("big.bin")), kContent);
    EXPECT_EQ(repo.read(s("deep/gone.bin")), kContent);
    EXPECT_EQ(repo.git({s("status"), s("--porcelain")}), s("?? plain.txt"));
    EXPECT_TRUE(await(service.status(repo.path())).changes.size() == 1);
    test::expectFsckClean(repo);
}

TEST(DiscardLargeFile, RefusalsChangeNothing) {
    struct Case {
        const char* name;
        GitErrorKind kind;
    };
    for (const Case& c : {Case{"object missing", GitErrorKind::lfsObjectMissing},
                          Case{"folder is a link", GitErrorKind::linkedPath}}) {
        SCOPED_TRACE(c.name);
        TempDir outside;
        GitRepo repo = lfsRepoWith({s("big.bin"), s("dir/inner.bin")});
        repo.write(s("other.txt"), "base\n");
        repo.git({s("add"), s("other.txt")});
        repo.git({s("commit"), s("-q"), s("-m"), s("other")});
        repo.write(s("other.txt"), "changed\n");
        QString refused;
        if (c.kind == GitErrorKind::lfsObjectMissing) {
            refused = s("big.bin");
            repo.write(refused, "edited\n");
        } else {
            refused = s("dir/inner.bin");
            QDir().mkpath(outside.file(s("dir")));
            QDir(repo.file(s("dir"))).removeRecursively();
            symlinkOrFail(outside.file(s("dir")), repo.file(s("dir")));
        }
        const QString before = repo.git({s("status"), s("--porcelain")});
        // Only now: git's status reads "dir/inner.bin" again when its time is as new
        // as the index's, and its filter then puts the same object back.
        if (c.kind == GitErrorKind::lfsObjectMissing) {
            ASSERT_TRUE(QDir(repo.file(s(".git/lfs/objects"))).removeRecursively());
        }
        const auto e = test::gitError(service.discard(repo.path(), {s("other.txt"), refused}));
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind(), c.kind);
        EXPECT_EQ(e->args(), QStringList{refused});
        // Checked before anything changed: the other path keeps its change too.
        EXPECT_EQ(repo.read(s("other.txt")), QByteArray("changed\n"));
        EXPECT_EQ(repo.git({s("status"), s("--porcelain")}), before);
        EXPECT_TRUE(QDir(outside.path()).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty());
        EXPECT_FALSE(QFileInfo::exists(outside.file(s("dir/inner.bin"))));
        test::expectFsckClean(repo);
    }
}

TEST(WorkingFileWrites, GitignoreInALinkedWorkingTreeRootIsWritten) {
    // The working tree's own folder may be reached through a link; only links
    // below it count.
    GitRepo repo;
    repo.commitFile(s("a.txt"), "a\n");
    TempDir holder;
    const QString linked = holder.file(s("linked"));
    symlinkOrFail(repo.path(), linked);
    await(service.writeGitignore(linked, s("*.log")));
    EXPECT_EQ(repo.read(s(".gitignore")), QByteArray("*.log\n"));
    EXPECT_EQ(repo.git({s("check-ignore"), s("x.log")}), s("x.log"));
}

TEST(WorkingFileWrites, PathsThatLeaveTheWorkingTreeAreRefused) {
    GitRepo repo;
    for (const char* path : {"../escape.txt", "a/../../escape.txt", "/abs.txt", "a//b.txt"}) {
        SCOPED_TRACE(path);
        try {
            writeWorkingFile(repo.path(), s(path), WorkingFileSource::bytes("x"));
            ADD_FAILURE() << "written";
        } catch (const GitOperationException& e) {
            EXPECT_EQ(e.kind(), GitErrorKind::invalidPath);
        }
    }
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(repo.path()).dir().filePath(s("escape.txt"))));
}

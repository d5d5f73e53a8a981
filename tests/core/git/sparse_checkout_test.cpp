// A sparse checkout made by the git program: the files outside the cone are in the
// index (skip-worktree) but not in the working tree, and git treats them as
// unchanged. Status, staging and discarding must do the same.
#include "core/git/git_errors.h"
#include "core/git/libgit2_git_service.h"
#include "support/async_helpers.h"
#include "support/git_fixture.h"
#include "support/operation_error.h"
#include "support/qt_printers.h"
#include "support/repo_compare.h"

#include <gtest/gtest.h>

#include <QFileInfo>

using namespace zorvik;
using test::GitRepo;
using test::await;
using test::expectFsckClean;
using test::expectOperationError;

namespace {

const Libgit2GitService service;

QString s(const char* text) { return QString::fromUtf8(text); }

// "in/" is checked out, "out/" is not; one change inside the cone.
GitRepo sparseRepo() {
    GitRepo repo;
    repo.write(s("in/a.txt"), "a\n");
    repo.write(s("out/b.txt"), "b\n");
    repo.write(s("out/deep/c.txt"), "c\n");
    repo.write(s("top.txt"), "top\n");
    repo.git({s("add"), s(".")});
    repo.git({s("commit"), s("-q"), s("-m"), s("base")});
    repo.git({s("sparse-checkout"), s("set"), s("in")});
    repo.write(s("in/a.txt"), "a changed\n");
    return repo;
}

QStringList paths(const RepoStatus& status) {
    QStringList result;
    for (const FileChange& c : status.changes) result << c.path + (c.staged ? s(" staged") : QString());
    return result;
}

// The oracle's view: every index entry with its tag (H present, S skip-worktree).
QString lsFilesTags(const GitRepo& repo) { return repo.git({s("ls-files"), s("-t")}); }

}  // namespace

TEST(SparseCheckout, StatusAgreesWithGit) {
    GitRepo repo = sparseRepo();
    ASSERT_FALSE(QFileInfo::exists(repo.file(s("out/b.txt"))));
    EXPECT_EQ(repo.git({s("status"), s("--porcelain")}), s(" M in/a.txt"));
    EXPECT_EQ(paths(await(service.status(repo.path()))), QStringList{s("in/a.txt")});
    // The unstaged diff of the whole tree shows the same.
    QStringList diffed;
    for (const FileDiff& d : await(service.diff(repo.path(), std::nullopt, false))) diffed << d.path;
    EXPECT_EQ(diffed, QStringList{s("in/a.txt")});
}

TEST(SparseCheckout, StagingAndDiscardingLeaveTheOutsideAlone) {
    GitRepo repo = sparseRepo();
    const QString before = lsFilesTags(repo);

    // Named one by one, files outside the cone are refused, as git add refuses them,
    // and nothing else of the call happens.
    for (const QString& path : {s("out/b.txt"), s("out/deep/c.txt")}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_NE(repo.tryGit({s("add"), path}).exitCode, 0) << "git refuses too";
        const auto staged = expectOperationError(service.stage(repo.path(), {s("in/a.txt"), path}));
        EXPECT_EQ(staged.kind(), GitErrorKind::outsideSparseCheckout);
        EXPECT_EQ(staged.args(), QStringList{path});
        const auto discarded = expectOperationError(service.discard(repo.path(), {s("in/a.txt"), path}));
        EXPECT_EQ(discarded.kind(), GitErrorKind::outsideSparseCheckout);
        EXPECT_FALSE(QFileInfo::exists(repo.file(path))) << "nothing was written back";
    }
    EXPECT_EQ(repo.read(s("in/a.txt")), QByteArray("a changed\n"));
    EXPECT_EQ(lsFilesTags(repo), before);

    // Everything the status lists can be staged and committed; the commit keeps the
    // files outside the cone.
    QStringList all;
    for (const FileChange& c : await(service.status(repo.path())).changes) all << c.path;
    await(service.stage(repo.path(), all));
    EXPECT_EQ(repo.git({s("diff"), s("--cached"), s("--name-status")}), s("M\tin/a.txt"));
    await(service.commit(repo.path(), s("dev@example.com"), s("Dev"), s("inside only")));
    EXPECT_EQ(repo.git({s("show"), s("--name-status"), s("--format=")}), s("M\tin/a.txt"));
    EXPECT_EQ(lsFilesTags(repo), before);
    expectFsckClean(repo);
}

TEST(SparseCheckout, UnstagingKeepsAnEntryOutsideTheCone) {
    // An entry outside the cone with a staged change, unstaged as git reset does it:
    // back to HEAD's version and still outside the cone.
    GitRepo repo = sparseRepo();
    const QString before = lsFilesTags(repo);
    const QString blob = repo.git({s("hash-object"), s("-w"), s("--stdin")}, "b staged\n");
    repo.git({s("update-index"), s("--cacheinfo"), s("100644,") + blob + s(",out/b.txt")});
    repo.git({s("update-index"), s("--skip-worktree"), s("out/b.txt")});
    ASSERT_EQ(repo.git({s("diff"), s("--cached"), s("--name-only")}), s("out/b.txt"));

    await(service.unstage(repo.path(), {s("out/b.txt")}));
    EXPECT_EQ(repo.git({s("diff"), s("--cached"), s("--name-only")}), QString());
    EXPECT_EQ(lsFilesTags(repo), before);
    EXPECT_FALSE(QFileInfo::exists(repo.file(s("out/b.txt"))));
    EXPECT_EQ(paths(await(service.status(repo.path()))), QStringList{s("in/a.txt")});
    expectFsckClean(repo);
}

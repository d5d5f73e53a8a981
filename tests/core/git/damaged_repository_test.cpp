// Repositories the engine must refuse with a clear reason instead of answering
// something misleading: a branch whose commit is gone, a folder of another user.
#include "core/git/git_errors.h"
#include "core/git/libgit2_git_service.h"
#include "features/error_text/describe_error.h"
#include "l10n/app_localizations.h"
#include "support/async_helpers.h"
#include "support/git_fixture.h"
#include "support/operation_error.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>

#include <functional>

#ifndef _WIN32
#include <unistd.h>
#endif

using namespace zorvik;
using test::GitRepo;
using test::await;
using test::expectOperationError;

namespace {

const Libgit2GitService service;

QString s(const char* text) { return QString::fromUtf8(text); }

const QString kMissing = s("0123456789abcdef0123456789abcdef01234567");

// Every reader that answers from HEAD, by name.
struct Reader {
    const char* name;
    std::function<QFuture<void>(const QString&)> call;
};

std::vector<Reader> readers() {
    auto drop = [](auto future) { return future.then([](auto) {}); };
    return {
        {"status", [=](const QString& p) { return drop(service.status(p)); }},
        {"summary", [=](const QString& p) { return drop(service.summary(p)); }},
        {"staged diff", [=](const QString& p) { return drop(service.diff(p, std::nullopt, true)); }},
        {"branches", [=](const QString& p) { return drop(service.branches(p)); }},
        {"refs", [=](const QString& p) { return drop(service.refs(p)); }},
        {"history", [=](const QString& p) { return drop(service.history(p, HistoryFilter{}, 300)); }},
    };
}

}  // namespace

TEST(BrokenHead, ReadersRefuseABranchWhoseCommitIsMissing) {
    struct Case {
        const char* name;
        std::function<void(const GitRepo&)> breakHead;
        QString refName;
    };
    const std::vector<Case> cases = {
        {"loose branch ref", [](const GitRepo& r) { r.write(s(".git/refs/heads/main"), kMissing.toLatin1() + '\n'); },
         s("main")},
        {"packed branch ref",
         [](const GitRepo& r) {
             r.git({s("pack-refs"), s("--all")});
             const QString packed = QString::fromUtf8(r.read(s(".git/packed-refs")))
                                        .replace(r.head(), kMissing);
             r.write(s(".git/packed-refs"), packed.toUtf8());
         },
         s("main")},
        {"detached HEAD", [](const GitRepo& r) { r.write(s(".git/HEAD"), kMissing.toLatin1() + '\n'); }, s("HEAD")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GitRepo repo;
        repo.commitFile(s("a.txt"), "a\n");
        repo.write(s("b.txt"), "b\n");
        c.breakHead(repo);
        // The oracle refuses too.
        EXPECT_NE(repo.tryGit({s("status")}).exitCode, 0);
        for (const Reader& reader : readers()) {
            SCOPED_TRACE(reader.name);
            const GitOperationException e = expectOperationError(reader.call(repo.path()));
            EXPECT_EQ(e.kind(), GitErrorKind::headMissing) << e.message().toStdString();
            EXPECT_EQ(e.args(), (QStringList{c.refName, kMissing}));
        }
        // Staging reads HEAD too and changes nothing then.
        const GitOperationException e = expectOperationError(service.unstage(repo.path(), {s("a.txt")}));
        EXPECT_EQ(e.kind(), GitErrorKind::headMissing);
    }
}

TEST(BrokenHead, OnlyAMissingRefIsUnborn) {
    // HEAD names a branch that does not exist at all: a repository without commits,
    // for git and for the engine.
    GitRepo repo;
    repo.write(s("a.txt"), "a\n");
    EXPECT_EQ(repo.tryGit({s("status")}).exitCode, 0);
    const RepoStatus status = await(service.status(repo.path()));
    EXPECT_TRUE(status.unborn);
    EXPECT_EQ(status.changes.size(), 1);
    EXPECT_TRUE(await(service.summary(repo.path())).unborn);
    EXPECT_TRUE(await(service.branches(repo.path())).local.isEmpty());

    // A branch that exists elsewhere but not the one HEAD names is still unborn.
    repo.commitFile(s("a.txt"), "a\n");
    repo.git({s("checkout"), s("-q"), s("--orphan"), s("fresh")});
    EXPECT_TRUE(await(service.status(repo.path())).unborn);
}

TEST(ForeignOwner, TheFolderOfAnotherUserIsNamedWithTheWayGitAllowsIt) {
#ifdef _WIN32
    GTEST_SKIP() << "ownership is changed with chown";
#else
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user here";
    GitRepo repo;
    repo.commitFile(s("a.txt"), "a\n");
    // A user id that no account on this machine has.
    ASSERT_EQ(QProcess::execute(s("chown"), {s("-R"), s("54321:54321"), repo.path()}), 0);
    const auto restore = qScopeGuard([&] { QProcess::execute(s("chown"), {s("-R"), s("0:0"), repo.path()}); });

    EXPECT_NE(repo.tryGit({s("status")}).exitCode, 0) << "git refuses the folder too";
    const GitOperationException e = expectOperationError(service.status(repo.path()));
    ASSERT_EQ(e.kind(), GitErrorKind::repoNotOwned) << e.message().toStdString();
    EXPECT_EQ(e.args(), (QStringList{QDir::toNativeSeparators(repo.path()), s("54321")}));
    // Writes are refused the same way, before anything is touched.
    EXPECT_EQ(expectOperationError(service.stage(repo.path(), {s("a.txt")})).kind(), GitErrorKind::repoNotOwned);

    const QString text = describeError(AppLocalizationsEn(), e);
    EXPECT_TRUE(text.contains(s("belongs to another user"))) << text.toStdString();
    EXPECT_TRUE(text.contains(s("safe.directory \"") + repo.path() + u'"')) << text.toStdString();
    EXPECT_FALSE(text.contains(s("was not found"))) << text.toStdString();

    // What the text says is what lets git and the engine in.
    test::runGit(repo.path(), {s("config"), s("--global"), s("--add"), s("safe.directory"), repo.path()});
    const auto forget = qScopeGuard([&] {
        test::runGit(repo.path(), {s("config"), s("--global"), s("--unset-all"), s("safe.directory")});
    });
    EXPECT_EQ(repo.tryGit({s("status")}).exitCode, 0);
    EXPECT_EQ(await(service.status(repo.path())).branch, s("main"));
#endif
}

// Writes to one repository that run at the same time: each must either keep its
// change or fail, never answer success for a change another write overwrote.
#include "core/git/git_errors.h"
#include "core/git/libgit2_git_service.h"
#include "support/async_helpers.h"
#include "support/git_fixture.h"
#include "support/qt_printers.h"
#include "support/repo_compare.h"

#include <gtest/gtest.h>

#include <QFuture>
#include <QSet>

using namespace zorvik;
using test::GitRepo;
using test::TempDir;
using test::await;
using test::expectFsckClean;

namespace {

// Each call returns a QFuture at once, so calls started in a loop run at the same time until they
// are awaited.
const Libgit2GitService service;

QString s(const char* text) { return QString::fromUtf8(text); }

QSet<QString> lines(const QString& text) {
    // Turning output into a set makes the comparisons ignore the order of lines and any blank
    // lines.
    const QStringList list = text.split(u'\n', Qt::SkipEmptyParts);
    return QSet<QString>(list.begin(), list.end());
}

// Awaits every future; answers how many failed (each failure is printed).
int awaitAll(QList<QFuture<void>>& futures) {
    int failed = 0;
    for (auto& future : futures) {
        // Each future is caught on its own, so one failure does not stop the remaining ones from
        // being awaited.
        try {
            await(future);
        } catch (const std::exception& e) {
            ++failed;
            ADD_FAILURE() << "a write failed: " << e.what();
        }
    }
    return failed;
}

}  // namespace

TEST(ConcurrentWrites, FiftyStageCallsAtOnceAllLand) {
    GitRepo repo;
    repo.commitFile(s("base.txt"), "base\n");
    QSet<QString> names;
    for (int i = 0; i < 50; ++i) {
        // Zero-padded names run from "file00.txt" to "file49.txt". Every file is new and
        // untracked, and each stage call gets exactly one of them.
        const QString name = s("file%1.txt").arg(i, 2, 10, QChar(u'0'));
        repo.write(name, QByteArray::number(i) + '\n');
        names.insert(name);
    }
    QList<QFuture<void>> futures;
    for (const QString& name : names) futures.append(service.stage(repo.path(), {name}));
    EXPECT_EQ(awaitAll(futures), 0);

    // The staged set must equal every name: a write lost to another concurrent write would leave a
    // name out.
    EXPECT_EQ(lines(repo.git({s("diff"), s("--cached"), s("--name-only")})), names);
    // No '?' in the status means no file was left untracked.
    EXPECT_EQ(repo.git({s("status"), s("--porcelain"), s("--untracked-files=all")}).count(u'?'), 0);
    expectFsckClean(repo);
}

TEST(ConcurrentWrites, StageAndUnstageOfDifferentFilesKeepEachOther) {
    // Half the files start staged and are unstaged while the other half is staged.
    GitRepo repo;
    repo.commitFile(s("base.txt"), "base\n");
    QStringList toStage;
    QStringList toUnstage;
    for (int i = 0; i < 20; ++i) {
        const QString staged = s("was-staged%1.txt").arg(i);
        const QString fresh = s("fresh%1.txt").arg(i);
        repo.write(staged, "s\n");
        repo.write(fresh, "f\n");
        toUnstage << staged;
        toStage << fresh;
    }
    // The was-staged files are added with git first. They are absent from HEAD, so unstaging them
    // takes them out of the index again.
    repo.git(QStringList{s("add")} + toUnstage);
    QList<QFuture<void>> futures;
    for (int i = 0; i < 20; ++i) {
        // Stage and unstage calls alternate, so writes to the index for both kinds run
        // interleaved.
        futures.append(service.stage(repo.path(), {toStage[i]}));
        futures.append(service.unstage(repo.path(), {toUnstage[i]}));
    }
    EXPECT_EQ(awaitAll(futures), 0);
    // Exactly the fresh files must be staged. A stale write to the index would either bring back a
    // was-staged file or drop a fresh one.
    EXPECT_EQ(lines(repo.git({s("diff"), s("--cached"), s("--name-only")})),
              QSet<QString>(toStage.begin(), toStage.end()));
    expectFsckClean(repo);
}

TEST(ConcurrentWrites, LinkedWorktreesShareOneLane) {
    // The tags are packed: deleting one rewrites the packed-refs file that the main
    // working tree and the linked one share.
    GitRepo repo;
    repo.commitFile(s("base.txt"), "base\n");
    QStringList tags;
    for (int i = 0; i < 30; ++i) {
        tags << s("t%1").arg(i);
        repo.git({s("tag"), tags.last()});
    }
    repo.git({s("pack-refs"), s("--all")});
    TempDir holder;
    const QString linked = holder.file(s("linked"));
    repo.git({s("worktree"), s("add"), s("-q"), s("-b"), s("side"), linked});

    QList<QFuture<void>> futures;
    for (int i = 0; i < tags.size(); ++i) {
        // Odd-numbered tags are deleted through the linked working tree and even-numbered ones
        // through the main one, so both paths write the shared packed-refs file at once.
        futures.append(service.deleteTag(i % 2 ? linked : repo.path(), tags[i]));
    }
    EXPECT_EQ(awaitAll(futures), 0);
    // An empty tag list means every deletion landed and none was undone by another.
    EXPECT_EQ(repo.git({s("tag"), s("--list")}), QString());
    expectFsckClean(repo);
}

TEST(ConcurrentWrites, AnIndexLockedByAnotherProgramIsAnError) {
    GitRepo repo;
    repo.commitFile(s("base.txt"), "base\n");
    repo.write(s("new.txt"), "new\n");
    // An empty index.lock file stands for another program holding the index, so staging must fail
    // instead of writing.
    repo.write(s(".git/index.lock"), "");
    try {
        await(service.stage(repo.path(), {s("new.txt")}));
        ADD_FAILURE() << "staging answered success while another program held the index";
    } catch (const std::exception& e) {
        // git's words for it.
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(s("index.lock': File exists."))) << e.what();
    }
    repo.remove(s(".git/index.lock"));
    // Once the lock is removed, nothing is staged, which shows the failed call wrote nothing to
    // the index.
    EXPECT_EQ(repo.git({s("diff"), s("--cached"), s("--name-only")}), QString());
    expectFsckClean(repo);
}

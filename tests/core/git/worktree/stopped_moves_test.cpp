// A switch, a discard and a stash push of a few thousand files, ended by SIGTERM
// or SIGKILL at several moments of their writing (no driver holds them: the
// signal meets the engine's own loop): every file the user had must still be in
// the working tree, or its content in a commit or stash that git reaches; the git
// folder must pass git fsck; after SIGTERM nothing of the engine's stays in the
// git folder, and after SIGKILL the next operation removes what the killed one
// left.
#include "core/git/git_errors.h"
#include "core/git/libgit2_git_service.h"
#include "support/async_helpers.h"
#include "support/child_process.h"
#include "support/git_fixture.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSet>
#include <QTest>

#include <csignal>
#include <functional>
#include <map>

#include <signal.h>

using namespace zorvik;
using namespace Qt::Literals::StringLiterals;
using test::GitRepo;

namespace {

const Libgit2GitService engine;
const GitService& service = engine;

constexpr int kFiles = 3000;

QString nameOf(int i) { return u"d%1/f%2.txt"_s.arg(QString::number(i % 30).rightJustified(2, u'0'), QString::number(i).rightJustified(5, u'0')); }

// main: kFiles files in 30 folders. side: every file changed.
GitRepo bigRepository() {
    GitRepo repo;
    QByteArray import;
    const auto blobs = [&](const char* tag) {
        QByteArray commands;
        for (int i = 0; i < kFiles; ++i) {
            const QByteArray content = QByteArray(tag) + " " + QByteArray::number(i) + "\n";
            commands += "M 100644 inline " + nameOf(i).toUtf8() + "\ndata " + QByteArray::number(content.size()) +
                        "\n" + content + "\n";
        }
        return commands;
    };
    import += "commit refs/heads/main\ncommitter T <t@example.com> 1700000000 +0000\ndata 4\nmain\n" + blobs("main");
    import += "commit refs/heads/side\ncommitter T <t@example.com> 1700000100 +0000\ndata 4\nside\nfrom refs/heads/main\n" +
              blobs("side");
    repo.git({u"fast-import"_s, u"--quiet"_s}, import);
    repo.git({u"reset"_s, u"-q"_s, u"--hard"_s, u"main"_s});
    return repo;
}

QByteArray blobId(const QByteArray& content) {
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData("blob " + QByteArray::number(content.size()) + '\0');
    hash.addData(content);
    return hash.result().toHex();
}

std::map<QString, QByteArray> filesOf(const GitRepo& repo) {
    std::map<QString, QByteArray> files;
    QDirIterator it(repo.path(), QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(repo.path()).relativeFilePath(path);
        if (relative.startsWith(u".git/"_s)) continue;
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        files[relative] = f.readAll();
    }
    return files;
}

// Every blob that a ref, a reflog entry or the index reaches.
QSet<QByteArray> reachableBlobs(const GitRepo& repo) {
    QSet<QByteArray> blobs;
    const QString objects = repo.git({u"rev-list"_s, u"--objects"_s, u"--all"_s, u"--reflog"_s, u"--indexed-objects"_s});
    for (const QString& line : objects.split(u'\n')) blobs.insert(line.left(40).toLatin1());
    return blobs;
}

QStringList enginesFiles(const GitRepo& repo) {
    QStringList found;
    for (const QString& name : QDir(repo.file(u".git"_s)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (name.startsWith(u"zorvik"_s) || name.contains(u".zorvik-"_s) || name.endsWith(u".lock"_s)) found << name;
    }
    return found;
}

struct StoppedMove {
    const char* name;
    std::function<void(const GitRepo&)> before;  // the user's state
    std::function<QFuture<void>(const GitRepo&)> run;
    // Whether the working tree has begun to change at file `i`.
    std::function<bool(const QByteArray& content, int i)> reached;
    bool dropsEdits = false;
};

void editAll(const GitRepo& repo) {
    for (int i = 0; i < kFiles; ++i) repo.write(nameOf(i), "edited " + QByteArray::number(i) + "\n");
}

QStringList allNames() {
    QStringList names;
    for (int i = 0; i < kFiles; ++i) names << nameOf(i);
    return names;
}

const StoppedMove stoppedMoves[] = {
    {"switch", [](const GitRepo&) {}, [](const GitRepo& r) { return service.switchBranch(r.path(), u"side"_s); },
     [](const QByteArray& content, int) { return content.startsWith("side"); }},
    {"discard", editAll, [](const GitRepo& r) { return service.discard(r.path(), allNames()); },
     [](const QByteArray& content, int) { return content.startsWith("main"); }, true},
    {"stash push", editAll,
     [](const GitRepo& r) { return service.stashPush(r.path(), u"t@example.com"_s, u"T"_s, std::nullopt); },
     [](const QByteArray& content, int) { return content.startsWith("main"); }},
};

const StoppedMove* stoppedMoveNamed(const QString& name) {
    for (const StoppedMove& move : stoppedMoves) {
        if (name == QString::fromLatin1(move.name)) return &move;
    }
    return nullptr;
}

}  // namespace

// The child side: runs the operation; the parent ends this process.
TEST(StoppedMove, Child) {
    const QString name = qEnvironmentVariable("ZORVIK_STOPPED_MOVE");
    if (name.isEmpty()) GTEST_SKIP() << "started by StoppedMove.* only";
    const StoppedMove* move = stoppedMoveNamed(name);
    ASSERT_TRUE(move);
    try {
        test::await(move->run(GitRepo(qEnvironmentVariable("ZORVIK_STOPPED_MOVE_REPO"), false)), 600000);
    } catch (...) {
    }
    // Ended before the signal came: the parent checks the finished result.
    ::pause();
}

class StoppedMoves : public testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(StoppedMoves, LoseNothing) {
    const auto [moveIndex, signal] = GetParam();
    const StoppedMove& move = stoppedMoves[moveIndex];
    const GitRepo base = bigRepository();
    // The moments: the first file, a third and two thirds of the way.
    for (const int at : {0, kFiles / 3, 2 * kFiles / 3}) {
        SCOPED_TRACE(std::string(move.name) + " signal " + std::to_string(signal) + " at file " + std::to_string(at));
        const GitRepo repo = base.copy();
        move.before(repo);
        const std::map<QString, QByteArray> before = filesOf(repo);
        const QString watched = repo.file(nameOf(at));
        auto child = test::startThisProgram(u"StoppedMove.Child"_s, {{u"ZORVIK_STOPPED_MOVE"_s, QString::fromLatin1(move.name)},
                                                                     {u"ZORVIK_STOPPED_MOVE_REPO"_s, repo.path()}});
        ASSERT_TRUE(child);
        for (int i = 0; i < 60000; ++i) {
            QFile f(watched);
            if (f.open(QIODevice::ReadOnly) && move.reached(f.readAll(), at)) break;
            QThread::usleep(200);
        }
        ::kill(pid_t(child->processId()), signal);
        ASSERT_TRUE(child->waitForFinished(60000));

        // Every file the user had: in the working tree as it was, or reachable
        // (a discard drops the edits on purpose). Every file is in the working
        // tree, old or new, but the one a killed process was writing.
        const std::map<QString, QByteArray> after = filesOf(repo);
        const QSet<QByteArray> reachable = reachableBlobs(repo);
        int lost = 0;
        QStringList missing;
        for (const auto& [path, content] : before) {
            const auto now = after.find(path);
            if (now == after.end()) missing << path;
            if (now != after.end() && now->second == content) continue;
            if (move.dropsEdits || reachable.contains(blobId(content))) continue;
            if (++lost <= 5) ADD_FAILURE() << "lost: " << path.toStdString();
        }
        EXPECT_EQ(lost, 0);
        EXPECT_LE(missing.size(), signal == SIGKILL ? 1 : 0) << missing.join(u' ').toStdString();
        EXPECT_EQ(repo.tryGit({u"fsck"_s, u"--no-progress"_s, u"--no-dangling"_s}).exitCode, 0);
        if (signal == SIGTERM) {
            EXPECT_EQ(enginesFiles(repo), QStringList());
        } else {
            // The next operation clears away what the killed one left.
            QFile::remove(repo.file(u".git/index.lock"_s));
            try {
                test::await(service.discard(repo.path(), {nameOf(kFiles - 1)}));
            } catch (const std::exception& e) {
                ADD_FAILURE() << "the next operation failed: " << e.what();
            }
            EXPECT_EQ(enginesFiles(repo), QStringList());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, StoppedMoves,
                         testing::Combine(testing::Range(0, int(std::size(stoppedMoves))), testing::Values(SIGTERM, SIGKILL)),
                         [](const testing::TestParamInfo<std::tuple<int, int>>& info) {
                             std::string name = stoppedMoves[std::get<0>(info.param)].name;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name + (std::get<1>(info.param) == SIGTERM ? "_SIGTERM" : "_SIGKILL");
                         });

// A cancel ends the same operations between two files (no driver needs to run for
// it to act), also one pressed before the operation has begun: it ends cancelled,
// with the working tree and the index as they were, or done when it came too late.
TEST(StoppedMove, CancelActsBetweenFiles) {
    const GitRepo base = bigRepository();
    for (const StoppedMove& move : stoppedMoves) {
        for (const int at : {-1, 0, kFiles / 2}) {
            SCOPED_TRACE(std::string(move.name) + " cancelled at file " + std::to_string(at));
            const GitRepo repo = base.copy();
            move.before(repo);
            const std::map<QString, QByteArray> before = filesOf(repo);
            const QByteArray indexBefore = repo.read(u".git/index"_s);
            QFuture<void> running = move.run(repo);
            if (at >= 0) {
                const QString watched = repo.file(nameOf(at));
                for (int i = 0; i < 60000 && !running.isFinished(); ++i) {
                    QFile f(watched);
                    if (f.open(QIODevice::ReadOnly) && move.reached(f.readAll(), at)) break;
                    QThread::usleep(200);
                }
            }
            service.cancelFilterDrivers(repo.path());
            bool cancelled = false;
            try {
                test::await(running);
            } catch (const GitCancelledException&) {
                cancelled = true;
            } catch (const std::exception& e) {
                ADD_FAILURE() << "failed otherwise: " << e.what();
            }
            if (at < 0) EXPECT_TRUE(cancelled) << "a cancel before the start was lost";
            if (cancelled) {
                EXPECT_TRUE(filesOf(repo) == before);
                EXPECT_EQ(repo.read(u".git/index"_s), indexBefore);
                EXPECT_EQ(repo.tryGit({u"stash"_s, u"list"_s}).out, QString());
            }
            EXPECT_EQ(enginesFiles(repo), QStringList());
        }
    }
}

// Filter drivers that hang or fail, beside the git program. A driver that would
// run for a minute is ended by a cancel with every process it started, and the
// operation stops, long before the driver would have ended; a program ended by a
// signal in the middle of a write leaves no lock, no half-made clone and no driver
// behind, as git's own lock and temporary files go on the same signals. A driver
// that fails is reported as the driver's failure, naming the file and the driver,
// and the working tree is left as it was.
#include "core/git/git_errors.h"
#include "core/git/libgit2_git_service.h"
#include "support/async_helpers.h"
#include "support/child_process.h"
#include "support/git_fixture.h"
#include "support/hostile_git_server.h"
#include "support/operation_error.h"
#include "support/qt_printers.h"
#include "working_tree_view.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include <signal.h>
#include <unistd.h>

using namespace zorvik;
using namespace Qt::Literals::StringLiterals;
using test::GitRepo;
using test::TempDir;
using test::Twin;
using test::await;

namespace {

const Libgit2GitService engine;
const GitService& service = engine;

// A driver that would take a minute: it notes its shell's and its child's process
// numbers, one a line, and waits for the child.
QString hangingCommand(const QString& pids) {
    return u"echo $$ >>'"_s + pids + u"'; sleep 60 & echo $! >>'"_s + pids + u"'; wait"_s;
}

QList<qint64> pidsIn(const QString& file) {
    QFile f(file);
    QList<qint64> pids;
    if (!f.open(QIODevice::ReadOnly)) return pids;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (!line.trimmed().isEmpty()) pids << line.trimmed().toLongLong();
    }
    return pids;
}

// Running and not a zombie (this container's first process may not reap orphans).
bool running(qint64 pid) {
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close >= 0 && close + 2 < text.size() && text.at(close + 2) != 'Z';
}

// Until the driver has noted both of its processes (it has started, the operation
// waits on it); generous, not a measure of anything.
bool waitForDriver(const QString& pids) {
    for (int i = 0; i < 6000; ++i) {
        if (pidsIn(pids).size() >= 2) return true;
        QTest::qWait(10);
    }
    return false;
}

// Whether `operation` ended as cancelled; any other failure is the test's too.
bool endsCancelled(QFuture<void> operation) {
    try {
        await(operation);
    } catch (const GitCancelledException&) {
        return true;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "failed otherwise: " << e.what();
    }
    return false;
}

bool anyRunning(const QList<qint64>& pids) {
    for (const qint64 pid : pids) {
        if (running(pid)) return true;
    }
    return false;
}

// Whether every process listed in `pids` has ended. A group ended with SIGKILL is
// gone once the system has run it down, which a loaded machine does a moment
// after the kill.
bool allEnded(const QString& pids) {
    for (int i = 0; i < 500 && anyRunning(pidsIn(pids)); ++i) QTest::qWait(10);
    return !anyRunning(pidsIn(pids));
}

void configureDriver(const GitRepo& repo, const QString& key, const QString& command, const QString& scope = {}) {
    QStringList args{u"config"_s};
    if (!scope.isEmpty()) args << scope;
    repo.git(args << u"filter.crypt."_s + key << command);
}

// A repository whose *.sec files go through the driver "crypt".
GitRepo withSecrets() {
    GitRepo repo;
    repo.commitFile(u".gitattributes"_s, "*.sec filter=crypt\n");
    repo.commitFile(u"certificate.sec"_s, "secret\n");
    return repo;
}

// What git and the engine leave in a working tree: every file outside .git.
std::map<QString, QByteArray> worktreeOf(const QString& root) {
    std::map<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        if (relative.startsWith(u".git/"_s)) continue;
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        files[relative] = f.readAll();
    }
    return files;
}

}  // namespace

// A cancel ends the hanging driver of every kind of operation that runs drivers
// under a cancel token, with the processes it started; the operation ends as
// cancelled, not as a success once the driver would have ended.
TEST(HangingDriver, CancelEndsItAndTheOperation) {
    struct Case {
        const char* name;
        // Prepares the repositories and answers the running operation.
        std::function<QFuture<void>(const GitRepo& origin, const TempDir& target, const QString& command,
                                    CancelTokenPtr cancel)>
            start;
    };
    const std::vector<Case> cases = {
        {"clone checkout",
         [](const GitRepo& origin, const TempDir& target, const QString& command, CancelTokenPtr cancel) {
             configureDriver(origin, u"smudge"_s, command, u"--global"_s);
             return service.clone(nullptr, target.file(u"clone"_s), origin.path(), cancel);
         }},
        {"pull checkout",
         [](const GitRepo& origin, const TempDir& target, const QString& command, CancelTokenPtr cancel) {
             const QString mine = target.file(u"mine"_s);
             origin.git({u"clone"_s, u"-q"_s, origin.path(), mine});
             origin.commitFile(u"next.sec"_s, "more\n");
             configureDriver(GitRepo(mine, false), u"smudge"_s, command);
             QFuture<PullOutcome> pulling =
                 service.pull(mine, nullptr, PullMode::merge, std::nullopt, std::nullopt, cancel);
             return QFuture<void>(pulling);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GitRepo origin = withSecrets();
        const TempDir target;
        const QString pids = target.file(u"pids"_s);
        auto cancel = std::make_shared<CancelToken>();
        QElapsedTimer clock;
        clock.start();
        QFuture<void> operation = c.start(origin, target, hangingCommand(pids), cancel);
        ASSERT_TRUE(waitForDriver(pids));
        cancel->cancel();
        EXPECT_TRUE(endsCancelled(operation));
        // Before the driver's own end, however slow the machine.
        EXPECT_LT(clock.elapsed(), 45000);
        EXPECT_TRUE(allEnded(pids));
        origin.tryGit({u"config"_s, u"--global"_s, u"--remove-section"_s, u"filter.crypt"_s});
    }
}

// The same for the operations in a repository, which have no transfer's token:
// the engine ends the drivers of every operation in it, and each fails as
// cancelled without a lock left behind.
TEST(HangingDriver, CancelInARepositoryEndsItsOperations) {
    struct Case {
        const char* name;
        const char* key;  // the driver's command that hangs
        std::function<QFuture<void>(const GitRepo& repo)> start;
    };
    const std::vector<Case> cases = {
        {"stage", "clean", [](const GitRepo& repo) { return service.stage(repo.path(), {u"certificate.sec"_s}); }},
        {"status", "clean",
         [](const GitRepo& repo) { return QFuture<void>(service.status(repo.path())); }},
        {"discard", "smudge",
         [](const GitRepo& repo) { return service.discard(repo.path(), {u"certificate.sec"_s}); }},
        {"switch", "smudge", [](const GitRepo& repo) { return service.switchBranch(repo.path(), u"side"_s); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GitRepo repo = withSecrets();
        repo.git({u"switch"_s, u"-qc"_s, u"side"_s});
        repo.commitFile(u"certificate.sec"_s, "on side\n");
        repo.git({u"switch"_s, u"-q"_s, u"main"_s});
        // Of the same size: the status must read the file through the driver.
        if (std::string(c.key) == "clean") repo.write(u"certificate.sec"_s, "Secret\n");
        if (std::string(c.name) == "discard") repo.write(u"certificate.sec"_s, "changed\n");
        const TempDir tools;
        const QString pids = tools.file(u"pids"_s);
        configureDriver(repo, QString::fromLatin1(c.key), hangingCommand(pids));
        const QByteArray before = repo.read(u"certificate.sec"_s);
        QElapsedTimer clock;
        clock.start();
        QFuture<void> operation = c.start(repo);
        ASSERT_TRUE(waitForDriver(pids));
        service.cancelFilterDrivers(repo.path());
        EXPECT_TRUE(endsCancelled(operation));
        EXPECT_LT(clock.elapsed(), 45000);
        EXPECT_TRUE(allEnded(pids));
        EXPECT_FALSE(QFileInfo::exists(repo.file(u".git/index.lock"_s)));
        // Nothing half written, nothing removed: the file is as it was.
        EXPECT_EQ(repo.read(u"certificate.sec"_s), before);
    }
}

// The child side of the tests below: runs one operation whose driver hangs (or
// whose server stops in the middle of the pack) until the parent ends this
// process with a signal.
TEST(EndedBySignal, Child) {
    const QString operation = qEnvironmentVariable("ZORVIK_SIGNAL_CHILD_OPERATION");
    if (operation.isEmpty()) GTEST_SKIP() << "started by EndedBySignal.* only";
    const QString repo = qEnvironmentVariable("ZORVIK_SIGNAL_CHILD_REPO");
    const QString target = qEnvironmentVariable("ZORVIK_SIGNAL_CHILD_TARGET");
    if (operation == u"stage"_s) await(service.stage(repo, {u"certificate.sec"_s}), 600000);
    if (operation == u"discard"_s) await(service.discard(repo, {u"certificate.sec"_s}), 600000);
    if (operation == u"stash"_s) await(service.stashPush(repo, u"t@example.com"_s, u"T"_s, std::nullopt), 600000);
    if (operation == u"fetch"_s) await(service.fetch(repo, nullptr), 600000);
    if (operation == u"clone"_s || operation == u"cloneInto"_s) {
        // This program's user configuration is its own.
        GitRepo(repo, false).git({u"config"_s, u"--global"_s, u"filter.crypt.smudge"_s,
                                  qEnvironmentVariable("ZORVIK_SIGNAL_CHILD_SMUDGE")});
        await(service.clone(nullptr, target, repo), 600000);
    }
    ADD_FAILURE() << "the operation ended";
}

namespace {

QStringList namesIn(const QString& folder, const QString& pattern) {
    return QDir(folder).entryList({pattern}, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::NewOnly)) << path.toStdString();
    f.write(bytes);
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
}

QString linkText(const QString& path) {
    char buffer[4096];
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof(buffer));
    return n < 0 ? QString() : QString::fromUtf8(buffer, n);
}

bool waitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 6000; ++i) {
        if (done()) return true;
        QTest::qWait(10);
    }
    return false;
}

// A pack of every object of `repo`, as git's pack-objects writes it.
QByteArray wholePack(const GitRepo& repo) {
    const TempDir out;
    const QString objects =
        repo.git({u"cat-file"_s, u"--batch-all-objects"_s, u"--batch-check=%(objectname)"_s});
    const QString name = repo.git({u"pack-objects"_s, u"-q"_s, out.file(u"p"_s)}, objects.toUtf8());
    return readFile(out.file(u"p-%1.pack"_s.arg(name.trimmed())));
}

}  // namespace

// A program ended by a signal in the middle of a write removes what it made and
// only that, as git's lock and temporary files go on the same signals: every kind
// of entry the exit clean-up lists is live in one of these runs, with another
// process's file of the same name or the same beginning beside it, which stays.
// Afterwards git reads the repository as before (status, fsck).
//
//   who lists it                 kind            what                         runs
//   IndexLock                    file            .git/index.lock              stage, discard, stash
//   PrivateIndex                 file            .git/index.zorvik-write-*    discard, stash
//   filter command               processGroup    the driver and its children  all but fetch
//   clone                        folder          the clone's new folder       clone
//   clone                        folderContents  an empty folder cloned into  cloneInto
//   fetch                        file            objects/pack/pack_git2_*     fetch
//
// The other process's lock stands where this process's lock was: the moment
// after this process put its lock in place and another took the name.
TEST(EndedBySignal, LeavesNoLockCloneOrDriver) {
    struct Case {
        const char* operation;
        const char* key;  // the driver's command that hangs; none for the fetch
        int signal;
    };
    const Case cases[] = {
        {"stage", "clean", SIGTERM},     {"stage", "clean", SIGINT},   {"discard", "smudge", SIGTERM},
        {"stash", "smudge", SIGTERM},    {"clone", "smudge", SIGTERM}, {"clone", "smudge", SIGHUP},
        {"cloneInto", "smudge", SIGTERM}, {"fetch", nullptr, SIGTERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + " " + std::to_string(c.signal));
        const QString operation = QString::fromLatin1(c.operation);
        const bool clone = operation.startsWith(u"clone"_s);
        const bool fetch = operation == u"fetch"_s;
        const bool locks = !clone && !fetch;
        const GitRepo repo = withSecrets();
        const TempDir tools;
        const QString pids = tools.file(u"pids"_s);
        const QString target = tools.file(u"clone"_s);
        const QString gitDir = repo.file(u".git"_s);
        const QString packs = repo.file(u".git/objects/pack"_s);
        std::unique_ptr<test::HostileGitServer> server;
        if (operation == u"stage"_s || operation == u"discard"_s) {
            configureDriver(repo, QString::fromLatin1(c.key), hangingCommand(pids));
            repo.write(u"certificate.sec"_s, "changed\n");
        }
        if (operation == u"stash"_s) {
            // The library's path (an entry assumed unchanged), with the user's link
            // where HEAD has a file: the stash is recorded, and HEAD's file waits
            // for the hanging driver before it replaces the link.
            configureDriver(repo, QString::fromLatin1(c.key), hangingCommand(pids));
            repo.git({u"update-index"_s, u"--assume-unchanged"_s, u".gitattributes"_s});
            QFile::remove(repo.file(u"certificate.sec"_s));
            ASSERT_EQ(::symlink("../elsewhere/cert", QFile::encodeName(repo.file(u"certificate.sec"_s)).constData()), 0);
        }
        if (operation == u"cloneInto"_s) ASSERT_TRUE(QDir().mkpath(target));
        if (fetch) {
            // Half a pack of another history, and then the server waits.
            const GitRepo served;
            for (int i = 0; i < 40; ++i) served.commitFile(u"f%1.txt"_s.arg(i), QByteArray(4000, char('a' + i % 26)));
            const QByteArray pack = wholePack(served);
            const QByteArray head = served.revParse(u"main"_s).toLatin1();
            server = std::make_unique<test::HostileGitServer>(test::HostileGitServer::Script{
                test::HostileGitServer::advertisementOf({head + " HEAD", head + " refs/heads/main"}, "refs/heads/main"),
                pack.left(pack.size() / 2), 0, true});
            ASSERT_TRUE(server->isListening());
            repo.git({u"remote"_s, u"add"_s, u"origin"_s, server->url()});
        }
        const QStringList packsBefore = namesIn(packs, u"*"_s);
        const QString statusBefore = clone ? QString() : repo.git({u"status"_s, u"--porcelain"_s});

        auto child = test::startThisProgram(u"EndedBySignal.Child"_s, {{u"ZORVIK_SIGNAL_CHILD_OPERATION"_s, operation},
                                                                       {u"ZORVIK_SIGNAL_CHILD_REPO"_s, repo.path()},
                                                                       {u"ZORVIK_SIGNAL_CHILD_TARGET"_s, target},
                                                                       {u"ZORVIK_SIGNAL_CHILD_SMUDGE"_s, hangingCommand(pids)}});
        ASSERT_TRUE(child);
        const QString childPid = QString::number(child->processId());
        if (fetch) {
            ASSERT_TRUE(waitFor([&] { return !namesIn(packs, u"pack_git2_*"_s).isEmpty(); }));
        } else {
            ASSERT_TRUE(waitForDriver(pids));
        }

        // What this process made, live now.
        const QStringList copies = namesIn(gitDir, u"index.zorvik-write-"_s + childPid + u"-*"_s);
        const QStringList received = namesIn(packs, u"pack_git2_*"_s);
        if (locks) {
            ASSERT_TRUE(QFileInfo::exists(repo.file(u".git/index.lock"_s)));
            // A stage writes the lock itself; the others go through libgit2's copy.
            EXPECT_EQ(copies.isEmpty(), operation == u"stage"_s);
        }
        if (clone) ASSERT_TRUE(QFileInfo::exists(target + u"/.git"_s));

        // Another process's files beside them.
        const QString alive = QString::number(::getppid());
        QProcess other;
        other.start(u"sleep"_s, {u"60"_s});
        ASSERT_TRUE(other.waitForStarted());
        if (locks) {
            ASSERT_TRUE(QFile::rename(repo.file(u".git/index.lock"_s), tools.file(u"ours.lock"_s)));
            writeFile(repo.file(u".git/index.lock"_s), "theirs\n");
            writeFile(gitDir + u"/index.zorvik-write-"_s + alive + u"-theirs"_s, "theirs\n");
        }
        const QStringList theirPacks{u"tmp_pack_theirs"_s, u"tmp_idx_theirs"_s, u"pack_git2_theirs"_s};
        if (fetch) {
            for (const QString& name : theirPacks) writeFile(packs + u'/' + name, "theirs\n");
        }
        const QString sibling = tools.file(u"clone-theirs"_s);
        if (clone) {
            ASSERT_TRUE(QDir().mkpath(sibling));
            writeFile(sibling + u"/kept"_s, "theirs\n");
        }

        ::kill(pid_t(child->processId()), c.signal);
        ASSERT_TRUE(child->waitForFinished(60000));
        EXPECT_EQ(child->exitStatus(), QProcess::CrashExit);

        // Ours gone (or back), theirs there.
        for (const QString& name : copies) EXPECT_FALSE(QFileInfo::exists(gitDir + u'/' + name)) << name.toStdString();
        if (locks) {
            EXPECT_EQ(readFile(repo.file(u".git/index.lock"_s)), QByteArray("theirs\n"));
            EXPECT_EQ(readFile(gitDir + u"/index.zorvik-write-"_s + alive + u"-theirs"_s), QByteArray("theirs\n"));
            QFile::remove(repo.file(u".git/index.lock"_s));  // the other process is done
            QFile::remove(gitDir + u"/index.zorvik-write-"_s + alive + u"-theirs"_s);
        }
        if (operation == u"stash"_s) {
            // The user's link never left its place.
            EXPECT_EQ(linkText(repo.file(u"certificate.sec"_s)), u"../elsewhere/cert"_s);
        }
        if (fetch) {
            for (const QString& name : received) {
                if (name != u"pack_git2_theirs"_s) EXPECT_FALSE(QFileInfo::exists(packs + u'/' + name)) << name.toStdString();
            }
            for (const QString& name : theirPacks) {
                EXPECT_EQ(readFile(packs + u'/' + name), QByteArray("theirs\n")) << name.toStdString();
                QFile::remove(packs + u'/' + name);
            }
            EXPECT_EQ(namesIn(packs, u"*"_s), packsBefore);
        }
        if (operation == u"clone"_s) EXPECT_FALSE(QFileInfo::exists(target));
        if (operation == u"cloneInto"_s) EXPECT_EQ(QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        if (clone) EXPECT_EQ(readFile(sibling + u"/kept"_s), QByteArray("theirs\n"));
        // The driver's processes go with the program (killed, they may still be
        // on their way out for a moment); another's stays.
        EXPECT_TRUE(allEnded(pids));
        EXPECT_TRUE(running(other.processId()));
        other.kill();
        other.waitForFinished();

        // git works on at once, and reads the repository as before.
        if (!clone) {
            EXPECT_EQ(repo.git({u"status"_s, u"--porcelain"_s}), statusBefore);
            const auto fsck = repo.tryGit({u"fsck"_s, u"--strict"_s, u"--no-progress"_s});
            EXPECT_EQ(fsck.exitCode, 0) << fsck.out.toStdString() << fsck.err.toStdString();
            EXPECT_EQ(repo.tryGit({u"add"_s, u".gitattributes"_s}).exitCode, 0);
        }
    }
}

// A required smudge that fails, beside git: the operation fails naming the file
// and the driver (never as a network or local-change problem), as git fails. git
// leaves the file it was writing missing; the engine leaves the working tree as it
// was before (a clone's file is never written, nor left empty).
TEST(FailingDriver, RequiredSmudgeFailsAsGitDoes) {
    struct Case {
        const char* name;
        // Runs the operation in `repo` (the engine's) or `clone` target.
        std::function<QFuture<void>(const GitRepo& repo, const QString& target)> engineRun;
        std::function<test::GitResult(const GitRepo& repo, const QString& target)> gitRun;
    };
    const std::vector<Case> cases = {
        {"clone",
         [](const GitRepo& repo, const QString& target) { return service.clone(nullptr, target, repo.path()); },
         [](const GitRepo& repo, const QString& target) {
             return repo.tryGit({u"clone"_s, u"-q"_s, repo.path(), target});
         }},
        {"discard",
         [](const GitRepo& repo, const QString&) { return service.discard(repo.path(), {u"certificate.sec"_s}); },
         [](const GitRepo& repo, const QString&) {
             return repo.tryGit({u"checkout"_s, u"--"_s, u"certificate.sec"_s});
         }},
        {"switch",
         [](const GitRepo& repo, const QString&) { return service.switchBranch(repo.path(), u"side"_s); },
         [](const GitRepo& repo, const QString&) { return repo.tryGit({u"switch"_s, u"-q"_s, u"side"_s}); }},
        {"pull",
         [](const GitRepo& repo, const QString&) {
             return QFuture<void>(service.pull(repo.path(), nullptr, PullMode::merge, std::nullopt, std::nullopt));
         },
         [](const GitRepo& repo, const QString&) { return repo.tryGit({u"pull"_s, u"-q"_s}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        const GitRepo origin = withSecrets();
        const TempDir place;
        GitRepo repo = origin;
        if (name == "clone") {
            configureDriver(origin, u"clean"_s, u"cat"_s, u"--global"_s);
            configureDriver(origin, u"smudge"_s, u"false"_s, u"--global"_s);
            configureDriver(origin, u"required"_s, u"true"_s, u"--global"_s);
        } else {
            if (name == "pull") {
                origin.git({u"clone"_s, u"-q"_s, origin.path(), place.file(u"mine"_s)});
                repo = GitRepo(place.file(u"mine"_s), false);
                origin.commitFile(u"certificate.sec"_s, "renewed\n");
            }
            if (name == "switch") {
                repo.git({u"switch"_s, u"-qc"_s, u"side"_s});
                repo.commitFile(u"certificate.sec"_s, "on side\n");
                repo.git({u"switch"_s, u"-q"_s, u"main"_s});
            }
            if (name == "discard") repo.write(u"certificate.sec"_s, "changed\n");
            configureDriver(repo, u"clean"_s, u"cat"_s);
            configureDriver(repo, u"smudge"_s, u"false"_s);
            configureDriver(repo, u"required"_s, u"true"_s);
        }
        const Twin twin(repo);
        const auto before = worktreeOf(repo.path());
        const QString statusBefore = repo.git({u"status"_s, u"--porcelain"_s});
        const QString ours = place.file(u"ours"_s);
        const QString theirs = place.file(u"theirs"_s);
        const test::GitResult git = c.gitRun(name == "clone" ? origin : twin.repo, theirs);
        EXPECT_NE(git.exitCode, 0);
        const auto error = test::gitError(c.engineRun(repo, ours));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), GitErrorKind::filterFailed) << error->message().toStdString();
        EXPECT_EQ(error->args(), QStringList({u"certificate.sec"_s, u"crypt"_s}));
        if (name == "clone") {
            // git's clone keeps the rest; the engine's is removed by the screen that
            // started it. Neither leaves the file the driver failed on.
            EXPECT_FALSE(QFileInfo::exists(theirs + u"/certificate.sec"_s));
            EXPECT_FALSE(QFileInfo::exists(ours + u"/certificate.sec"_s));
        } else {
            EXPECT_EQ(worktreeOf(repo.path()), before);
            EXPECT_EQ(repo.git({u"status"_s, u"--porcelain"_s}), statusBefore);
        }
        origin.tryGit({u"config"_s, u"--global"_s, u"--remove-section"_s, u"filter.crypt"_s});
    }
}

// A discard whose status scan meets a required clean driver that fails restores
// the file as git's `checkout --` does (git writes back a file whose stat data
// differ from its entry's without reading it through the driver); one whose
// clean driver a cancel stops ends as cancelled, the file as it was.
TEST(CleanDriver, DiscardRestoresAsGitOrEndsCancelled) {
    enum class Outcome { restoredAsGit, failsNamingTheDriver, cancelled };
    struct Case {
        const char* name;
        QByteArray edit;
        Outcome outcome;
    };
    const Case cases[] = {
        // The size differs: the scan reads nothing, and the file goes back as git's.
        {"failing, another size", "changed beyond recognition\n", Outcome::restoredAsGit},
        // Only the driver could tell: the scan, and with it the discard, fails.
        {"failing, the same size", "Secret\n", Outcome::failsNamingTheDriver},
        {"cancelled", "Secret\n", Outcome::cancelled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GitRepo repo = withSecrets();
        const TempDir tools;
        const QString pids = tools.file(u"pids"_s);
        configureDriver(repo, u"smudge"_s, u"cat"_s);
        configureDriver(repo, u"required"_s, u"true"_s);
        const bool hang = c.outcome == Outcome::cancelled;
        configureDriver(repo, u"clean"_s, hang ? hangingCommand(pids) : u"false"_s);
        // Written a second later: the same size tells the scan nothing.
        QTest::qWait(1100);
        repo.write(u"certificate.sec"_s, c.edit);
        if (c.outcome == Outcome::restoredAsGit) {
            const Twin twin(repo);
            EXPECT_EQ(twin.repo.tryGit({u"checkout"_s, u"--"_s, u"certificate.sec"_s}).exitCode, 0);
            await(service.discard(repo.path(), {u"certificate.sec"_s}));
            EXPECT_EQ(worktreeOf(repo.path()), worktreeOf(twin.repo.path()));
            EXPECT_EQ(repo.read(u"certificate.sec"_s), QByteArray("secret\n"));
            continue;
        }
        if (c.outcome == Outcome::failsNamingTheDriver) {
            const auto error = test::gitError(service.discard(repo.path(), {u"certificate.sec"_s}));
            ASSERT_TRUE(error);
            EXPECT_EQ(error->kind(), GitErrorKind::filterFailed) << error->message().toStdString();
            EXPECT_EQ(error->args(), QStringList({u"certificate.sec"_s, u"crypt"_s}));
            EXPECT_EQ(repo.read(u"certificate.sec"_s), c.edit);
            continue;
        }
        QFuture<void> operation = service.discard(repo.path(), {u"certificate.sec"_s});
        ASSERT_TRUE(waitForDriver(pids));
        service.cancelFilterDrivers(repo.path());
        EXPECT_TRUE(endsCancelled(operation));
        EXPECT_EQ(repo.read(u"certificate.sec"_s), c.edit);
        EXPECT_TRUE(allEnded(pids));
    }
}

// ---- A stopped operation ends whole ----------------------------------------------
//
// Every operation that writes working-tree files, stopped in the middle of its
// writes (a smudge driver cancelled, failing while required, or the program ended
// by SIGTERM), leaves the working tree as it found it: git's status, every entry's
// bytes, HEAD and the index as before, nothing of the engine's left in .git. A
// stash push, as git's, records the stash before it writes: the stash stands.

namespace {

// Base ("main"): a.txt, gone.txt, keep.txt, z.sec. The commit "side" on top of it
// changes a.txt, removes gone.txt, adds new/dir/added.txt and changes z.sec, the
// last file written (the one the driver holds): every kind of write comes before.
struct WholeFixture {
    GitRepo repo;
    QString side;  // the commit an operation moves towards, or takes changes from
    std::optional<GitRepo> origin;  // kept for a clone's pull
};

void writeBase(const GitRepo& repo) {
    repo.write(u".gitattributes"_s, "*.sec filter=crypt\n");
    repo.write(u"a.txt"_s, "a old\n");
    repo.write(u"gone.txt"_s, "gone\n");
    repo.write(u"keep.txt"_s, "keep\n");
    repo.write(u"z.sec"_s, "z old\n");
}

void writeSide(const GitRepo& repo) {
    repo.write(u"a.txt"_s, "a new\n");
    repo.remove(u"gone.txt"_s);
    QDir().mkpath(repo.file(u"new/dir"_s));
    repo.write(u"new/dir/added.txt"_s, "added\n");
    repo.write(u"z.sec"_s, "z new\n");
}

void commitAll(const GitRepo& repo, const QString& message) {
    repo.git({u"add"_s, u"-A"_s});
    repo.git({u"commit"_s, u"-qm"_s, message});
}

// The base on main and "side" on a branch of that name; HEAD on main.
WholeFixture baseAndSide() {
    WholeFixture f;
    writeBase(f.repo);
    commitAll(f.repo, u"base"_s);
    f.repo.git({u"switch"_s, u"-qc"_s, u"side"_s});
    writeSide(f.repo);
    commitAll(f.repo, u"side"_s);
    f.side = f.repo.head();
    f.repo.git({u"switch"_s, u"-q"_s, u"main"_s});
    return f;
}

// The side's edits stashed on main, untracked files too; `side` is the stash.
WholeFixture stashedSide() {
    WholeFixture f = baseAndSide();
    writeSide(f.repo);
    f.repo.git({u"stash"_s, u"push"_s, u"-qu"_s});
    f.side = f.repo.revParse(u"stash@{0}"_s);
    return f;
}

struct WholeOperation {
    const char* name;
    std::function<WholeFixture()> setup;
    std::function<QFuture<void>(const GitRepo& repo, const QString& side)> run;
    // Records its result before it writes the working tree, as git's stash push
    // records the stash: stopped while it writes, the record stands and holds every
    // change, and each file is as it was or as the push writes it.
    bool recordsFirst = false;
};

const QString kEmail = u"tester@example.com"_s;
const QString kName = u"Tester"_s;

// Every engine operation that writes working-tree files under a smudge driver,
// with the routine that writes them:
//   checkoutChangedPaths   switch, new branch at another commit, fast-forward
//                          merge and pull
//   git_merge              merge
//   guardedReset           merge abort, rebase abort (another program's), hard
//                          reset, cherry-pick, revert, interactive rebase
//   git_rebase_init        rebase
//   the stash's checkouts  stash push (the engine's own and libgit2's), apply, pop
//   discardPaths           discard (its checkout and the untracked files it removes)
const std::vector<WholeOperation>& wholeOperations() {
    static const std::vector<WholeOperation> operations = {
        {"switch", baseAndSide,
         [](const GitRepo& repo, const QString&) { return service.switchBranch(repo.path(), u"side"_s); }},
        {"switch to other attributes",
         [] {
             // Only the branch's attributes name the driver: its files pass it after
             // the checkout, under them.
             WholeFixture f = baseAndSide();
             f.repo.commitFile(u".gitattributes"_s, "*.txt -text\n");
             return f;
         },
         [](const GitRepo& repo, const QString&) { return service.switchBranch(repo.path(), u"side"_s); }},
        {"new branch at another commit", baseAndSide,
         [](const GitRepo& repo, const QString& side) { return service.createBranchAt(repo.path(), u"fresh"_s, side); }},
        {"fast-forward merge", baseAndSide,
         [](const GitRepo& repo, const QString&) {
             return QFuture<void>(service.mergeBranch(repo.path(), u"refs/heads/side"_s));
         }},
        {"fast-forward pull",
         [] {
             WholeFixture origin = baseAndSide();
             GitRepo clone;
             QDir(clone.path()).removeRecursively();
             origin.repo.git({u"clone"_s, u"-q"_s, origin.repo.path(), clone.path()});
             origin.repo.git({u"merge"_s, u"-q"_s, u"--ff-only"_s, u"side"_s});
             return WholeFixture{clone, origin.side, origin.repo};
         },
         [](const GitRepo& repo, const QString&) {
             return QFuture<void>(service.pull(repo.path(), nullptr, PullMode::merge, std::nullopt, std::nullopt));
         }},
        {"merge",
         [] {
             WholeFixture f = baseAndSide();
             f.repo.commitFile(u"m.txt"_s, "main's own\n");
             return f;
         },
         [](const GitRepo& repo, const QString&) {
             return QFuture<void>(service.mergeBranch(repo.path(), u"refs/heads/side"_s));
         }},
        {"merge abort",
         [] {
             // A merge stopped at a conflict in a.txt, side's other changes written.
             WholeFixture f = baseAndSide();
             f.repo.commitFile(u"a.txt"_s, "a on main\n");
             EXPECT_NE(f.repo.tryGit({u"merge"_s, u"-q"_s, u"side"_s}).exitCode, 0);
             return f;
         },
         [](const GitRepo& repo, const QString&) { return service.abortMerge(repo.path()); }},
        {"rebase abort",
         [] {
             // git's own rebase stopped at a conflict in a.txt, at side's files.
             WholeFixture f = baseAndSide();
             f.repo.commitFile(u"a.txt"_s, "a on main\n");
             EXPECT_NE(f.repo.tryGit({u"rebase"_s, u"-q"_s, u"side"_s}).exitCode, 0);
             return f;
         },
         [](const GitRepo& repo, const QString&) { return service.rebaseAbort(repo.path()); }},
        {"hard reset", baseAndSide,
         [](const GitRepo& repo, const QString& side) { return service.resetTo(repo.path(), side, ResetMode::hard); }},
        {"cherry-pick", baseAndSide,
         [](const GitRepo& repo, const QString& side) {
             return QFuture<void>(service.cherryPick(repo.path(), side, kEmail, kName));
         }},
        {"revert",
         [] {
             // HEAD undoes "side": reverting it writes side's files again.
             WholeFixture f = baseAndSide();
             f.repo.git({u"switch"_s, u"-q"_s, u"side"_s});
             f.repo.git({u"switch"_s, u"-qc"_s, u"undo"_s});
             f.repo.git({u"rm"_s, u"-rq"_s, u"new"_s});
             writeBase(f.repo);
             commitAll(f.repo, u"undo side"_s);
             f.side = f.repo.head();
             return f;
         },
         [](const GitRepo& repo, const QString& undo) {
             return QFuture<void>(service.revertCommit(repo.path(), undo, kEmail, kName));
         }},
        {"rebase",
         [] {
             WholeFixture f = baseAndSide();
             f.repo.commitFile(u"m.txt"_s, "main's own\n");
             return f;
         },
         [](const GitRepo& repo, const QString&) {
             return QFuture<void>(service.rebase(repo.path(), u"refs/heads/side"_s, kEmail, kName));
         }},
        {"interactive rebase",
         [] {
             // main: base, side's changes, then a commit of its own; the plan drops
             // side's changes, and the reset to the new tip writes every file back.
             WholeFixture f = baseAndSide();
             f.repo.git({u"merge"_s, u"-q"_s, u"--ff-only"_s, u"side"_s});
             f.repo.commitFile(u"m.txt"_s, "main's own\n");
             return f;
         },
         [](const GitRepo& repo, const QString& side) {
             const QList<RebaseStep> plan = {{side, RebaseAction::drop, std::nullopt},
                                             {repo.revParse(u"HEAD"_s), RebaseAction::pick, std::nullopt}};
             return QFuture<void>(
                 service.rebaseInteractive(repo.path(), repo.revParse(u"HEAD~2"_s), plan, kEmail, kName));
         }},
        {"stash push",
         [] {
             WholeFixture f = baseAndSide();
             f.repo.write(u"a.txt"_s, "a edited\n");
             f.repo.remove(u"gone.txt"_s);
             f.repo.write(u"z.sec"_s, "z edited\n");
             return f;
         },
         [](const GitRepo& repo, const QString&) {
             return service.stashPush(repo.path(), kEmail, kName, std::nullopt);
         },
         true},
        {"stash push of an index the engine leaves to libgit2",
         [] {
             // A file added with intent: the library's own stash takes it.
             WholeFixture f = baseAndSide();
             f.repo.write(u"a.txt"_s, "a staged\n");
             f.repo.git({u"add"_s, u"a.txt"_s});
             f.repo.write(u"a.txt"_s, "a edited\n");
             f.repo.remove(u"gone.txt"_s);
             f.repo.write(u"intended.txt"_s, "mine\n");
             f.repo.git({u"add"_s, u"-N"_s, u"intended.txt"_s});
             f.repo.write(u"z.sec"_s, "z edited\n");
             return f;
         },
         [](const GitRepo& repo, const QString&) {
             return service.stashPush(repo.path(), kEmail, kName, std::nullopt);
         },
         true},
        {"stash apply",
         stashedSide,
         [](const GitRepo& repo, const QString& stash) { return service.stashApply(repo.path(), 0, stash, false); }},
        {"stash pop",
         stashedSide,
         [](const GitRepo& repo, const QString& stash) { return service.stashApply(repo.path(), 0, stash, true); }},
        {"discard",
         [] {
             WholeFixture f = baseAndSide();
             f.repo.write(u"a.txt"_s, "a edited\n");
             f.repo.remove(u"gone.txt"_s);
             f.repo.write(u"untracked.txt"_s, "mine\n");
             f.repo.write(u"z.sec"_s, "z edited\n");
             return f;
         },
         [](const GitRepo& repo, const QString&) {
             return service.discard(repo.path(), {u"a.txt"_s, u"gone.txt"_s, u"untracked.txt"_s, u"z.sec"_s});
         }},
    };
    return operations;
}

// Every entry below the working tree (folders, links with their targets, files
// with their bytes and execute bit) and git's view of the repository.
struct WholeState {
    std::map<QString, QByteArray> entries;
    QString status;
    QString head;
    QString index;
    QString stashes;
    QString branches;
    QString leftovers;  // the engine's own entries in .git

    bool operator==(const WholeState&) const = default;
};

void PrintTo(const WholeState& s, std::ostream* out) {
    *out << "status:\n" << s.status.toStdString() << "head " << s.head.toStdString() << "\nindex:\n"
         << s.index.toStdString() << "stashes:\n" << s.stashes.toStdString() << "branches:\n"
         << s.branches.toStdString() << "left in .git: " << s.leftovers.toStdString() << "\nentries:\n";
    for (const auto& [path, bytes] : s.entries) *out << "  " << path.toStdString() << ": " << bytes.toStdString() << '\n';
}

WholeState stateOf(const GitRepo& repo) {
    WholeState s;
    s.entries = test::entriesOf(repo);
    s.status = repo.git({u"status"_s, u"--porcelain"_s, u"--untracked-files=all"_s});
    s.head = repo.git({u"rev-parse"_s, u"HEAD"_s, u"--symbolic-full-name"_s, u"HEAD"_s});
    s.index = repo.git({u"ls-files"_s, u"-s"_s});
    s.stashes = repo.git({u"stash"_s, u"list"_s, u"--format=%H"_s});
    s.branches = repo.git({u"for-each-ref"_s, u"--format=%(refname) %(objectname)"_s, u"refs/heads"_s});
    for (const QString& name : QDir(repo.file(u".git"_s)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        if (name.startsWith(u"zorvik"_s) || name.endsWith(u".lock"_s)) s.leftovers += name + u' ';
    }
    // Whatever a stopped operation may leave of its own progress.
    for (const char* state : {"MERGE_HEAD", "MERGE_MSG", "CHERRY_PICK_HEAD", "REVERT_HEAD", "rebase-merge", "rebase-apply"}) {
        if (QFileInfo::exists(repo.file(u".git/"_s + QString::fromLatin1(state)))) s.leftovers += QString::fromLatin1(state) + u' ';
    }
    return s;
}

enum class Stop { cancel, driverFails, sigterm };

const char* stopName(Stop stop) {
    switch (stop) {
    case Stop::cancel: return "cancel";
    case Stop::driverFails: return "driver fails";
    case Stop::sigterm: return "SIGTERM";
    }
    return "";
}

const WholeOperation* wholeOperationNamed(const QString& name) {
    for (const WholeOperation& op : wholeOperations()) {
        if (name == QString::fromLatin1(op.name)) return &op;
    }
    return nullptr;
}

}  // namespace

// The child side of the SIGTERM column: runs the operation until the parent ends
// this process.
TEST(StoppedOperation, Child) {
    const QString name = qEnvironmentVariable("ZORVIK_WHOLE_CHILD_OPERATION");
    if (name.isEmpty()) GTEST_SKIP() << "started by StoppedOperations.EndWhole only";
    const WholeOperation* op = wholeOperationNamed(name);
    ASSERT_TRUE(op);
    await(op->run(GitRepo(qEnvironmentVariable("ZORVIK_WHOLE_CHILD_REPO"), false),
                  qEnvironmentVariable("ZORVIK_WHOLE_CHILD_SIDE")),
          600000);
    ADD_FAILURE() << "the operation ended";
}

// One way of stopping a test: ctest runs the three side by side.
class StoppedOperations : public testing::TestWithParam<Stop> {};

TEST_P(StoppedOperations, EndWhole) {
    const Stop stop = GetParam();
    for (const WholeOperation& op : wholeOperations()) {
        {
            SCOPED_TRACE(std::string(op.name) + ", " + stopName(stop));
            const WholeFixture f = op.setup();
            const GitRepo& repo = f.repo;
            const TempDir tools;
            const QString pids = tools.file(u"pids"_s);
            if (stop == Stop::driverFails) {
                configureDriver(repo, u"clean"_s, u"cat"_s);
                configureDriver(repo, u"smudge"_s, u"false"_s);
                configureDriver(repo, u"required"_s, u"true"_s);
            } else {
                configureDriver(repo, u"smudge"_s, hangingCommand(pids));
            }
            const WholeState before = stateOf(repo);
            std::optional<GitRepo> unstopped;
            if (op.recordsFirst) {
                unstopped = repo.copy();
                configureDriver(*unstopped, u"smudge"_s, u"cat"_s);
            }
            if (stop == Stop::sigterm) {
                auto child = test::startThisProgram(u"StoppedOperation.Child"_s,
                                                    {{u"ZORVIK_WHOLE_CHILD_OPERATION"_s, QString::fromLatin1(op.name)},
                                                     {u"ZORVIK_WHOLE_CHILD_REPO"_s, repo.path()},
                                                     {u"ZORVIK_WHOLE_CHILD_SIDE"_s, f.side}});
                ASSERT_TRUE(child);
                ASSERT_TRUE(waitForDriver(pids));
                ::kill(pid_t(child->processId()), SIGTERM);
                ASSERT_TRUE(child->waitForFinished(60000));
                EXPECT_EQ(child->exitStatus(), QProcess::CrashExit);
            } else {
                QFuture<void> operation = op.run(repo, f.side);
                if (stop == Stop::cancel) {
                    ASSERT_TRUE(waitForDriver(pids));
                    service.cancelFilterDrivers(repo.path());
                }
                bool cancelled = false;
                std::optional<GitOperationException> failure;
                try {
                    await(operation);
                    ADD_FAILURE() << "the operation succeeded";
                } catch (const GitCancelledException&) {
                    cancelled = true;
                } catch (const GitOperationException& e) {
                    failure = e;
                } catch (const std::exception& e) {
                    ADD_FAILURE() << "failed otherwise: " << e.what();
                }
                if (stop == Stop::cancel) {
                    EXPECT_TRUE(cancelled);
                } else if (failure) {
                    EXPECT_EQ(failure->kind(), GitErrorKind::filterFailed) << failure->message().toStdString();
                    EXPECT_EQ(failure->args(), QStringList({u"z.sec"_s, u"crypt"_s}));
                } else {
                    ADD_FAILURE() << "not reported as the driver's failure";
                }
            }
            EXPECT_TRUE(allEnded(pids));
            if (unstopped) {
                await(op.run(*unstopped, f.side));
                for (const QString& tree : {u"stash^{tree}"_s, u"stash^2^{tree}"_s, u"stash^3^{tree}"_s}) {
                    EXPECT_EQ(repo.revParse(tree), unstopped->revParse(tree)) << tree.toStdString();
                }
                const WholeState after = stateOf(repo);
                const WholeState written = stateOf(*unstopped);
                const QString older = before.stashes.isEmpty() ? QString() : u'\n' + before.stashes;
                EXPECT_EQ(after.stashes, repo.revParse(u"stash@{0}"_s) + older);
                EXPECT_EQ(after.head, before.head);
                EXPECT_EQ(after.leftovers, before.leftovers);
                std::set<QString> paths;
                for (const auto* entries : {&before.entries, &after.entries, &written.entries}) {
                    for (const auto& [path, entry] : *entries) paths.insert(path);
                }
                const auto entryAt = [](const std::map<QString, QByteArray>& entries, const QString& path) {
                    const auto found = entries.find(path);
                    return found == entries.end() ? std::optional<QByteArray>() : found->second;
                };
                for (const QString& path : paths) {
                    const auto now = entryAt(after.entries, path);
                    EXPECT_TRUE(now == entryAt(before.entries, path) || now == entryAt(written.entries, path))
                        << path.toStdString() << " holds neither what it held nor what the push writes";
                }
            } else {
                EXPECT_EQ(stateOf(repo), before);
            }
            EXPECT_EQ(repo.tryGit({u"fsck"_s, u"--no-progress"_s}).exitCode, 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Stops, StoppedOperations,
                         testing::Values(Stop::cancel, Stop::driverFails, Stop::sigterm),
                         [](const testing::TestParamInfo<Stop>& info) {
                             std::string name = stopName(info.param);
                             std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(uint8_t(c)); }, '_');
                             return name;
                         });

// libgit2 converts a file with the attributes of the index it starts from, and
// "+a.sec" comes before the ".gitattributes" that names its driver: the checkout
// itself succeeds and writes its index, and the driver fails only when the file is
// written again under the new attributes. The files go back; the index libgit2
// wrote meanwhile must not stay, or the next commit records the other side.
TEST(StoppedOperation, AFailureAfterTheCheckoutLeavesNoIndexOfItsOwn) {
    struct Case {
        const char* name;
        std::function<QFuture<void>(const GitRepo& repo)> run;
    };
    const Case cases[] = {
        {"switch", [](const GitRepo& repo) { return service.switchBranch(repo.path(), u"side"_s); }},
        {"new branch at another commit",
         [](const GitRepo& repo) { return service.createBranchAt(repo.path(), u"fresh"_s, repo.revParse(u"side"_s)); }},
        {"fast-forward merge",
         [](const GitRepo& repo) { return QFuture<void>(service.mergeBranch(repo.path(), u"refs/heads/side"_s)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WholeFixture f;
        const GitRepo& repo = f.repo;
        repo.write(u".gitattributes"_s, "*.txt -text\n");
        repo.write(u"+a.sec"_s, "a old\n");
        commitAll(repo, u"base"_s);
        repo.git({u"switch"_s, u"-qc"_s, u"side"_s});
        repo.write(u".gitattributes"_s, "*.sec filter=crypt\n");
        repo.write(u"+a.sec"_s, "a new\n");
        commitAll(repo, u"side"_s);
        repo.git({u"switch"_s, u"-q"_s, u"main"_s});
        configureDriver(repo, u"clean"_s, u"cat"_s);
        configureDriver(repo, u"smudge"_s, u"false"_s);
        configureDriver(repo, u"required"_s, u"true"_s);
        const WholeState before = stateOf(repo);
        try {
            await(c.run(repo));
            ADD_FAILURE() << "the operation succeeded";
        } catch (const GitOperationException& e) {
            EXPECT_EQ(e.kind(), GitErrorKind::filterFailed) << e.message().toStdString();
            EXPECT_EQ(e.args(), QStringList({u"+a.sec"_s, u"crypt"_s}));
        }
        EXPECT_EQ(stateOf(repo), before);
        EXPECT_EQ(repo.git({u"diff"_s, u"--cached"_s, u"--name-only"_s}), QString());
    }
}

// ---- A stopped stash push loses no edit --------------------------------------------
//
// git's stash records the stash (its commits, refs/stash and its log) before it
// takes the changes out of the working tree, and so does the engine's, on either
// of its paths. A push of a few thousand edits stopped at any moment (a cancel,
// SIGTERM, SIGKILL; before the record or while the files go back to HEAD) leaves
// each edit in the working tree or in a stash that the stash's log reaches, every
// file with the user's content or HEAD's and nothing half-written beside them, and
// a repository git finds whole. The next push, the driver mended, takes what the
// working tree still holds and leaves nothing of the stopped one in .git.

namespace {

constexpr int kEditedPerSide = 1000;  // files before the one the driver holds, and after it

// A file of the pushed tree: its blob id in HEAD, in the index and in the working
// tree as the user left them (empty where it has none).
struct PushedFile {
    QString head;
    QString index;
    QString work;
};

QString blobIdOf(const QByteArray& content) {
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData("blob " + QByteArray::number(content.size()) + '\0');
    hash.addData(content);
    return QString::fromLatin1(hash.result().toHex());
}

// `git ls-tree -r` or `git ls-files -s` of `repo`: path to blob id.
std::map<QString, QString> blobsIn(const GitRepo& repo, const QStringList& listing) {
    std::map<QString, QString> blobs;
    for (const QString& line : repo.git(listing).split(u'\n', Qt::SkipEmptyParts)) {
        const qsizetype tab = line.indexOf(u'\t');
        const QStringList fields = line.left(tab).split(u' ');
        blobs[line.mid(tab + 1)] = fields.value(listing.first() == u"ls-tree"_s ? 2 : 1);
    }
    return blobs;
}

// Every stash the log of refs/stash reaches: its working tree's files (with the
// untracked ones) and its index's.
struct Stashed {
    std::map<QString, QString> files;
    std::map<QString, QString> index;
};

std::vector<Stashed> stashesOf(const GitRepo& repo) {
    std::vector<Stashed> stashes;
    const test::GitResult log = repo.tryGit({u"log"_s, u"-g"_s, u"--format=%H"_s, u"refs/stash"_s});
    if (log.exitCode != 0) return stashes;
    for (const QString& id : log.out.split(u'\n', Qt::SkipEmptyParts)) {
        Stashed stash;
        stash.files = blobsIn(repo, {u"ls-tree"_s, u"-r"_s, id});
        if (repo.tryGit({u"rev-parse"_s, u"-q"_s, u"--verify"_s, id + u"^3"_s}).exitCode == 0) {
            stash.files.merge(blobsIn(repo, {u"ls-tree"_s, u"-r"_s, id + u"^3"_s}));
        }
        stash.index = blobsIn(repo, {u"ls-tree"_s, u"-r"_s, id + u"^2"_s});
        stashes.push_back(std::move(stash));
    }
    return stashes;
}

QString blobAt(const std::map<QString, QString>& blobs, const QString& path) {
    const auto found = blobs.find(path);
    return found == blobs.end() ? QString() : found->second;
}

// HEAD: a/0000.txt ..., gate.sec (through the driver "crypt"), z/0000.txt ...;
// each edited in the working tree, every fifth staged first and edited on top,
// every seventh deleted, and new files beside them, staged or untracked. An entry
// added with intent leaves the push to libgit2.
std::map<QString, PushedFile> editEverything(const GitRepo& repo, bool libraryPath) {
    std::map<QString, QByteArray> committed;
    committed[u".gitattributes"_s] = "*.sec filter=crypt\n";
    committed[u"gate.sec"_s] = "gate as committed\n";
    for (const char* side : {"a", "z"}) {
        for (int i = 0; i < kEditedPerSide; ++i) {
            const QString path = u"%1/%2.txt"_s.arg(QLatin1String(side)).arg(i, 4, 10, QChar(u'0'));
            committed[path] = path.toUtf8() + " as committed\n";
        }
    }
    for (const auto& [path, content] : committed) repo.write(path, content);
    configureDriver(repo, u"clean"_s, u"cat"_s);
    configureDriver(repo, u"smudge"_s, u"cat"_s);
    configureDriver(repo, u"required"_s, u"true"_s);
    commitAll(repo, u"base"_s);

    std::map<QString, PushedFile> files;
    QStringList staged;
    int n = 0;
    for (const auto& [path, content] : committed) {
        PushedFile& file = files[path];
        file.head = file.index = blobIdOf(content);
        ++n;
        if (path == u".gitattributes"_s) {
            file.work = file.head;
            continue;
        }
        if (n % 5 == 0) {
            const QByteArray stagedContent = path.toUtf8() + " as staged\n";
            repo.write(path, stagedContent);
            staged << path;
            file.index = blobIdOf(stagedContent);
        }
        if (n % 7 == 0 && n % 5 != 0 && path != u"gate.sec"_s) {
            repo.remove(path);
            continue;
        }
        const QByteArray edited = path.toUtf8() + " as the user left it, a little longer\n";
        file.work = blobIdOf(edited);
        if (n % 5 != 0) repo.write(path, edited);
    }
    for (int i = 0; i < 20; ++i) {
        const QString added = u"a/new%1.txt"_s.arg(i);
        const QByteArray content = added.toUtf8() + " staged new\n";
        repo.write(added, content);
        staged << added;
        files[added] = {QString(), blobIdOf(content), blobIdOf(content)};
        const QString untracked = u"z/untracked/%1.txt"_s.arg(i);
        repo.write(untracked, untracked.toUtf8() + " untracked\n");
        files[untracked] = {QString(), QString(), blobIdOf(untracked.toUtf8() + " untracked\n")};
    }
    repo.git(QStringList{u"add"_s, u"--"_s} + staged);
    // The working tree's edit on top of each staged one.
    for (const QString& path : staged) {
        PushedFile& file = files[path];
        if (file.head.isEmpty()) continue;
        const QByteArray edited = path.toUtf8() + " as the user left it, a little longer\n";
        repo.write(path, edited);
        file.work = blobIdOf(edited);
    }
    if (libraryPath) {
        repo.write(u"intended.txt"_s, "intended\n");
        repo.git({u"add"_s, u"-N"_s, u"intended.txt"_s});
        files[u"intended.txt"_s] = {QString(), QString(), blobIdOf("intended\n")};
    }
    return files;
}

// Each edit in the working tree or in a stash the log reaches; each working file
// with the user's content or HEAD's, and no other file beside them.
void expectEveryEditKept(const GitRepo& repo, const std::map<QString, PushedFile>& files) {
    const std::vector<Stashed> stashes = stashesOf(repo);
    const std::map<QString, QString> index = blobsIn(repo, {u"ls-files"_s, u"-s"_s});
    std::map<QString, QByteArray> work = worktreeOf(repo.path());
    int lost = 0;
    for (const auto& [path, file] : files) {
        const auto there = work.find(path);
        const QString now = there == work.end() ? QString() : blobIdOf(there->second);
        if (there != work.end()) work.erase(there);
        if (now != file.work && now != file.head && ++lost <= 5) {
            ADD_FAILURE() << path.toStdString() << " holds neither the user's content nor HEAD's";
        }
        const bool workKept = now == file.work || std::any_of(stashes.begin(), stashes.end(), [&](const Stashed& s) {
                                  return blobAt(s.files, path) == file.work;
                              });
        const bool indexKept = file.index == file.head || blobAt(index, path) == file.index ||
                               std::any_of(stashes.begin(), stashes.end(),
                                           [&](const Stashed& s) { return blobAt(s.index, path) == file.index; });
        if ((!workKept || !indexKept) && ++lost <= 5) {
            ADD_FAILURE() << path.toStdString() << ": the user's " << (workKept ? "staged" : "working")
                          << " version is lost";
        }
    }
    EXPECT_EQ(lost, 0) << "edits lost or damaged";
    for (const auto& [path, bytes] : work) ADD_FAILURE() << "left in the working tree: " << path.toStdString();
    const test::GitResult fsck = repo.tryGit({u"fsck"_s, u"--no-progress"_s});
    EXPECT_EQ(fsck.exitCode, 0) << fsck.out.toStdString() << fsck.err.toStdString();
}

QStringList keptFolders(const GitRepo& repo) {
    return QDir(repo.file(u".git"_s))
        .entryList({u"zorvik-kept-*"_s}, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

enum class PushStop { cancel, sigterm, sigkill };

const char* pushStopName(PushStop stop) {
    switch (stop) {
    case PushStop::cancel: return "cancel";
    case PushStop::sigterm: return "SIGTERM";
    case PushStop::sigkill: return "SIGKILL";
    }
    return "";
}

// Pushes the edits of editEverything and stops the push at each moment in each
// way, checking what is left; `libraryPath` leaves the push to libgit2.
void stopPushes(bool libraryPath) {
    struct Moment {
        bool afterRecord;
        PushStop stop;
    };
    // The driver's clean holds the push while it builds the stash's commits; its
    // smudge, while the files go back to HEAD after the record.
    const Moment moments[] = {
        {false, PushStop::cancel},  {false, PushStop::sigkill}, {true, PushStop::cancel},
        {true, PushStop::sigterm}, {true, PushStop::sigkill},
    };
    for (const auto& [afterRecord, stop] : moments) {
        SCOPED_TRACE(std::string(afterRecord ? "while the files go back, " : "before the record, ") +
                     pushStopName(stop));
        const GitRepo repo;
        const std::map<QString, PushedFile> files = editEverything(repo, libraryPath);
        const TempDir tools;
        const QString pids = tools.file(u"pids"_s);
        configureDriver(repo, afterRecord ? u"smudge"_s : u"clean"_s, hangingCommand(pids));
        const QString stashBefore = repo.tryGit({u"rev-parse"_s, u"-q"_s, u"--verify"_s, u"refs/stash"_s}).out;
        const auto before = worktreeOf(repo.path());

        if (stop == PushStop::cancel) {
            QFuture<void> operation = service.stashPush(repo.path(), kEmail, kName, std::nullopt);
            ASSERT_TRUE(waitForDriver(pids));
            service.cancelFilterDrivers(repo.path());
            EXPECT_TRUE(endsCancelled(operation));
        } else {
            auto child = test::startThisProgram(u"EndedBySignal.Child"_s,
                                                {{u"ZORVIK_SIGNAL_CHILD_OPERATION"_s, u"stash"_s},
                                                 {u"ZORVIK_SIGNAL_CHILD_REPO"_s, repo.path()}});
            ASSERT_TRUE(child);
            ASSERT_TRUE(waitForDriver(pids));
            ::kill(pid_t(child->processId()), stop == PushStop::sigterm ? SIGTERM : SIGKILL);
            ASSERT_TRUE(child->waitForFinished(60000));
            EXPECT_EQ(child->exitStatus(), QProcess::CrashExit);
        }
        if (stop == PushStop::sigkill) {
            // Nothing ends a killed program's driver, nor takes its lock away:
            // the user does, as after a killed git.
            for (const qint64 pid : pidsIn(pids)) ::kill(pid_t(pid), SIGKILL);
            QFile::remove(repo.file(u".git/index.lock"_s));
        } else {
            EXPECT_FALSE(QFileInfo::exists(repo.file(u".git/index.lock"_s)));
        }
        EXPECT_TRUE(allEnded(pids));

        const QString stashAfter = repo.tryGit({u"rev-parse"_s, u"-q"_s, u"--verify"_s, u"refs/stash"_s}).out;
        if (afterRecord) {
            // Recorded before the first file went back: the stash stands.
            EXPECT_NE(stashAfter, stashBefore);
        } else {
            EXPECT_EQ(stashAfter, stashBefore);
            EXPECT_TRUE(worktreeOf(repo.path()) == before) << "the working tree changed before the record";
        }
        expectEveryEditKept(repo, files);

        // The next push, the driver mended, takes the rest.
        configureDriver(repo, u"clean"_s, u"cat"_s);
        configureDriver(repo, u"smudge"_s, u"cat"_s);
        await(service.stashPush(repo.path(), kEmail, kName, std::nullopt));
        EXPECT_EQ(keptFolders(repo), QStringList());
        EXPECT_EQ(repo.git({u"status"_s, u"--porcelain"_s, u"--untracked-files=all"_s}), QString());
        expectEveryEditKept(repo, files);
    }
}

}  // namespace

TEST(StoppedStashPush, OnePassKeepsEveryEdit) { stopPushes(false); }

TEST(StoppedStashPush, LibraryPathKeepsEveryEdit) { stopPushes(true); }

// Every operation of the engine that writes the index, beside the git program:
// a file edited in the index's own second stays visible to git afterwards (its
// entry smudged, as git smudges it), a lock another process holds on the index
// changes nothing, a `git add` made meanwhile is never undone, the forms git
// writes (no hash under index.skipHash, skip-worktree flags) stay, and nothing is
// written through a link out of the working tree. git is the oracle, and
// `git fsck --strict` checks every write.
#include "core/git/git_errors.h"
#include "core/git/libgit2_git_service.h"
#include "support/async_helpers.h"
#include "support/git_fixture.h"
#include "support/index_fixture.h"
#include "support/loopback_servers.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

using namespace zorvik;
using namespace zorvik::test;

namespace {

const Libgit2GitService engine;
// Through the interface, which gives the transfers' defaults.
const GitService& service = engine;

QString s(const char* text) { return QString::fromUtf8(text); }

const QString kEmail = s("t@example.com");
const QString kName = s("T");

// A repository of the five base files on "main", and what an operation needs
// beside it.
struct Scene {
    GitRepo repo;
    TempDir beside;  // a served copy, for a pull
    std::unique_ptr<GitDaemon> daemon;
    QByteArray hunk;  // the identity of the hunk an operation takes
};

// "other": one commit ahead of main, b.txt changed.
void branchAhead(Scene& scene) {
    GitRepo& r = scene.repo;
    r.git({s("checkout"), s("-q"), s("-b"), s("other")});
    r.commitFile(s("b.txt"), "b.txt other\n", s("other"));
    r.git({s("checkout"), s("-q"), s("main")});
}

// A merge of "side" into main stopped at a conflict in dir/c.txt.
void conflicted(Scene& scene) {
    GitRepo& r = scene.repo;
    r.git({s("checkout"), s("-q"), s("-b"), s("side")});
    r.commitFile(s("dir/c.txt"), "side\n", s("side"));
    r.git({s("checkout"), s("-q"), s("main")});
    r.commitFile(s("dir/c.txt"), "main\n", s("main"));
    ASSERT_NE(r.tryGit({s("merge"), s("-q"), s("side")}).exitCode, 0);
}

// b.txt's change stashed by git.
void stashed(Scene& scene) {
    scene.repo.write(s("b.txt"), "b.txt chang\n");
    scene.repo.git({s("stash"), s("-q")});
}

// "origin" served by git daemon, with main one commit ahead of the clone's.
void servedAhead(Scene& scene) {
    GitRepo& r = scene.repo;
    const QString bare = scene.beside.file(s("origin.git"));
    r.git({s("clone"), s("-q"), s("--bare"), r.path(), bare});
    scene.daemon = std::make_unique<GitDaemon>(scene.beside.path());
    ASSERT_TRUE(scene.daemon->isRunning());
    r.git({s("remote"), s("add"), s("origin"), scene.daemon->url(s("origin.git"))});
    r.git({s("fetch"), s("-q"), s("origin")});
    r.git({s("branch"), s("-q"), s("--set-upstream-to=origin/main")});
    branchAhead(scene);
    r.git({s("push"), s("-q"), bare, s("other:main")});
}

// m.txt of twenty lines, with two changes far apart: two hunks.
void twoHunks(Scene& scene) {
    QByteArray lines;
    for (int i = 0; i < 20; ++i) lines += "line " + QByteArray::number(i) + "\n";
    scene.repo.commitFile(s("m.txt"), lines, s("m"));
    lines.replace("line 1\n", "line 1 changed\n").replace("line 18\n", "line 18 changed\n");
    scene.repo.write(s("m.txt"), lines);
}

QByteArray firstHunk(const Scene& scene, bool staged) {
    const QList<FileDiff> shown = await(service.diff(scene.repo.path(), s("m.txt"), staged));
    EXPECT_EQ(shown.size(), 1);
    return shown.value(0).hunks.value(0).identity;
}

QString stashId(const GitRepo& repo) { return repo.revParse(s("stash@{0}")); }

struct Operation {
    const char* name;
    std::function<void(Scene&)> prepare;
    std::function<void(Scene&)> run;  // the engine's operation
};

// Every operation that writes the index: a new one belongs here.
const std::vector<Operation>& operations() {
    static const std::vector<Operation> all = {
        {"switch", branchAhead, [](Scene& sc) { await(service.switchBranch(sc.repo.path(), s("other"))); }},
        {"new branch at another commit", branchAhead,
         [](Scene& sc) { await(service.createBranchAt(sc.repo.path(), s("new"), sc.repo.revParse(s("other")))); }},
        {"merge, fast-forward", branchAhead,
         [](Scene& sc) {
             EXPECT_EQ(await(service.mergeBranch(sc.repo.path(), s("refs/heads/other"))), PullOutcome::fastForwarded);
         }},
        {"pull, fast-forward", servedAhead,
         [](Scene& sc) {
             EXPECT_EQ(await(service.pull(sc.repo.path(), nullptr, PullMode::merge, std::nullopt, std::nullopt)),
                       PullOutcome::fastForwarded);
         }},
        {"mixed reset", branchAhead,
         [](Scene& sc) { await(service.resetTo(sc.repo.path(), sc.repo.revParse(s("other")), ResetMode::mixed)); }},
        {"stash", [](Scene& sc) { sc.repo.write(s("b.txt"), "b.txt chang\n"); },
         [](Scene& sc) { await(service.stashPush(sc.repo.path(), kEmail, kName, std::nullopt)); }},
        {"stash beside an entry added with intent",
         [](Scene& sc) {
             sc.repo.write(s("b.txt"), "b.txt chang\n");
             sc.repo.write(s("intent.txt"), "intent\n");
             sc.repo.git({s("add"), s("-N"), s("intent.txt")});
         },
         [](Scene& sc) { await(service.stashPush(sc.repo.path(), kEmail, kName, std::nullopt)); }},
        {"stash apply", stashed,
         [](Scene& sc) { await(service.stashApply(sc.repo.path(), 0, stashId(sc.repo), false)); }},
        {"stash pop", stashed, [](Scene& sc) { await(service.stashApply(sc.repo.path(), 0, stashId(sc.repo), true)); }},
        {"conflict, take ours", conflicted,
         [](Scene& sc) { await(service.resolveConflict(sc.repo.path(), s("dir/c.txt"), ConflictSide::ours)); }},
        {"conflict, take theirs", conflicted,
         [](Scene& sc) { await(service.resolveConflict(sc.repo.path(), s("dir/c.txt"), ConflictSide::theirs)); }},
        {"conflict, marked resolved",
         [](Scene& sc) {
             conflicted(sc);
             sc.repo.write(s("dir/c.txt"), "both\n");
         },
         [](Scene& sc) { await(service.markConflictResolved(sc.repo.path(), s("dir/c.txt"))); }},
        {"stage", [](Scene& sc) { sc.repo.write(s("b.txt"), "b.txt chang\n"); },
         [](Scene& sc) { await(service.stage(sc.repo.path(), {s("b.txt")})); }},
        {"unstage",
         [](Scene& sc) {
             sc.repo.write(s("b.txt"), "b.txt chang\n");
             sc.repo.git({s("add"), s("b.txt")});
         },
         [](Scene& sc) { await(service.unstage(sc.repo.path(), {s("b.txt")})); }},
        {"discard", [](Scene& sc) { sc.repo.write(s("b.txt"), "b.txt chang\n"); },
         [](Scene& sc) { await(service.discard(sc.repo.path(), {s("b.txt")})); }},
        {"stage a hunk",
         [](Scene& sc) {
             twoHunks(sc);
             sc.hunk = firstHunk(sc, false);
         },
         [](Scene& sc) { await(service.stageHunk(sc.repo.path(), s("m.txt"), 0, sc.hunk)); }},
        {"unstage a hunk",
         [](Scene& sc) {
             twoHunks(sc);
             sc.repo.git({s("add"), s("m.txt")});
             sc.hunk = firstHunk(sc, true);
         },
         [](Scene& sc) { await(service.unstageHunk(sc.repo.path(), s("m.txt"), 0, sc.hunk)); }},
        {"commit",
         [](Scene& sc) {
             sc.repo.write(s("b.txt"), "b.txt chang\n");
             sc.repo.git({s("add"), s("b.txt")});
         },
         [](Scene& sc) { await(service.commit(sc.repo.path(), kEmail, kName, s("engine"))); }},
        {"amend", {}, [](Scene& sc) { await(service.amend(sc.repo.path(), kEmail, kName, s("amended"))); }},
    };
    return all;
}

const Operation& operationNamed(const std::string& name) {
    for (const Operation& op : operations()) {
        if (name == op.name) return op;
    }
    throw std::invalid_argument(name);
}

// ---- a same-second edit

// How git compares stat data in the repository, and how the test makes a file's
// edit fall in the index's second.
enum class Clock {
    realSecond,       // git's defaults; the edit really made in the second the index was written
    ignoredCtime,     // core.trustctime=false; the times set back by hand
    minimalStat,      // core.checkStat=minimal; the times set back by hand
};

const char* clockName(Clock clock) {
    switch (clock) {
    case Clock::realSecond: return "defaults, real second";
    case Clock::ignoredCtime: return "core.trustctime=false";
    case Clock::minimalStat: return "core.checkStat=minimal";
    }
    return "";
}

qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

// a.txt rewritten with its size kept, in the second its entry was recorded and
// the index written: only its content tells the edit, and git reads it for that
// reason (a racily clean entry). Answers that second.
qint64 sameSecondEdit(const GitRepo& repo, Clock clock) {
    const QString a = repo.file(s("a.txt"));
    if (clock != Clock::realSecond) {
        const timespec recorded = {mtimeOf(a).tv_sec - 100, 500000000};
        setMtime(a, recorded);
        repo.tryGit({s("update-index"), s("-q"), s("--refresh")});  // "needs merge" in a conflict
        repo.write(s("a.txt"), "a.txt secnd\n");
        setMtime(a, {recorded.tv_sec, recorded.tv_nsec + 1});
        setMtime(indexFile(repo), {recorded.tv_sec, 999999999});
        return recorded.tv_sec;
    }
    for (int attempt = 0; attempt < 10; ++attempt) {
        // At the start of a second, so that all of it fits in.
        std::this_thread::sleep_for(std::chrono::milliseconds(1000 - nowMs() % 1000 + 20));
        const qint64 second = nowMs() / 1000;
        repo.write(s("a.txt"), "a.txt first\n");
        repo.tryGit({s("update-index"), s("-q"), s("--really-refresh")});
        repo.write(s("a.txt"), "a.txt secnd\n");
        struct stat st {};
        ::lstat(QFile::encodeName(a).constData(), &st);
        if (st.st_ctim.tv_sec == second && mtimeOf(indexFile(repo)).tv_sec == second && nowMs() / 1000 == second) {
            // The operation writes in a later second, where git trusts the entry
            // unless it is smudged.
            std::this_thread::sleep_for(std::chrono::milliseconds(1000 - nowMs() % 1000 + 20));
            return second;
        }
    }
    ADD_FAILURE() << "no second to make the edit in";
    return 0;
}

class SameSecondEdit : public testing::TestWithParam<std::tuple<std::string, Clock>> {};

// git shows the edit after the operation, and its next checkout would refuse to
// overwrite it; hidden, `git switch` destroys it without a word. A stash takes
// it along instead.
TEST_P(SameSecondEdit, StaysVisibleToGit) {
    const auto& [name, clock] = GetParam();
    const Operation& op = operationNamed(name);
    Scene scene;
    GitRepo& repo = scene.repo;
    if (clock == Clock::ignoredCtime) repo.git({s("config"), s("core.trustctime"), s("false")});
    if (clock == Clock::minimalStat) repo.git({s("config"), s("core.checkStat"), s("minimal")});
    baseFiles(repo);
    if (op.prepare) op.prepare(scene);
    const qint64 second = sameSecondEdit(repo, clock);
    // git sees the edit before (through a command that does not write the index,
    // which would smudge the entry itself).
    const QByteArray indexBefore = indexBytes(repo);
    ASSERT_EQ(repo.git({s("diff-files"), s("--name-only"), s("--"), s("a.txt")}), s("a.txt"));
    ASSERT_EQ(indexBytes(repo), indexBefore);

    op.run(scene);
    EXPECT_GT(mtimeOf(indexFile(repo)).tv_sec, second) << "the index was written again";
    if (std::string(op.name).starts_with("stash") && !std::string(op.name).starts_with("stash a") &&
        !std::string(op.name).starts_with("stash p")) {
        EXPECT_EQ(repo.git({s("show"), s("stash@{0}:a.txt")}), s("a.txt secnd"));
        EXPECT_EQ(repo.read(s("a.txt")), QByteArray("a.txt first\n"));
    } else {
        EXPECT_EQ(repo.read(s("a.txt")), QByteArray("a.txt secnd\n"));
        const QStringList changed = repo.git({s("diff"), s("--name-only")}).split(u'\n', Qt::SkipEmptyParts);
        EXPECT_TRUE(changed.contains(s("a.txt"))) << changed.join(u',').toStdString();
    }
    expectFsckClean(repo);
}

std::vector<std::tuple<std::string, Clock>> everyOperationAndClock() {
    std::vector<std::tuple<std::string, Clock>> all;
    for (const Operation& op : operations()) {
        for (const Clock clock : {Clock::realSecond, Clock::ignoredCtime, Clock::minimalStat}) {
            all.emplace_back(op.name, clock);
        }
    }
    return all;
}

std::string caseName(const std::string& name, Clock clock) {
    std::string text = name + "_" + clockName(clock);
    for (char& c : text) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return text;
}

INSTANTIATE_TEST_SUITE_P(EveryIndexWrite, SameSecondEdit, testing::ValuesIn(everyOperationAndClock()),
                         [](const auto& info) { return caseName(std::get<0>(info.param), std::get<1>(info.param)); });

// Where the same-second edit is in a file the switch would change, git refuses
// the switch; so does the engine, and the edit stays.
TEST(SameSecondEditInTheWay, SwitchRefusesAsGitDoes) {
    for (const Clock clock : {Clock::realSecond, Clock::ignoredCtime}) {
        SCOPED_TRACE(clockName(clock));
        Scene scene;
        GitRepo& repo = scene.repo;
        if (clock == Clock::ignoredCtime) repo.git({s("config"), s("core.trustctime"), s("false")});
        baseFiles(repo);
        repo.git({s("checkout"), s("-q"), s("-b"), s("other")});
        repo.commitFile(s("a.txt"), "a.txt other\n", s("other"));
        repo.git({s("checkout"), s("-q"), s("main")});
        sameSecondEdit(repo, clock);
        const Twin theirs(repo);
        EXPECT_NE(theirs.repo.tryGit({s("switch"), s("-q"), s("other")}).exitCode, 0);
        const QString error = errorText([&] { await(service.switchBranch(repo.path(), s("other"))); });
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(repo.read(s("a.txt")), QByteArray("a.txt secnd\n"));
        EXPECT_EQ(repo.git({s("symbolic-ref"), s("--short"), s("HEAD")}), s("main"));
        EXPECT_TRUE(porcelain(repo).contains(s(" M a.txt"))) << porcelain(repo).toStdString();
    }
}

// ---- an edit whose time was put back

// b.txt rewritten with its size kept and its old modification time put back
// (`touch -r`, `cp -p`, `rsync -t`): only its change time tells git that it
// changed. A checkout that would write b.txt refuses then, as git's does, and one
// that restores it writes it back, as git's does.
TEST(PutBackEdit, EveryCheckoutSeesItAsGitDoes) {
    struct Case {
        const char* name;
        std::function<void(Scene&)> prepare;
        std::function<void(Scene&)> run;
        QStringList git;  // the same with the git program
        bool refused;     // git refuses, and the edit stays
    };
    const auto aheadOnB = [](Scene& sc) { branchAhead(sc); };
    const std::vector<Case> cases = {
        {"switch", aheadOnB, operationNamed("switch").run, {s("switch"), s("-q"), s("other")}, true},
        {"merge, fast-forward", aheadOnB, operationNamed("merge, fast-forward").run,
         {s("merge"), s("-q"), s("--ff-only"), s("other")}, true},
        {"stash apply", stashed, operationNamed("stash apply").run, {s("stash"), s("apply"), s("-q")}, true},
        {"hard reset", {},
         [](Scene& sc) { await(service.resetTo(sc.repo.path(), sc.repo.head(), ResetMode::hard)); },
         {s("reset"), s("-q"), s("--hard")}, false},
        {"stash", {}, operationNamed("stash").run, {s("stash"), s("-q"), s("-u")}, false},
        {"stash on the library's path",
         [](Scene& sc) { sc.repo.git({s("update-index"), s("--assume-unchanged"), s("z.txt")}); },
         operationNamed("stash").run, {s("stash"), s("-q"), s("-u")}, false},
        {"discard", {}, operationNamed("discard").run, {s("checkout"), s("-q"), s("--"), s("b.txt")}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        GitRepo& repo = scene.repo;
        baseFiles(repo);
        if (c.prepare) c.prepare(scene);
        // Every entry recorded with a time well before the index's (none racily
        // clean), and the edit's change time in a later second than the record's.
        for (const QString& path : repo.git({s("ls-files")}).split(u'\n', Qt::SkipEmptyParts)) {
            const timespec now = mtimeOf(repo.file(path));
            setMtime(repo.file(path), {now.tv_sec - 100, now.tv_nsec});
        }
        repo.tryGit({s("update-index"), s("-q"), s("--refresh")});
        const QString b = repo.file(s("b.txt"));
        const timespec recorded = mtimeOf(b);
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        repo.write(s("b.txt"), "b.txt PUTBK\n");
        setMtime(b, recorded);
        ASSERT_EQ(repo.git({s("diff-files"), s("--name-only")}), s("b.txt"));
        const Twin theirs(repo);
        const auto git = theirs.repo.tryGit(c.git);
        ASSERT_EQ(git.exitCode != 0, c.refused) << git.err.toStdString();

        const QString error = errorText([&] { c.run(scene); });
        EXPECT_EQ(!error.isEmpty(), c.refused) << error.toStdString();
        EXPECT_EQ(repo.read(s("b.txt")), theirs.repo.read(s("b.txt")));
        EXPECT_EQ(porcelain(repo), porcelain(theirs.repo));
        if (std::string(c.name).starts_with("stash") && !c.refused) {
            EXPECT_EQ(repo.git({s("show"), s("stash@{0}:b.txt")}), s("b.txt PUTBK"));
        }
        expectFsckClean(repo);
    }
}

// ---- the index's lock

// Everything an operation could change: HEAD and every ref, the stash list, the
// index file and the working tree's files.
QString snapshot(const GitRepo& repo) {
    // Not the remote-tracking refs: a pull fetches before it needs the index, as git's.
    QString text = repo.git({s("for-each-ref"), s("--format=%(refname) %(objectname)"), s("refs/heads"), s("refs/tags"),
                             s("refs/stash")});
    text += u'\n' + repo.tryGit({s("rev-parse"), s("HEAD")}).out;
    text += u'\n' + repo.tryGit({s("stash"), s("list")}).out;
    text += u'\n' + QString::fromLatin1(indexBytes(repo).toHex());
    QDirIterator it(repo.path(), QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    QStringList files;
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(repo.path()).relativeFilePath(path);
        if (relative.startsWith(s(".git/"))) continue;
        QFile f(path);
        files.append(relative + u' ' + (f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll().toHex()) : QString()));
    }
    files.sort();
    return text + u'\n' + files.join(u'\n');
}

// The engine's rebase of main onto "side", stopped at a conflict in dir/c.txt.
void rebaseStopped(Scene& scene) {
    GitRepo& r = scene.repo;
    r.git({s("checkout"), s("-q"), s("-b"), s("side")});
    r.commitFile(s("dir/c.txt"), "side\n", s("side"));
    r.git({s("checkout"), s("-q"), s("main")});
    r.commitFile(s("dir/c.txt"), "main\n", s("main"));
    const RebaseResult result = await(service.rebase(r.path(), s("refs/heads/side"), kEmail, kName));
    ASSERT_FALSE(result.completed);
}

// More operations that write the index, which need a clean working tree or take
// every local change with them.
const std::vector<Operation>& cleanTreeOperations() {
    static const std::vector<Operation> all = {
        {"hard reset", branchAhead,
         [](Scene& sc) { await(service.resetTo(sc.repo.path(), sc.repo.revParse(s("other")), ResetMode::hard)); }},
        {"merge", [](Scene& sc) {
             branchAhead(sc);
             sc.repo.commitFile(s("z.txt"), "z.txt main\n", s("main"));
         },
         [](Scene& sc) { await(service.mergeBranch(sc.repo.path(), s("refs/heads/other"))); }},
        {"abort a merge", conflicted, [](Scene& sc) { await(service.abortMerge(sc.repo.path())); }},
        {"cherry-pick", [](Scene& sc) {
             branchAhead(sc);
             sc.repo.commitFile(s("z.txt"), "z.txt main\n", s("main"));
         },
         [](Scene& sc) { await(service.cherryPick(sc.repo.path(), sc.repo.revParse(s("other")), kEmail, kName)); }},
        {"revert", [](Scene& sc) { sc.repo.commitFile(s("z.txt"), "z.txt main\n", s("main")); },
         [](Scene& sc) { await(service.revertCommit(sc.repo.path(), sc.repo.head(), kEmail, kName)); }},
        {"rebase", [](Scene& sc) {
             branchAhead(sc);
             sc.repo.commitFile(s("z.txt"), "z.txt main\n", s("main"));
         },
         [](Scene& sc) { await(service.rebase(sc.repo.path(), s("refs/heads/other"), kEmail, kName)); }},
        {"rebase, abort", rebaseStopped, [](Scene& sc) { await(service.rebaseAbort(sc.repo.path())); }},
        {"rebase, continue",
         [](Scene& sc) {
             rebaseStopped(sc);
             sc.repo.write(s("dir/c.txt"), "both\n");
             sc.repo.git({s("add"), s("dir/c.txt")});
         },
         [](Scene& sc) { await(service.rebaseContinue(sc.repo.path(), kEmail, kName)); }},
        {"interactive rebase",
         [](Scene& sc) {
             sc.repo.commitFile(s("z.txt"), "z.txt main\n", s("one"));
             sc.repo.commitFile(s("b.txt"), "b.txt main\n", s("two"));
         },
         [](Scene& sc) {
             const QString base = sc.repo.revParse(s("HEAD~2"));
             const QList<RebaseStep> plan = {{sc.repo.revParse(s("HEAD")), RebaseAction::pick, std::nullopt},
                                             {sc.repo.revParse(s("HEAD~1")), RebaseAction::pick, std::nullopt}};
             await(service.rebaseInteractive(sc.repo.path(), base, plan, kEmail, kName));
         }},
    };
    return all;
}

std::vector<Operation> everyIndexWrite() {
    std::vector<Operation> all = operations();
    for (const Operation& op : cleanTreeOperations()) all.push_back(op);
    return all;
}

// The base files, and what `op` needs beside them.
void prepared(Scene& scene, const Operation& op) {
    baseFiles(scene.repo);
    if (op.prepare) op.prepare(scene);
}

// With index.lock held by another process, git changes nothing and says which
// file is in the way: every operation of the engine that writes the index does the
// same, before it changes a ref, a file or the stash.
TEST(HeldIndexLock, ChangesNothingAnywhere) {
    for (const Operation& op : everyIndexWrite()) {
        SCOPED_TRACE(op.name);
        Scene scene;
        GitRepo& repo = scene.repo;
        prepared(scene, op);
        // A change the operation would take or write over, where it is allowed one.
        const std::string name = op.name;
        if (name != "hard reset" && !name.starts_with("conflict") && name != "abort a merge" &&
            !name.starts_with("rebase,")) {
            repo.write(s("untracked.txt"), "untracked\n");
        }
        const QString before = snapshot(repo);
        {
            QFile lock(repo.file(s(".git/index.lock")));
            ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
        }
        const QString error = errorText([&] { op.run(scene); });
        EXPECT_TRUE(error.contains(s("Unable to create '") + repo.file(s(".git/index.lock")) + s("': File exists.")))
            << error.toStdString();
        EXPECT_EQ(snapshot(repo), before);
        EXPECT_TRUE(QFile::exists(repo.file(s(".git/index.lock"))));
        repo.remove(s(".git/index.lock"));
        // And once the lock is gone the operation succeeds.
        EXPECT_EQ(errorText([&] { op.run(scene); }), QString());
        expectFsckClean(repo);
    }
}

// `git add` in a loop while the engine switches branches back and forth: every
// add either finds the lock held and says so, or its content is what the index
// holds afterwards. A switch that read the index before the add and wrote it
// after would put an older version back.
TEST(HeldIndexLock, GitAddBesideSwitchIsNeverUndone) {
    Scene scene;
    GitRepo& repo = scene.repo;
    baseFiles(repo);
    branchAhead(scene);
    repo.write(s("notes.txt"), "0\n");
    repo.git({s("add"), s("notes.txt")});
    QProcess adds;
    adds.setWorkingDirectory(repo.path());
    // Each line of output: the version just staged.
    adds.start(s("/bin/sh"), {s("-c"), s("for i in $(seq 1 150); do echo $i > notes.txt; "
                                         "if git add notes.txt 2>err; then echo $i; "
                                         "elif ! grep -q \"index.lock': File exists.\" err; then cat err; exit 1; fi; done")});
    ASSERT_TRUE(adds.waitForStarted());
    int switches = 0;
    int refused = 0;
    bool onOther = false;
    QString lastSeen;
    while (adds.state() != QProcess::NotRunning) {
        const QString error =
            errorText([&] { await(service.switchBranch(repo.path(), onOther ? s("main") : s("other"))); });
        if (error.isEmpty()) {
            ++switches;
            onOther = !onOther;
        } else {
            ASSERT_TRUE(error.contains(s("index.lock': File exists.")) || error.contains(s("notes.txt")))
                << error.toStdString();
            ++refused;
        }
        adds.waitForFinished(1);
    }
    ASSERT_EQ(adds.exitCode(), 0) << adds.readAllStandardOutput().toStdString();
    const QStringList added = QString::fromUtf8(adds.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(added.isEmpty());
    EXPECT_GT(switches, 0);
    EXPECT_EQ(repo.git({s("show"), s(":notes.txt")}), added.last())
        << switches << " switches, " << refused << " refused, " << added.size() << " adds";
    expectFsckClean(repo);
}

// ---- the forms git writes

// Under index.skipHash the index ends in zeros where its hash would be. Every
// write through libgit2 reads such an index and writes it back in that form.
TEST(IndexForms, WithoutHashThroughEveryLibraryWrite) {
    for (const Operation& op : everyIndexWrite()) {
        SCOPED_TRACE(op.name);
        Scene scene;
        GitRepo& repo = scene.repo;
        prepared(scene, op);
        repo.git({s("config"), s("index.skipHash"), s("true")});
        dropIndexHash(repo);
        EXPECT_EQ(errorText([&] { op.run(scene); }), QString());
        EXPECT_TRUE(hashDropped(repo));
        expectFsckCleanWithAnyTrailer(repo);
    }
}

// git's merge, writing a file whose entry is outside the working tree, finds its
// own copy in the way and renames it aside to "<path>.stash.XXXXXX"; the engine
// writes the file once. Those names are left out of git's status.
QString withoutSetAside(const QString& status) {
    QStringList kept;
    static const QRegularExpression setAside(s(R"(^\?\? .*\.stash\.[A-Za-z0-9]{6}$)"));
    for (const QString& line : status.split(u'\n', Qt::SkipEmptyParts)) {
        if (!setAside.match(line).hasMatch()) kept.append(line);
    }
    return kept.join(u'\n');
}

// An older stash, made by git while z.txt and dir/deep/d.txt were still in the
// working tree, holds an edit of each: once they are outside it, its pop
// changes their content.
void olderStashOfOutsideFiles(const GitRepo& repo) {
    repo.write(s("z.txt"), "z.txt stashed\n");
    repo.write(s("dir/deep/d.txt"), "dir/deep/d.txt stashed\n");
    repo.git({s("stash"), s("-q")});
}

// Pops the older stash on both sides and compares what git's pop leaves: where
// git refuses, the engine refuses too, and both keep the stash.
void expectOlderStashPoppedAsGit(const GitRepo& repo, const GitRepo& theirs) {
    // git never refreshes an entry outside the working tree, and trusts a file that
    // is there only by the entry's stat data: the copy's files get theirs, as the
    // original's have.
    for (const QString& line : theirs.git({s("ls-files"), s("-v")}).split(u'\n', Qt::SkipEmptyParts)) {
        const QString path = line.mid(2);
        if (!line.startsWith(u'S') || !QFile::exists(theirs.file(path))) continue;
        theirs.git({s("update-index"), s("--no-skip-worktree"), path});
        theirs.tryGit({s("update-index"), s("-q"), s("--refresh")});
        theirs.git({s("update-index"), s("--skip-worktree"), path});
    }
    const bool gitPopped = theirs.tryGit({s("stash"), s("pop"), s("-q")}).exitCode == 0;
    const QString error = errorText([&] { await(service.stashApply(repo.path(), 0, stashId(repo), true)); });
    EXPECT_EQ(error.isEmpty(), gitPopped) << error.toStdString();
    EXPECT_EQ(repo.git({s("ls-files"), s("-s"), s("-v")}), theirs.git({s("ls-files"), s("-s"), s("-v")}));
    EXPECT_EQ(withoutSetAside(porcelain(repo)), withoutSetAside(porcelain(theirs)));
    for (const char* path : {"z.txt", "dir/deep/d.txt"}) {
        EXPECT_EQ(repo.read(s(path)), theirs.read(s(path))) << path;
    }
    EXPECT_EQ(repo.tryGit({s("stash"), s("list")}).out, theirs.tryGit({s("stash"), s("list")}).out);
    expectFsckClean(repo);
}

// `git ls-files -v`, whose tag "S" marks an entry outside the working tree.
QString taggedEntries(const GitRepo& repo) { return repo.git({s("ls-files"), s("-v")}); }

// git keeps the skip-worktree flag of every entry an operation leaves in place,
// or changes: a reset, a switch and a stash and its pop do so too. "other" changes
// the entries outside the working tree, and an older stash edits them, so that
// each operation changes their content; the pop of that stash brings the files
// into the working tree, as git's does.
TEST(IndexForms, SkipWorktreeFlagsStay) {
    struct Case {
        const char* name;
        QStringList git;
    };
    const std::vector<Case> cases = {
        {"mixed reset", {s("reset"), s("-q"), s("other")}},
        {"switch", {s("switch"), s("-q"), s("other")}},
        {"stash", {s("stash"), s("-q"), s("-u")}},
    };
    for (const Case& c : cases) {
      for (const bool absent : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (absent ? ", files absent" : ", files present"));
        Scene scene;
        GitRepo& repo = scene.repo;
        baseFiles(repo);
        branchAhead(scene);
        // Where the files are there, git's verdict on them rests on their stat
        // data, which the copy git works in does not keep: their content changes
        // only where they are absent.
        if (absent) {
            repo.git({s("checkout"), s("-q"), s("other")});
            repo.write(s("z.txt"), "z.txt other\n");
            repo.git({s("add"), s("z.txt")});
            repo.commitFile(s("dir/deep/d.txt"), "dir/deep/d.txt other\n", s("other outside"));
            repo.git({s("checkout"), s("-q"), s("main")});
            olderStashOfOutsideFiles(repo);
        }
        repo.write(s("a.txt"), "a.txt chang\n");
        repo.git({s("update-index"), s("--skip-worktree"), s("z.txt"), s("dir/deep/d.txt")});
        if (absent) {
            // As a sparse checkout leaves them: outside the working tree.
            repo.remove(s("z.txt"));
            QDir(repo.file(s("dir/deep"))).removeRecursively();
        }
        const Twin theirs(repo);
        theirs.repo.git(c.git);
        operationNamed(c.name).run(scene);
        EXPECT_EQ(taggedEntries(repo), taggedEntries(theirs.repo));
        EXPECT_EQ(porcelain(repo), porcelain(theirs.repo));
        expectFsckClean(repo);
        if (std::string(c.name) == "stash") {
            // What the stash holds of the entries outside the working tree: their
            // index version, as git records it, never a deletion.
            EXPECT_EQ(repo.git({s("ls-tree"), s("-r"), s("stash@{0}")}), theirs.repo.git({s("ls-tree"), s("-r"), s("stash@{0}")}));
            theirs.repo.git({s("stash"), s("pop"), s("-q")});
            await(service.stashApply(repo.path(), 0, stashId(repo), true));
            EXPECT_EQ(taggedEntries(repo), taggedEntries(theirs.repo));
            EXPECT_EQ(porcelain(repo), porcelain(theirs.repo));
            expectFsckClean(repo);
            if (absent) expectOlderStashPoppedAsGit(repo, theirs.repo);
        }
        for (const char* path : {"z.txt", "dir/deep/d.txt"}) {
            EXPECT_EQ(QFile::exists(repo.file(s(path))), QFile::exists(theirs.repo.file(s(path)))) << path;
            if (QFile::exists(theirs.repo.file(s(path)))) EXPECT_EQ(repo.read(s(path)), theirs.repo.read(s(path))) << path;
        }
        EXPECT_EQ(QFile::exists(repo.file(s("z.txt"))), QFile::exists(theirs.repo.file(s("z.txt"))));
        EXPECT_EQ(QFile::exists(repo.file(s("dir/deep"))), QFile::exists(theirs.repo.file(s("dir/deep"))));
      }
    }
}

// ---- the stash libgit2 makes

// The index states for which the engine leaves the stash to libgit2, each with a
// change to stash, an untracked file and a staged one: the stash holds what
// git's holds, the index and the working tree are left as git leaves them, and
// the pop brings back what git's pop brings back; so does the pop of an older
// stash that edits the files outside the working tree.
TEST(StashOnTheLibraryPath, AsGitStashesAndPops) {
    struct State {
        const char* name;
        std::function<void(const GitRepo&)> make;
    };
    const std::vector<State> states = {
        {"assumed unchanged", [](const GitRepo& r) { r.git({s("update-index"), s("--assume-unchanged"), s("z.txt")}); }},
        {"skip-worktree", [](const GitRepo& r) { r.git({s("update-index"), s("--skip-worktree"), s("z.txt")}); }},
        {"skip-worktree, file absent",
         [](const GitRepo& r) {
             r.git({s("update-index"), s("--skip-worktree"), s("z.txt"), s("dir/deep/d.txt")});
             r.remove(s("z.txt"));
             QDir(r.file(s("dir/deep"))).removeRecursively();
         }},
        {"submodule",
         [](const GitRepo& r) {
             const GitRepo sub(r.file(s("sub")));
             sub.commitFile(s("s.txt"), "s\n");
             r.git({s("add"), s("sub")});
             r.git({s("commit"), s("-q"), s("-m"), s("sub")});
         }},
        {"nested repository",
         [](const GitRepo& r) {
             const GitRepo nested(r.file(s("nested")));
             nested.commitFile(s("n.txt"), "n\n");
         }},
    };
    for (const State& state : states) {
        SCOPED_TRACE(state.name);
        GitRepo repo;
        baseFiles(repo);
        olderStashOfOutsideFiles(repo);
        state.make(repo);
        repo.write(s("b.txt"), "b.txt chang\n");
        repo.write(s("a.txt"), "a.txt staged\n");
        repo.git({s("add"), s("a.txt")});
        repo.write(s("new.txt"), "new\n");
        const Twin theirs(repo);
        theirs.repo.git({s("stash"), s("-q"), s("-u")});
        await(service.stashPush(repo.path(), kEmail, kName, std::nullopt));
        EXPECT_EQ(porcelain(repo), porcelain(theirs.repo));
        EXPECT_EQ(repo.git({s("ls-files"), s("-s"), s("-v")}), theirs.repo.git({s("ls-files"), s("-s"), s("-v")}));
        for (const char* tree : {"stash@{0}", "stash@{0}^2", "stash@{0}^3"}) {
            EXPECT_EQ(repo.git({s("ls-tree"), s("-r"), s(tree)}), theirs.repo.git({s("ls-tree"), s("-r"), s(tree)}))
                << tree;
        }
        expectFsckClean(repo);
        theirs.repo.git({s("stash"), s("pop"), s("-q")});
        await(service.stashApply(repo.path(), 0, stashId(repo), true));
        EXPECT_EQ(porcelain(repo), porcelain(theirs.repo));
        EXPECT_EQ(repo.git({s("ls-files"), s("-s"), s("-v")}), theirs.repo.git({s("ls-files"), s("-s"), s("-v")}));
        EXPECT_EQ(repo.tryGit({s("stash"), s("list")}).out, theirs.repo.tryGit({s("stash"), s("list")}).out);
        expectFsckClean(repo);
        expectOlderStashPoppedAsGit(repo, theirs.repo);
    }
}

// ---- links out of the working tree

// A user's link left parked beside the index, where a stash killed in the middle
// (SIGKILL) once set links aside, is the user's still: a later stash leaves it
// there rather than removing it as a leftover.
TEST(StashThroughLink, ALinkAKilledStashLeftParkedStays) {
    GitRepo repo;
    baseFiles(repo);
    repo.git({s("update-index"), s("--assume-unchanged"), s("z.txt")});  // the library's path
    QFile::remove(repo.file(s("a.txt")));
    ASSERT_EQ(::symlink("../out.txt", QFile::encodeName(repo.file(s("a.txt"))).constData()), 0);
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    const QString parked = repo.file(s(".git/index.zorvik-stash-link-%1-x").arg(gone));
    ASSERT_EQ(::symlink("../mine", QFile::encodeName(parked).constData()), 0);

    await(service.stashPush(repo.path(), kEmail, kName, std::nullopt));
    EXPECT_EQ(QFile::symLinkTarget(parked).isEmpty(), false);
    char text[64] = {};
    EXPECT_EQ(::readlink(QFile::encodeName(parked).constData(), text, sizeof(text) - 1), 7);
    EXPECT_EQ(QByteArray(text), QByteArray("../mine"));
    EXPECT_EQ(repo.git({s("show"), s("stash@{0}:a.txt")}), s("../out.txt"));
    EXPECT_EQ(porcelain(repo), QString());
}

// A tracked file, or a tracked folder, replaced by a link to something outside
// the working tree; the stash takes it along and puts HEAD's version back. git
// never writes through the link: the file outside keeps its content. Each index
// state that makes the engine leave the stash to libgit2 is tried.
TEST(StashThroughLink, NothingWrittenOutside) {
    struct State {
        const char* name;
        std::function<void(const GitRepo&)> make;
    };
    const std::vector<State> states = {
        {"plain index", [](const GitRepo&) {}},
        {"intent to add",
         [](const GitRepo& r) {
             r.write(s("intent.txt"), "intent\n");
             r.git({s("add"), s("-N"), s("intent.txt")});
         }},
        {"assumed unchanged", [](const GitRepo& r) { r.git({s("update-index"), s("--assume-unchanged"), s("z.txt")}); }},
        {"skip-worktree", [](const GitRepo& r) { r.git({s("update-index"), s("--skip-worktree"), s("z.txt")}); }},
        {"nested repository",
         [](const GitRepo& r) {
             const GitRepo nested(r.file(s("nested")));
             nested.commitFile(s("n.txt"), "n\n");
         }},
    };
    for (const bool folder : {false, true}) {
        for (const State& state : states) {
            SCOPED_TRACE(std::string(state.name) + (folder ? ", folder replaced" : ", file replaced"));
            // The link points beside the working tree, at "../out.txt" or "../out".
            TempDir holder;
            GitRepo repo(holder.file(s("work")));
            baseFiles(repo);
            state.make(repo);
            const QString out = holder.file(folder ? s("out") : s("out.txt"));
            const QString outFile = folder ? out + s("/deep/d.txt") : out;
            QDir().mkpath(QFileInfo(outFile).absolutePath());
            {
                QFile f(outFile);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                f.write("outside\n");
            }
            const QString replaced = folder ? s("dir") : s("a.txt");
            QDir(repo.file(replaced)).removeRecursively();
            QFile::remove(repo.file(replaced));
            const QByteArray target = folder ? "../out" : "../out.txt";
            ASSERT_EQ(::symlink(target.constData(), QFile::encodeName(repo.file(replaced)).constData()), 0);
            const Twin theirs(repo);  // its link points beside the twin
            const auto git = theirs.repo.tryGit({s("stash"), s("-q"), s("-u")});
            const QString statusBefore = porcelain(repo);

            const QString error = errorText([&] { await(service.stashPush(repo.path(), kEmail, kName, std::nullopt)); });
            const auto outside = [&] {
                QFile f(outFile);
                return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(gone)");
            };
            EXPECT_EQ(outside(), QByteArray("outside\n"));
            EXPECT_EQ(QDir(QFileInfo(outFile).absolutePath()).entryList(QDir::Files), QStringList{QFileInfo(outFile).fileName()});
            if (git.exitCode != 0) {
                // git refuses a path beyond a link, and so does the engine. An entry
                // added with intent (which git 2.39 refuses too) the engine stashes,
                // and gives every path back on the pop (staged in full).
                if (folder) {
                    EXPECT_TRUE(error.contains(s("dir/c.txt"))) << error.toStdString();
                }
                if (!error.isEmpty()) {
                    EXPECT_EQ(porcelain(repo), statusBefore);
                    continue;
                }
                await(engine.stashApply(repo.path(), 0, stashId(repo), true));
                const auto paths = [](QString text) { return text.replace(s("A  "), s(" A ")); };
                EXPECT_EQ(paths(porcelain(repo)), statusBefore);
                EXPECT_EQ(outside(), QByteArray("outside\n"));
                expectFsckClean(repo);
                continue;
            }
            ASSERT_EQ(error, QString());
            EXPECT_EQ(porcelain(repo), porcelain(theirs.repo));
            for (const char* tree : {"stash@{0}", "stash@{0}^2", "stash@{0}^3"}) {
                EXPECT_EQ(repo.git({s("ls-tree"), s("-r"), s(tree)}), theirs.repo.git({s("ls-tree"), s("-r"), s(tree)}))
                    << tree;
            }
            EXPECT_EQ(repo.git({s("log"), s("-g"), s("--format=%H %gs"), s("refs/stash")}),
                      repo.revParse(s("stash@{0}")) + u' ' + theirs.repo.git({s("log"), s("-g"), s("--format=%gs"), s("refs/stash")}));
            expectFsckClean(repo);
            // And back: the link returns, again without a write through it.
            await(service.stashApply(repo.path(), 0, stashId(repo), true));
            theirs.repo.git({s("stash"), s("pop"), s("-q")});
            EXPECT_EQ(porcelain(repo), porcelain(theirs.repo));
            EXPECT_EQ(QFile::symLinkTarget(repo.file(replaced)).isEmpty(), false);
            EXPECT_EQ(outside(), QByteArray("outside\n"));
            expectFsckClean(repo);
        }
    }
}

}  // namespace

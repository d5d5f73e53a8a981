// Every operation that moves the working tree and the index to another commit,
// beside the git program on a copy of the same repository: where git refuses
// (a staged change or deletion the move would lose, an untracked file it would
// remove, a working file a required clean driver cannot read, a name longer than
// the file system takes), the engine refuses too, says why, and the working tree,
// the index and HEAD are byte for byte as they were; where git goes on, the engine
// leaves what git leaves.
#include "core/git/git_errors.h"
#include "core/git/libgit2_git_service.h"
#include "support/async_helpers.h"
#include "support/filter_process.h"
#include "support/git_fixture.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <functional>
#include <map>
#include <optional>

using namespace zorvik;
using namespace Qt::Literals::StringLiterals;
using test::GitRepo;
using test::TempDir;
using test::Twin;

namespace {

const Libgit2GitService engine;
const GitService& service = engine;

// main: a.txt, x (a file), three files for the driver "crypt" (whose process
// driver fails on "bad", "abort" and "die" in a name) and .gitattributes. "side",
// one commit on top of main, changes a.txt and the three, and turns x into a
// folder. main's upstream is side, fetched from the repository itself.
GitRepo twoCommits() {
    GitRepo repo;
    repo.write(u".gitattributes"_s, "*.sec filter=crypt\n");
    repo.write(u"a.txt"_s, "a on main\n");
    repo.write(u"x"_s, "x on main\n");
    for (const char* name : {"bad.sec", "abort.sec", "die.sec"}) repo.write(QString::fromLatin1(name), "on main\n");
    repo.git({u"add"_s, u"-A"_s});
    repo.git({u"commit"_s, u"-qm"_s, u"main"_s});
    repo.git({u"switch"_s, u"-qc"_s, u"side"_s});
    repo.write(u"a.txt"_s, "a on side\n");
    repo.git({u"rm"_s, u"-q"_s, u"x"_s});
    repo.write(u"x/inner.txt"_s, "a folder on side\n");
    for (const char* name : {"bad.sec", "abort.sec", "die.sec"}) repo.write(QString::fromLatin1(name), "on side\n");
    repo.git({u"add"_s, u"-A"_s});
    repo.git({u"commit"_s, u"-qm"_s, u"side"_s});
    repo.git({u"switch"_s, u"-q"_s, u"main"_s});
    repo.git({u"remote"_s, u"add"_s, u"origin"_s, repo.path()});
    repo.git({u"fetch"_s, u"-q"_s, u"origin"_s});
    repo.git({u"branch"_s, u"-q"_s, u"--set-upstream-to=origin/side"_s, u"main"_s});
    return repo;
}

// What a refused operation must leave as it found: every file outside .git (its
// bytes, and whether it is executable), the index file's bytes, HEAD, the local
// branches and the state of a merge, rebase or cherry-pick under way.
struct Snapshot {
    std::map<QString, QByteArray> files;
    QByteArray index;
    QString head;
    QString branches;
    QStringList underWay;
    bool operator==(const Snapshot&) const = default;
};

Snapshot snapshotOf(const GitRepo& repo) {
    Snapshot s;
    QDirIterator it(repo.path(), QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(repo.path()).relativeFilePath(path);
        if (relative.startsWith(u".git/"_s)) continue;
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        s.files[relative] = f.readAll() + (QFileInfo(path).isExecutable() ? "[x]" : "");
    }
    s.index = repo.read(u".git/index"_s);
    s.head = repo.tryGit({u"symbolic-ref"_s, u"-q"_s, u"HEAD"_s}).out + u' ' + repo.head();
    s.branches = repo.git({u"for-each-ref"_s, u"refs/heads"_s});
    // (ORIG_HEAD is not among them: git, too, notes it before a merge or rebase starts.)
    for (const QString& state :
         {u"MERGE_HEAD"_s, u"CHERRY_PICK_HEAD"_s, u"REVERT_HEAD"_s, u"rebase-merge"_s, u"rebase-apply"_s}) {
        if (QFileInfo::exists(repo.file(u".git/"_s + state))) s.underWay << state;
    }
    return s;
}

// What git and the engine leave after a move that goes through: the files, the
// index's entries, HEAD's tree and the branch HEAD names.
QString outcomeOf(const GitRepo& repo) {
    QString files;
    for (const auto& [path, bytes] : snapshotOf(repo).files) files += path + u": "_s + QString::fromUtf8(bytes) + u'\n';
    return files + repo.git({u"ls-files"_s, u"-s"_s}) + u'\n' + repo.git({u"rev-parse"_s, u"HEAD^{tree}"_s}) + u'\n' +
           repo.tryGit({u"symbolic-ref"_s, u"-q"_s, u"HEAD"_s}).out;
}

void PrintTo(const Snapshot& s, std::ostream* os) {
    for (const auto& [path, bytes] : s.files) *os << path.toStdString() << ": " << bytes.toStdString() << "\n";
    *os << "index " << s.index.toHex().left(64).toStdString() << "... HEAD " << s.head.toStdString() << "\n"
        << s.branches.toStdString() << s.underWay.join(u' ').toStdString();
}

struct Caller {
    const char* name;
    std::function<QFuture<void>(const GitRepo&)> engine;
    QStringList git;  // %side is side's commit
    bool readsFiles;  // compares the working files it replaces (a hard reset does not)
    std::function<void(const GitRepo&)> before = {};  // what the operation needs first
    // Refuses local changes of its own accord before it looks further (any change to
    // a tracked file, any staged change), in words of its own.
    bool ownGuard = false;
};

// main one commit further, beside side.
void mainMovesOn(const GitRepo& repo) { repo.commitFile(u"m.txt"_s, "on main only\n"); }

// A commit on main that changes the files the faults touch, for a revert to take back.
void toRevert(const GitRepo& repo) {
    repo.write(u"a.txt"_s, "a to revert\n");
    for (const char* name : {"bad.sec", "abort.sec", "die.sec"}) repo.write(QString::fromLatin1(name), "on side\n");
    repo.git({u"commit"_s, u"-qam"_s, u"to revert"_s});
}

// A stash that changes the files the faults touch.
void stashed(const GitRepo& repo) {
    repo.write(u"a.txt"_s, "a stashed\n");
    repo.write(u"x"_s, "x stashed\n");
    for (const char* name : {"bad.sec", "abort.sec", "die.sec"}) repo.write(QString::fromLatin1(name), "stashed\n");
    repo.git({u"stash"_s, u"-q"_s});
}

// Every operation whose checkout can meet a working file it cannot hash. Not here:
// discard and stash push write the index's or HEAD's content back over what they
// were asked to drop (forced, as git's, reading nothing), a clone writes into an
// empty folder, a rebase checks its later steps out over what its own earlier
// steps wrote, and a submodule's update has a test of its own with the submodules.
const Caller callers[] = {
    {"switch", [](const GitRepo& r) { return service.switchBranch(r.path(), u"side"_s); },
     {u"switch"_s, u"-q"_s, u"side"_s}, true},
    {"new branch at another commit",
     [](const GitRepo& r) { return service.createBranchAt(r.path(), u"fresh"_s, r.revParse(u"side"_s)); },
     {u"switch"_s, u"-q"_s, u"-c"_s, u"fresh"_s, u"%side"_s}, true},
    {"fast-forward merge",
     [](const GitRepo& r) { return QFuture<void>(service.mergeBranch(r.path(), u"refs/heads/side"_s)); },
     {u"merge"_s, u"-q"_s, u"side"_s}, true},
    {"fast-forward pull",
     [](const GitRepo& r) {
         return QFuture<void>(service.pull(r.path(), nullptr, PullMode::merge, std::nullopt, std::nullopt));
     },
     {u"pull"_s, u"-q"_s, u"--no-rebase"_s}, true},
    {"cherry-pick",
     [](const GitRepo& r) {
         return QFuture<void>(service.cherryPick(r.path(), r.revParse(u"side"_s), u"ada@example.com"_s, u"Ada"_s));
     },
     {u"cherry-pick"_s, u"%side"_s}, true, {}, true},
    {"revert",
     [](const GitRepo& r) {
         return QFuture<void>(service.revertCommit(r.path(), r.head(), u"ada@example.com"_s, u"Ada"_s));
     },
     {u"revert"_s, u"--no-edit"_s, u"HEAD"_s}, true, toRevert, true},
    {"hard reset",
     [](const GitRepo& r) { return service.resetTo(r.path(), r.revParse(u"side"_s), ResetMode::hard); },
     {u"reset"_s, u"-q"_s, u"--hard"_s, u"%side"_s}, false},
    {"merge",
     [](const GitRepo& r) { return QFuture<void>(service.mergeBranch(r.path(), u"refs/heads/side"_s)); },
     {u"merge"_s, u"-q"_s, u"--no-commit"_s, u"side"_s}, true, mainMovesOn, true},
    {"rebase",
     [](const GitRepo& r) {
         return QFuture<void>(service.rebase(r.path(), u"refs/heads/side"_s, u"ada@example.com"_s, u"Ada"_s));
     },
     {u"rebase"_s, u"-q"_s, u"side"_s}, true, mainMovesOn, true},
    {"stash apply",
     [](const GitRepo& r) { return service.stashApply(r.path(), 0, r.revParse(u"stash@{0}"_s)); },
     {u"stash"_s, u"apply"_s, u"-q"_s}, true, stashed, true},
};

struct Setting {
    const char* key;  // below "filter.crypt."
    QString value;
};

struct Fault {
    const char* name;
    std::function<void(const GitRepo&)> local;  // what the user did before the move
    QList<Setting> driver;                      // the driver, configured after `local`
    bool cancelled = false;                     // the engine's driver hangs until cancelled
};

// The engine's own files and the locks in the git folder: none may stay.
QStringList enginesFilesIn(const GitRepo& repo) {
    QStringList found;
    for (const QString& name :
         QDir(repo.file(u".git"_s)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (name.startsWith(u"zorvik"_s) || name.contains(u".zorvik-"_s) || name.endsWith(u".lock"_s)) found << name;
    }
    return found;
}

// A clean command that notes that it started and hangs.
QString hanging(const QString& started) { return u"echo >>'"_s + started + u"'; sleep 60 & wait"_s; }

// An edit of the same size: only the file's content can tell it.
void editSecret(const GitRepo& repo, const char* name) { repo.write(QString::fromLatin1(name), "ON MAIN\n"); }

}  // namespace

// The callers x the faults: git's answer decides what the engine must do. One
// test per caller, so that the rows run side by side.
class EveryMove : public testing::TestWithParam<size_t> {};

TEST_P(EveryMove, RefusesBeforeWritingWhereGitRefuses) {
    const Caller& caller = callers[GetParam()];
    const TempDir tools;
    const QString script = tools.file(u"process.py"_s);
    {
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(test::kProcessScript);
    }
    const QString process = u"/usr/bin/python3 '"_s + script + u"' '"_s + tools.file(u"log"_s) + u"'"_s;
    const QString started = tools.file(u"started"_s);
    const Setting required{"required", u"true"_s};
    const Setting smudge{"smudge", u"cat"_s};
    const std::vector<Fault> faults = {
        {"staged deletion", [](const GitRepo& r) { r.git({u"rm"_s, u"-q"_s, u"a.txt"_s}); }, {}},
        {"staged change", [](const GitRepo& r) {
             r.write(u"a.txt"_s, "staged\n");
             r.git({u"add"_s, u"a.txt"_s});
         }, {}},
        {"untracked file as HEAD has it where the other commit has a folder",
         [](const GitRepo& r) { r.git({u"rm"_s, u"-q"_s, u"--cached"_s, u"x"_s}); }, {}},
        {"required clean command that fails", [](const GitRepo& r) { editSecret(r, "bad.sec"); },
         {{"clean", u"false"_s}, smudge, required}},
        {"required driver without a clean command", [](const GitRepo& r) { editSecret(r, "bad.sec"); },
         {smudge, required}},
        {"required clean command that is missing", [](const GitRepo& r) { editSecret(r, "bad.sec"); },
         {{"clean", u"no-such-command-for-a-filter"_s}, smudge, required}},
        {"required process answering error", [](const GitRepo& r) { editSecret(r, "bad.sec"); },
         {{"process", process}, required}},
        {"required process answering abort", [](const GitRepo& r) { editSecret(r, "abort.sec"); },
         {{"process", process}, required}},
        {"required process dying", [](const GitRepo& r) { editSecret(r, "die.sec"); },
         {{"process", process}, required}},
        // git's driver ended by a signal fails as the one that exits with an error.
        {"required clean command cancelled", [](const GitRepo& r) { editSecret(r, "bad.sec"); },
         {{"clean", u"false"_s}, smudge, required}, true},
    };
    {
        for (const Fault& fault : faults) {
            // A hard reset reads none of the files it replaces, and so runs no clean driver.
            if (!caller.readsFiles && !fault.driver.isEmpty()) continue;
            SCOPED_TRACE(std::string(caller.name) + " / " + fault.name);
            const GitRepo repo = twoCommits();
            if (caller.before) caller.before(repo);
            fault.local(repo);
            for (const Setting& s : fault.driver) {
                repo.git({u"config"_s, u"filter.crypt."_s + QString::fromLatin1(s.key), s.value});
            }
            QStringList gitArgs = caller.git;
            gitArgs.replaceInStrings(u"%side"_s, repo.revParse(u"side"_s));
            Twin twin(repo);
            const test::GitResult gits = twin.repo.tryGit(gitArgs);
            // git's exit code is the same for a move it refused and for one that
            // went on and stopped at conflicts.
            const bool gitRefused = gits.exitCode != 0 && twin.repo.git({u"ls-files"_s, u"-u"_s}).isEmpty();
            if (fault.cancelled) {
                repo.git({u"config"_s, u"filter.crypt.clean"_s, hanging(started)});
                QFile::remove(started);
            }
            const Snapshot before = snapshotOf(repo);

            QFuture<void> running = caller.engine(repo);
            if (fault.cancelled) {
                bool driverStarted = false;
                for (int i = 0; i < 6000 && !driverStarted; ++i) {
                    driverStarted = QFile::exists(started);
                    if (!driverStarted) QTest::qWait(10);
                }
                ASSERT_TRUE(driverStarted);
                service.cancelFilterDrivers(repo.path());
            }
            std::optional<QString> failure;
            bool cancelled = false;
            try {
                test::await(running);
            } catch (const GitCancelledException&) {
                cancelled = true;
                failure = u"cancelled"_s;
            } catch (const GitOperationException& e) {
                failure = e.message();
                if (e.kind() == GitErrorKind::filterFailed) EXPECT_TRUE(e.args().contains(u"crypt"_s)) << e.what();
            } catch (const std::exception& e) {
                failure = QString::fromUtf8(e.what());
            }

            if (gitRefused) {
                if (!failure) {
                    ADD_FAILURE() << "the engine went on where git refused: " << gits.err.toStdString();
                    continue;
                }
                EXPECT_EQ(snapshotOf(repo), before) << failure->toStdString();
                EXPECT_EQ(fault.cancelled, cancelled) << failure->toStdString();
                // git's own words, where git has them for a local change in the way.
                for (const QString& line : caller.ownGuard ? QStringList() : gits.err.split(u'\n')) {
                    if (line.startsWith(u"error: Your local changes to the following files"_s) ||
                        line.startsWith(u"error: The following untracked working tree files"_s)) {
                        EXPECT_TRUE(failure->contains(line.mid(7))) << failure->toStdString();
                    }
                }
            } else {
                EXPECT_FALSE(failure.has_value()) << failure.value_or(QString()).toStdString();
                EXPECT_EQ(outcomeOf(repo), outcomeOf(twin.repo));
            }
            EXPECT_EQ(enginesFilesIn(repo), QStringList());
            const test::GitResult fsck = repo.tryGit({u"fsck"_s, u"--strict"_s, u"--no-progress"_s});
            EXPECT_EQ(fsck.exitCode, 0) << fsck.err.toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(RefusedCheckout, EveryMove, testing::Range(size_t(0), std::size(callers)),
                         [](const testing::TestParamInfo<size_t>& info) {
                             std::string name = callers[info.param].name;
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

// side adds a file whose name is longer than the file system takes (stored with
// git's plumbing, which never writes it) and drops another: where git refuses a
// move to it before it writes anything, so does the engine.
TEST(RefusedCheckout, ANameTooLongForTheSystemIsFoundBeforeAnythingGoes) {
    const QString longName(300, u'n');
    for (const Caller& caller : callers) {
        SCOPED_TRACE(caller.name);
        const GitRepo repo;
        repo.write(u"a.txt"_s, "a on main\n");
        repo.write(u"gone.txt"_s, "only on main\n");
        repo.git({u"add"_s, u"-A"_s});
        repo.git({u"commit"_s, u"-qm"_s, u"main"_s});
        repo.git({u"switch"_s, u"-qc"_s, u"side"_s});
        repo.write(u"a.txt"_s, "a on side\n");
        repo.git({u"add"_s, u"a.txt"_s});
        repo.git({u"rm"_s, u"-q"_s, u"gone.txt"_s});
        const QString blob = repo.git({u"hash-object"_s, u"-w"_s, u"--stdin"_s}, "too long a name\n");
        repo.git({u"update-index"_s, u"--add"_s, u"--cacheinfo"_s, u"100644,"_s + blob + u","_s + longName});
        repo.git({u"commit"_s, u"-qm"_s, u"side"_s});
        // Back without writing the file it never had.
        repo.git({u"symbolic-ref"_s, u"HEAD"_s, u"refs/heads/main"_s});
        repo.git({u"read-tree"_s, u"main"_s});
        repo.write(u"a.txt"_s, "a on main\n");
        repo.write(u"gone.txt"_s, "only on main\n");
        repo.git({u"update-index"_s, u"-q"_s, u"--refresh"_s});
        repo.git({u"remote"_s, u"add"_s, u"origin"_s, repo.path()});
        repo.git({u"fetch"_s, u"-q"_s, u"origin"_s});
        repo.git({u"branch"_s, u"-q"_s, u"--set-upstream-to=origin/side"_s, u"main"_s});
        if (caller.before) caller.before(repo);
        QStringList gitArgs = caller.git;
        gitArgs.replaceInStrings(u"%side"_s, repo.revParse(u"side"_s));
        Twin twin(repo);
        const test::GitResult gits = twin.repo.tryGit(gitArgs);

        const Snapshot before = snapshotOf(repo);
        std::optional<QString> failure;
        try {
            test::await(caller.engine(repo));
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
        if (gits.exitCode != 0) {
            EXPECT_TRUE(failure.has_value()) << "git refused: " << gits.err.toStdString();
            EXPECT_EQ(snapshotOf(repo), before) << failure.value_or(QString()).toStdString();
        } else {
            // A move that does not reach the file.
            EXPECT_FALSE(failure.has_value()) << failure.value_or(QString()).toStdString();
            EXPECT_EQ(outcomeOf(repo), outcomeOf(twin.repo));
        }
        EXPECT_FALSE(QFile::exists(repo.file(u".git/index.lock"_s)));
    }
}

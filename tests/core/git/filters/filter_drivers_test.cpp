// Configured filter drivers and "ident", with the git program as the oracle: what
// the engine stages, hashes for the status and writes to the working tree for a
// path whose attributes name a driver ("clean"/"smudge" commands through the shell,
// a long-running "process" filter) is what git stages, sees and writes, on a copy
// of the same repository; a required driver that fails is an error naming it, with
// nothing stored or written unfiltered.
#include "core/git/git_errors.h"
#include "core/git/libgit2_git_service.h"
#include "support/async_helpers.h"
#include "support/filter_process.h"
#include "support/git_fixture.h"
#include "support/operation_error.h"
#include "support/peak_resident.h"
#include "support/qt_printers.h"
#include "working_tree_view.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>

#include <functional>
#include <map>

using namespace zorvik;
using namespace Qt::Literals::StringLiterals;
using test::GitRepo;
using test::TempDir;
using test::Twin;
using test::await;

namespace {

const Libgit2GitService engine;
const GitService& service = engine;

// The drivers' scripts and their log, outside every repository.
struct Tools {
    TempDir dir;
    QString log = dir.file(u"log"_s);
    QString process = dir.file(u"process.py"_s);

    Tools() {
        QFile script(process);
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(test::kProcessScript);
    }

    // The single-file commands log the quoted path git hands them ("%f").
    QString clean() const { return u"printf 'clean %s\\n' %f >>'"_s + log + u"'; base64"_s; }
    QString smudge() const { return u"printf 'smudge %s\\n' %f >>'"_s + log + u"'; base64 -d"_s; }
    QString processCommand() const { return u"/usr/bin/python3 '"_s + process + u"' '"_s + log + u"'"_s; }

    // The log's lines in order, and the log emptied.
    QStringList takeLog() const {
        QFile file(log);
        QStringList lines;
        if (file.open(QIODevice::ReadOnly)) lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
        QFile::remove(log);
        return lines;
    }
};

struct Setting {
    const char* key;  // below "filter.crypt."
    QString value;
};

void configure(const GitRepo& repo, const QList<Setting>& settings, const QString& scope = {}) {
    for (const Setting& s : settings) {
        QStringList args{u"config"_s};
        if (!scope.isEmpty()) args << scope;
        args << u"filter.crypt."_s + QString::fromLatin1(s.key) << s.value;
        repo.git(args);
    }
}

void expectFsckClean(const GitRepo& repo) {
    const auto r = repo.tryGit({u"fsck"_s, u"--strict"_s, u"--no-progress"_s});
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
}

QString stagedIds(const GitRepo& repo) { return repo.git({u"ls-files"_s, u"-s"_s}); }

using test::porcelain;
using test::unstaged;
using test::worktreeOf;

const QString kQuoted = u"it's a b!.txt"_s;  // a path the shell must get quoted
const QByteArray kSecret = "the plain text that must not reach the store\n";

// Committed attributes that send *.txt through the driver "crypt".
GitRepo withAttributes() {
    GitRepo repo;
    repo.commitFile(u".gitattributes"_s, "*.txt filter=crypt\n");
    return repo;
}

QString hashOf(const GitRepo& repo, const QByteArray& content) {
    return repo.git({u"hash-object"_s, u"--stdin"_s, u"--no-filters"_s}, content);
}

// The message of the failure the operation must end in; libgit2's errors reach the
// caller as they are.
template <typename T>
QString failureOf(QFuture<T> future) {
    try {
        await(std::move(future));
    } catch (const GitOperationException& e) {
        return e.message();
    } catch (const LibGit2Exception& e) {
        return e.message();
    }
    ADD_FAILURE() << "the operation succeeded";
    return {};
}

bool stored(const GitRepo& repo, const QString& id) {
    return repo.tryGit({u"cat-file"_s, u"-e"_s, id}).exitCode == 0;
}

// `origin` cloned by the engine and by git into one new folder; checks that both
// wrote the same working tree, and that the engine's status and git's see the
// engine's clean in the clone's own second. Answers the engine's clone.
GitRepo expectCloneAsGit(const GitRepo& origin, const TempDir& target) {
    const QString ours = target.file(u"ours"_s);
    const QString theirs = target.file(u"theirs"_s);
    await(service.clone(nullptr, ours, origin.path()));
    origin.git({u"clone"_s, u"-q"_s, origin.path(), theirs});
    const GitRepo engine(ours, false);
    EXPECT_EQ(worktreeOf(engine), worktreeOf(GitRepo(theirs, false)));
    EXPECT_EQ(unstaged(await(service.status(ours))), QStringList());
    EXPECT_EQ(porcelain(engine), QString());
    expectFsckClean(engine);
    return engine;
}

}  // namespace

// Staging: the blob git add stores, the same commands run with the same quoted
// path, and for a long-running filter one process for the whole stage.
TEST(FilterDrivers, StageStoresWhatGitAddStores) {
    Tools tools;
    struct Case {
        const char* name;
        QList<Setting> settings;
        bool plainStored;  // the driver leaves the content as it is
    };
    const std::vector<Case> cases = {
        {"clean command", {{"clean", tools.clean()}, {"smudge", tools.smudge()}}, false},
        {"required clean command", {{"clean", tools.clean()}, {"required", u"true"_s}}, false},
        {"process", {{"process", tools.processCommand()}, {"clean", u"false"_s}}, false},
        {"failing, not required", {{"clean", u"false"_s}}, true},
        {"missing command, not required", {{"clean", u"no-such-command-for-a-filter"_s}}, true},
        {"only a smudge command", {{"smudge", tools.smudge()}}, true},
        {"process that refuses a file", {{"process", tools.processCommand()}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GitRepo repo = withAttributes();
        configure(repo, c.settings);
        const bool refusing = QByteArray(c.name) == "process that refuses a file";
        const QString one = refusing ? u"bad one.txt"_s : kQuoted;
        repo.write(one, kSecret);
        repo.write(u"sub/two.txt"_s, "second\n");
        repo.write(u"three.txt"_s, QByteArray(200000, 'x') + "\nlarge enough for several packets\n");
        repo.write(u"untouched.md"_s, "no filter\n");
        const QStringList files{one, u"sub/two.txt"_s, u"three.txt"_s, u"untouched.md"_s};
        Twin twin(repo);
        tools.takeLog();
        await(service.stage(repo.path(), files));
        QStringList ours = tools.takeLog();
        twin.repo.git(QStringList{u"add"_s, u"--"_s} + files);
        QStringList theirs = tools.takeLog();
        EXPECT_EQ(stagedIds(repo), stagedIds(twin.repo));
        EXPECT_EQ(stored(repo, hashOf(repo, kSecret)), c.plainStored);
        if (QByteArray(c.name).startsWith("process")) EXPECT_EQ(ours.count(u"start"_s), 1) << ours.join(u'|').toStdString();
        ours.sort();
        theirs.sort();
        EXPECT_EQ(ours, theirs);
        expectFsckClean(repo);
        // A same-second look: every entry is racily clean and its file is hashed
        // through the driver again.
        EXPECT_EQ(unstaged(await(service.status(repo.path()))), QStringList());
        EXPECT_EQ(porcelain(repo), porcelain(twin.repo));
    }
}

// However the engine stages a batch (its own index writer, or libgit2's path for a
// batch it leaves to libgit2 because of one name), each file goes through its
// clean driver as often as git add runs it.
TEST(FilterDrivers, StagingRunsTheCleanDriverAsOftenAsGitAdd) {
    Tools tools;
    struct Case {
        const char* name;
        QList<Setting> settings;
        bool backslash;      // a name the engine's own writer leaves to libgit2
        bool tracked;        // the files are in the index already, changed since
    };
    const std::vector<Case> cases = {
        {"new files", {{"clean", tools.clean()}}, false, false},
        {"new files, one with a backslash", {{"clean", tools.clean()}}, true, false},
        {"changed files, one with a backslash", {{"clean", tools.clean()}}, true, true},
        {"process, new files, one with a backslash", {{"process", tools.processCommand()}}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GitRepo repo = withAttributes();
        QStringList files{u"one.txt"_s, u"sub/two.txt"_s};
        if (c.backslash) files << u"back\\slash.txt"_s;
        if (c.tracked) {
            for (const QString& file : files) repo.write(file, "before\n");
            repo.git(QStringList{u"add"_s, u"--"_s} + files);
            repo.git({u"commit"_s, u"-q"_s, u"-m"_s, u"before"_s});
        }
        configure(repo, c.settings);
        for (const QString& file : files) repo.write(file, "after, " + file.toUtf8() + "\n");
        Twin twin(repo);
        tools.takeLog();
        await(service.stage(repo.path(), files));
        QStringList ours = tools.takeLog();
        twin.repo.git(QStringList{u"add"_s, u"--"_s} + files);
        QStringList theirs = tools.takeLog();
        EXPECT_EQ(stagedIds(repo), stagedIds(twin.repo));
        ours.removeAll(u"start"_s);
        theirs.removeAll(u"start"_s);
        ours.sort();
        theirs.sort();
        EXPECT_EQ(ours, theirs);
    }
}

// A switch, and a merge that fast-forwards, write each file through its smudge
// driver as often as git's own do: once, where the other tree brings no attribute
// file of its own.
TEST(FilterDrivers, CheckoutsRunTheSmudgeDriverAsOftenAsGit) {
    Tools tools;
    struct Case {
        const char* name;
        std::function<QFuture<void>(const QString&)> engine;
        QStringList gits;
    };
    const std::vector<Case> cases = {
        {"switch", [](const QString& path) { return service.switchBranch(path, u"topic"_s); },
         {u"switch"_s, u"-q"_s, u"topic"_s}},
        {"merge, fast-forward",
         [](const QString& path) {
             return service.mergeBranch(path, u"refs/heads/topic"_s).then([](PullOutcome) {});
         },
         {u"merge"_s, u"-q"_s, u"topic"_s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GitRepo repo = withAttributes();
        configure(repo, {{"clean", tools.clean()}, {"smudge", tools.smudge()}});
        repo.commitFile(u"one.txt"_s, "one\n", u"one"_s);
        repo.commitFile(u"sub/two.txt"_s, "two\n", u"two"_s);
        repo.git({u"switch"_s, u"-qc"_s, u"topic"_s});
        repo.write(u"one.txt"_s, "one on topic\n");
        repo.write(u"sub/two.txt"_s, "two on topic\n");
        repo.git({u"add"_s, u"-A"_s});
        repo.git({u"commit"_s, u"-q"_s, u"-m"_s, u"topic"_s});
        repo.git({u"switch"_s, u"-q"_s, u"main"_s});
        Twin twin(repo);
        tools.takeLog();
        await(c.engine(repo.path()));
        QStringList ours = tools.takeLog().filter(u"smudge"_s);
        twin.repo.git(c.gits);
        QStringList theirs = tools.takeLog().filter(u"smudge"_s);
        ours.sort();
        theirs.sort();
        EXPECT_EQ(ours, theirs);
        EXPECT_EQ(repo.read(u"one.txt"_s), twin.repo.read(u"one.txt"_s));
        EXPECT_EQ(repo.git({u"ls-files"_s, u"-s"_s}), twin.repo.git({u"ls-files"_s, u"-s"_s}));
    }
}

// A clean driver's large output goes to the object store as it comes: staging
// holds the file's content (the driver's input, as git holds it) and not the
// output beside it. The peak resident size is the kernel's own mark; the blob is
// the one git add stores.
TEST(FilterDrivers, LargeCleanOutputIsNotHeldWhole) {
    if (!test::resetPeakResident() || !test::peakResident()) GTEST_SKIP() << "no peak resident size on this system";
    constexpr qsizetype kSize = qsizetype(48) << 20;
    struct Case {
        const char* name;
        QString clean;
    };
    // Output as large as the input, and twice as large.
    const std::vector<Case> cases = {
        {"same size", u"cat"_s},
        {"twice the size", u"cat; cat %f"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GitRepo repo = withAttributes();
        configure(repo, {{"clean", c.clean}});
        {
            QByteArray content(kSize, Qt::Uninitialized);
            for (qsizetype i = 0; i < content.size(); ++i) content[i] = char('a' + (i * 7 + i / 4096) % 26);
            repo.write(u"large.txt"_s, content);
        }
        Twin twin(repo);
        EXPECT_TRUE(test::resetPeakResident());
        const std::size_t before = test::resident().value_or(0);
        await(service.stage(repo.path(), {u"large.txt"_s}));
        const std::size_t peak = test::peakResident().value_or(0);
        const std::size_t growth = peak > before ? peak - before : 0;
        twin.repo.git({u"add"_s, u"large.txt"_s});
        EXPECT_EQ(stagedIds(repo), stagedIds(twin.repo));
        // The input once, and room for the rest: the output held too would pass it.
        EXPECT_LT(double(growth), 1.5 * double(kSize)) << "grew " << growth / (1 << 20) << " MB";
    }
}

// A required driver that fails is an error naming the driver: nothing is stored,
// the index stays as it was.
TEST(FilterDrivers, RequiredCleanFailureStoresNothing) {
    Tools tools;
    const std::vector<std::pair<const char*, QList<Setting>>> cases = {
        {"failing command", {{"clean", u"false"_s}, {"required", u"true"_s}}},
        {"no clean command", {{"smudge", u"cat"_s}, {"required", u"true"_s}}},
        {"process error", {{"process", tools.processCommand()}, {"required", u"true"_s}}},
        {"process abort", {{"process", tools.processCommand()}, {"required", u"true"_s}}},
        {"process that does not start", {{"process", u"exit 3"_s}, {"required", u"true"_s}}},
    };
    for (const auto& [name, settings] : cases) {
        SCOPED_TRACE(name);
        GitRepo repo = withAttributes();
        configure(repo, settings);
        const QString file = QByteArray(name) == "process abort" ? u"abort.txt"_s : u"bad.txt"_s;
        repo.write(file, kSecret);
        const QString before = stagedIds(repo);
        Twin twin(repo);
        const QString error = failureOf(service.stage(repo.path(), {file}));
        EXPECT_TRUE(error.contains(u"'crypt'"_s)) << error.toStdString();
        EXPECT_EQ(stagedIds(repo), before);
        EXPECT_FALSE(stored(repo, hashOf(repo, kSecret)));
        EXPECT_NE(twin.repo.tryGit({u"add"_s, file}).exitCode, 0);
        expectFsckClean(repo);
    }
}

// Writing to the working tree: each operation writes the smudged bytes git writes,
// and the engine's status and git's see the result clean.
TEST(FilterDrivers, CheckoutsWriteWhatGitWrites) {
    Tools tools;
    struct Operation {
        const char* name;
        std::function<void(const GitRepo&)> engine;
        QList<QStringList> git;
    };
    const std::vector<Operation> operations = {
        {"switch", [](const GitRepo& r) { await(service.switchBranch(r.path(), u"side"_s)); },
         {{u"switch"_s, u"-q"_s, u"side"_s}}},
        {"reset --hard",
         [](const GitRepo& r) { await(service.resetTo(r.path(), r.revParse(u"side"_s), ResetMode::hard)); },
         {{u"reset"_s, u"-q"_s, u"--hard"_s, u"side"_s}}},
        {"discard", [](const GitRepo& r) { await(service.discard(r.path(), {kQuoted, u"sub/two.txt"_s})); },
         {{u"checkout"_s, u"--"_s, kQuoted, u"sub/two.txt"_s}}},
        {"merge", [](const GitRepo& r) { await(service.mergeBranch(r.path(), u"refs/heads/side"_s)); },
         {{u"merge"_s, u"-q"_s, u"--no-edit"_s, u"side"_s}}},
        {"stash and apply",
         [](const GitRepo& r) {
             await(service.stashPush(r.path(), u"a@example.com"_s, u"A"_s, std::nullopt));
             await(service.stashApply(r.path(), 0, r.revParse(u"stash@{0}"_s)));
         },
         {{u"stash"_s, u"-q"_s}, {u"stash"_s, u"apply"_s, u"-q"_s}}},
    };
    const std::vector<std::pair<const char*, QList<Setting>>> drivers = {
        {"commands", {{"clean", tools.clean()}, {"smudge", tools.smudge()}, {"required", u"true"_s}}},
        {"process", {{"process", tools.processCommand()}, {"required", u"true"_s}}},
    };
    for (const auto& [driver, settings] : drivers) {
        for (const Operation& op : operations) {
            SCOPED_TRACE(std::string(driver) + ", " + op.name);
            GitRepo repo = withAttributes();
            configure(repo, settings);
            repo.write(kQuoted, kSecret);
            repo.write(u"sub/two.txt"_s, "second on main\n");
            repo.git({u"add"_s, u"."_s});
            repo.git({u"commit"_s, u"-qm"_s, u"main"_s});
            repo.git({u"switch"_s, u"-qc"_s, u"side"_s});
            repo.write(u"sub/two.txt"_s, "second on side\n");
            repo.write(u"new.txt"_s, "new on side\n");
            repo.git({u"add"_s, u"."_s});
            repo.git({u"commit"_s, u"-qm"_s, u"side"_s});
            repo.git({u"switch"_s, u"-q"_s, u"main"_s});
            if (QByteArray(op.name) == "reset --hard" || QByteArray(op.name) == "discard" ||
                QByteArray(op.name) == "stash and apply") {
                repo.write(kQuoted, "changed in the working tree\n");
                repo.write(u"sub/two.txt"_s, "changed too\n");
            }
            // The store holds no plain text, and the working tree holds no base64.
            ASSERT_FALSE(stored(repo, hashOf(repo, kSecret)));
            Twin twin(repo);
            op.engine(repo);
            for (const QStringList& args : op.git) twin.repo.git(args);
            tools.takeLog();
            const auto ours = worktreeOf(repo);
            EXPECT_EQ(ours, worktreeOf(twin.repo));
            if (QByteArray(op.name) != "stash and apply") {
                EXPECT_EQ(ours.count(kQuoted) ? ours.at(kQuoted) : QByteArray(), kSecret);
            } else {
                EXPECT_FALSE(stored(repo, hashOf(repo, "changed in the working tree\n")));
            }
            const RepoStatus status = await(service.status(repo.path()));
            EXPECT_EQ(porcelain(repo), porcelain(twin.repo));
            if (QByteArray(op.name) != "stash and apply") {
                EXPECT_EQ(unstaged(status), QStringList());
                EXPECT_EQ(porcelain(repo), QString());
            }
            expectFsckClean(repo);
        }
    }
}

// The clone's own checkout, with the driver in the user's configuration.
TEST(FilterDrivers, CloneWritesWhatGitCloneWrites) {
    Tools tools;
    const std::vector<std::pair<const char*, QList<Setting>>> drivers = {
        {"commands", {{"clean", tools.clean()}, {"smudge", tools.smudge()}}},
        {"process", {{"process", tools.processCommand()}}},
    };
    for (const auto& [driver, settings] : drivers) {
        SCOPED_TRACE(driver);
        GitRepo origin = withAttributes();
        configure(origin, settings);
        origin.write(kQuoted, kSecret);
        origin.write(u"sub/two.txt"_s, "second\n");
        origin.write(u"plain.md"_s, "plain\n");
        origin.git({u"add"_s, u"."_s});
        origin.git({u"commit"_s, u"-qm"_s, u"files"_s});
        configure(origin, settings, u"--global"_s);
        const TempDir target;
        EXPECT_EQ(expectCloneAsGit(origin, target).read(kQuoted), kSecret);
        origin.git({u"config"_s, u"--global"_s, u"--remove-section"_s, u"filter.crypt"_s});
    }
}

// A required smudge that fails stops the checkout with an error naming the driver;
// the blob's bytes never reach the file. One that is not required writes the blob
// as it is, as git does.
TEST(FilterDrivers, FailingSmudge) {
    for (const bool required : {true, false}) {
        SCOPED_TRACE(required ? "required" : "not required");
        GitRepo repo = withAttributes();
        repo.write(u"a.txt"_s, "main\n");
        repo.git({u"add"_s, u"."_s});
        repo.git({u"commit"_s, u"-qm"_s, u"main"_s});
        repo.git({u"switch"_s, u"-qc"_s, u"side"_s});
        const QByteArray raw = "stored as it is on side\n";
        repo.write(u"a.txt"_s, raw);
        repo.git({u"commit"_s, u"-qam"_s, u"side"_s});
        repo.git({u"switch"_s, u"-q"_s, u"main"_s});
        configure(repo, {{"smudge", u"false"_s}, {"required", required ? u"true"_s : u"false"_s}});
        Twin twin(repo);
        const auto gitSwitch = twin.repo.tryGit({u"switch"_s, u"-q"_s, u"side"_s});
        if (required) {
            const QString error = failureOf(service.switchBranch(repo.path(), u"side"_s));
            EXPECT_TRUE(error.contains(u"'crypt'"_s)) << error.toStdString();
            EXPECT_NE(repo.read(u"a.txt"_s), raw);
            EXPECT_NE(gitSwitch.exitCode, 0);
        } else {
            await(service.switchBranch(repo.path(), u"side"_s));
            EXPECT_EQ(gitSwitch.exitCode, 0);
            EXPECT_EQ(worktreeOf(repo), worktreeOf(twin.repo));
            EXPECT_EQ(repo.read(u"a.txt"_s), raw);
        }
        expectFsckClean(repo);
    }
}

// "ident" with several keywords in one file.
const QByteArray kExpanded = "/* $Id: 0123456789012345678901234567890123456789 $ */\nint a;\n"
                             "/* $Id: ffffffffffffffffffffffffffffffffffffffff $ */\n$Id$ and $Idea$\n";

// Staged with every keyword collapsed.
TEST(Ident, StagedWithEveryKeywordCollapsed) {
    GitRepo repo;
    repo.commitFile(u".gitattributes"_s, "*.c ident\n");
    repo.write(u"a.c"_s, kExpanded);
    Twin twin(repo);
    await(service.stage(repo.path(), {u"a.c"_s}));
    twin.repo.git({u"add"_s, u"a.c"_s});
    EXPECT_EQ(stagedIds(repo), stagedIds(twin.repo));
    const QString staged = repo.git({u"show"_s, u":a.c"_s});
    EXPECT_EQ(staged.count(u"$Id$"_s), 3) << staged.toStdString();
    expectFsckClean(repo);
}

// Written with every keyword expanded, and seen clean in the same second.
TEST(Ident, CheckedOutWithEveryKeywordExpanded) {
    GitRepo repo;
    repo.commitFile(u".gitattributes"_s, "*.c ident\n");
    repo.commitFile(u"a.c"_s, kExpanded);
    repo.git({u"switch"_s, u"-qc"_s, u"side"_s});
    repo.git({u"rm"_s, u"-q"_s, u"a.c"_s});
    repo.git({u"commit"_s, u"-qm"_s, u"gone"_s});
    Twin checkout(repo);
    await(service.switchBranch(repo.path(), u"main"_s));
    checkout.repo.git({u"switch"_s, u"-q"_s, u"main"_s});
    EXPECT_EQ(repo.read(u"a.c"_s), checkout.repo.read(u"a.c"_s));
    EXPECT_EQ(unstaged(await(service.status(repo.path()))), QStringList());
    EXPECT_EQ(porcelain(repo), QString());
    expectFsckClean(repo);
}

// The clone's own checkout expands every keyword too, and its status, in the same
// second, sees the files as they were written.
TEST(Ident, CloneSeesEveryKeywordClean) {
    GitRepo origin;
    origin.commitFile(u".gitattributes"_s, "*.c ident\n");
    origin.commitFile(u"a.c"_s, kExpanded);
    const TempDir target;
    expectCloneAsGit(origin, target);
}

// A driver that fails without being required: git goes on with the content as it
// was and prints an error; the engine leaves what git leaves and keeps one warning
// per driver (its count and first files) for the repository until it is taken. A
// long-running filter's own "error" for a file is no failure, for git neither.
TEST(FilterDrivers, NotRequiredFailureIsWarnedAsGitPrintsIt) {
    Tools tools;
    struct Case {
        const char* name;
        QList<Setting> settings;
        // The engine's operation, then git's on the twin (answering its result).
        std::function<void(const GitRepo&)> engineRuns;
        std::function<test::GitResult(const GitRepo&)> gitRuns;
        QStringList changed;  // what the operation filters, written before it
        int warnedCount;      // 0: no warning
    };
    const auto stage = [](const QStringList& files) {
        return [files](const GitRepo& repo) { await(service.stage(repo.path(), files)); };
    };
    const auto gitAdd = [](const QStringList& files) {
        return [files](const GitRepo& repo) { return repo.tryGit(QStringList{u"add"_s, u"--"_s} + files); };
    };
    QStringList many;
    for (int i = 0; i < 12; ++i) many << u"many%1.txt"_s.arg(i, 2, 10, QChar(u'0'));
    const std::vector<Case> cases = {
        {"clean exits 1 on stage", {{"clean", u"false"_s}}, stage({u"a.txt"_s}), gitAdd({u"a.txt"_s}), {u"a.txt"_s}, 1},
        {"clean cannot run on stage",
         {{"clean", u"nosuchcmd"_s}},
         stage({u"a.txt"_s}),
         gitAdd({u"a.txt"_s}),
         {u"a.txt"_s},
         1},
        {"process cannot start on stage",
         {{"process", u"nosuchproc"_s}},
         stage({u"a.txt"_s}),
         gitAdd({u"a.txt"_s}),
         {u"a.txt"_s},
         1},
        {"process says error for the file",
         {{"process", tools.processCommand()}},
         stage({u"bad.txt"_s}),
         gitAdd({u"bad.txt"_s}),
         {u"bad.txt"_s},
         0},
        {"clean exits 1 on many files", {{"clean", u"false"_s}}, stage(many), gitAdd(many), many, 12},
        {"smudge exits 1 on discard",
         {{"smudge", u"false"_s}},
         [](const GitRepo& repo) { await(service.discard(repo.path(), {u"a.txt"_s})); },
         [](const GitRepo& repo) { return repo.tryGit({u"checkout"_s, u"--"_s, u"a.txt"_s}); },
         {u"a.txt"_s},
         1},
        {"smudge exits 1 on switch",
         {{"smudge", u"exit 3"_s}},
         [](const GitRepo& repo) { await(service.switchBranch(repo.path(), u"side"_s)); },
         [](const GitRepo& repo) { return repo.tryGit({u"switch"_s, u"-q"_s, u"side"_s}); },
         {},
         1},
        {"process cannot start on pull",
         {{"process", u"nosuchproc"_s}},
         [](const GitRepo& repo) {
             await(service.pull(repo.path(), nullptr, PullMode::merge, std::nullopt, std::nullopt));
         },
         [](const GitRepo& repo) { return repo.tryGit({u"pull"_s, u"-q"_s, u"--no-rebase"_s}); },
         {},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GitRepo origin = withAttributes();
        origin.commitFile(u"a.txt"_s, "main\n");
        origin.git({u"switch"_s, u"-qc"_s, u"side"_s});
        origin.commitFile(u"a.txt"_s, "side\n");
        origin.git({u"switch"_s, u"-q"_s, u"main"_s});
        const TempDir holder;
        const GitRepo repo(holder.file(u"repo"_s), false);
        origin.git({u"clone"_s, u"-q"_s, origin.path(), repo.path()});
        repo.git({u"branch"_s, u"-q"_s, u"side"_s, u"origin/side"_s});
        origin.commitFile(u"a.txt"_s, "main, later\n");
        // Nothing racily clean: only what the operation converts meets the driver.
        QProcess::execute(u"touch"_s, {u"-d"_s, u"-1 hour"_s, repo.file(u"a.txt"_s), repo.file(u".gitattributes"_s)});
        repo.git({u"update-index"_s, u"-q"_s, u"--refresh"_s});
        for (const QString& file : c.changed) repo.write(file, "changed " + file.toUtf8() + "\n");
        configure(repo, c.settings);
        Twin twin(repo);
        service.takeFilterWarnings(repo.path());

        c.engineRuns(repo);
        const test::GitResult gitResult = c.gitRuns(twin.repo);

        EXPECT_EQ(gitResult.exitCode, 0) << gitResult.err.toStdString();
        EXPECT_EQ(worktreeOf(repo), worktreeOf(twin.repo));
        EXPECT_EQ(stagedIds(repo), stagedIds(twin.repo));
        const QList<FilterWarning> warnings = service.takeFilterWarnings(repo.path() + u"/"_s);
        EXPECT_EQ(gitResult.err.contains(u"error: "_s), c.warnedCount > 0) << gitResult.err.toStdString();
        if (c.warnedCount == 0) {
            EXPECT_TRUE(warnings.isEmpty());
            continue;
        }
        ASSERT_EQ(warnings.size(), 1);
        EXPECT_EQ(warnings[0].driver, u"crypt"_s);
        EXPECT_EQ(warnings[0].count, c.warnedCount);
        const QStringList first = (c.changed.isEmpty() ? QStringList{u"a.txt"_s} : c.changed).mid(0, 5);
        EXPECT_EQ(warnings[0].files, first);
        // Taken once.
        EXPECT_TRUE(service.takeFilterWarnings(repo.path()).isEmpty());
    }
}

// The clone's checkout goes on past a smudge driver that fails without being
// required, as git clone does, and says so for the new repository.
TEST(FilterDrivers, CloneWarnsOfANotRequiredSmudgeFailure) {
    GitRepo origin = withAttributes();
    origin.commitFile(u"a.txt"_s, "stored\n");
    configure(origin, {{"smudge", u"false"_s}}, u"--global"_s);
    const TempDir target;
    const QString ours = target.file(u"ours"_s);
    await(service.clone(nullptr, ours, origin.path()));
    const test::GitResult theirs = origin.tryGit({u"clone"_s, u"-q"_s, origin.path(), target.file(u"theirs"_s)});
    origin.git({u"config"_s, u"--global"_s, u"--unset"_s, u"filter.crypt.smudge"_s});
    EXPECT_EQ(theirs.exitCode, 0);
    EXPECT_TRUE(theirs.err.contains(u"error: external filter 'false' failed"_s)) << theirs.err.toStdString();
    EXPECT_EQ(worktreeOf(GitRepo(ours, false)), worktreeOf(GitRepo(target.file(u"theirs"_s), false)));
    const QList<FilterWarning> warnings = service.takeFilterWarnings(ours);
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_EQ(warnings[0].driver, u"crypt"_s);
    EXPECT_EQ(warnings[0].files, QStringList{u"a.txt"_s});
}

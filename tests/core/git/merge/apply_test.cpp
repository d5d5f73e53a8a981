// Revert, cherry-pick, reset and stashes, each compared with the git program on a
// copy of the same fixture.
#include "core/git/filters/working_tree_view.h"
#include "core/git/git_errors.h"
#include "core/git/libgit2_git_service.h"
#include "features/error_text/describe_error.h"
#include "l10n/app_localizations.h"
#include "support/operation_error.h"
#include "support/async_helpers.h"
#include "support/git_fixture.h"
#include "support/qt_printers.h"
#include "support/repo_compare.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include <functional>

using namespace zorvik;
using namespace zorvik::test;

namespace {

// One service object serves every test; the case tables' lambdas call it without a capture, which
// works because it lives at namespace scope.
const Libgit2GitService service;

// Converts from UTF-8, so the expected messages with umlauts and typographic quotes compare equal
// to what the service produces.
QString s(const char* text) { return QString::fromUtf8(text); }

// The committer identity most calls pass; CherryPick checks that it ends up as the committer while
// the picked commit's author stays.
const QString kEmail = s("carl@example.com");
const QString kName = s("Carl Committer");

// Porcelain output, compared as one string between the engine's repository and git's copy, so any
// difference in staged, changed or untracked paths shows up.
QString status(const GitRepo& repo) {
    return repo.git({s("status"), s("--porcelain")});
}

// What must stay as it was after a refusal.
struct Unchanged {
    // Snapshots HEAD, porcelain status and the staged index entries. HEAD is read through tryGit
    // and its output kept, because ApplyGuards also uses this on a repository with no commit yet,
    // where rev-parse fails.
    explicit Unchanged(const GitRepo& repo)
        : repo(repo),
          head(repo.tryGit({s("rev-parse"), s("HEAD")}).out),
          status(repo.git({s("status"), s("--porcelain")})),
          index(repo.git({s("ls-files"), s("-s")})) {}
    // Compares the three snapshots again; context tells which of several refusals checked against
    // one snapshot went wrong.
    void check(const std::string& context = {}) const {
        EXPECT_EQ(repo.tryGit({s("rev-parse"), s("HEAD")}).out, head) << context;
        EXPECT_EQ(repo.git({s("status"), s("--porcelain")}), status) << context;
        EXPECT_EQ(repo.git({s("ls-files"), s("-s")}), index) << context;
    }
    // Held by reference: an Unchanged must not outlive the GitRepo it was built from.
    const GitRepo& repo;
    QString head;
    QString status;
    QString index;
};

}  // namespace

TEST(Revert, AgreesWithGitRevert) {
    GitRepo engine;
    engine.commitFile(s("a.txt"), "one\n", s("base"));
    // A message with a body: git's revert message quotes only the subject line, which the expected
    // message further down relies on.
    const QString fix = engine.commitFile(s("a.txt"), "one\ntwo\n", s("Fix it\n\nThe body.\n"));
    engine.commitFile(s("b.txt"), "b\n", s("later"));
    engine.write(s("untracked.txt"), "u\n");
    // Taken after all setup, so the engine and the git program start from identical repositories.
    const GitRepo git = engine.copy();

    // A different identity from kEmail/kName, so the author and committer check further down can
    // tell it apart.
    const QString shortId = await(service.revertCommit(engine.path(), fix, s("ada@example.com"), s("Ada Author")));
    git.git({s("revert"), s("--no-edit"), fix});
    expectSameOutcome(engine, git);
    // The returned short id is the first 7 characters of the new HEAD.
    EXPECT_EQ(shortId, engine.head().left(7));
    EXPECT_EQ(engine.git({s("log"), s("-1"), s("--format=%B")}),
              s("Revert \"Fix it\"\n\nThis reverts commit ") + fix + s(".\n"));
    EXPECT_EQ(engine.read(s("untracked.txt")), QByteArray("u\n"));
    // Author and committer are both the given identity.
    EXPECT_EQ(engine.git({s("log"), s("-1"), s("--format=%an <%ae>|%cn <%ce>")}),
              s("Ada Author <ada@example.com>|Ada Author <ada@example.com>"));
    // The revert's parent must be the same commit in both copies, the old HEAD.
    EXPECT_EQ(engine.git({s("rev-parse"), s("HEAD^")}), git.git({s("rev-parse"), s("HEAD^")}));
    expectFsckClean(engine);

    // The change is undone already: nothing to apply, HEAD stays.
    const Unchanged before(engine);
    // Reverting the same commit a second time finds its change already undone, so there is nothing
    // to commit.
    const auto e = gitError(service.revertCommit(engine.path(), fix, kEmail, kName));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), GitErrorKind::nothingToApply);
    EXPECT_EQ(e->message(), s("Die Änderungen sind schon enthalten, es gäbe nichts zu committen."));
    before.check();
}

TEST(CherryPick, AgreesWithGitCherryPick) {
    struct Case {
        const char* name;
        // Sets up the repository it is given and returns the id of the commit to pick.
        std::function<QString(const GitRepo&)> fixture;  // answers the commit to pick
    };
    const Case cases[] = {
        {"commit of another branch",
         [](const GitRepo& repo) {
             repo.commitFile(s("a.txt"), "one\n", s("base"));
             repo.git({s("switch"), s("-q"), s("-c"), s("topic")});
             // Leading and trailing spaces plus a body, so the later byte-for-byte comparison
             // shows whether the message is kept untrimmed as git keeps it.
             const QString picked = repo.commitFile(s("t.txt"), "topic\n", s("  Topic change\n\nwith body  \n"));
             repo.git({s("switch"), s("-q"), s("main")});
             repo.commitFile(s("a.txt"), "one\nmain\n", s("main change"));
             return picked;
         }},
        {"root commit",
         [](const GitRepo& repo) {
             // An orphan branch gives a commit with no parent, a root commit that cannot be diffed
             // against a parent tree.
             repo.git({s("switch"), s("-q"), s("--orphan"), s("other")});
             const QString root = repo.commitFile(s("root.txt"), "root\n", s("other root"));
             // Switching back with -f and cleaning leaves nothing of the orphan branch in the
             // working tree before main gets its next commit.
             repo.git({s("switch"), s("-q"), s("-f"), s("main")});
             repo.git({s("clean"), s("-qfd")});
             repo.commitFile(s("a.txt"), "a\n", s("main root"));
             return root;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GitRepo engine;
        // The root-commit fixture switches back to main, which needs a commit to exist first; an
        // empty commit provides it.
        if (c.name == std::string("root commit")) {
            engine.git({s("commit"), s("-q"), s("--allow-empty"), s("-m"), s("start")});
        }
        const QString picked = c.fixture(engine);
        const GitRepo git = engine.copy();
        const QString shortId = await(service.cherryPick(engine.path(), picked, kEmail, kName));
        git.git({s("cherry-pick"), picked});
        expectSameOutcome(engine, git, c.name);
        EXPECT_EQ(shortId, engine.head().left(7));
        // The picked commit's author and author time stay; the committer is the given identity.
        EXPECT_EQ(outcomeOf(engine).author, outcomeOf(git).author);
        EXPECT_EQ(outcomeOf(engine).committer, s("Carl Committer <carl@example.com>"));
        // The message as stored, not trimmed.
        EXPECT_EQ(engine.git({s("cat-file"), s("commit"), s("HEAD")}).section(s("\n\n"), 1),
                  git.git({s("cat-file"), s("commit"), s("HEAD")}).section(s("\n\n"), 1));
        expectFsckClean(engine, c.name);

        // Picking it again: already there.
        const auto e = gitError(service.cherryPick(engine.path(), picked, kEmail, kName));
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind(), GitErrorKind::nothingToApply);
    }
}

// A commit named by an abbreviation of its id, as git takes one: an abbreviation
// that only the commit has picks or reverts it; one that another object shares too
// is refused, by git as by the engine, and nothing changes.
TEST(CherryPickAndRevert, TakeAbbreviatedIdsAsGitDoes) {
    struct Case {
        const char* name;
        // revert runs on topic, where the commit is; cherry-pick runs on main, where it is not
        // yet.
        const char* onBranch;  // where HEAD is for the operation
        std::function<QFuture<QString>(const QString& path, const QString& id)> engine;
        QStringList git;
    };
    const Case cases[] = {
        {"cherry-pick", "main",
         [](const QString& path, const QString& id) { return service.cherryPick(path, id, kEmail, kName); },
         {s("cherry-pick")}},
        {"revert", "topic",
         [](const QString& path, const QString& id) { return service.revertCommit(path, id, kEmail, kName); },
         {s("revert"), s("--no-edit")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GitRepo engine;
        engine.commitFile(s("a.txt"), "one\n", s("base"));
        engine.git({s("switch"), s("-q"), s("-c"), s("topic")});
        const QString commit = engine.commitFile(s("t.txt"), "topic\n", s("Topic change"));
        engine.git({s("switch"), s("-q"), s(c.onBranch)});

        const GitRepo git = engine.copy();
        // Six hex digits are enough to name the commit uniquely in this small repository.
        await(c.engine(engine.path(), commit.left(6)));
        git.git(c.git + QStringList{commit.left(6)});
        expectSameOutcome(engine, git);

        // A blob whose id begins with the same four digits makes those ambiguous.
        const GitRepo ambiguous = engine.copy();
        // Undoes the pick or revert just made, so the same operation could apply again and only
        // the ambiguity can stop it.
        ambiguous.git({s("reset"), s("-q"), s("--hard"), s("HEAD~1")});
        // Brute force: hashes "blob <size>\0<content>", git's object header, for growing n until
        // the SHA-1 starts with the commit's first four hex digits; about 16^4 = 65536 tries on
        // average.
        for (int n = 0;; ++n) {
            const QByteArray content = "filler " + QByteArray::number(n) + '\n';
            const QByteArray object = "blob " + QByteArray::number(content.size()) + '\0' + content;
            if (!QCryptographicHash::hash(object, QCryptographicHash::Sha1).toHex().startsWith(commit.left(4).toLatin1())) continue;
            // Only then is the blob written, so exactly one extra object shares the four-digit
            // prefix.
            ambiguous.git({s("hash-object"), s("-w"), s("--stdin")}, content);
            break;
        }
        const GitRepo gitAmbiguous = ambiguous.copy();
        // Taken after the blob is written, so the refusal must leave even that object state
        // untouched.
        const Unchanged before(ambiguous);
        const auto e = gitError(c.engine(ambiguous.path(), commit.left(4)));
        ASSERT_TRUE(e);
        // Ambiguity is not a kind of its own; it comes as other, with a message naming the short
        // id.
        EXPECT_EQ(e->kind(), GitErrorKind::other);
        EXPECT_EQ(e->message(), s("Die Kurz-ID „") + commit.left(4) +
                                    s("“ passt zu mehreren Objekten. Bitte mehr Stellen angeben."));
        before.check();
        // git on its own copy must refuse the same four digits, confirming the prefix really is
        // ambiguous.
        const auto refused = gitAmbiguous.tryGit(c.git + QStringList{commit.left(4)});
        EXPECT_NE(refused.exitCode, 0);
        EXPECT_TRUE(refused.err.contains(s("is ambiguous"))) << refused.err.toStdString();
    }
}

TEST(CherryPick, ConflictsAndMergeCommitsChangeNothing) {
    GitRepo repo;
    repo.commitFile(s("a.txt"), "one\n", s("base"));
    repo.git({s("switch"), s("-q"), s("-c"), s("topic")});
    // topic changes a.txt one→topic while main changes it one→main, so picking this commit onto
    // main conflicts.
    const QString conflicting = repo.commitFile(s("a.txt"), "topic\n", s("topic"));
    repo.git({s("switch"), s("-q"), s("main")});
    repo.commitFile(s("a.txt"), "main\n", s("main"));
    // The ours strategy keeps main's tree, giving a merge commit with two parents whose content
    // equals main.
    repo.git({s("merge"), s("-q"), s("--no-ff"), s("-s"), s("ours"), s("-m"), s("merge"), s("topic")});
    const QString merge = repo.head();
    repo.write(s("untracked.txt"), "u\n");

    const Unchanged before(repo);
    const auto conflict = gitError(service.cherryPick(repo.path(), conflicting, kEmail, kName));
    ASSERT_TRUE(conflict);
    EXPECT_EQ(conflict->kind(), GitErrorKind::applyConflict);
    // The conflict error carries the picked commit's 7-character short id as its argument.
    EXPECT_EQ(conflict->args(), QStringList{conflicting.left(7)});
    EXPECT_EQ(conflict->message(), s("Die Änderungen passen nicht sauber auf den aktuellen Stand (Konflikte)."));
    before.check("cherry-pick conflict");

    // HEAD~2 follows first parents: merge → main → base. Undoing base's "one\n" against the
    // current "main\n" conflicts too.
    const auto revertConflict = gitError(service.revertCommit(repo.path(), repo.revParse(s("HEAD~2")), kEmail, kName));
    ASSERT_TRUE(revertConflict);
    EXPECT_EQ(revertConflict->kind(), GitErrorKind::applyConflict);
    before.check("revert conflict");

    // A merge commit is refused by both operations, whichever parent would be chosen.
    for (bool revert : {false, true}) {
        const auto e = gitError(revert ? service.revertCommit(repo.path(), merge, kEmail, kName)
                                       : service.cherryPick(repo.path(), merge, kEmail, kName));
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind(), GitErrorKind::mergeCommitNotSupported);
        EXPECT_EQ(e->message(), s("Ein Merge-Commit lässt sich nicht übernehmen."));
    }
    // One snapshot covers all three refusals: none of them may leave anything behind.
    before.check("merge commit");
    expectFsckClean(repo);
}

TEST(CherryPick, NeverOverwritesAnUntrackedFile) {
    GitRepo engine;
    engine.commitFile(s("a.txt"), "one\n", s("base"));
    engine.git({s("switch"), s("-q"), s("-c"), s("topic")});
    const QString adds = engine.commitFile(s("new.txt"), "from topic\n", s("adds new.txt"));
    engine.git({s("switch"), s("-q"), s("main")});
    // Same path the picked commit adds, with content of its own that must survive.
    engine.write(s("new.txt"), "precious\n");
    const GitRepo git = engine.copy();

    const Unchanged before(engine);
    const auto e = gitError(service.cherryPick(engine.path(), adds, kEmail, kName));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), GitErrorKind::untrackedInTheWay);
    // The error names the path that is in the way.
    EXPECT_EQ(e->args(), QStringList{s("new.txt")});
    before.check();
    EXPECT_EQ(engine.read(s("new.txt")), QByteArray("precious\n"));
    // git refuses too.
    EXPECT_NE(git.tryGit({s("cherry-pick"), adds}).exitCode, 0);
    EXPECT_EQ(git.head(), engine.head());
    EXPECT_EQ(git.read(s("new.txt")), QByteArray("precious\n"));

    // An ignored file is no obstacle, for git neither.
    engine.write(s(".git/info/exclude"), "new.txt\n");
    await(service.cherryPick(engine.path(), adds, kEmail, kName));
    EXPECT_EQ(engine.read(s("new.txt")), QByteArray("from topic\n"));
    expectFsckClean(engine);
}

// An untracked file where the picked commit brings a folder is in the way too,
// for git as for the engine; so is one below a folder that the commit adds.
TEST(CherryPick, NeverOverwritesAnUntrackedFileWhereAFolderComes) {
    // First a file named like the folder the commit creates, then a file at the very path the
    // commit adds inside that folder.
    for (const char* untracked : {"dir", "dir/sub/new.txt"}) {
        SCOPED_TRACE(untracked);
        GitRepo engine;
        engine.commitFile(s("a.txt"), "one\n", s("base"));
        engine.git({s("switch"), s("-q"), s("-c"), s("topic")});
        const QString adds = engine.commitFile(s("dir/sub/new.txt"), "from topic\n", s("adds a folder"));
        engine.git({s("switch"), s("-q"), s("main")});
        // Creates the parent folder: the repository root for dir, dir/sub for the nested path.
        QDir(engine.path()).mkpath(QFileInfo(engine.file(s(untracked))).path());
        engine.write(s(untracked), "precious\n");
        const GitRepo git = engine.copy();

        const Unchanged before(engine);
        const auto e = gitError(service.cherryPick(engine.path(), adds, kEmail, kName));
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind(), GitErrorKind::untrackedInTheWay);
        before.check();
        EXPECT_EQ(engine.read(s(untracked)), QByteArray("precious\n"));
        EXPECT_NE(git.tryGit({s("cherry-pick"), adds}).exitCode, 0);
        EXPECT_EQ(git.head(), engine.head());
    }
}

// What stands where the picked commit brings a folder is no obstacle when the
// move takes it away: an ignored file, a tracked file the commit replaces by the
// folder. The pick lands as git's does.
TEST(CherryPick, AFileWhereAFolderComesThatTheMoveTakesIsNoObstacle) {
    struct Case {
        const char* name;
        bool tracked;  // else untracked and ignored
    };
    for (const Case& c : {Case{"ignored", false}, Case{"tracked", true}}) {
        SCOPED_TRACE(c.name);
        GitRepo engine;
        engine.commitFile(s("a.txt"), "one\n", s("base"));
        // In the tracked case dir exists on main as a file; topic removes it before adding the
        // folder, so the pick replaces the file by a folder.
        if (c.tracked) engine.commitFile(s("dir"), "a file first\n", s("adds dir as a file"));
        engine.git({s("switch"), s("-q"), s("-c"), s("topic")});
        if (c.tracked) engine.git({s("rm"), s("-q"), s("dir")});
        const QString adds = engine.commitFile(s("dir/sub/new.txt"), "from topic\n", s("adds a folder"));
        engine.git({s("switch"), s("-q"), s("main")});
        if (!c.tracked) {
            // In the ignored case dir is an untracked file that info/exclude marks as ignored.
            engine.write(s(".git/info/exclude"), "dir\n");
            engine.write(s("dir"), "expendable\n");
        }
        const GitRepo git = engine.copy();

        await(service.cherryPick(engine.path(), adds, kEmail, kName));
        git.git({s("cherry-pick"), adds});
        EXPECT_EQ(engine.read(s("dir/sub/new.txt")), QByteArray("from topic\n"));
        EXPECT_EQ(status(engine), status(git));
        EXPECT_EQ(engine.git({s("ls-files"), s("-s")}), git.git({s("ls-files"), s("-s")}));
        // Compares trees rather than commit ids, since a tree depends only on content, not on who
        // committed or when.
        EXPECT_EQ(engine.git({s("rev-parse"), s("HEAD^{tree}")}), git.git({s("rev-parse"), s("HEAD^{tree}")}));
    }
}

// The refusal reads in the interface's language; in English in git's own words.
TEST(CherryPick, AnUntrackedFileInTheWayIsToldInGitsWords) {
    struct Case {
        const char* name;
        std::function<QFuture<QString>(const GitRepo&, const QString& commit)> engine;
        QStringList git;
    };
    const Case cases[] = {
        {"cherry-pick",
         [](const GitRepo& r, const QString& commit) { return service.cherryPick(r.path(), commit, kEmail, kName); },
         {s("cherry-pick")}},
        {"revert",
         [](const GitRepo& r, const QString& commit) { return service.revertCommit(r.path(), commit, kEmail, kName); },
         {s("revert"), s("--no-edit")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GitRepo engine;
        engine.commitFile(s("a.txt"), "one\n", s("base"));
        QString commit;
        // The revert case removes file.txt in a commit; reverting that removal writes file.txt
        // back, over the untracked file.
        if (c.git.first() == s("revert")) {
            // Taking back the removal brings the file back.
            engine.commitFile(s("file.txt"), "committed\n", s("adds file.txt"));
            engine.git({s("rm"), s("-q"), s("file.txt")});
            engine.git({s("commit"), s("-q"), s("-m"), s("removes file.txt")});
            commit = engine.head();
        } else {
            engine.git({s("switch"), s("-q"), s("-c"), s("topic")});
            commit = engine.commitFile(s("file.txt"), "from topic\n", s("adds file.txt"));
            engine.git({s("switch"), s("-q"), s("main")});
        }
        engine.write(s("file.txt"), "precious\n");
        const GitRepo git = engine.copy();

        const auto e = gitError(c.engine(engine, commit));
        ASSERT_TRUE(e);
        const GitResult refused = git.tryGit(c.git + QStringList{commit});
        EXPECT_NE(refused.exitCode, 0);
        // git's lines between "error: " and "Aborting".
        const QString words = refused.err.section(s("error: "), 1).section(s("\nAborting"), 0, 0);
        // In English the engine's description must equal git's own text exactly; German and
        // Italian get fixed translations.
        EXPECT_EQ(describeError(AppLocalizationsEn(), *e), words);
        EXPECT_EQ(describeError(AppLocalizationsDe(), *e),
                  s("Die folgenden nicht verfolgten Dateien im Arbeitsverzeichnis würden durch den Merge "
                    "überschrieben:\n\tfile.txt\nBitte verschiebe oder entferne sie vor dem Merge."));
        EXPECT_EQ(describeError(AppLocalizationsIt(), *e),
                  s("I seguenti file non tracciati nell’albero di lavoro verrebbero sovrascritti dal merge:\n"
                    "\tfile.txt\nSpostali o rimuovili prima del merge."));
        EXPECT_EQ(engine.read(s("file.txt")), QByteArray("precious\n"));
    }
}

TEST(ApplyGuards, InTheirOrder) {
    struct Case {
        const char* name;
        std::function<void(const GitRepo&)> setup;
        GitErrorKind expected;
    };
    const Case cases[] = {
        {"no commit yet", [](const GitRepo&) {}, GitErrorKind::noCommits},
        {"rebase running",
         [](const GitRepo& repo) {
             repo.commitFile(s("a.txt"), "a\n");
             // A rebase-merge folder is what marks a running rebase; a.txt is changed as well, so
             // a rebase guard that fires first proves it is checked before the tracked-changes
             // guard.
             QDir().mkpath(repo.file(s(".git/rebase-merge")));
             repo.write(s("a.txt"), "changed\n");
         },
         GitErrorKind::rebaseRunning},
        {"merge running",
         [](const GitRepo& repo) {
             repo.commitFile(s("a.txt"), "a\n");
             // A MERGE_HEAD file naming the head marks a running merge; the extra change to a.txt
             // again shows this guard coming before the tracked-changes one.
             repo.write(s(".git/MERGE_HEAD"), (repo.head() + u'\n').toLatin1());
             repo.write(s("a.txt"), "changed\n");
         },
         GitErrorKind::mergeRunning},
        {"tracked changes",
         [](const GitRepo& repo) {
             repo.commitFile(s("a.txt"), "a\n");
             repo.write(s("a.txt"), "changed\n");
         },
         GitErrorKind::trackedChanges},
    };
    for (const auto& c : cases) {
        const GitRepo repo;
        c.setup(repo);
        const QString id = repo.tryGit({s("rev-parse"), s("HEAD")}).out;
        // In the empty repository rev-parse gives no output, so 40 ones stand in as a well-formed
        // id; the guard must refuse before it is resolved.
        const QString any = id.isEmpty() ? QString(40, u'1') : id;
        // op 0 is cherry-pick, 1 revert, 2 a hard reset.
        for (int op = 0; op < 3; ++op) {
            // A reset has no clean-tree guard.
            if (op == 2 && c.expected == GitErrorKind::trackedChanges) continue;
            const Unchanged before(repo);
            const auto e = op == 0   ? gitError(service.cherryPick(repo.path(), any, kEmail, kName))
                           : op == 1 ? gitError(service.revertCommit(repo.path(), any, kEmail, kName))
                                     : gitError(service.resetTo(repo.path(), any, ResetMode::hard));
            ASSERT_TRUE(e) << c.name << op;
            EXPECT_EQ(e->kind(), c.expected) << c.name << " op " << op;
            before.check(c.name);
        }
    }
}

TEST(Reset, ModesAgreeWithGit) {
    // Each mode is paired with git's flag for the same reset on the copy.
    for (const auto& [mode, flag] : {std::pair{ResetMode::soft, "--soft"}, std::pair{ResetMode::mixed, "--mixed"},
                                     std::pair{ResetMode::hard, "--hard"}}) {
        SCOPED_TRACE(flag);
        GitRepo engine;
        const QString target = engine.commitFile(s("a.txt"), "one\n", s("base"));
        engine.commitFile(s("a.txt"), "two\n", s("second"));
        engine.commitFile(s("b.txt"), "b\n", s("third"));
        // An unstaged change, a staged new file and an untracked file, so each mode's different
        // handling of the index and working tree shows up in the comparison.
        engine.write(s("a.txt"), "local change\n");
        engine.write(s("staged.txt"), "staged\n");
        engine.git({s("add"), s("staged.txt")});
        engine.write(s("untracked.txt"), "u\n");
        const GitRepo git = engine.copy();
        await(service.resetTo(engine.path(), target, mode));
        git.git({s("reset"), s("-q"), s(flag), target});
        expectSameOutcome(engine, git, flag);
        EXPECT_EQ(engine.head(), target);
        EXPECT_EQ(engine.read(s("untracked.txt")), QByteArray("u\n"));
        // soft and mixed keep the local change in a.txt while hard resets it to the target's
        // content; git's copy gives the expected content for each mode.
        EXPECT_EQ(engine.read(s("a.txt")), git.read(s("a.txt")));
        expectFsckClean(engine, flag);
    }
}

TEST(Stash, EngineAndGitReadEachOthersStashes) {
    GitRepo repo;
    repo.commitFile(s("a.txt"), "a\n", s("base"));

    // The engine stashes, git sees and pops it.
    repo.write(s("a.txt"), "first\n");
    repo.write(s("new.txt"), "untracked\n");
    // The message is given with surrounding spaces; git's list shows it trimmed, as "On main:
    // first stash".
    await(service.stashPush(repo.path(), kEmail, kName, s("  first stash  ")));
    // An empty status means the untracked new.txt was stashed as well.
    EXPECT_EQ(status(repo), QString());
    EXPECT_EQ(repo.git({s("stash"), s("list")}), s("stash@{0}: On main: first stash"));
    repo.git({s("stash"), s("pop"), s("-q")});
    EXPECT_EQ(repo.read(s("a.txt")), QByteArray("first\n"));
    EXPECT_EQ(repo.read(s("new.txt")), QByteArray("untracked\n"));

    // git stashes, the engine lists and pops it.
    repo.git({s("stash"), s("push"), s("-q"), s("-u"), s("-m"), s("by git")});
    // Index 0, git's "On main" message and the stash commit's id.
    EXPECT_EQ(await(service.stashes(repo.path())),
              (QList<StashEntry>{{0, s("On main: by git"), repo.revParse(s("stash@{0}"))}}));
    // The last argument true pops: the stash is dropped once it applied, so the list is empty
    // afterwards.
    await(service.stashApply(repo.path(), 0, repo.revParse(s("stash@{0}")), true));
    EXPECT_EQ(repo.read(s("a.txt")), QByteArray("first\n"));
    EXPECT_EQ(repo.read(s("new.txt")), QByteArray("untracked\n"));
    EXPECT_EQ(repo.git({s("stash"), s("list")}), QString());
    // After the pop a.txt is back as modified and new.txt as untracked, just as before the push.
    EXPECT_EQ(status(repo), s(" M a.txt\n?? new.txt"));
    expectFsckClean(repo);
}

TEST(Stash, ListOrderApplyDropAndDefaultMessage) {
    GitRepo repo;
    repo.commitFile(s("a.txt"), "a\n", s("base commit"));
    const QString head = repo.head().left(7);

    // A clean tree gives nothing to stash.
    const auto nothing = gitError(service.stashPush(repo.path(), kEmail, kName, std::nullopt));
    ASSERT_TRUE(nothing);
    EXPECT_EQ(nothing->kind(), GitErrorKind::nothingToStash);
    EXPECT_EQ(nothing->message(), s("Es gibt nichts zu stashen."));

    repo.write(s("only-untracked.txt"), "u\n");
    // A message of only spaces counts as none: the entry gets git's default "WIP on main: <short
    // id> <subject>". The stash takes the untracked file too, which is why the file is gone.
    await(service.stashPush(repo.path(), kEmail, kName, s("   ")));
    EXPECT_FALSE(QFileInfo::exists(repo.file(s("only-untracked.txt"))));
    repo.write(s("a.txt"), "second\n");
    await(service.stashPush(repo.path(), kEmail, kName, s("second")));
    const QString second = repo.revParse(s("stash@{0}"));
    const QString first = repo.revParse(s("stash@{1}"));
    EXPECT_EQ(await(service.stashes(repo.path())),
              (QList<StashEntry>{{0, s("On main: second"), second}, {1, s("WIP on main: ") + head + s(" base commit"), first}}));
    EXPECT_EQ(repo.git({s("stash"), s("list")}),
              s("stash@{0}: On main: second\nstash@{1}: WIP on main: ") + head + s(" base commit"));

    // Only indexes 0 and 1 exist, so index 2 is refused as gone, and so is the negative index on
    // the next line.
    const auto gone = gitError(service.stashApply(repo.path(), 2, first, false));
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->kind(), GitErrorKind::stashGone);
    EXPECT_EQ(gone->message(), s("Diesen Stash gibt es nicht mehr."));
    EXPECT_EQ(gitError(service.stashDrop(repo.path(), -1, first))->kind(), GitErrorKind::stashGone);

    // Apply keeps the stash; drop removes index 0 and the older one moves up.
    await(service.stashApply(repo.path(), 1, first, false));
    EXPECT_EQ(repo.read(s("only-untracked.txt")), QByteArray("u\n"));
    EXPECT_EQ(await(service.stashes(repo.path())).size(), 2);
    // Dropping index 0 moves the older stash up to index 0, with its id unchanged.
    await(service.stashDrop(repo.path(), 0, second));
    EXPECT_EQ(await(service.stashes(repo.path())),
              (QList<StashEntry>{{0, s("WIP on main: ") + head + s(" base commit"), first}}));
    expectFsckClean(repo);
}

// Another program pushes or drops a stash between the listing and the action: the
// index then names another stash (or none), and the action is refused.
TEST(Stash, ActsOnlyOnTheChosenStash) {
    struct Case {
        const char* name;
        std::function<void(const GitRepo&)> meanwhile;
        // Takes the entry as it was listed, index and id together, from before the meanwhile step
        // ran.
        std::function<QFuture<void>(const QString& path, const StashEntry& chosen)> action;
    };
    // Another stash on top moves the chosen one from index 0 to 1, so index 0 now names a stash
    // with a different id.
    const auto pushOther = [](const GitRepo& repo) {
        repo.write(s("a.txt"), "other\n");
        repo.git({s("stash"), s("push"), s("-q"), s("-m"), s("other")});
    };
    // Drops the chosen stash itself, so index 0 names no stash any more.
    const auto dropChosen = [](const GitRepo& repo) { repo.git({s("stash"), s("drop"), s("-q")}); };
    const auto drop = [](const QString& path, const StashEntry& e) { return service.stashDrop(path, e.index, e.id); };
    const auto apply = [](const QString& path, const StashEntry& e) {
        return service.stashApply(path, e.index, e.id, false);
    };
    const auto pop = [](const QString& path, const StashEntry& e) {
        return service.stashApply(path, e.index, e.id, true);
    };
    const std::vector<Case> cases{
        {"drop after a push", pushOther, drop},   {"apply after a push", pushOther, apply},
        {"pop after a push", pushOther, pop},     {"drop after a drop", dropChosen, drop},
        {"pop after a drop", dropChosen, pop},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GitRepo repo;
        repo.commitFile(s("a.txt"), "a\n", s("base"));
        repo.write(s("a.txt"), "chosen\n");
        repo.git({s("stash"), s("push"), s("-q"), s("-m"), s("chosen")});
        const QList<StashEntry> listed = await(service.stashes(repo.path()));
        ASSERT_EQ(listed.size(), 1);
        c.meanwhile(repo);
        const QString before = repo.git({s("stash"), s("list")});
        const auto refused = gitError(c.action(repo.path(), listed.front()));
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->kind(), GitErrorKind::stashGone);
        EXPECT_EQ(repo.git({s("stash"), s("list")}), before);
        // a.txt still holds the committed content: the refusal wrote nothing, and pushOther's
        // change sits in its own stash.
        EXPECT_EQ(repo.read(s("a.txt")), QByteArray("a\n"));
    }
    // With the right id the same call goes through.
    GitRepo repo;
    repo.commitFile(s("a.txt"), "a\n", s("base"));
    repo.write(s("a.txt"), "chosen\n");
    repo.git({s("stash"), s("push"), s("-q")});
    pushOther(repo);
    const QList<StashEntry> listed = await(service.stashes(repo.path()));
    ASSERT_EQ(listed.size(), 2);
    // The chosen stash, pushed first, is at index 1 after the other push; its index and id match,
    // so the drop goes through and leaves only "other".
    await(service.stashDrop(repo.path(), 1, listed[1].id));
    EXPECT_EQ(repo.git({s("stash"), s("list")}), s("stash@{0}: On main: other"));
}

TEST(Stash, ConflictingPopsKeepTheStash) {
    GitRepo repo;
    repo.commitFile(s("a.txt"), "a\n", s("base"));
    repo.write(s("a.txt"), "stashed\n");
    await(service.stashPush(repo.path(), kEmail, kName, s("mine")));

    // Local changes in the way: the library refuses, the stash stays.
    repo.write(s("a.txt"), "local\n");
    const auto e = gitError(service.stashApply(repo.path(), 0, repo.revParse(s("stash@{0}")), true));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), GitErrorKind::stashFailed);
    // args(0) is the action in the interface's language, args(1) the library's reason; the message
    // joins them with ": ".
    EXPECT_EQ(e->args().value(0), s("Der Stash lässt sich nicht anwenden"));
    EXPECT_EQ(e->message(), e->args().value(0) + s(": ") + e->args().value(1));
    EXPECT_EQ(repo.read(s("a.txt")), QByteArray("local\n"));
    EXPECT_EQ(await(service.stashes(repo.path())).size(), 1);

    // A committed change that conflicts: the pop leaves conflicts and keeps the
    // stash, as git does.
    const GitRepo engine = repo;
    engine.write(s("a.txt"), "committed\n");
    // The conflicting change is committed, so the tree is clean and the apply goes ahead but
    // conflicts.
    engine.git({s("commit"), s("-q"), s("-am"), s("conflicting")});
    const GitRepo git = engine.copy();
    await(service.stashApply(engine.path(), 0, engine.revParse(s("stash@{0}")), true));
    EXPECT_NE(git.tryGit({s("stash"), s("pop")}).exitCode, 0);
    EXPECT_EQ(engine.git({s("stash"), s("list")}), git.git({s("stash"), s("list")}));
    // No newline means a single entry: the pop kept the stash and added none.
    EXPECT_EQ(engine.git({s("stash"), s("list")}).count(u'\n'), 0);
    EXPECT_EQ(status(engine), status(git));
    expectFsckClean(engine);
}

// A stash that conflicts leaves the markers git's stash leaves: "Updated upstream"
// and "Stashed changes", and with diff3 "Stash base".
TEST(Stash, ConflictMarkersNameTheSidesAsGitDoes) {
    for (const char* style : {"merge", "diff3"}) {
        SCOPED_TRACE(style);
        GitRepo engine;
        // The repository's conflict style decides the markers; diff3 adds the base section.
        engine.git({s("config"), s("merge.conflictStyle"), s(style)});
        engine.commitFile(s("a.txt"), "1\nbase\n3\n", s("base"));
        engine.write(s("a.txt"), "1\nstashed\n3\n");
        engine.git({s("stash"), s("-q")});
        engine.commitFile(s("a.txt"), "1\ncommitted\n3\n", s("conflicting"));
        const GitRepo git = engine.copy();
        // The last argument false only applies; unlike git, whose exit code is non-zero, the
        // engine completes without an error and leaves the conflict in the file.
        await(service.stashApply(engine.path(), 0, engine.revParse(s("stash@{0}")), false));
        EXPECT_NE(git.tryGit({s("stash"), s("apply")}).exitCode, 0);
        EXPECT_EQ(engine.read(s("a.txt")), git.read(s("a.txt")));
        EXPECT_TRUE(engine.read(s("a.txt")).contains(">>>>>>> Stashed changes\n"));
        // The unmerged index stages must match git's for the conflicted file.
        EXPECT_EQ(engine.git({s("ls-files"), s("-u")}), git.git({s("ls-files"), s("-u")}));
        expectFsckClean(engine);
    }
}

// With staged changes in the index git's apply merges the stash's working tree
// into the index's tree (the stash's base the ancestor): what is staged stays
// staged, the stash's changes land in the working tree, the files it added are
// staged. A local change or an untracked file the merge would write over (also
// where it writes a conflict) makes git refuse and change nothing. Each row is
// applied and popped by git on one copy and by the engine on another.
TEST(Stash, AppliesOverLocalChangesAsGitDoes) {
    struct Case {
        const char* name;
        std::function<void(const GitRepo&)> stashed;  // the working tree the stash takes
        std::function<void(const GitRepo&)> local;    // what the index (and the tree) hold then
        bool refused;                                 // git leaves everything as it was
    };
    // Writes and stages a file, so it is part of the index the stash is applied to.
    const auto stage = [](const GitRepo& repo, const char* path, const QByteArray& content) {
        repo.write(s(path), content);
        repo.git({s("add"), s(path)});
    };
    // Changes the third line of a.txt, whose committed content is "1\n2\n3\n".
    const auto editA = [](const GitRepo& repo) { repo.write(s("a.txt"), "1\n2\nstashed\n"); };
    const auto stageNew = [stage](const GitRepo& repo) { stage(repo, "new.txt", "new\n"); };
    const Case cases[] = {
        {"unrelated staged new file", editA, stageNew, false},
        {"staged change to a file the stash leaves", editA, [stage](const GitRepo& r) { stage(r, "b.txt", "B\n"); },
         false},
        {"staged and unstaged change to a file the stash leaves", editA,
         [stage](const GitRepo& r) {
             stage(r, "b.txt", "B\n");
             r.write(s("b.txt"), "B again\n");
         },
         false},
        {"staged deletion of a file the stash leaves", editA,
         [](const GitRepo& r) { r.git({s("rm"), s("-q"), s("c.txt")}); }, false},
        {"staged change the stash's change merges with", editA,
         [stage](const GitRepo& r) { stage(r, "a.txt", "staged\n2\n3\n"); }, false},
        {"staged change the stash's change conflicts with", editA,
         [stage](const GitRepo& r) { stage(r, "a.txt", "1\n2\nstaged\n"); }, false},
        {"stash with an added file",
         [stage](const GitRepo& r) {
             r.write(s("a.txt"), "1\n2\nstashed\n");
             stage(r, "added.txt", "added\n");
         },
         stageNew, false},
        {"stash with a deletion", [](const GitRepo& r) { r.git({s("rm"), s("-q"), s("c.txt")}); }, stageNew, false},
        {"stash with untracked files",
         [](const GitRepo& r) {
             r.write(s("a.txt"), "1\n2\nstashed\n");
             r.write(s("dir/untracked.txt"), "u\n");
         },
         stageNew, false},
        {"local change in the way", editA,
         [stageNew](const GitRepo& r) {
             stageNew(r);
             r.write(s("a.txt"), "1\n2\nlocal\n");
         },
         true},
        {"local change to a file whose staged change conflicts", editA,
         [stage](const GitRepo& r) {
             stage(r, "a.txt", "1\n2\nstaged\n");
             // The working tree differs from the staged conflicting content, so writing the
             // conflict would overwrite a local change and git refuses.
             r.write(s("a.txt"), "1\n2\nstaged\nmore\n");
         },
         true},
        {"untracked file where a staged removal meets the stash's change", editA,
         [](const GitRepo& r) { r.git({s("rm"), s("-q"), s("--cached"), s("a.txt")}); }, true},
        {"untracked file where a committed removal meets the stash's change", editA,
         [](const GitRepo& r) {
             r.git({s("rm"), s("-q"), s("--cached"), s("a.txt")});
             r.git({s("commit"), s("-q"), s("-m"), s("removed")});
         },
         true},
        {"untracked file in the way of an added one",
         [stage](const GitRepo& r) { stage(r, "added.txt", "added\n"); },
         [stageNew](const GitRepo& r) {
             stageNew(r);
             r.write(s("added.txt"), "mine\n");
         },
         true},
    };
    for (const Case& c : cases) {
        for (const bool pop : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (pop ? " (pop)" : " (apply)"));
            GitRepo engine;
            engine.write(s("a.txt"), "1\n2\n3\n");
            engine.write(s("b.txt"), "b\n");
            engine.write(s("c.txt"), "c\n");
            engine.git({s("add"), s(".")});
            engine.git({s("commit"), s("-q"), s("-m"), s("base")});
            c.stashed(engine);
            engine.git({s("stash"), s("push"), s("-q"), s("-u")});
            c.local(engine);
            const GitRepo git = engine.copy();
            // git runs on its copy first; its exit code tells what the case expects of the engine.
            const auto byGit = git.tryGit({s("stash"), pop ? s("pop") : s("apply"), s("-q")});
            const auto applied = service.stashApply(engine.path(), 0, engine.revParse(s("stash@{0}")), pop);
            if (c.refused) {
                EXPECT_NE(byGit.exitCode, 0);
                // The kind is checked only when an error comes back; in either case the
                // comparisons below must find the engine's repository in git's unchanged state.
                if (const auto error = gitError(applied)) {
                    EXPECT_EQ(error->kind(), GitErrorKind::stashFailed);
                }
            } else {
                EXPECT_NO_THROW(await(applied));
            }
            EXPECT_EQ(status(engine), status(git));
            EXPECT_EQ(engine.git({s("ls-files"), s("-s")}), git.git({s("ls-files"), s("-s")}));
            // Compares the working trees' contents, catching differences the status alone would
            // not show.
            EXPECT_EQ(worktreeOf(engine), worktreeOf(git));
            EXPECT_EQ(engine.git({s("stash"), s("list")}), git.git({s("stash"), s("list")}));
            expectFsckClean(engine);
        }
    }
}

// After the stash was made the working tree lost a file, or a commit renamed,
// changed or deleted a file the stash changes, deletes, renames or adds, or one
// beside it: git's apply merges (renames found, folders followed) and touches
// nothing the merge leaves alone; its conflicts stay in the index and the files as
// git leaves them, and a pop then keeps the stash. Where local changes or
// untracked files are in the way git refuses in its own words and changes
// nothing; the engine's refusal carries those words after the action. Each row is
// applied and popped by git on one copy and by the engine on another.
TEST(Stash, AppliesAfterDeletionsAndRenamesAsGitDoes) {
    struct Case {
        const char* name;
        std::function<void(const GitRepo&)> stashed;  // the working tree the stash takes
        std::function<void(const GitRepo&)> after;    // what happens before the apply
    };
    // Returns a step that commits a git mv of one path to another.
    const auto move = [](const char* from, const char* to) {
        return [=](const GitRepo& r) {
            r.git({s("mv"), s(from), s(to)});
            r.git({s("commit"), s("-q"), s("-m"), s("moved")});
        };
    };
    const auto editA = [](const GitRepo& r) { r.write(s("a.txt"), "a\nstashed\n"); };
    // c.txt has five committed lines and the stash adds a sixth, so the moved file stays similar
    // enough for git to find the rename.
    const auto editC = [](const GitRepo& r) { r.write(s("c.txt"), "c1\nc2\nc3\nc4\nc5\nstashed\n"); };
    const Case cases[] = {
        {"file the stash leaves deleted", editA, [](const GitRepo& r) { r.remove(s("b.txt")); }},
        {"file the stash changes deleted", editA, [](const GitRepo& r) { r.remove(s("a.txt")); }},
        {"changed file renamed", editC, move("c.txt", "d.txt")},
        {"file beside renamed", editC, move("b.txt", "e.txt")},
        {"renamed file with a local change", editC,
         [move](const GitRepo& r) {
             move("c.txt", "d.txt")(r);
             r.write(s("d.txt"), r.read(s("d.txt")) + "local\n");
         }},
        {"untracked file where the renamed file was", editC,
         [move](const GitRepo& r) {
             move("c.txt", "d.txt")(r);
             r.write(s("c.txt"), "untracked\n");
         }},
        {"local change in the way", editA, [](const GitRepo& r) { r.write(s("a.txt"), "a\nlocal\n"); }},
        {"untracked file in the way of an added one",
         [](const GitRepo& r) {
             r.write(s("n.txt"), "added\n");
             r.git({s("add"), s("n.txt")});
         },
         [](const GitRepo& r) { r.write(s("n.txt"), "mine\n"); }},
        // The merge finds the rename and meets the stash's change there.
        {"renamed file changed on both sides", editC,
         [move](const GitRepo& r) {
             move("c.txt", "d.txt")(r);
             r.commitFile(s("d.txt"), "c1\nc2\nc3\nc4\nc5\ncommitted\n", s("changed"));
         }},
        {"renamed file the stash deletes", [](const GitRepo& r) { r.git({s("rm"), s("-q"), s("c.txt")}); },
         move("c.txt", "d.txt")},
        {"file renamed to a path the stash added",
         [editC](const GitRepo& r) {
             editC(r);
             r.write(s("d.txt"), "added\n");
             r.git({s("add"), s("d.txt")});
         },
         move("c.txt", "d.txt")},
        {"file the stash renamed changed",
         [](const GitRepo& r) { r.git({s("mv"), s("c.txt"), s("d.txt")}); },
         [](const GitRepo& r) { r.commitFile(s("c.txt"), "c0\nc1\nc2\nc3\nc4\nc5\n", s("changed")); }},
        {"file renamed on both sides", [](const GitRepo& r) { r.git({s("mv"), s("c.txt"), s("e.txt")}); },
         move("c.txt", "d.txt")},
        {"file beside a stashed change renamed and changed",
         [](const GitRepo& r) { r.write(s("a.txt"), "a\nstashed\n"); },
         [move](const GitRepo& r) {
             move("c.txt", "d.txt")(r);
             r.commitFile(s("d.txt"), "c0\nc1\nc2\nc3\nc4\nc5\n", s("changed"));
         }},
        {"folder renamed, the stash adds a file in it",
         [](const GitRepo& r) {
             r.write(s("dir/x.txt"), "x\n");
             r.write(s("dir/y.txt"), "y\n");
             r.git({s("add"), s("dir")});
             r.git({s("commit"), s("-q"), s("-m"), s("folder")});
             r.write(s("dir/new.txt"), "new\n");
             r.git({s("add"), s("dir/new.txt")});
         },
         move("dir", "lib")},
        {"changed file deleted", editC,
         [](const GitRepo& r) {
             r.git({s("rm"), s("-q"), s("c.txt")});
             r.git({s("commit"), s("-q"), s("-m"), s("deleted")});
         }},
        {"deleted file changed", [](const GitRepo& r) { r.git({s("rm"), s("-q"), s("c.txt")}); },
         [](const GitRepo& r) { r.commitFile(s("c.txt"), "c0\nc1\nc2\nc3\nc4\nc5\n", s("changed")); }},
        {"conflicting change with untracked files in the stash",
         [editA](const GitRepo& r) {
             editA(r);
             r.write(s("u/untracked.txt"), "u\n");
         },
         [](const GitRepo& r) { r.commitFile(s("a.txt"), "a\ncommitted\n", s("changed")); }},
    };
    for (const Case& c : cases) {
        for (const bool pop : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (pop ? " (pop)" : " (apply)"));
            GitRepo engine;
            engine.write(s("a.txt"), "a\n");
            engine.write(s("b.txt"), "b\n");
            engine.write(s("c.txt"), "c1\nc2\nc3\nc4\nc5\n");
            engine.git({s("add"), s(".")});
            engine.git({s("commit"), s("-q"), s("-m"), s("base")});
            c.stashed(engine);
            engine.git({s("stash"), s("push"), s("-q"), s("-u")});
            c.after(engine);
            const GitRepo git = engine.copy();
            const auto byGit = git.tryGit({s("stash"), pop ? s("pop") : s("apply"), s("-q")});
            const auto applied = service.stashApply(engine.path(), 0, engine.revParse(s("stash@{0}")), pop);
            // git prints "\nAborting" when it refuses and changes nothing; otherwise the apply
            // goes ahead, conflicts included, and the engine must not fail.
            if (byGit.err.contains(s("\nAborting"))) {
                const auto error = gitError(applied);
                ASSERT_TRUE(error);
                EXPECT_EQ(error->kind(), GitErrorKind::stashFailed);
                // git's lines from "error: " to "Aborting".
                const QString words = byGit.err.section(s("error: "), 1).section(s("\nAborting"), 0, 0) +
                                      s("\nAborting");
                // args(1) holds git's words; args(0), the action, is not compared directly but
                // through describeError below.
                EXPECT_EQ(error->args().value(1), words);
                // The action in the interface's language, git's words after it.
                EXPECT_EQ(describeError(AppLocalizationsEn(), *error), s("The stash could not be applied: ") + words);
                EXPECT_EQ(describeError(AppLocalizationsDe(), *error), s("Der Stash lässt sich nicht anwenden: ") + words);
                EXPECT_EQ(describeError(AppLocalizationsIt(), *error), s("Impossibile applicare lo stash: ") + words);
            } else {
                EXPECT_NO_THROW(await(applied));
            }
            // -uall lists each untracked file on its own, so files inside untracked folders such
            // as u/untracked.txt are compared one by one.
            EXPECT_EQ(engine.git({s("status"), s("--porcelain=v1"), s("-uall")}),
                      git.git({s("status"), s("--porcelain=v1"), s("-uall")}));
            EXPECT_EQ(engine.git({s("ls-files"), s("-s")}), git.git({s("ls-files"), s("-s")}));
            EXPECT_EQ(worktreeOf(engine), worktreeOf(git));
            EXPECT_EQ(engine.git({s("stash"), s("list")}), git.git({s("stash"), s("list")}));
            expectFsckClean(engine);
        }
    }
}

// git writes a stash's untracked files last and stops at one whose path is taken,
// after the tracked changes have landed. The engine refuses before anything is
// written, in git's words for that file; the stash stays.
TEST(Stash, AnUntrackedFileOfTheStashInTheWayRefusesTheApply) {
    // Both apply and pop must refuse and keep the stash.
    for (const bool pop : {false, true}) {
        SCOPED_TRACE(pop ? "pop" : "apply");
        GitRepo repo;
        repo.commitFile(s("a.txt"), "a\n", s("base"));
        repo.write(s("a.txt"), "a\nstashed\n");
        repo.write(s("u.txt"), "stashed\n");
        repo.git({s("stash"), s("push"), s("-q"), s("-u")});
        // Takes the path of the stash's untracked file with different content.
        repo.write(s("u.txt"), "mine\n");
        // Snapshot of the engine's repository; git's copy is not compared, since git writes the
        // tracked change before it stops.
        const Unchanged unchanged(repo);
        const QString stashes = repo.git({s("stash"), s("list")});
        const GitRepo git = repo.copy();
        // git stops with this line first, after the tracked change has been written.
        EXPECT_TRUE(git.tryGit({s("stash"), pop ? s("pop") : s("apply"), s("-q")})
                        .err.startsWith(s("u.txt already exists, no checkout\n")));
        const auto error = gitError(service.stashApply(repo.path(), 0, repo.revParse(s("stash@{0}")), pop));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), GitErrorKind::stashFailed);
        // The engine's reason is git's line without its trailing newline, and nothing may have
        // been written.
        EXPECT_EQ(error->args().value(1), s("u.txt already exists, no checkout"));
        unchanged.check();
        EXPECT_EQ(repo.read(s("u.txt")), QByteArray("mine\n"));
        EXPECT_EQ(repo.git({s("stash"), s("list")}), stashes);
    }
}

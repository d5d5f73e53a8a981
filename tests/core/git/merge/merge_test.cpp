// Merging a branch, resolving conflicts and aborting, each run by the engine on one
// copy of a fixture and by the git program on another copy.
#include "core/git/git_errors.h"
#include "core/git/libgit2_git_service.h"
#include "support/operation_error.h"
#include "support/async_helpers.h"
#include "support/git_fixture.h"
#include "support/qt_printers.h"
#include "support/repo_compare.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <functional>
#include <optional>
#include <tuple>

using namespace zorvik;
using namespace zorvik::test;

namespace {

const Libgit2GitService service;

// Converts a UTF-8 C string to a QString; every path, ref name, message and git argument below
// goes through it.
QString s(const char* text) { return QString::fromUtf8(text); }

// main and feature share "base"; feature changes `featureFile` to `featureText`,
// main changes `mainFile` to `mainText`.
GitRepo diverged(const char* mainFile, const QByteArray& mainText, const char* featureFile,
                 const QByteArray& featureText) {
    GitRepo repo;
    // a.txt gets three lines so that each side can later rewrite only the middle one, and this
    // commit is the merge base of both branches.
    repo.commitFile(s("a.txt"), "one\ntwo\nthree\n", s("base"));
    // The branch is created before main moves on, so feature starts at "base" and the two sides
    // diverge from there.
    repo.git({s("branch"), s("feature")});
    repo.commitFile(s(mainFile), mainText, s("on main"));
    repo.git({s("switch"), s("-q"), s("feature")});
    repo.commitFile(s(featureFile), featureText, s("on feature"));
    // Ends on main, because every test merges into main and compares with the result of git run
    // while on main.
    repo.git({s("switch"), s("-q"), s("main")});
    return repo;
}

GitRepo conflicting() {
    // Both sides rewrite the same middle line "two", one to "main" and one to "feature", so a
    // three-way merge cannot combine them and stops with a conflict in a.txt.
    return diverged("a.txt", "one\nmain\nthree\n", "a.txt", "one\nfeature\nthree\n");
}

QString mergeMessage(const GitRepo& repo) {
    // Returns the raw bytes of the merge message git keeps during a merge, including its trailing
    // newline, which the tests compare exactly.
    return QString::fromUtf8(repo.read(s(".git/MERGE_MSG")));
}

}  // namespace

TEST(MergeBranch, OutcomesAgreeWithGit) {
    // fixture builds the starting repository, expected is the engine's outcome, and gitArgs is the
    // git command whose result on a copy must match it.
    struct Case {
        const char* name;
        std::function<GitRepo()> fixture;
        PullOutcome expected;
        QStringList gitArgs;
    };
    const Case cases[] = {
        {"up to date",
         [] {
             // Feature is branched at the first commit and only main moves on, so feature is an
             // ancestor of main and merging it changes nothing.
             GitRepo repo;
             repo.commitFile(s("a.txt"), "a\n");
             repo.git({s("branch"), s("feature")});
             repo.commitFile(s("b.txt"), "b\n");
             return repo;
         },
         PullOutcome::upToDate, {s("merge"), s("feature")}},
        {"fast-forward",
         [] {
             GitRepo repo;
             repo.commitFile(s("a.txt"), "a\n");
             // Feature is created and checked out in one step and gets one commit on top of main,
             // so main can simply move forward; git is run with --ff-only so that it fails rather
             // than making a merge commit.
             repo.git({s("switch"), s("-q"), s("-c"), s("feature")});
             repo.commitFile(s("b.txt"), "b\n");
             repo.git({s("switch"), s("-q"), s("main")});
             return repo;
         },
         PullOutcome::fastForwarded, {s("merge"), s("--ff-only"), s("feature")}},
        {"real merge with an untracked file",
         [] {
             // Main changes a.txt and feature adds b.txt, so the sides combine cleanly but need a
             // merge commit; the untracked file must come through the merge unchanged.
             GitRepo repo = diverged("a.txt", "one\ntwo\nthree\nmain\n", "b.txt", "feature\n");
             repo.write(s("untracked.txt"), "mine\n");
             return repo;
         },
         PullOutcome::mergeStarted, {s("merge"), s("--no-commit"), s("--no-ff"), s("feature")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The engine works on the fixture itself, and git works on a copy taken before anything
        // runs, so both start from identical state.
        const GitRepo engine = c.fixture();
        const GitRepo git = engine.copy();
        EXPECT_EQ(await(service.mergeBranch(engine.path(), s("refs/heads/feature"))), c.expected);
        git.git(c.gitArgs);
        expectSameOutcome(engine, git, c.name);
        EXPECT_EQ(engine.head(), git.head());
        // After a fast-forward HEAD must still name the branch main and must not become detached
        // at the new commit.
        EXPECT_EQ(engine.git({s("symbolic-ref"), s("HEAD")}), s("refs/heads/main"));
        // tryGit is used because MERGE_HEAD exists only in the mergeStarted case; with -q --verify
        // a missing ref prints nothing, so both outputs are empty in the other cases.
        EXPECT_EQ(engine.tryGit({s("rev-parse"), s("-q"), s("--verify"), s("MERGE_HEAD")}).out,
                  git.tryGit({s("rev-parse"), s("-q"), s("--verify"), s("MERGE_HEAD")}).out);
        if (c.expected == PullOutcome::mergeStarted) {
            EXPECT_EQ(mergeMessage(engine), s("Merge branch 'feature'\n"));
            EXPECT_EQ(mergeMessage(engine), mergeMessage(git));
            EXPECT_EQ(engine.read(s("untracked.txt")), QByteArray("mine\n"));
            // The ordinary commit finishes the merge as git commit does.
            await(service.commit(engine.path(), s("carl@example.com"), s("Carl Committer"),
                                 *await(service.status(engine.path())).mergeMessage));
            git.git({s("commit"), s("-q"), s("--no-edit")});
            expectSameOutcome(engine, git, c.name);
            EXPECT_EQ(engine.git({s("rev-parse"), s("HEAD^2")}), git.git({s("rev-parse"), s("HEAD^2")}));
        }
        expectFsckClean(engine, c.name);
    }
}

// The conflict markers name both sides as git's do: HEAD, and the other branch by
// the name it was merged under, folders and remote included; with diff3 the base
// too.
TEST(MergeBranch, ConflictMarkersNameTheSidesAsGitDoes) {
    // ref is the full name the engine merges, argument the short name git merges, and diff3
    // selects the conflict style that also shows the base section.
    struct Case {
        const char* name;
        QString ref;        // what the engine merges
        QString argument;   // what git merges
        bool diff3;
    };
    const Case cases[] = {
        {"remote-tracking branch", s("refs/remotes/origin/feature2"), s("origin/feature2"), false},
        {"branch in a folder", s("refs/heads/topic/feature2"), s("topic/feature2"), false},
        {"plain branch, diff3", s("refs/heads/feature"), s("feature"), true},
        {"remote-tracking branch, diff3", s("refs/remotes/origin/feature2"), s("origin/feature2"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const GitRepo engine = conflicting();
        // The remote-tracking ref is written directly, with no remote configured, and all three
        // refs point at feature's commit, so the cases differ only in the names printed on the
        // markers.
        engine.git({s("update-ref"), s("refs/remotes/origin/feature2"), s("feature")});
        engine.git({s("branch"), s("topic/feature2"), s("feature")});
        // The style is set before the copy is taken, so git's copy uses the same style.
        if (c.diff3) engine.git({s("config"), s("merge.conflictStyle"), s("diff3")});
        const GitRepo git = engine.copy();
        EXPECT_EQ(await(service.mergeBranch(engine.path(), c.ref)), PullOutcome::mergeConflicts);
        // Git exits non-zero when a merge stops on conflicts; only the exit code is checked.
        EXPECT_NE(git.tryGit({s("merge"), s("-q"), c.argument}).exitCode, 0);
        // Byte equality of the whole file covers every marker line, including the base section
        // that diff3 adds.
        EXPECT_EQ(engine.read(s("a.txt")), git.read(s("a.txt")));
        // For "refs/remotes/origin/feature2" the closing line must read ">>>>>>> origin/feature2"
        // and end there, so the label is the short name and not the full ref.
        EXPECT_TRUE(engine.read(s("a.txt")).contains(">>>>>>> " + c.argument.toUtf8() + '\n'));
        // ls-files -u lists each conflict stage with its mode and object id, so the index entries
        // of both sides must match, not just the file text.
        EXPECT_EQ(engine.git({s("ls-files"), s("-u")}), git.git({s("ls-files"), s("-u")}));
        expectFsckClean(engine, c.name);
    }
}

namespace {

// Every entry below the working tree (without .git): kind, executable bit, content
// or link target; empty folders count too, since git removes those it emptied.
QString workTreeListing(const GitRepo& repo) {
    QStringList lines;
    // Hidden and System include dot files and special entries, NoDotAndDotDot drops "." and "..",
    // and without FollowSymlinks a linked folder is listed but not entered.
    QDirIterator it(repo.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        const QString relative = QDir(repo.path()).relativeFilePath(info.filePath());
        // The check for ".git" plus a slash skips the repository folder and everything inside it,
        // yet still lists a file such as ".gitignore".
        if (relative == QStringLiteral(".git") || relative.startsWith(QStringLiteral(".git/"))) continue;
        // Links are tested first because isDir follows a link, so a link to a folder would
        // otherwise be listed as a folder.
        if (info.isSymLink()) {
            lines.append(relative + QStringLiteral(" -> ") + info.symLinkTarget());
        } else if (info.isDir()) {
            // A trailing slash marks folders, so an empty folder left behind shows as its own line
            // and differs from a file of the same name.
            lines.append(relative + u'/');
        } else {
            QFile f(info.filePath());
            f.open(QIODevice::ReadOnly);
            // Content is trimmed, so a trailing newline does not matter; an executable file reads,
            // for example, "tool.sh (x) echo".
            lines.append(relative + (info.isExecutable() ? QStringLiteral(" (x) ") : QStringLiteral(" ")) +
                         QString::fromUtf8(f.readAll()).trimmed());
        }
    }
    // Sorting makes the listing independent of the order in which the file system returns entries.
    lines.sort();
    return lines.join(u'\n');
}

// "feature" is one commit ahead of main and changes, adds, removes, makes
// executable and turns files into folders and back.
GitRepo fastForwardFixture() {
    GitRepo repo;
    repo.write(s("a.txt"), "a\n");
    repo.write(s("keep.txt"), "keep\n");
    repo.write(s("gone/old.txt"), "old\n");
    repo.write(s("tool.sh"), "echo\n");
    repo.write(s("t"), "a file first\n");
    repo.write(s("u/one.txt"), "a folder first\n");
    repo.write(s("sub/deep/same.txt"), "same\n");
    // One commit records the whole tree, nested folders included, as the base of both branches.
    repo.git({s("add"), s("-A")});
    repo.git({s("commit"), s("-q"), s("-m"), s("base")});
    repo.git({s("switch"), s("-q"), s("-c"), s("feature")});
    repo.write(s("a.txt"), "a changed\n");
    // Removing the folder "gone", the file "t" and the folder "u" frees the names "t" and "u" to
    // come back as the other kind below.
    repo.git({s("rm"), s("-q"), s("-r"), s("gone"), s("t"), s("u")});
    repo.write(s("new/deep/file.txt"), "new\n");
    // A name containing '*', which has to be handled as an ordinary path and not as a pattern.
    repo.write(s("star*.txt"), "a literal name\n");
    // "t" was a file and is now a folder, while "u" was a folder and is now a file, so the
    // fast-forward must change the kind of an entry in both directions.
    repo.write(s("t/inner.txt"), "now a folder\n");
    repo.write(s("u"), "now a file\n");
    repo.write(s("sub/deep/added.txt"), "added\n");
    // Only the owner's execute bit is added; git add then records the file with mode 100755.
    QFile::setPermissions(repo.file(s("tool.sh")), QFile::permissions(repo.file(s("tool.sh"))) | QFile::ExeOwner);
    repo.git({s("add"), s("-A")});
    repo.git({s("commit"), s("-q"), s("-m"), s("ahead")});
    // Back on main, feature is exactly one commit ahead, so merging it is a fast-forward.
    repo.git({s("switch"), s("-q"), s("main")});
    return repo;
}

}  // namespace

// A fast-forward leaves working tree and index as git's does: local changes to
// untouched files stay (deleted ones too), changed files deleted locally come back,
// and local changes or untracked files in the way refuse it before anything moves.
TEST(MergeBranch, FastForwardLeavesTheWorkingTreeAsGitDoes) {
    // local changes the fixture's working tree before the copy is taken, and refused says whether
    // both the engine and git must decline the merge.
    struct Case {
        const char* name;
        std::function<void(const GitRepo&)> local;
        bool refused;
    };
    const Case cases[] = {
        {"clean", [](const GitRepo&) {}, false},
        {"untouched file changed, staged file, untracked file",
         [](const GitRepo& r) {
             // keep.txt and sub/deep/same.txt are not changed by feature, so the edit, the staged
             // change and the untracked notes.txt all have to survive the fast-forward.
             r.write(s("keep.txt"), "mine\n");
             r.write(s("sub/deep/same.txt"), "staged\n");
             r.git({s("add"), s("sub/deep/same.txt")});
             r.write(s("notes.txt"), "untracked\n");
         },
         false},
        {"untouched file deleted", [](const GitRepo& r) { r.remove(s("keep.txt")); }, false},
        {"changed file deleted", [](const GitRepo& r) { r.remove(s("a.txt")); }, false},
        {"changed file changed locally", [](const GitRepo& r) { r.write(s("a.txt"), "mine\n"); }, true},
        {"removed file changed locally", [](const GitRepo& r) { r.write(s("gone/old.txt"), "mine\n"); }, true},
        {"untracked file at an added path", [](const GitRepo& r) { r.write(s("new/deep/file.txt"), "mine\n"); },
         true},
        {"untracked file where an added folder goes", [](const GitRepo& r) { r.write(s("new"), "mine\n"); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const GitRepo engine = fastForwardFixture();
        // Local changes are made before the copy, so git starts from the same dirty state as the
        // engine.
        c.local(engine);
        const GitRepo git = engine.copy();
        // The commit at HEAD is recorded so that a refusal can be shown to leave the branch where
        // it was.
        const QString head = engine.head();
        if (c.refused) {
            // Only the failure itself is checked here; the wording of such refusals is compared in
            // the next test.
            EXPECT_ANY_THROW(await(service.mergeBranch(engine.path(), s("refs/heads/feature"))));
            EXPECT_NE(git.tryGit({s("merge"), s("-q"), s("--ff-only"), s("feature")}).exitCode, 0);
            EXPECT_EQ(engine.head(), head);
        } else {
            EXPECT_EQ(await(service.mergeBranch(engine.path(), s("refs/heads/feature"))), PullOutcome::fastForwarded);
            git.git({s("merge"), s("-q"), s("--ff-only"), s("feature")});
        }
        // Heads must agree after either path: still at the old commit when refused, at feature's
        // commit otherwise.
        EXPECT_EQ(engine.head(), git.head());
        // ls-files -s compares mode, object id and stage of each index entry, so a lost execute
        // bit or a dropped staged change shows up here.
        EXPECT_EQ(engine.git({s("ls-files"), s("-s")}), git.git({s("ls-files"), s("-s")}));
        // The index does not cover untracked files, empty folders left behind or the execute bits
        // on disk, so the working tree listing is compared as well.
        EXPECT_EQ(workTreeListing(engine), workTreeListing(git));
        expectSameOutcome(engine, git, c.name);
    }
}

// A merge that is no fast-forward writes its files as a fast-forward does: untracked
// and ignored files where it writes are refused, or replaced, exactly where git's
// merge refuses or replaces them, and a refusal says so in git's words and leaves
// everything as it was.
TEST(MergeBranch, UntrackedFilesInTheWayOfARealMergeAsGitHasThem) {
    struct Case {
        const char* name;
        std::function<void(const GitRepo&)> local;
        bool refused;
    };
    // The pattern goes into .git/info/exclude, so the rule is in no commit, and the listing
    // function skips it because it lies inside .git.
    const auto ignore = [](const GitRepo& r) { r.write(s(".git/info/exclude"), "*.log\n"); };
    const Case cases[] = {
        {"untracked file at an added path", [](const GitRepo& r) { r.write(s("new/deep/file.txt"), "mine\n"); },
         true},
        {"untracked file where an added folder goes", [](const GitRepo& r) { r.write(s("new"), "mine\n"); }, true},
        {"untracked file in a folder that becomes a file",
         [](const GitRepo& r) { r.write(s("u/mine.txt"), "mine\n"); }, true},
        {"untracked file beside a removed one", [](const GitRepo& r) { r.write(s("gone/mine.txt"), "mine\n"); },
         false},
        {"ignored file at an added path",
         [ignore](const GitRepo& r) {
             // The ignored file sits where feature adds a tracked file of the same name, and git's
             // merge replaces it, so the case expects no refusal.
             ignore(r);
             r.write(s("sub/deep/added.log"), "build output\n");
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const GitRepo engine = fastForwardFixture();
        // Only the case whose name starts with "ignored" needs the feature side to track the log
        // file itself.
        if (QByteArray(c.name).startsWith("ignored")) {
            // The feature side brings the ignored name itself.
            engine.git({s("switch"), s("-q"), s("feature")});
            engine.commitFile(s("sub/deep/added.log"), "tracked there\n", s("a log"));
            engine.git({s("switch"), s("-q"), s("main")});
        }
        // A commit that only main has means feature is no longer simply ahead, so the merge below
        // is a real three-way merge and not a fast-forward.
        engine.commitFile(s("m.txt"), "on main only\n", s("main moves on"));
        c.local(engine);
        const GitRepo git = engine.copy();
        const QString head = engine.head();
        // Git runs first on the copy; --no-commit makes it stop where the engine stops, with
        // mergeStarted.
        const auto byGit = git.tryGit({s("merge"), s("-q"), s("--no-commit"), s("feature")});
        // The result is kept unawaited so that, in the refused case, the exception thrown by await
        // can be caught and its message kept.
        const auto merged = service.mergeBranch(engine.path(), s("refs/heads/feature"));
        if (c.refused) {
            ASSERT_NE(byGit.exitCode, 0);
            std::optional<QString> failure;
            try {
                await(merged);
            } catch (const std::exception& e) {
                failure = QString::fromUtf8(e.what());
            }
            ASSERT_TRUE(failure);
            // Each line of git's that starts with "error: " must appear in the engine's message
            // with that seven-character prefix removed; file lists and hints that git prints on
            // other lines are not compared.
            for (const QString& line : byGit.err.split(u'\n')) {
                if (line.startsWith(s("error: "))) {
                    EXPECT_TRUE(failure->contains(line.mid(7))) << failure->toStdString();
                }
            }
            EXPECT_EQ(engine.head(), head);
            // A refusal must leave no merge in progress behind it.
            EXPECT_FALSE(QFileInfo::exists(engine.file(s(".git/MERGE_HEAD"))));
        } else {
            // On failure git's stderr is printed next to the exit code.
            ASSERT_EQ(byGit.exitCode, 0) << byGit.err.toStdString();
            EXPECT_EQ(await(merged), PullOutcome::mergeStarted);
        }
        EXPECT_EQ(engine.git({s("ls-files"), s("-s")}), git.git({s("ls-files"), s("-s")}));
        // With -uall and --ignored, status lists every untracked and ignored file on its own line,
        // so files that were left or replaced must match file by file.
        EXPECT_EQ(engine.git({s("status"), s("--porcelain=v1"), s("-uall"), s("--ignored")}),
                  git.git({s("status"), s("--porcelain=v1"), s("-uall"), s("--ignored")}));
        EXPECT_EQ(workTreeListing(engine), workTreeListing(git));
        expectFsckClean(engine);
    }
}

TEST(MergeBranch, RemoteTrackingBranchMessage) {
    GitRepo repo = diverged("a.txt", "one\ntwo\nthree\nmain\n", "b.txt", "feature\n");
    // The remote-tracking ref is written directly at feature's commit, with no remote configured,
    // so the merge is a real merge that stops with mergeStarted.
    repo.git({s("update-ref"), s("refs/remotes/origin/main"), s("feature")});
    EXPECT_EQ(await(service.mergeBranch(repo.path(), s("refs/remotes/origin/main"))), PullOutcome::mergeStarted);
    EXPECT_EQ(mergeMessage(repo), s("Merge remote-tracking branch 'origin/main'\n"));
    // status returns the same message as the file, but without its trailing newline.
    EXPECT_EQ(await(service.status(repo.path())).mergeMessage, s("Merge remote-tracking branch 'origin/main'"));
    expectFsckClean(repo);
}

TEST(MergeBranch, AnUntrackedFileInTheWayStopsItWithoutMergeState) {
    const GitRepo engine = diverged("a.txt", "one\ntwo\nthree\nmain\n", "b.txt", "feature\n");
    // b.txt is untracked on main but feature adds it, so the merge would overwrite it.
    engine.write(s("b.txt"), "precious\n");
    const GitRepo git = engine.copy();
    const QString head = engine.head();
    // The specific exception type is expected here, not just any failure.
    EXPECT_THROW(await(service.mergeBranch(engine.path(), s("refs/heads/feature"))), LibGit2Exception);
    EXPECT_NE(git.tryGit({s("merge"), s("feature")}).exitCode, 0);
    EXPECT_EQ(engine.head(), head);
    EXPECT_EQ(engine.read(s("b.txt")), QByteArray("precious\n"));
    EXPECT_FALSE(QFileInfo::exists(engine.file(s(".git/MERGE_HEAD"))));
    // status must agree with the missing MERGE_HEAD and report no merge running.
    EXPECT_FALSE(await(service.status(engine.path())).merging);
    // Git refused as well, so both repositories must still compare equal afterwards.
    expectSameOutcome(engine, git);
}

TEST(MergeBranch, ChangedTrackedFileRefusesButUntrackedDoesNot) {
    GitRepo repo = diverged("a.txt", "one\ntwo\nthree\nmain\n", "b.txt", "feature\n");
    // Feature does not touch a.txt, only b.txt, so this refusal comes from a modified tracked file
    // as such, not from a clash with what the merge brings.
    repo.write(s("a.txt"), "changed\n");
    const QString head = repo.head();
    // The porcelain status is saved so that the refusal can be shown to leave both index and
    // working tree exactly as they were.
    const QString status = repo.git({s("status"), s("--porcelain")});
    const auto e = gitError(service.mergeBranch(repo.path(), s("refs/heads/feature")));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), GitErrorKind::dirtyTree);
    EXPECT_EQ(e->message(), s("Es gibt Änderungen an verfolgten Dateien. Bitte zuerst committen oder verwerfen, damit "
                              "der Merge sauber starten kann."));
    EXPECT_EQ(repo.head(), head);
    EXPECT_EQ(repo.git({s("status"), s("--porcelain")}), status);
    EXPECT_FALSE(QFileInfo::exists(repo.file(s(".git/MERGE_HEAD"))));
}

TEST(MergeBranch, Refusals) {
    GitRepo repo = conflicting();
    // The tag points at an existing commit, yet the cases expect it to be refused as a missing
    // branch, because it is not under refs/heads or refs/remotes.
    repo.git({s("tag"), s("v1"), s("feature")});
    struct Case {
        const char* ref;
        QString message;
        QString arg;
    };
    const Case cases[] = {
        {"refs/tags/v1", s("Den Branch „refs/tags/v1“ gibt es nicht."), s("v1")},
        {"refs/heads/nope/deeper", s("Den Branch „refs/heads/nope/deeper“ gibt es nicht."), s("nope/deeper")},
        {"refs/remotes/origin/gone", s("Den Branch „refs/remotes/origin/gone“ gibt es nicht."), s("origin/gone")},
        {"feature", s("Den Branch „feature“ gibt es nicht."), QString()},
    };
    for (const auto& c : cases) {
        const auto e = gitError(service.mergeBranch(repo.path(), s(c.ref)));
        ASSERT_TRUE(e) << c.ref;
        EXPECT_EQ(e->kind(), GitErrorKind::branchMissing) << c.ref;
        // The message repeats the ref exactly as it was given, while args holds the name with its
        // refs/tags/, refs/heads/ or refs/remotes/ part removed; for example
        // "refs/heads/nope/deeper" gives "nope/deeper".
        EXPECT_EQ(e->message(), c.message);
        EXPECT_EQ(e->args(), QStringList{c.arg});
    }

    // A merge into a running merge, and a detached HEAD.
    EXPECT_EQ(await(service.mergeBranch(repo.path(), s("refs/heads/feature"))), PullOutcome::mergeConflicts);
    // The first merge stopped in conflicts and left its merge state, so a second merge is refused
    // with its own error kind.
    const auto running = gitError(service.mergeBranch(repo.path(), s("refs/heads/feature")));
    ASSERT_TRUE(running);
    EXPECT_EQ(running->kind(), GitErrorKind::mergeRunning);
    EXPECT_EQ(running->message(), s("Ein Merge läuft bereits. Bitte zuerst abschließen oder abbrechen."));
    // Git's abort clears the merge state so that the next check sees only the detached HEAD.
    repo.git({s("merge"), s("--abort")});
    // --detach keeps the same commit but leaves HEAD on no branch.
    repo.git({s("switch"), s("-q"), s("--detach")});
    const auto detached = gitError(service.mergeBranch(repo.path(), s("refs/heads/feature")));
    ASSERT_TRUE(detached);
    EXPECT_EQ(detached->kind(), GitErrorKind::detachedHead);

    // A rebase in progress comes first.
    repo.git({s("switch"), s("-q"), s("feature")});
    // Rebasing feature onto main stops on the same conflict in a.txt, and a stopped rebase also
    // leaves HEAD detached, so the expected rebaseRunning kind shows which of the two checks wins.
    EXPECT_NE(repo.tryGit({s("rebase"), s("main")}).exitCode, 0);
    const auto rebasing = gitError(service.mergeBranch(repo.path(), s("refs/heads/main")));
    ASSERT_TRUE(rebasing);
    EXPECT_EQ(rebasing->kind(), GitErrorKind::rebaseRunning);
}

TEST(MergeConflicts, StopLikeGitAndResolveManually) {
    const GitRepo engine = conflicting();
    const GitRepo git = engine.copy();
    EXPECT_EQ(await(service.mergeBranch(engine.path(), s("refs/heads/feature"))), PullOutcome::mergeConflicts);
    EXPECT_NE(git.tryGit({s("merge"), s("feature")}).exitCode, 0);
    EXPECT_EQ(mergeMessage(engine), s("Merge branch 'feature'\n"));
    // Both sides must report a.txt as conflicted in exactly the same porcelain form.
    EXPECT_EQ(engine.git({s("status"), s("--porcelain")}), git.git({s("status"), s("--porcelain")}));
    EXPECT_EQ(engine.git({s("ls-files"), s("-u")}), git.git({s("ls-files"), s("-u")}));
    // MERGE_HEAD must name feature's commit in both repositories.
    EXPECT_EQ(engine.revParse(s("MERGE_HEAD")), git.revParse(s("MERGE_HEAD")));

    const ConflictDetails details = await(service.conflictDetails(engine.path(), s("a.txt")));
    EXPECT_FALSE(details.binary);
    EXPECT_FALSE(details.oursDeleted);
    EXPECT_FALSE(details.theirsDeleted);
    EXPECT_TRUE(details.text.contains(s("<<<<<<< ")));
    // The main section comes first, then the separator, then the feature section, in the same
    // order that git writes them.
    EXPECT_TRUE(details.text.contains(s("main\n=======\nfeature\n")));
    EXPECT_TRUE(details.text.contains(s(">>>>>>> ")));

    // A file that still contains markers cannot be marked resolved; the error names the file in
    // its args.
    const auto markers = gitError(service.markConflictResolved(engine.path(), s("a.txt")));
    ASSERT_TRUE(markers);
    EXPECT_EQ(markers->kind(), GitErrorKind::conflictMarkers);
    EXPECT_EQ(markers->args(), QStringList{s("a.txt")});
    EXPECT_EQ(markers->message(), s("In a.txt stehen noch Konfliktmarkierungen (<<<<<<< oder >>>>>>>). Bitte die "
                                    "Datei bearbeiten oder eine der beiden Fassungen übernehmen."));

    // The same hand-made resolution is written into both repositories.
    for (const GitRepo* r : {&engine, &git}) r->write(s("a.txt"), "one\nboth\nthree\n");
    await(service.markConflictResolved(engine.path(), s("a.txt")));
    // Git's add is the counterpart of marking a conflict resolved, and the two outcomes must
    // match.
    git.git({s("add"), s("a.txt")});
    expectSameOutcome(engine, git);

    // Once the resolution is staged the file has no conflict stages left, so asking for its
    // details is refused.
    const auto none = gitError(service.conflictDetails(engine.path(), s("a.txt")));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->kind(), GitErrorKind::noConflict);
    EXPECT_EQ(none->message(), s("a.txt hat keinen Konflikt."));
    EXPECT_EQ(none->args(), QStringList{s("a.txt")});

    // The merge is finished with an explicit message, matched by git commit -m on the copy.
    await(service.commit(engine.path(), s("ada@example.com"), s("Ada Author"), s("Merge branch 'feature'")));
    git.git({s("commit"), s("-q"), s("-m"), s("Merge branch 'feature'")});
    expectSameOutcome(engine, git);
    expectFsckClean(engine);
}

TEST(MergeConflicts, MarkerLines) {
    struct Case {
        const char* text;
        bool refused;
    };
    // These cases pin down the marker rule: a line that starts with exactly seven '<' or '>'
    // followed by its end, a space, a tab or a CR counts; eight signs, a letter right after the
    // seven, a leading space, or "=======" does not.
    const Case cases[] = {
        {"<<<<<<< HEAD\nx\n", true},
        {"x\n>>>>>>>\n", true},
        {"x\n>>>>>>> feature\r\n", true},
        {"<<<<<<<\tours\n", true},
        {"<<<<<<<HEAD\n", false},     // a letter right after the seven
        {"<<<<<<<< eight\n", false},  // eight, not seven
        {" <<<<<<< indented\n", false},
        {"=======\n", false},
        {"plain text\n", false},
    };
    for (const auto& c : cases) {
        // Each case needs a fresh conflict, because accepting a resolution leaves the file staged
        // and no longer in conflict.
        const GitRepo repo = conflicting();
        EXPECT_EQ(await(service.mergeBranch(repo.path(), s("refs/heads/feature"))), PullOutcome::mergeConflicts);
        repo.write(s("a.txt"), c.text);
        if (c.refused) {
            const auto e = gitError(service.markConflictResolved(repo.path(), s("a.txt")));
            ASSERT_TRUE(e) << c.text;
            EXPECT_EQ(e->kind(), GitErrorKind::conflictMarkers) << c.text;
            // A refusal leaves the file unmerged, still reported as "UU".
            EXPECT_TRUE(repo.git({s("status"), s("--porcelain")}).startsWith(s("UU a.txt"))) << c.text;
        } else {
            await(service.markConflictResolved(repo.path(), s("a.txt")));
            // Accepted text is staged as a modification against HEAD, so the working tree matches
            // the index.
            EXPECT_EQ(repo.git({s("status"), s("--porcelain")}), s("M  a.txt")) << c.text;
            // show with ":a.txt" prints the staged content; the git helper returns output without
            // its final newline, as other comparisons with git's output in this file show, so one
            // newline is added back before comparing.
            EXPECT_EQ(repo.git({s("show"), s(":a.txt")}) + u'\n', s(c.text)) << c.text;
        }
        expectFsckClean(repo, c.text);
    }
}

TEST(MergeConflicts, DeletedSides) {
    // main deletes a.txt, feature changes it.
    GitRepo fixture;
    fixture.commitFile(s("a.txt"), "one\n", s("base"));
    fixture.commitFile(s("b.txt"), "b\n", s("base b"));
    fixture.git({s("branch"), s("feature")});
    // Main deletes both files and feature changes both, so merging in either direction gives a
    // modify/delete conflict; b.txt stays unresolved, which keeps the merge in progress after
    // a.txt is settled.
    fixture.git({s("rm"), s("-q"), s("a.txt"), s("b.txt")});
    fixture.git({s("commit"), s("-q"), s("-m"), s("delete")});
    fixture.git({s("switch"), s("-q"), s("feature")});
    fixture.write(s("a.txt"), "changed\n");
    fixture.write(s("b.txt"), "changed b\n");
    fixture.git({s("commit"), s("-q"), s("-am"), s("change")});

    struct Case {
        const char* name;
        // branch is what gets checked out, merged the full ref merged into it, side the side the
        // engine takes, oursDeleted which side is expected to have deleted the file, and
        // gitResolution the git command that makes the same choice.
        const char* branch;  // checked out
        const char* merged;
        ConflictSide side;
        bool oursDeleted;
        QStringList gitResolution;
    };
    const Case cases[] = {
        {"take the deleting side", "main", "refs/heads/feature", ConflictSide::ours, true,
         {s("rm"), s("-q"), s("a.txt")}},
        {"take the changing side", "main", "refs/heads/feature", ConflictSide::theirs, true,
         {s("add"), s("a.txt")}},
        {"theirs deleted it", "feature", "refs/heads/main", ConflictSide::theirs, false,
         {s("rm"), s("-q"), s("a.txt")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const GitRepo engine = fixture.copy();
        engine.git({s("switch"), s("-q"), s(c.branch)});
        const GitRepo git = engine.copy();
        EXPECT_EQ(await(service.mergeBranch(engine.path(), s(c.merged))), PullOutcome::mergeConflicts);
        // section(u'/', 2) drops the first two parts of the ref, so "refs/heads/feature" becomes
        // "feature" for git.
        EXPECT_NE(git.tryGit({s("merge"), s(c.merged).section(u'/', 2)}).exitCode, 0);
        EXPECT_EQ(engine.git({s("status"), s("--porcelain")}), git.git({s("status"), s("--porcelain")}));

        const ConflictDetails details = await(service.conflictDetails(engine.path(), s("a.txt")));
        EXPECT_EQ(details.oursDeleted, c.oursDeleted);
        // Exactly one side deleted the file, so the two flags are always opposite in these cases.
        EXPECT_EQ(details.theirsDeleted, !c.oursDeleted);
        // There is no three-way text to mark up, so the details carry just the surviving changed
        // content with no markers.
        EXPECT_EQ(details.text, s("changed\n"));

        await(service.resolveConflict(engine.path(), s("a.txt"), c.side));
        git.git(c.gitResolution);
        expectSameOutcome(engine, git, c.name);
        EXPECT_EQ(engine.read(s("a.txt")), git.read(s("a.txt")));
        // Whether the file still exists is compared as well, since taking the deleting side
        // removes it from disk.
        EXPECT_EQ(QFileInfo::exists(engine.file(s("a.txt"))), QFileInfo::exists(git.file(s("a.txt"))));
        expectFsckClean(engine, c.name);
    }
}

TEST(MergeConflicts, BinaryFileIsResolvedWithoutMarkerTest) {
    // Giving the length explicitly keeps the bytes after the embedded NUL; the NUL makes the file
    // binary, and the marker-like bytes after it must not block resolving it.
    const GitRepo engine = diverged("a.txt", QByteArray("main\0<<<<<<< x\n", 16), "a.txt",
                                    QByteArray("feature\0>>>>>>>\n", 16));
    const GitRepo git = engine.copy();
    EXPECT_EQ(await(service.mergeBranch(engine.path(), s("refs/heads/feature"))), PullOutcome::mergeConflicts);
    EXPECT_NE(git.tryGit({s("merge"), s("feature")}).exitCode, 0);
    const ConflictDetails details = await(service.conflictDetails(engine.path(), s("a.txt")));
    EXPECT_TRUE(details.binary);
    // A binary conflict yields no text at all, only the binary flag.
    EXPECT_EQ(details.text, QString());
    await(service.markConflictResolved(engine.path(), s("a.txt")));
    git.git({s("add"), s("a.txt")});
    expectSameOutcome(engine, git);
    expectFsckClean(engine);
}

TEST(MergeConflicts, TextIsCutAndDecodedLeniently) {
    const GitRepo repo = conflicting();
    EXPECT_EQ(await(service.mergeBranch(repo.path(), s("refs/heads/feature"))), PullOutcome::mergeConflicts);
    // 204799 ASCII bytes, then a two-byte sequence cut by the limit.
    repo.write(s("a.txt"), QByteArray(204799, 'x') + "\xc3\xa4" + "tail");
    const ConflictDetails details = await(service.conflictDetails(repo.path(), s("a.txt")));
    // The size counts UTF-16 units: the 204799 'x' characters plus one replacement character for
    // the lone first byte 0xC3 that the limit leaves behind, 204800 in all.
    EXPECT_EQ(details.text.size(), 204800);
    EXPECT_EQ(details.text.back(), QChar(0xFFFD));
    // With the working file gone, the details come back with empty, non-binary text instead of an
    // error.
    repo.remove(s("a.txt"));
    const ConflictDetails missing = await(service.conflictDetails(repo.path(), s("a.txt")));
    EXPECT_EQ(missing.text, QString());
    EXPECT_FALSE(missing.binary);
    // A missing working file resolves as a deletion.
    await(service.markConflictResolved(repo.path(), s("a.txt")));
    // The deletion is staged, so porcelain shows "D" in the index column.
    EXPECT_EQ(repo.git({s("status"), s("--porcelain")}), s("D  a.txt"));
}

TEST(MergeConflicts, TakingASideKeepsItsModeAndNeverWritesThroughALink) {
    // The folder lies outside the working tree; the file inside holds known content so it can be
    // checked at the end that nothing wrote into it.
    TempDir outside;
    const QString secret = outside.file(s("secret.txt"));
    {
        QFile f(secret);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("outside\n");
    }
    // Both change tool.sh, feature also makes it executable; both retarget the
    // link "ln".
    GitRepo fixture;
    fixture.commitFile(s("tool.sh"), "echo base\n", s("base"));
    // The link target "a" is relative and need not exist; git records the link with mode 120000
    // and its target as content.
    ASSERT_TRUE(QFile::link(s("a"), fixture.file(s("ln"))));
    fixture.commitFile(s("dir/f.txt"), "base\n", s("base f"));
    fixture.git({s("branch"), s("feature")});
    fixture.write(s("tool.sh"), "echo main\n");
    fixture.remove(s("ln"));
    ASSERT_TRUE(QFile::link(s("b"), fixture.file(s("ln"))));
    fixture.write(s("dir/f.txt"), "main\n");
    fixture.git({s("add"), s("-A")});
    fixture.git({s("commit"), s("-q"), s("-m"), s("main")});
    fixture.git({s("switch"), s("-q"), s("feature")});
    fixture.write(s("tool.sh"), "echo feature\n");
    QFile::setPermissions(fixture.file(s("tool.sh")),
                          QFile::permissions(fixture.file(s("tool.sh"))) | QFile::ExeOwner | QFile::ExeUser);
    fixture.remove(s("ln"));
    // Main points the link at "b" and feature at "c", so the link itself is in conflict as well.
    ASSERT_TRUE(QFile::link(s("c"), fixture.file(s("ln"))));
    fixture.write(s("dir/f.txt"), "feature\n");
    fixture.git({s("add"), s("-A")});
    fixture.git({s("commit"), s("-q"), s("-m"), s("feature")});
    fixture.git({s("switch"), s("-q"), s("main")});

    const GitRepo engine = fixture.copy();
    EXPECT_EQ(await(service.mergeBranch(engine.path(), s("refs/heads/feature"))), PullOutcome::mergeConflicts);
    // Git's copy is taken right after the merge, so it keeps an ordinary tool.sh while the
    // engine's is replaced below.
    const GitRepo git = engine.copy();
    // The working file has become a link to a file outside the working tree.
    engine.remove(s("tool.sh"));
    // Taking a side for tool.sh must replace this link with a regular file, not write feature's
    // content into the file that it points to.
    ASSERT_TRUE(QFile::link(secret, engine.file(s("tool.sh"))));

    // tool.sh takes feature's version with its execute bit and ln takes main's target "b"; git
    // reaches the same state with checkout --theirs or --ours followed by add.
    for (const auto& [file, side, gitSide] : {std::tuple{s("tool.sh"), ConflictSide::theirs, s("--theirs")},
                                              std::tuple{s("ln"), ConflictSide::ours, s("--ours")}}) {
        await(service.resolveConflict(engine.path(), file, side));
        git.git({s("checkout"), gitSide, file});
        git.git({s("add"), file});
        // The index entries for the file must match in mode and object id.
        EXPECT_EQ(engine.git({s("ls-files"), s("-s"), file}), git.git({s("ls-files"), s("-s"), file}));
    }
    EXPECT_TRUE(engine.git({s("ls-files"), s("-s"), s("tool.sh")}).startsWith(s("100755 ")));
    EXPECT_FALSE(QFileInfo(engine.file(s("tool.sh"))).isSymLink());
    EXPECT_TRUE(QFileInfo(engine.file(s("tool.sh"))).isExecutable());
    EXPECT_EQ(engine.read(s("tool.sh")), QByteArray("echo feature\n"));
    {
        QFile f(secret);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // The file behind the removed link still holds its original content.
        EXPECT_EQ(f.readAll(), QByteArray("outside\n"));
    }
    EXPECT_TRUE(engine.git({s("ls-files"), s("-s"), s("ln")}).startsWith(s("120000 ")));
    EXPECT_TRUE(QFileInfo(engine.file(s("ln"))).isSymLink());
    // symLinkTarget returns an absolute path, so the relative target "b" is compared as that file
    // inside the working tree.
    EXPECT_EQ(QFile::symLinkTarget(engine.file(s("ln"))), engine.file(s("b")));
    EXPECT_EQ(engine.git({s("status"), s("--porcelain")}), git.git({s("status"), s("--porcelain")}));

    // A folder on the way that became a link is refused; nothing outside changes.
    engine.remove(s("dir"));
    // Now the folder on the way to dir/f.txt is a link to the outside folder, so writing either
    // side would land in outside/f.txt; both sides are refused with invalidPath.
    ASSERT_TRUE(QFile::link(outside.path(), engine.file(s("dir"))));
    for (const auto side : {ConflictSide::ours, ConflictSide::theirs}) {
        const auto e = gitError(service.resolveConflict(engine.path(), s("dir/f.txt"), side));
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind(), GitErrorKind::invalidPath);
        EXPECT_EQ(e->args(), QStringList{s("dir/f.txt")});
    }
    // The refusal comes before anything is written, so no f.txt appears in the outside folder.
    EXPECT_FALSE(QFileInfo::exists(outside.file(s("f.txt"))));
    // Reading the conflict through the same link is refused in the same way.
    const auto details = gitError(service.conflictDetails(engine.path(), s("dir/f.txt")));
    ASSERT_TRUE(details);
    EXPECT_EQ(details->kind(), GitErrorKind::invalidPath);
    expectFsckClean(engine);
}

TEST(AbortMerge, RestoresTrackedFilesAndKeepsUntracked) {
    const GitRepo engine = conflicting();
    // The untracked file is present before the merge starts, and it must survive the abort just as
    // it does with git merge --abort.
    engine.write(s("untracked.txt"), "keep me\n");
    const GitRepo git = engine.copy();
    const QString head = engine.head();
    EXPECT_EQ(await(service.mergeBranch(engine.path(), s("refs/heads/feature"))), PullOutcome::mergeConflicts);
    EXPECT_NE(git.tryGit({s("merge"), s("feature")}).exitCode, 0);
    // Aborting has to bring back the tracked files as they are at HEAD, which expectSameOutcome
    // then compares against git's abort.
    await(service.abortMerge(engine.path()));
    git.git({s("merge"), s("--abort")});
    expectSameOutcome(engine, git);
    EXPECT_EQ(engine.head(), head);
    EXPECT_EQ(engine.read(s("untracked.txt")), QByteArray("keep me\n"));
    EXPECT_FALSE(QFileInfo::exists(engine.file(s(".git/MERGE_HEAD"))));
    // The merge message is removed together with MERGE_HEAD, so nothing of the merge is left
    // behind.
    EXPECT_FALSE(QFileInfo::exists(engine.file(s(".git/MERGE_MSG"))));
    EXPECT_FALSE(await(service.status(engine.path())).merging);

    // With no merge left, a second abort is refused with noMergeRunning instead of doing nothing.
    const auto e = gitError(service.abortMerge(engine.path()));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), GitErrorKind::noMergeRunning);
    EXPECT_EQ(e->message(), s("Es läuft kein Merge."));
    expectFsckClean(engine);
}

// Repositories the engine must refuse with a clear reason instead of answering
// something misleading: a branch whose commit is gone, a folder of another user.
#include "core/git/git_errors.h"
#include "core/git/libgit2_git_service.h"
#include "features/error_text/describe_error.h"
#include "l10n/app_localizations.h"
#include "platform/async/then_on.h"
#include "support/async_helpers.h"
#include "support/git_fixture.h"
#include "support/operation_error.h"
#include "support/qt_printers.h"
#include "support/repo_compare.h"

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
using test::expectFsckClean;

namespace {

// One service shared by every test; the reader lambdas below use it directly because it sits at
// namespace scope, so their `[=]` captures nothing of it.
const Libgit2GitService service;

// Turns UTF-8 literals into QString, so paths and expected texts keep any non-ASCII letters.
QString s(const char* text) { return QString::fromUtf8(text); }

// A full-length object id that the tests write where a branch or HEAD should point; the
// headMissing cases expect it back unchanged as the error's second argument.
const QString kMissing = s("0123456789abcdef0123456789abcdef01234567");

// Every reader that answers from HEAD, by name.
struct Reader {
    // Passed to SCOPED_TRACE, so a failing expectation names the reader it came from.
    const char* name;
    // Takes the repository path and returns a future with the result dropped, so readers with
    // different result types fit in one list.
    std::function<QFuture<void>(const QString&)> call;
};

// Built anew on each call; status must stay first, because DeepFolders picks it as readers()[0].
std::vector<Reader> readers() {
    // thenOn with an empty continuation turns a future of any result type into QFuture<void>; the
    // tests rely on a failure of the source future still reaching await through it.
    auto drop = [](auto future) { return thenOn(future, [](auto) {}); };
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
        // Writes kMissing where the case's ref lives, after the repository already has one commit.
        std::function<void(const GitRepo&)> breakHead;
        // The name the error must report: the branch for both ref cases, "HEAD" when HEAD itself
        // holds the id.
        QString refName;
    };
    const std::vector<Case> cases = {
        {"loose branch ref", [](const GitRepo& r) { r.write(s(".git/refs/heads/main"), kMissing.toLatin1() + '\n'); },
         s("main")},
        {"packed branch ref",
         [](const GitRepo& r) {
             // pack-refs --all moves main from its loose file into packed-refs, so the replacement
             // below breaks the packed copy and leaves no loose file to fall back on.
             r.git({s("pack-refs"), s("--all")});
             // Every occurrence of HEAD's commit id in packed-refs is replaced with kMissing.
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
        // A committed file plus an untracked one, so the working tree has content of its own
        // besides the broken HEAD.
        repo.commitFile(s("a.txt"), "a\n");
        repo.write(s("b.txt"), "b\n");
        c.breakHead(repo);
        // The oracle refuses too.
        EXPECT_NE(repo.tryGit({s("status")}).exitCode, 0);
        for (const Reader& reader : readers()) {
            SCOPED_TRACE(reader.name);
            // expectOperationError awaits the future and hands back the GitOperationException it
            // must throw; the message is printed when the kind differs.
            const GitOperationException e = expectOperationError(reader.call(repo.path()));
            EXPECT_EQ(e.kind(), GitErrorKind::headMissing) << e.message().toStdString();
            // The arguments come in a fixed order: the ref name first, then the id it points to.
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
    // An untracked file before any commit; status must still list it, as its single change.
    repo.write(s("a.txt"), "a\n");
    EXPECT_EQ(repo.tryGit({s("status")}).exitCode, 0);
    const RepoStatus status = await(service.status(repo.path()));
    EXPECT_TRUE(status.unborn);
    EXPECT_EQ(status.changes.size(), 1);
    EXPECT_TRUE(await(service.summary(repo.path())).unborn);
    // Without commits there is no local branch to list.
    EXPECT_TRUE(await(service.branches(repo.path())).local.isEmpty());

    // A branch that exists elsewhere but not the one HEAD names is still unborn.
    repo.commitFile(s("a.txt"), "a\n");
    // checkout --orphan makes HEAD name a branch "fresh" that has no ref, while main still exists,
    // so status must report unborn again.
    repo.git({s("checkout"), s("-q"), s("--orphan"), s("fresh")});
    EXPECT_TRUE(await(service.status(repo.path())).unborn);
}

TEST(ForeignOwner, TheFolderOfAnotherUserIsNamedWithTheWayGitAllowsIt) {
#ifdef _WIN32
    GTEST_SKIP() << "ownership is changed with chown";
#else
    // chown to another user needs root, so the test only runs as root.
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user here";
    GitRepo repo;
    repo.commitFile(s("a.txt"), "a\n");
    // A user id that no account on this machine has.
    ASSERT_EQ(QProcess::execute(s("chown"), {s("-R"), s("54321:54321"), repo.path()}), 0);
    // Runs when the scope ends, also after a failed ASSERT returns early, and hands the folder
    // back to root.
    const auto restore = qScopeGuard([&] { QProcess::execute(s("chown"), {s("-R"), s("0:0"), repo.path()}); });

    EXPECT_NE(repo.tryGit({s("status")}).exitCode, 0) << "git refuses the folder too";
    const GitOperationException e = expectOperationError(service.status(repo.path()));
    ASSERT_EQ(e.kind(), GitErrorKind::repoNotOwned) << e.message().toStdString();
    // The folder in native separators and the owner's numeric id as text; describeError builds its
    // sentence from these two arguments.
    EXPECT_EQ(e.args(), (QStringList{QDir::toNativeSeparators(repo.path()), s("54321")}));
    // Writes are refused the same way, before anything is touched.
    EXPECT_EQ(expectOperationError(service.stage(repo.path(), {s("a.txt")})).kind(), GitErrorKind::repoNotOwned);

    const QString text = describeError(AppLocalizationsEn(), e);
    EXPECT_TRUE(text.contains(s("belongs to another user"))) << text.toStdString();
    // The text names git's safe.directory setting with the exact path in quotes, which the next
    // step applies verbatim.
    EXPECT_TRUE(text.contains(s("safe.directory \"") + repo.path() + u'"')) << text.toStdString();
    // A refused owner must not be described as a missing repository.
    EXPECT_FALSE(text.contains(s("was not found"))) << text.toStdString();

    // What the text says is what lets git and the engine in.
    test::runGit(repo.path(), {s("config"), s("--global"), s("--add"), s("safe.directory"), repo.path()});
    // Removes the safe.directory entries from the global config when the scope ends.
    const auto forget = qScopeGuard([&] {
        test::runGit(repo.path(), {s("config"), s("--global"), s("--unset-all"), s("safe.directory")});
    });
    EXPECT_EQ(repo.tryGit({s("status")}).exitCode, 0);
    // Reporting the branch main shows that status now reads the repository.
    EXPECT_EQ(await(service.status(repo.path())).branch, s("main"));
#endif
}

// ---- a branch at a blob, broken files: the cause is named --------------------------------

TEST(BrokenHead, ABranchAtABlobIsRefusedByEveryReaderAlike) {
    GitRepo repo;
    repo.commitFile(s("a.txt"), "a\n");
    // HEAD:a.txt resolves to the blob id of a.txt; written into main's ref file, it makes the
    // branch point at a blob instead of a commit.
    const QString blob = repo.git({s("rev-parse"), s("HEAD:a.txt")}).trimmed();
    repo.write(s(".git/refs/heads/main"), blob.toLatin1() + '\n');
    EXPECT_NE(repo.tryGit({s("status")}).exitCode, 0) << "git refuses it too";
    for (const Reader& reader : readers()) {
        SCOPED_TRACE(reader.name);
        const GitOperationException e = expectOperationError(reader.call(repo.path()));
        EXPECT_EQ(e.kind(), GitErrorKind::headNotCommit) << e.message().toStdString();
        // The branch name and the blob's id, and the message must name the object's type.
        EXPECT_EQ(e.args(), (QStringList{s("main"), blob}));
        EXPECT_TRUE(e.message().contains(s("blob"))) << e.message().toStdString();
    }
}

TEST(DamagedFiles, StatusCarriesLibgit2sOwnWords) {
    // A damaged index or object: the error says what libgit2 found, not only its
    // code.
    struct Case {
        const char* name;
        std::function<void(const GitRepo&)> damage;
    };
    const std::vector<Case> cases = {
        {"index", [](const GitRepo& r) { r.write(s(".git/index"), "DIRC\0\0\0\2garbage that is no index"); }},
        {"head tree object",
         [](const GitRepo& r) {
             // HEAD^{tree} peels HEAD to its root tree, whose loose object is damaged below.
             const QString tree = r.git({s("rev-parse"), s("HEAD^{tree}")}).trimmed();
             // Loose objects live under objects/ in a folder named by the id's first two
             // characters, with the remaining 38 as the file name.
             const QString file = s(".git/objects/") + tree.left(2) + u'/' + tree.mid(2);
             // Loose object files are read-only; making the file writable lets r.write replace its
             // content.
             QFile::setPermissions(r.file(file), QFile::ReadOwner | QFile::WriteOwner);
             // Content that is not a valid compressed object, so reading the tree fails.
             r.write(file, "x\x9c broken zlib stream");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GitRepo repo;
        repo.commitFile(s("a.txt"), "a\n");
        repo.write(s("b.txt"), "b\n");
        c.damage(repo);
        EXPECT_NE(repo.tryGit({s("status")}).exitCode, 0) << "git finds it damaged too";
        // Either of two exception types is accepted; status must not succeed.
        try {
            await(service.status(repo.path()));
            ADD_FAILURE() << "status succeeded";
        } catch (const GitOperationException& e) {
            // The scanner's kind carries libgit2's text as its second argument.
            ASSERT_EQ(e.kind(), GitErrorKind::statusUnreadable) << e.message().toStdString();
            ASSERT_EQ(e.args().size(), 2);
            EXPECT_FALSE(e.args()[1].isEmpty());
            // libgit2's text has to reach both the exception's message and the user-facing
            // description.
            EXPECT_TRUE(e.message().contains(e.args()[1]));
            EXPECT_TRUE(describeError(AppLocalizationsEn(), e).contains(e.args()[1]));
        } catch (const LibGit2Exception& e) {
            EXPECT_FALSE(e.message().isEmpty());
        }
    }
}

TEST(DamagedFiles, APackedRefsFileGitStopsAtStopsEveryReader) {
    // Where git stops at the packed-refs file (HEAD's branch line damaged, a last line
    // without its end), every reader fails with the file's fault instead of answering
    // for an unborn branch.
    struct Case {
        const char* name;
        // Receives the packed-refs content and HEAD's commit id, and returns the damaged content.
        std::function<QByteArray(const QByteArray& packed, const QByteArray& head)> damage;
    };
    // The first case puts 40 'z' characters where main's id was, which is no valid id; the second
    // drops the file's final line end.
    const std::vector<Case> cases = {
        {"HEAD's branch line", [](QByteArray p, const QByteArray& h) { return p.replace(h, QByteArray(40, 'z')); }},
        {"last line unterminated", [](QByteArray p, const QByteArray&) { return p.chopped(1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GitRepo repo;
        repo.commitFile(s("a.txt"), "a\n");
        repo.git({s("branch"), s("side")});
        // Both branches, main and side, move into packed-refs before it is damaged.
        repo.git({s("pack-refs"), s("--all")});
        repo.write(s(".git/packed-refs"), c.damage(repo.read(s(".git/packed-refs")), repo.head().toLatin1()));
        // If git still read the file, the case would test nothing, so the test stops here.
        ASSERT_NE(repo.tryGit({s("status")}).exitCode, 0) << "the oracle stops";
        for (const Reader& reader : readers()) {
            SCOPED_TRACE(reader.name);
            try {
                await(reader.call(repo.path()));
                ADD_FAILURE() << "answered although git stops";
            } catch (const LibGit2Exception& e) {
                EXPECT_TRUE(e.message().contains(u"packed")) << e.message().toStdString();
            } catch (const GitOperationException& e) {
                // A classified engine error counts as a failure here.
                ADD_FAILURE() << e.message().toStdString();
            }
        }
    }
}

// ---- folders deeper than libgit2 reads ----------------------------------------------------

TEST(DeepFolders, StatusAndDiffNameTheFolderAndTheLimit) {
    // git handles both an untracked and a committed chain of 120 folders; libgit2
    // reads working trees only 100 deep, so the engine names the folder and limit.
    for (const bool committed : {false, true}) {
        SCOPED_TRACE(committed ? "committed" : "untracked");
        GitRepo repo;
        repo.commitFile(s("top.txt"), "top\n");
        QString deep;
        // Names cycle through d0 to d9: i=0 gives d0/, i=9 gives d9/, i=10 gives d0/ again, for
        // 120 nested folders in all.
        for (int i = 0; i < 120; ++i) deep += s("d%1/").arg(i % 10);
        repo.write(deep + s("leaf.txt"), "leaf\n");
        if (committed) {
            repo.git({s("add"), s("-A")});
            repo.git({s("commit"), s("-q"), s("-m"), s("deep")});
            // For the committed case, fsck confirms that git finds the deep tree valid.
            expectFsckClean(repo);
        }
        EXPECT_EQ(repo.tryGit({s("status"), s("--porcelain")}).exitCode, 0);
        QString expectedFolder;
        // The first 100 folder names joined by '/' with no trailing slash: 100 two-character names
        // plus 99 slashes, 299 characters, ending in d9 since 99 % 10 is 9.
        for (int i = 0; i < 100; ++i) expectedFolder += (i ? s("/") : QString()) + s("d%1").arg(i % 10);
        // Status from readers() plus an unstaged diff, which readers() does not contain (its diff
        // is the staged one).
        for (const Reader& reader : {readers()[0], Reader{"unstaged diff", [](const QString& p) {
                                         return thenOn(service.diff(p, std::nullopt, false), [](auto) {});
                                     }}}) {
            SCOPED_TRACE(reader.name);
            const GitOperationException e = expectOperationError(reader.call(repo.path()));
            ASSERT_EQ(e.kind(), GitErrorKind::folderTooDeep) << e.message().toStdString();
            ASSERT_EQ(e.args().size(), 2);
            EXPECT_EQ(e.args()[1], s("100"));
            // The start and the end of the folder's path are shown.
            EXPECT_TRUE(e.args()[0].startsWith(expectedFolder.left(100))) << e.args()[0].toStdString();
            EXPECT_TRUE(e.args()[0].endsWith(expectedFolder.right(50))) << e.args()[0].toStdString();
            EXPECT_TRUE(describeError(AppLocalizationsEn(), e).contains(s("100 folders deep")));
        }
        // What lies above the limit stays readable: history and a diff of a file.
        EXPECT_FALSE(await(service.history(repo.path(), HistoryFilter{}, 10)).commits.isEmpty());
    }
}

// ---- commits whose signatures libgit2 cannot parse ----------------------------------------

TEST(OddSignatures, CommitsGitShowsAreReadAndBuiltUpon) {
    // A tip commit of each kind that libgit2's parser refuses and git shows. The
    // readers show it as git does (an unreadable date as 0, the name as written);
    // a commit on top of it is a sound commit.
    struct Case {
        const char* name;
        QByteArray author;  // the author line, or empty for none
        // The author name as the readers must report it; an empty QString when the commit has no
        // author line.
        QString authorName;
        // Seconds since the epoch expected from the reader; 0 wherever the date cannot be read.
        qint64 time;
    };
    const std::vector<Case> cases = {
        {"date of 20 digits", "author Ann Example <ann@example.org> 99999999999999999999 +0000", s("Ann Example"), 0},
        {"negative date", "author Ann Example <ann@example.org> -5 +0000", s("Ann Example"), 0},
        {"date beyond 64 bits", "author Ann Example <ann@example.org> 184467440737095516170000 +0000", s("Ann Example"), 0},
        {"no author", "", QString(), 0},
        {"address without brackets", "author Ann Example ann@example.org 1600000000 +0000", s("Ann Example ann@example.org 1600000000 +0000"), 0},
        {"usual", "author Ann Example <ann@example.org> 1600000000 +0100", s("Ann Example"), 1600000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GitRepo repo;
        repo.commitFile(s("f.txt"), "one\ntwo\n", s("first"));
        // Line two changed and line three added, staged so that write-tree records them as the odd
        // commit's tree.
        repo.write(s("f.txt"), "one\nTWO\nthree\n");
        repo.git({s("add"), s("f.txt")});
        const QString tree = repo.git({s("write-tree")}).trimmed();
        // The commit is built by hand: tree, the first commit as parent, the case's author line if
        // any, then the committer, a blank line and the message.
        QByteArray raw = "tree " + tree.toLatin1() + "\nparent " + repo.head().toLatin1() + "\n";
        if (!c.author.isEmpty()) raw += c.author + "\n";
        raw += "committer Carl <carl@example.org> 1600000100 +0000\n\nodd signature\n\nbody\n";
        // --literally makes hash-object store the text without git's format checks; -w writes it
        // and the printed id is kept.
        const QString odd = repo.git({s("hash-object"), s("-t"), s("commit"), s("-w"), s("--literally"), s("--stdin")}, raw).trimmed();
        // update-ref moves main onto the hand-built commit.
        repo.git({s("update-ref"), s("refs/heads/main"), odd});
        ASSERT_EQ(repo.tryGit({s("log"), s("-1"), s("--format=%s")}).out.trimmed(), s("odd signature")) << "git shows it";

        const CommitHistory history = await(service.history(repo.path(), HistoryFilter{}, 10));
        // Two commits: the odd tip and the first commit below it.
        ASSERT_EQ(history.commits.size(), 2);
        EXPECT_EQ(history.commits[0].id, odd);
        EXPECT_EQ(history.commits[0].summary, s("odd signature"));
        EXPECT_EQ(history.commits[0].message, s("odd signature\n\nbody"));
        EXPECT_EQ(history.commits[0].authorName, c.authorName);
        EXPECT_EQ(history.commits[0].date.toSecsSinceEpoch(), c.time);
        EXPECT_EQ(await(service.fileHistory(repo.path(), s("f.txt"), odd)).size(), 2);

        const RepoStatus status = await(service.status(repo.path()));
        EXPECT_EQ(status.branch, s("main"));
        EXPECT_TRUE(status.changes.isEmpty());
        EXPECT_EQ(await(service.summary(repo.path())).branch, s("main"));

        const QList<BlameLine> blame = await(service.blame(repo.path(), s("f.txt"), odd));
        // Three lines: "one" blamed on the first commit, "TWO" and "three" on the odd one.
        ASSERT_EQ(blame.size(), 3);
        EXPECT_EQ(blame[0].commitId, repo.revParse(s("main~1")));
        EXPECT_EQ(blame[1].commitId, odd);
        EXPECT_EQ(blame[1].author, c.authorName);
        EXPECT_EQ(blame[2].summary, s("odd signature"));

        const QList<CommitFile> files = await(service.commitFiles(repo.path(), odd));
        ASSERT_EQ(files.size(), 1);
        // TWO and three are the two added lines.
        EXPECT_EQ(files[0].additions, 2);
        EXPECT_EQ(await(service.commitDiff(repo.path(), odd, s("f.txt"))).size(), 1);
        EXPECT_EQ(await(service.compareFiles(repo.path(), repo.revParse(s("main~1")), odd)).size(), 1);

        // A commit on top is well formed; git's strict check finds fault only with
        // the odd commit itself.
        repo.write(s("g.txt"), "g\n");
        // The odd commit's tree came from the index, so only g.txt is new to stage here.
        await(service.stage(repo.path(), {s("g.txt")}));
        // The service takes the email before the name.
        await(service.commit(repo.path(), s("eve@example.org"), s("Eve"), s("on top")));
        EXPECT_EQ(repo.revParse(s("main~1")), odd);
        EXPECT_EQ(repo.git({s("log"), s("-1"), s("--format=%an <%ae>|%s")}).trimmed(), s("Eve <eve@example.org>|on top"));
        // --strict fsck; every line it prints, on stdout or stderr, must name the odd commit, so
        // the commit built on top adds no finding.
        const test::GitResult fsck = repo.tryGit({s("fsck"), s("--strict"), s("--no-progress")});
        for (const QString& line : (fsck.out + fsck.err).split(u'\n', Qt::SkipEmptyParts)) {
            EXPECT_TRUE(line.contains(odd)) << line.toStdString();
        }
    }
}

TEST(OddSignatures, TheEngineNeverWritesOne) {
    GitRepo repo;
    repo.commitFile(s("a.txt"), "a\n");
    repo.write(s("b.txt"), "b\n");
    await(service.stage(repo.path(), {s("b.txt")}));
    // A line break inside the name, a carriage return after the email, and angle brackets inside
    // the name: each would break the form of the author line.
    for (const auto& [name, email] : std::vector<std::pair<QString, QString>>{
             {s("Eve\nauthor Mallory"), s("eve@example.org")}, {s("Eve"), s("eve@example.org\r")},
             {s("Eve <x>"), s("eve@example.org")}}) {
        // Each pair is refused before anything is written, with invalidAuthor as the kind.
        const GitOperationException e = expectOperationError(service.commit(repo.path(), email, name, s("m")));
        EXPECT_EQ(e.kind(), GitErrorKind::invalidAuthor);
    }
    // HEAD still has exactly one commit, so none of the refused commits was written.
    EXPECT_EQ(repo.git({s("rev-list"), s("--count"), s("HEAD")}).trimmed(), s("1"));
    expectFsckClean(repo);
}

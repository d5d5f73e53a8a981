// Bytes a hostile server sends, served over git:// by a server of the test's own
// (HostileGitServer) to the engine and to the git program alike: trees nested
// deeper than any path may be, advertisements full of refs no repository could
// hold, floods of acknowledgements, tags git cannot read and links git refuses to
// check out. The engine refuses what git refuses, with a message that says why,
// and costs what git costs: where time and memory count, the engine runs in a
// process of its own (this program again, with one test selected) and both are
// measured the same way, their figures printed and compared as ratios.
#include "core/git/transport/transfer_abort.h"
#include "support/fast_import.h"
#include "support/hostile_git_server.h"
#include "support/repo_compare.h"
#include "transfer_support.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <iostream>

using namespace zorvik;
using namespace zorvik::test;

namespace {

const char* const kChildOperation = "ZORVIK_HOSTILE_CHILD_OPERATION";  // "clone" or "fetch"
const char* const kChildUrl = "ZORVIK_HOSTILE_CHILD_URL";
const char* const kChildPath = "ZORVIK_HOSTILE_CHILD_PATH";
const char* const kChildMarker = "[engine] ";

QStringList objectsOf(const GitRepo& repo) {
    return repo.git({QStringLiteral("cat-file"), QStringLiteral("--batch-all-objects"),
                     QStringLiteral("--batch-check=%(objectname)")})
        .split(u'\n', Qt::SkipEmptyParts);
}

// A pack of `ids` from `repo`, as git's pack-objects writes it.
QByteArray packOf(const GitRepo& repo, const QStringList& ids) {
    const TempDir out;
    const QString name = repo.git({QStringLiteral("pack-objects"), QStringLiteral("-q"), out.file(QStringLiteral("p"))},
                                  ids.join(u'\n').toUtf8() + '\n');
    QFile pack(out.file(QStringLiteral("p-%1.pack").arg(name)));
    EXPECT_TRUE(pack.open(QIODevice::ReadOnly)) << name.toStdString();
    return pack.readAll();
}

// HEAD and main of `repo`, then `extra` refs.
QByteArray advertisementOf(const GitRepo& repo, const QList<QByteArray>& extra = {}) {
    const QByteArray head = repo.revParse(QStringLiteral("main")).toLatin1();
    QList<QByteArray> refs{head + " HEAD", head + " refs/heads/main"};
    refs += extra;
    return HostileGitServer::advertisementOf(refs, "refs/heads/main");
}

// Everything `repo` holds, served; `extraObjects` ride along in the pack.
HostileGitServer::Script scriptOf(const GitRepo& repo, const QStringList& extraObjects = {}) {
    return {advertisementOf(repo), packOf(repo, objectsOf(repo) + extraObjects), 0};
}

struct Measured {
    MeasuredRun run;
    QString output;
};

QString fileText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The engine's clone of `url` into `path` (or its fetch of "origin" in `path`),
// in a process of its own; its output holds the outcome after kChildMarker.
Measured engineRun(const char* operation, const QString& url, const QString& path, const TempDir& scratch) {
    const QString output = scratch.file(QStringLiteral("engine-%1.out").arg(QString::fromLatin1(operation)));
    const MeasuredRun run =
        runMeasured(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=HostileServerChild.RunsTheEngine")},
                    {{QString::fromLatin1(kChildOperation), QString::fromLatin1(operation)},
                     {QString::fromLatin1(kChildUrl), url},
                     {QString::fromLatin1(kChildPath), path}},
                    output);
    const QString text = fileText(output);
    const qsizetype at = text.indexOf(QString::fromLatin1(kChildMarker));
    return {run, at < 0 ? text : text.mid(at + qsizetype(std::strlen(kChildMarker))).section(u'\n', 0, 0)};
}

Measured gitRun(const QStringList& arguments, const TempDir& scratch) {
    const QString output = scratch.file(QStringLiteral("git.out"));
    const MeasuredRun run = runMeasured(QStringLiteral("/usr/bin/git"), arguments, {}, output);
    return {run, fileText(output)};
}

void print(const char* what, const Measured& engine, const Measured& git) {
    std::cout << "[ measure ] " << what << ": engine " << engine.run.seconds << " s, " << engine.run.peakKilobytes / 1024
              << " MB peak; git " << git.run.seconds << " s, " << git.run.peakKilobytes / 1024 << " MB peak\n";
}

// A failed clone wrote nothing to the working tree (the git folder may stay, as
// git's stays when its checkout fails).
void expectNothingWritten(const QString& path) {
    QStringList entries = QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    entries.removeAll(QStringLiteral(".git"));
    EXPECT_EQ(entries, QStringList());
}

// Every file of a working tree but the git folder.
QStringList filesBelow(const QString& root) {
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString relative = QDir(root).relativeFilePath(it.next());
        if (!relative.startsWith(QStringLiteral(".git/"))) files.append(relative);
    }
    files.sort();
    return files;
}

// A repository whose one commit on main holds a file at each of `paths`.
GitRepo repositoryWith(const QList<QByteArray>& paths) {
    GitRepo repo;
    QByteArray script = "commit refs/heads/main\ncommitter Tia <tia@example.com> 1700000000 +0000\ndata 5\ndeep\n";
    for (const QByteArray& path : paths) script += "M 100644 inline " + path + "\ndata 2\nx\n";
    repo.git({QStringLiteral("fast-import"), QStringLiteral("--quiet")}, script + '\n');
    return repo;
}

QByteArray nested(int depth, int nameLength) {
    const QByteArray name(nameLength, 'd');
    QByteArray path;
    for (int i = 0; i < depth; ++i) path += name + '/';
    return path + 'f';
}

}  // namespace

// The engine's side of the measured tests below; skips itself unless started by one.
TEST(HostileServerChild, RunsTheEngine) {
    const QByteArray operation = qgetenv(kChildOperation);
    if (operation.isEmpty()) GTEST_SKIP() << "runs only as the child of the HostileServer tests";
    const QString url = qEnvironmentVariable(kChildUrl);
    const QString path = qEnvironmentVariable(kChildPath);
    try {
        if (operation == "clone") {
            await(gitService().clone(nullptr, path, url));
        } else {
            await(gitService().fetch(path, nullptr));
        }
        std::cout << kChildMarker << "ok" << std::endl;
    } catch (const std::exception& e) {
        std::cout << kChildMarker << "failed: " << e.what() << std::endl;
    }
}

// Trees whose paths no file system here can hold: 4,000 folders of 255-byte names
// (a 158 KB pack; a megabyte of path), folders of one-byte names past the
// system's limit for a path, one name longer than a name may be. The clone fails
// before it writes anything, at once and in little memory (git's clone of the
// deepest one runs for half a minute and gigabytes before it crashes; its
// transfer alone is the measure here). Trees just inside the limits, deep or
// wide, are cloned as git clones them.
TEST(HostileServer, PathsLongerThanTheSystemTakesFailTheCloneAtOnce) {
    struct Case {
        const char* name;
        QList<QByteArray> paths;
        const char* refusal;  // in the engine's message; null: the clone succeeds
    };
    QList<QByteArray> wide;
    for (int i = 0; i < 1000; ++i) wide.append("folder" + QByteArray::number(i) + "/f");
    QList<QByteArray> longNameBeside{"a/" + QByteArray(300, 'n'), "b"};
    const std::vector<Case> cases = {
        {"4,000 folders of 255-byte names", {nested(4000, 255)}, "path too long"},
        {"2,100 folders of one-byte names", {nested(2100, 1)}, "path too long"},
        {"a name of 300 bytes", longNameBeside, "file name too long"},
        {"900 folders of three-byte names", {nested(900, 3), "top"}, nullptr},
        {"1,000 folders side by side", wide, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GitRepo served = repositoryWith(c.paths);
        const HostileGitServer server(scriptOf(served));
        ASSERT_TRUE(server.isListening());
        const TempDir scratch;
        const QString ours = scratch.file(QStringLiteral("engine"));
        if (!c.refusal) {
            const QString theirs = scratch.file(QStringLiteral("git"));
            ASSERT_EQ(runGit(scratch.path(), {QStringLiteral("clone"), QStringLiteral("-q"), server.url(), theirs}).exitCode, 0);
            await(gitService().clone(nullptr, ours, server.url()));
            EXPECT_EQ(filesBelow(ours), filesBelow(theirs));
            EXPECT_EQ(GitRepo(ours, false).git({QStringLiteral("status"), QStringLiteral("--porcelain")}), QString());
            expectFsckClean(GitRepo(ours, false));
            continue;
        }
        const Measured engine = engineRun("clone", server.url(), ours, scratch);
        const Measured git = gitRun({QStringLiteral("clone"), QStringLiteral("-q"), QStringLiteral("--no-checkout"),
                                     server.url(), scratch.file(QStringLiteral("git"))},
                                    scratch);
        print(c.name, engine, git);
        ASSERT_EQ(engine.run.exitCode, 0) << engine.output.toStdString();
        EXPECT_TRUE(engine.output.startsWith(QStringLiteral("failed: "))) << engine.output.toStdString();
        EXPECT_TRUE(engine.output.contains(QString::fromLatin1(c.refusal))) << engine.output.toStdString();
        EXPECT_LT(engine.output.size(), 1000);
        EXPECT_LT(engine.run.peakKilobytes, 200 * 1024);
        EXPECT_LT(engine.run.seconds, 3 * git.run.seconds + 2.0);
        expectNothingWritten(ours);
    }
}

// 100,000 refs whose names hold a part longer than a file name, outside what a
// clone fetches: the engine leaves them out of what libgit2 sees, git passes over
// them. The advertisement arrives in many reads; each read costs only its own
// bytes.
TEST(HostileServer, RefsNoRepositoryCouldHoldCostNoMoreThanGitsClone) {
    const GitRepo served = repositoryWith({"README"});
    const QByteArray head = served.revParse(QStringLiteral("main")).toLatin1();
    QList<QByteArray> unstorable;
    unstorable.reserve(100000);
    const QByteArray longPart(256, 'r');
    for (int i = 0; i < 100000; ++i) unstorable.append(head + " refs/filtered/" + longPart + QByteArray::number(i));
    HostileGitServer::Script script = scriptOf(served);
    script.advertisement = advertisementOf(served, unstorable);
    const HostileGitServer server(script);
    ASSERT_TRUE(server.isListening());
    const TempDir scratch;
    const QString ours = scratch.file(QStringLiteral("engine"));
    const Measured engine = engineRun("clone", server.url(), ours, scratch);
    const Measured git =
        gitRun({QStringLiteral("clone"), QStringLiteral("-q"), server.url(), scratch.file(QStringLiteral("git"))}, scratch);
    print("100,000 refs left out", engine, git);
    ASSERT_EQ(git.run.exitCode, 0) << git.output.toStdString();
    EXPECT_EQ(engine.output, QStringLiteral("ok"));
    EXPECT_LE(engine.run.seconds, 1.5 * git.run.seconds + 0.5);
    EXPECT_LE(engine.run.peakKilobytes, 2 * git.run.peakKilobytes + 100 * 1024);
    const GitRepo clone(ours, false);
    EXPECT_EQ(clone.revParse(QStringLiteral("HEAD")), served.revParse(QStringLiteral("main")));
    EXPECT_EQ(clone.git({QStringLiteral("for-each-ref"), QStringLiteral("--format=%(refname)")}),
              QStringLiteral("refs/heads/main\nrefs/remotes/origin/HEAD\nrefs/remotes/origin/main"));
    expectFsckClean(clone);
}

// A server that answers the first round of a fetch's negotiation with 100,000
// acknowledgements: each line costs the same, as it costs git, and is let go as
// it is read.
TEST(HostileServer, AFloodOfAcknowledgementsCostsWhatItCostsGit) {
    // 20 commits here, 40 on the server: the fetch negotiates a round of 16.
    GitRepo source;
    for (int i = 0; i < 20; ++i) source.commitFile(QStringLiteral("f.txt"), QByteArray::number(i) + '\n');
    const TempDir scratch;
    const QString ours = scratch.file(QStringLiteral("engine"));
    runGit(scratch.path(), {QStringLiteral("clone"), QStringLiteral("-q"), source.path(), ours});
    for (int i = 20; i < 40; ++i) source.commitFile(QStringLiteral("f.txt"), QByteArray::number(i) + '\n');
    HostileGitServer::Script script = scriptOf(source);
    script.acknowledgements = 100000;
    const HostileGitServer server(script);
    ASSERT_TRUE(server.isListening());
    const GitRepo mine(ours, false);
    mine.git({QStringLiteral("remote"), QStringLiteral("set-url"), QStringLiteral("origin"), server.url()});
    const GitRepo theirs = mine.copy();

    const Measured engine = engineRun("fetch", server.url(), ours, scratch);
    const Measured git = gitRun({QStringLiteral("-C"), theirs.path(), QStringLiteral("fetch"), QStringLiteral("-q"),
                                 QStringLiteral("origin")},
                                scratch);
    print("100,000 acknowledgements", engine, git);
    ASSERT_EQ(git.run.exitCode, 0) << git.output.toStdString();
    EXPECT_EQ(engine.output, QStringLiteral("ok"));
    EXPECT_LE(engine.run.seconds, 2 * git.run.seconds + 1.0);
    EXPECT_LE(engine.run.peakKilobytes, 2 * git.run.peakKilobytes + 64 * 1024);
    EXPECT_EQ(mine.revParse(QStringLiteral("origin/main")), source.revParse(QStringLiteral("main")));
    EXPECT_EQ(theirs.revParse(QStringLiteral("origin/main")), source.revParse(QStringLiteral("main")));
    expectFsckClean(mine);
}

// Tag objects that no ref leads to, in the pack of a clone: git's clone reads
// every object it indexes and fails on a tag it cannot read ("invalid tag");
// one it can read is kept, as git keeps it.
TEST(HostileServer, ATagGitCannotReadFailsTheClone) {
    const GitRepo served = repositoryWith({"README"});
    const QByteArray commit = served.revParse(QStringLiteral("main")).toLatin1();
    struct Case {
        const char* name;
        QByteArray tag;
        bool refused;
    };
    const Case cases[] = {
        {"no tag line", "object " + commit + "\ntype commit\ntagger T <t@example.com> 1 +0000\n\nmessage\n", true},
        {"a type git does not know", "object " + commit + "\ntype widget\ntag v1\n\nmessage\n", true},
        {"a short object id", "object " + commit.left(39) + "\ntype commit\ntag v1\n\nmessage\n", true},
        {"no object line", "type commit\ntag v1\ntagger T <t@example.com> 1 +0000\n\nmessage message message\n", true},
        {"a tag line without its end", "object " + commit + "\ntype commit\ntag v1", true},
        {"a readable tag", "object " + commit + "\ntype commit\ntag v1\ntagger T <t@example.com> 1 +0000\n\nmessage\n",
         false},
        {"a readable tag without tagger", "object " + commit + "\ntype commit\ntag v1\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString tag = served.git({QStringLiteral("hash-object"), QStringLiteral("-w"), QStringLiteral("--literally"),
                                        QStringLiteral("-t"), QStringLiteral("tag"), QStringLiteral("--stdin")},
                                       c.tag);
        const HostileGitServer server({advertisementOf(served), packOf(served, {commit, served.revParse(QStringLiteral("main^{tree}")),
                                                                               served.revParse(QStringLiteral("main:README")), tag}),
                                       0});
        const TempDir scratch;
        const QString ours = scratch.file(QStringLiteral("engine"));
        const GitResult byGit = runGit(scratch.path(), {QStringLiteral("clone"), QStringLiteral("-q"), server.url(),
                                                        scratch.file(QStringLiteral("git"))});
        ASSERT_EQ(byGit.exitCode != 0, c.refused) << byGit.err.toStdString();
        if (!c.refused) {
            await(gitService().clone(nullptr, ours, server.url()));
            const GitRepo clone(ours, false);
            EXPECT_EQ(clone.git({QStringLiteral("cat-file"), QStringLiteral("-t"), tag}), QStringLiteral("tag"));
            EXPECT_EQ(clone.tryGit({QStringLiteral("fsck"), QStringLiteral("--no-progress")}).exitCode, 0);
            continue;
        }
        EXPECT_TRUE(byGit.err.contains(QStringLiteral("invalid tag"))) << byGit.err.toStdString();
        const auto e = gitError(gitService().clone(nullptr, ours, server.url()));
        ASSERT_TRUE(e);
        EXPECT_TRUE(QString::fromUtf8(e->what()).contains(QStringLiteral("invalid tag"))) << e->what();
        expectNothingWritten(ours);
    }
}

// A symbolic link named ".gitmodules" (in any spelling git takes for it) fails
// git's checkout of the clone ("invalid path"), and the engine's clone, before a
// file is written; other links, and a .gitmodules file, are checked out.
TEST(HostileServer, AGitmodulesLinkFailsTheClone) {
    struct Case {
        const char* name;
        QByteArray path;
        bool link;
        bool refused;
    };
    const Case cases[] = {
        {"at the top", ".gitmodules", true, true},
        {"in capitals, below a folder", "sub/.GitModules", true, true},
        {"with trailing blanks and dots", ".gitmodules .", true, true},
        {"its short name", "GITMOD~1", true, true},
        {"a link below a folder of that name", ".gitmodules/x", true, true},
        {"a longer name", ".gitmodulesx", true, false},
        {"a file", ".gitmodules", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GitRepo served;
        QByteArray script = "commit refs/heads/main\ncommitter Tia <tia@example.com> 1700000000 +0000\ndata 5\nlink\n";
        script += "M 100644 inline README\ndata 7\nreadme\n";
        script += "M " + QByteArray(c.link ? "120000" : "100644") + " inline " + c.path +
                  "\ndata 9\n/etc/motd\n";
        served.git({QStringLiteral("fast-import"), QStringLiteral("--quiet")}, script + '\n');
        const HostileGitServer server(scriptOf(served));
        const TempDir scratch;
        const QString ours = scratch.file(QStringLiteral("engine"));
        const QString theirs = scratch.file(QStringLiteral("git"));
        const GitResult byGit = runGit(scratch.path(), {QStringLiteral("clone"), QStringLiteral("-q"), server.url(), theirs});
        ASSERT_EQ(byGit.exitCode != 0, c.refused) << byGit.err.toStdString();
        if (!c.refused) {
            await(gitService().clone(nullptr, ours, server.url()));
            EXPECT_EQ(filesBelow(ours), filesBelow(theirs));
            expectFsckClean(GitRepo(ours, false));
            continue;
        }
        const QString path = QString::fromUtf8(c.path);
        EXPECT_TRUE(byGit.err.contains(QStringLiteral("invalid path '%1'").arg(path))) << byGit.err.toStdString();
        EXPECT_EQ(filesBelow(theirs), QStringList());
        const auto e = gitError(gitService().clone(nullptr, ours, server.url()));
        ASSERT_TRUE(e);
        EXPECT_TRUE(QString::fromUtf8(e->what()).contains(QStringLiteral("invalid path: '%1'").arg(path))) << e->what();
        EXPECT_FALSE(QFileInfo::exists(ours + QStringLiteral("/README")));
    }
}

// A server whose own history is shallow (a clone made with --depth) says so in
// its advertisement; git clones it, libgit2 cannot. The engine's clone and fetch
// fail saying that the server's history is shallow, not that a line was garbled.
TEST(HostileServer, AShallowServerHistoryIsNamedAsSuch) {
    GitRepo source;
    for (int i = 0; i < 3; ++i) source.commitFile(QStringLiteral("f.txt"), QByteArray::number(i) + '\n');
    const TempDir root;
    runGit(root.path(), {QStringLiteral("clone"), QStringLiteral("-q"), QStringLiteral("--bare"), QStringLiteral("--depth"),
                         QStringLiteral("1"), QStringLiteral("file://") + source.path(), root.file(QStringLiteral("shallow.git"))});
    const GitDaemon daemon(root.path());
    ASSERT_TRUE(daemon.isRunning());
    const QString url = daemon.url(QStringLiteral("shallow.git"));
    const TempDir scratch;
    EXPECT_EQ(runGit(scratch.path(), {QStringLiteral("clone"), QStringLiteral("-q"), url, scratch.file(QStringLiteral("git"))}).exitCode, 0);

    const QString ours = scratch.file(QStringLiteral("engine"));
    const auto cloned = gitError(gitService().clone(nullptr, ours, url));
    ASSERT_TRUE(cloned);
    EXPECT_TRUE(QString::fromUtf8(cloned->what()).contains(QStringLiteral("history is shallow"))) << cloned->what();
    expectNothingWritten(ours);

    const QString fetching = scratch.file(QStringLiteral("fetching"));
    runGit(scratch.path(), {QStringLiteral("clone"), QStringLiteral("-q"), source.path(), fetching});
    GitRepo(fetching, false).git({QStringLiteral("remote"), QStringLiteral("set-url"), QStringLiteral("origin"), url});
    const auto fetched = gitError(gitService().fetch(fetching, nullptr));
    ASSERT_TRUE(fetched);
    EXPECT_TRUE(QString::fromUtf8(fetched->what()).contains(QStringLiteral("history is shallow"))) << fetched->what();
}

// A server whose list of refs never ends would have the engine hold all of it
// until memory runs out; past the bound on its size the clone and the fetch fail,
// saying so. (git reads such a list for as long as it comes: no oracle here.) The
// server sends four times the bound this test sets and then waits; the time
// limit only ends a transfer that ignores the bound.
TEST(HostileServer, AListOfRefsWithoutEndFailsAtTheBound) {
    const struct Bounded {
        git::NetworkLimits saved = git::networkLimits();
        Bounded() {
            git::NetworkLimits limits = saved;
            limits.advertisementBytes = 1 << 20;
            limits.inactivity = std::chrono::seconds(10);
            git::setNetworkLimits(limits);
        }
        ~Bounded() { git::setNetworkLimits(saved); }
    } bounded;
    GitRepo source;
    source.commitFile(QStringLiteral("f.txt"), "f\n");
    const QByteArray head = source.revParse(QStringLiteral("main")).toLatin1();
    QByteArray endless = advertisementOf(source);
    endless.chop(4);  // no flush: the list goes on
    for (int i = 0; endless.size() < 4 * (1 << 20); ++i) {
        endless += pktLine(head + " refs/heads/endless-" + QByteArray::number(i) + '\n');
    }
    HostileGitServer server({endless, {}, 0});
    ASSERT_TRUE(server.isListening());
    const TempDir scratch;
    const QString ours = scratch.file(QStringLiteral("engine"));
    const auto cloned = gitError(gitService().clone(nullptr, ours, server.url()));
    ASSERT_TRUE(cloned);
    EXPECT_TRUE(QString::fromUtf8(cloned->what()).contains(QStringLiteral("list of refs does not end within 1 MiB")))
        << cloned->what();
    EXPECT_FALSE(QFileInfo::exists(ours));

    const QString fetching = scratch.file(QStringLiteral("fetching"));
    runGit(scratch.path(), {QStringLiteral("clone"), QStringLiteral("-q"), source.path(), fetching});
    GitRepo(fetching, false).git({QStringLiteral("remote"), QStringLiteral("set-url"), QStringLiteral("origin"), server.url()});
    const auto fetched = gitError(gitService().fetch(fetching, nullptr));
    ASSERT_TRUE(fetched);
    EXPECT_TRUE(QString::fromUtf8(fetched->what()).contains(QStringLiteral("list of refs does not end within 1 MiB")))
        << fetched->what();
}

// A HEAD line at another commit than the branch that symref=HEAD names (the
// branch moved between the two, say): git's clone takes the branch's commit,
// whether the HEAD line shows an older one or one the server never sends. The
// engine ended the branch at the HEAD line's commit, or failed the clone.
TEST(HostileServer, TheClonedBranchIsWhereTheBranchHeadNamesIs) {
    GitRepo served;
    const QString older = served.commitFile(QStringLiteral("a.txt"), "1\n");
    const QByteArray tip = served.commitFile(QStringLiteral("a.txt"), "2\n").toLatin1();
    struct Case {
        const char* name;
        QByteArray headLine;
    };
    const Case cases[] = {
        {"an older commit", older.toLatin1()},
        {"a commit the server never sends", QByteArray(40, '1')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostileGitServer::Script script = scriptOf(served);
        script.advertisement =
            HostileGitServer::advertisementOf({c.headLine + " HEAD", tip + " refs/heads/main"}, "refs/heads/main");
        const HostileGitServer server(script);
        ASSERT_TRUE(server.isListening());
        const TempDir scratch;
        const GitRepo theirs(scratch.file(QStringLiteral("git")), false);
        const GitRepo ours(scratch.file(QStringLiteral("engine")), false);
        ASSERT_EQ(runGit(scratch.path(), {QStringLiteral("clone"), QStringLiteral("-q"), server.url(), theirs.path()}).exitCode, 0);
        await(gitService().clone(nullptr, ours.path(), server.url()));
        const QStringList refs = {QStringLiteral("for-each-ref"), QStringLiteral("--format=%(refname) %(objectname) %(symref)")};
        EXPECT_EQ(ours.git(refs), theirs.git(refs));
        EXPECT_EQ(ours.revParse(QStringLiteral("HEAD")), QString::fromLatin1(tip));
        EXPECT_EQ(ours.read(QStringLiteral("a.txt")), theirs.read(QStringLiteral("a.txt")));
        EXPECT_EQ(ours.git({QStringLiteral("status"), QStringLiteral("--porcelain")}), QString());
        expectFsckClean(ours);
    }
}

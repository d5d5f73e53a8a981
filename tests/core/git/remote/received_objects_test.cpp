// What a server sends must hold everything the refs it advertises lead to: a
// pack that leaves out a parent, an older tree or an older blob, or whose tag
// names its object as the wrong kind, fails the clone and the fetch as it fails
// git's, served over git:// by a server of the test's own (HostileGitServer) to
// the engine and to the git program alike. No ref moves, a failed clone leaves
// no folder, a refused fetch leaves the object store as it was; the complete pack
// goes through. Below, the walk itself: objects no ref reaches are walked again,
// each entry of a tree must name the kind its mode says, and a tree nested
// 100,000 deep is walked on no thread's stack.
#include "../pack/hand_pack.h"
#include "core/git/fetch/clone_steps.h"
#include "support/cgi_git_server.h"
#include "support/hostile_git_server.h"
#include "support/repo_compare.h"
#include "transfer_support.h"

#include <QFile>
#include <QFileInfo>

using namespace zorvik;
using namespace zorvik::test;

namespace {

// A pack of `ids` from `repo`, as git's pack-objects writes it.
QByteArray packOf(const GitRepo& repo, const QStringList& ids) {
    const TempDir out;
    const QString name = repo.git({QStringLiteral("pack-objects"), QStringLiteral("-q"), out.file(QStringLiteral("p"))},
                                  ids.join(u'\n').toUtf8() + '\n');
    QFile pack(out.file(QStringLiteral("p-%1.pack").arg(name)));
    EXPECT_TRUE(pack.open(QIODevice::ReadOnly)) << name.toStdString();
    return pack.readAll();
}

QStringList objectsOf(const GitRepo& repo) {
    return repo.git({QStringLiteral("cat-file"), QStringLiteral("--batch-all-objects"),
                     QStringLiteral("--batch-check=%(objectname)")})
        .split(u'\n', Qt::SkipEmptyParts);
}

QString refsOf(const GitRepo& repo) {
    return repo.git({QStringLiteral("for-each-ref"), QStringLiteral("--format=%(refname) %(objectname)")});
}

// Three commits on main: a.txt; then dir/b.txt "two"; then b.txt "three" and c.txt.
GitRepo history() {
    GitRepo repo;
    const QByteArray script =
        "commit refs/heads/main\ncommitter Tia <tia@example.com> 1700000000 +0000\ndata 3\none\n"
        "M 100644 inline a.txt\ndata 2\na\n\n"
        "commit refs/heads/main\ncommitter Tia <tia@example.com> 1700000100 +0000\ndata 3\ntwo\n"
        "M 100644 inline dir/b.txt\ndata 4\ntwo\n\n"
        "commit refs/heads/main\ncommitter Tia <tia@example.com> 1700000200 +0000\ndata 5\nthree\n"
        "M 100644 inline dir/b.txt\ndata 6\nthree\nM 100644 inline c.txt\ndata 2\nc\n\n";
    repo.git({QStringLiteral("fast-import"), QStringLiteral("--quiet")}, script);
    return repo;
}

struct Left {
    const char* name;
    QString revision;  // the object the pack leaves out; empty: none
};

const Left kLeftOut[] = {
    {"the parent commit", QStringLiteral("main~1")},
    {"an older tree", QStringLiteral("main~1^{tree}")},
    {"an older subtree", QStringLiteral("main~1:dir")},
    {"an older blob", QStringLiteral("main~1:dir/b.txt")},
    {"nothing", QString()},
};

HostileGitServer::Script scriptLeavingOut(const GitRepo& served, const QString& left, const QList<QByteArray>& extraRefs = {},
                                          const QStringList& extraObjects = {}) {
    QStringList ids = objectsOf(served);
    if (!left.isEmpty()) ids.removeAll(served.revParse(left));
    const QByteArray head = served.revParse(QStringLiteral("main")).toLatin1();
    QList<QByteArray> refs{head + " HEAD", head + " refs/heads/main"};
    refs += extraRefs;
    return {HostileGitServer::advertisementOf(refs, "refs/heads/main"), packOf(served, ids + extraObjects), 0};
}

QString messageOf(const GitOperationException& e) { return QString::fromUtf8(e.what()) + u' ' + e.args().join(u' '); }

// A repository whose main is the first commit of `served` (history()), holding
// nothing of the later two.
GitRepo firstCommitOf(const GitRepo& served) {
    const GitRepo first;
    first.git({QStringLiteral("fetch"), QStringLiteral("-q"), QStringLiteral("--no-tags"), served.path(),
               QStringLiteral("main:refs/heads/seed")});
    first.git({QStringLiteral("update-ref"), QStringLiteral("refs/heads/main"), served.revParse(QStringLiteral("main~2"))});
    first.git({QStringLiteral("symbolic-ref"), QStringLiteral("HEAD"), QStringLiteral("refs/heads/main")});
    first.git({QStringLiteral("update-ref"), QStringLiteral("-d"), QStringLiteral("refs/heads/seed")});
    return first;
}

// A clone of `first` below `scratch` as "<name>" (not linked: it holds only what
// `first` holds), fetching from `url`.
GitRepo cloneFetchingFrom(const TempDir& scratch, const QString& name, const GitRepo& first, const QString& url) {
    const GitRepo clone(scratch.file(name), false);
    runGit(scratch.path(), {QStringLiteral("clone"), QStringLiteral("-q"), QStringLiteral("--no-local"), first.path(),
                            clone.path()});
    clone.git({QStringLiteral("remote"), QStringLiteral("set-url"), QStringLiteral("origin"), url});
    return clone;
}

// What the object store holds, as git counts it, and the files of its pack folder.
QString objectStoreOf(const GitRepo& repo) {
    return repo.git({QStringLiteral("count-objects"), QStringLiteral("-v")}) + u'\n' +
           QDir(repo.file(QStringLiteral(".git/objects/pack"))).entryList(QDir::Files, QDir::Name).join(u'\n');
}

}  // namespace

TEST(ReceivedObjects, ACloneMissingAnObjectFailsAsGitsDoes) {
    const GitRepo served = history();
    for (const Left& c : kLeftOut) {
        SCOPED_TRACE(c.name);
        const HostileGitServer server(scriptLeavingOut(served, c.revision));
        ASSERT_TRUE(server.isListening());
        const TempDir scratch;
        const QString ours = scratch.file(QStringLiteral("engine"));
        const QString theirs = scratch.file(QStringLiteral("git"));
        const GitResult byGit = runGit(scratch.path(), {QStringLiteral("clone"), QStringLiteral("-q"), server.url(), theirs});
        if (c.revision.isEmpty()) {
            ASSERT_EQ(byGit.exitCode, 0) << byGit.err.toStdString();
            await(gitService().clone(nullptr, ours, server.url()));
            EXPECT_EQ(refsOf(GitRepo(ours, false)), refsOf(GitRepo(theirs, false)));
            EXPECT_EQ(GitRepo(ours, false).tryGit({QStringLiteral("fsck"), QStringLiteral("--no-progress")}).exitCode, 0);
            continue;
        }
        const QString expected = QStringLiteral("did not receive expected object ") + served.revParse(c.revision);
        EXPECT_NE(byGit.exitCode, 0);
        EXPECT_TRUE(byGit.err.contains(expected)) << byGit.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(theirs));
        const auto e = gitError(gitService().clone(nullptr, ours, server.url()));
        ASSERT_TRUE(e);
        EXPECT_TRUE(messageOf(*e).contains(expected)) << messageOf(*e).toStdString();
        EXPECT_FALSE(QFileInfo::exists(ours));
    }
}

// The clone here holds the first commit; the server's pack for the other two
// leaves something out. git's fetch fails ("did not send all necessary
// objects") and moves no ref; so does the engine's fetch, and its pull.
TEST(ReceivedObjects, AFetchMissingAnObjectMovesNoRef) {
    const GitRepo served = history();
    const GitRepo first = firstCommitOf(served);
    enum class Via { fetch, pull };
    for (const Via via : {Via::fetch, Via::pull}) {
        for (const Left& c : kLeftOut) {
            SCOPED_TRACE(std::string(c.name) + (via == Via::fetch ? ", fetch" : ", pull"));
            const HostileGitServer server(scriptLeavingOut(served, c.revision));
            ASSERT_TRUE(server.isListening());
            const TempDir scratch;
            const GitRepo mine(scratch.file(QStringLiteral("engine")), false);
            // Not linked: the clone holds only what the first commit reaches.
            runGit(scratch.path(), {QStringLiteral("clone"), QStringLiteral("-q"), QStringLiteral("--no-local"), first.path(),
                                    mine.path()});
            ASSERT_FALSE(mine.tryGit({QStringLiteral("cat-file"), QStringLiteral("-e"), served.revParse(QStringLiteral("main~1"))})
                             .exitCode == 0);
            mine.git({QStringLiteral("remote"), QStringLiteral("set-url"), QStringLiteral("origin"), server.url()});
            const GitRepo theirs = mine.copy();
            const QString before = refsOf(mine);
            const GitResult byGit = theirs.tryGit({QStringLiteral("fetch"), QStringLiteral("-q"), QStringLiteral("origin")});
            const auto pull = [&] {
                return gitService().pull(mine.path(), nullptr, PullMode::merge, QStringLiteral("tia@example.com"),
                                         QStringLiteral("Tia"));
            };
            if (c.revision.isEmpty()) {
                ASSERT_EQ(byGit.exitCode, 0) << byGit.err.toStdString();
                if (via == Via::fetch) {
                    await(gitService().fetch(mine.path(), nullptr));
                } else {
                    await(pull());
                }
                EXPECT_EQ(mine.revParse(QStringLiteral("origin/main")), served.revParse(QStringLiteral("main")));
                continue;
            }
            EXPECT_NE(byGit.exitCode, 0);
            EXPECT_TRUE(byGit.err.contains(QStringLiteral("did not send all necessary objects"))) << byGit.err.toStdString();
            EXPECT_EQ(refsOf(theirs), before);
            const auto e = via == Via::fetch ? gitError(gitService().fetch(mine.path(), nullptr)) : gitError(pull());
            ASSERT_TRUE(e);
            EXPECT_TRUE(messageOf(*e).contains(server.url() + QStringLiteral(" did not send all necessary objects")))
                << messageOf(*e).toStdString();
            EXPECT_EQ(refsOf(mine), before);
            // A second try with the same bytes receives them again and still
            // refuses them.
            EXPECT_TRUE(gitError(gitService().fetch(mine.path(), nullptr)));
            EXPECT_EQ(refsOf(mine), before);
        }
    }
}

// A tag whose "type" line names its object as another kind (a blob for a
// commit): git's clone reads every tag it receives and fails ("invalid tag"),
// whether or not a ref leads to it; git's fetch of the tag fails its check of
// what the refs reach ("object ... is a commit, not a blob"). A tag that names
// its object truly goes through.
TEST(ReceivedObjects, ATagThatLiesAboutItsObjectIsRefusedAsGitRefusesIt) {
    struct Case {
        const char* name;
        const char* type;
        bool advertised;
        bool fetch;  // else clone
        const char* gitSays;  // null: git takes it
    };
    const Case cases[] = {
        {"clone, the tag advertised", "blob", true, false, "invalid tag"},
        {"clone, no ref leads to the tag", "blob", false, false, "invalid tag"},
        {"clone, a tree named for a commit", "tree", true, false, "invalid tag"},
        {"clone, a true tag", "commit", true, false, nullptr},
        {"fetch with --tags", "blob", true, true, "is a commit, not a blob"},
        {"fetch with --tags, a true tag", "commit", true, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case its own: a tag of another case would ride along in the pack.
        const GitRepo served = history();
        const QString commit = served.revParse(QStringLiteral("main"));
        const QString tag = served.git({QStringLiteral("hash-object"), QStringLiteral("-w"), QStringLiteral("--literally"),
                                        QStringLiteral("-t"), QStringLiteral("tag"), QStringLiteral("--stdin")},
                                       "object " + commit.toLatin1() + "\ntype " + c.type +
                                           "\ntag lie\ntagger T <t@example.com> 1700000000 +0000\n\nlie\n");
        QList<QByteArray> refs;
        if (c.advertised) refs.append(tag.toLatin1() + " refs/tags/lie");
        const HostileGitServer server(scriptLeavingOut(served, QString(), refs, {tag}));
        ASSERT_TRUE(server.isListening());
        const TempDir scratch;
        const QString ours = scratch.file(QStringLiteral("engine"));
        const QString theirs = scratch.file(QStringLiteral("git"));
        GitResult byGit;
        std::optional<GitOperationException> e;
        QString before;
        if (c.fetch) {
            for (const QString& path : {ours, theirs}) {
                runGit(scratch.path(), {QStringLiteral("clone"), QStringLiteral("-q"), QStringLiteral("--no-local"),
                                        served.path(), path});
                const GitRepo clone(path, false);
                clone.git({QStringLiteral("remote"), QStringLiteral("set-url"), QStringLiteral("origin"), server.url()});
                clone.git({QStringLiteral("config"), QStringLiteral("remote.origin.tagOpt"), QStringLiteral("--tags")});
            }
            before = refsOf(GitRepo(ours, false));
            byGit = GitRepo(theirs, false).tryGit({QStringLiteral("fetch"), QStringLiteral("-q"), QStringLiteral("origin")});
            if (!c.gitSays) {
                ASSERT_EQ(byGit.exitCode, 0) << byGit.err.toStdString();
                await(gitService().fetch(ours, nullptr));
                EXPECT_EQ(refsOf(GitRepo(ours, false)), refsOf(GitRepo(theirs, false)));
                continue;
            }
            e = gitError(gitService().fetch(ours, nullptr));
        } else {
            byGit = runGit(scratch.path(), {QStringLiteral("clone"), QStringLiteral("-q"), server.url(), theirs});
            if (!c.gitSays) {
                ASSERT_EQ(byGit.exitCode, 0) << byGit.err.toStdString();
                await(gitService().clone(nullptr, ours, server.url()));
                EXPECT_EQ(refsOf(GitRepo(ours, false)), refsOf(GitRepo(theirs, false)));
                continue;
            }
            e = gitError(gitService().clone(nullptr, ours, server.url()));
        }
        const QString says = QString::fromLatin1(c.gitSays);
        EXPECT_NE(byGit.exitCode, 0);
        EXPECT_TRUE(byGit.err.contains(says)) << byGit.err.toStdString();
        ASSERT_TRUE(e);
        EXPECT_TRUE(messageOf(*e).contains(says)) << messageOf(*e).toStdString();
        if (c.fetch) {
            EXPECT_EQ(refsOf(GitRepo(ours, false)), before);
        } else {
            EXPECT_FALSE(QFileInfo::exists(ours));
        }
    }
}

namespace {

// A pack-objects hook for git's own servers (git daemon, git http-backend), set
// in the user's own configuration for the test's length (upload-pack takes it
// from there only). A served repository that holds "hand.pack" answers every
// request with those bytes; one that holds "tag.pack" answers with those a
// request that names an id listed in "tag.want"; one that holds "no-include-tag"
// leaves out the tags pack-objects would add. Any other runs pack-objects.
class HandPackHook {
public:
    explicit HandPackHook(const TempDir& root) : _root(root.path()) {
        const QString script = root.file(QStringLiteral("hand-pack-hook.sh"));
        QFile file(script);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n"
                   "if [ -f hand.pack ]; then cat >/dev/null; exec cat hand.pack; fi\n"
                   "input=$(cat)\n"
                   "if [ -f tag.pack ] && printf '%s\\n' \"$input\" | grep -q -F -f tag.want; then exec cat tag.pack; fi\n"
                   "if [ -f no-include-tag ]; then\n"
                   "  for a; do shift; [ \"$a\" = --include-tag ] || set -- \"$@\" \"$a\"; done\n"
                   "fi\n"
                   "printf '%s\\n' \"$input\" | exec \"$@\"\n");
        file.close();
        QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        runGit(_root, {QStringLiteral("config"), QStringLiteral("--global"), QStringLiteral("uploadpack.packObjectsHook"),
                       script});
    }
    ~HandPackHook() {
        runGit(_root, {QStringLiteral("config"), QStringLiteral("--global"), QStringLiteral("--unset"),
                       QStringLiteral("uploadpack.packObjectsHook")});
    }
    HandPackHook(const HandPackHook&) = delete;
    HandPackHook& operator=(const HandPackHook&) = delete;

private:
    QString _root;
};

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

// The refs a fetch writes (a pull moves the branch as well).
QString fetchedRefsOf(const GitRepo& repo) {
    return repo.git({QStringLiteral("for-each-ref"), QStringLiteral("--format=%(refname) %(objectname)"),
                     QStringLiteral("refs/remotes"), QStringLiteral("refs/tags")});
}

QStringList packFilesOf(const GitRepo& repo) {
    return QDir(repo.file(QStringLiteral(".git/objects/pack"))).entryList(QDir::Files, QDir::Name);
}

}  // namespace

// Every transfer that indexes a pack it receives takes the pack back when the
// check of what its refs would lead to refuses it: the object store is as it was
// (git's count of it, the pack folder's files; a clone into an empty folder
// leaves it empty), and the next transfer, from the same server sending
// everything, succeeds and leaves a repository `git fsck --strict` finds whole.
// Left behind, a refused pack held the commits the server advertises, which
// libgit2 then never asked for again: every later fetch failed. The callers:
//
//   the clone                    its own indexer          downloadConnected
//   the fetch                    libgit2's indexer        fetchConnected, first round
//   the pull                     libgit2's indexer        fetchConnected, first round
//   the fetch's round for tags   libgit2's indexer        fetchConnected, second round
//
// Served by git daemon and by git http-backend, whose pack-objects hook sends a
// pack that leaves out a blob (or, for the round for tags, a pack without the
// tag); git's own fetch refuses the same pack.
TEST(ReceivedObjects, ARefusedTransferLeavesTheObjectStoreAsItWas) {
    const TempDir root;
    const GitRepo served = history();
    served.git({QStringLiteral("tag"), QStringLiteral("-a"), QStringLiteral("-m"), QStringLiteral("one"), QStringLiteral("v1"),
                QStringLiteral("main~1")});
    const GitRepo bare(root.file(QStringLiteral("served.git")), false);
    runGit(root.path(), {QStringLiteral("clone"), QStringLiteral("-q"), QStringLiteral("--bare"), served.path(), bare.path()});
    const GitRepo first = firstCommitOf(served);
    const QString blob = served.revParse(QStringLiteral("main~1:dir/b.txt"));
    QStringList incomplete = objectsOf(served);
    incomplete.removeAll(blob);
    const QByteArray incompletePack = packOf(served, incomplete);
    const QString tag = served.revParse(QStringLiteral("v1"));
    writeFile(bare.file(QStringLiteral("tag.want")), tag.toLatin1() + '\n');
    // For the round that asks for the tag: a blob the server does not hold.
    const GitRepo elsewhere;
    const QString stray = elsewhere.git({QStringLiteral("hash-object"), QStringLiteral("-w"), QStringLiteral("--stdin")}, "stray\n");
    const QByteArray strayPack = packOf(elsewhere, {stray});

    const HandPackHook hook(root);
    const GitDaemon daemon(root.path());
    ASSERT_TRUE(daemon.isRunning());
    const CgiGitServer http(root.path(), CgiGitServer::Framing::chunked);
    ASSERT_TRUE(http.isListening());
    const std::pair<const char*, QString> servers[] = {{"git daemon", daemon.url(QStringLiteral("served.git"))},
                                                       {"git http-backend", http.url(QStringLiteral("served.git"))}};
    enum class Caller { clone, fetch, pull, tagRound };
    const std::pair<const char*, Caller> callers[] = {{"the clone", Caller::clone},
                                                      {"the fetch", Caller::fetch},
                                                      {"the pull", Caller::pull},
                                                      {"the fetch's round for tags", Caller::tagRound}};
    for (const auto& [server, url] : servers) {
        for (const auto& [name, caller] : callers) {
            SCOPED_TRACE(std::string(name) + " from " + server);
            const TempDir scratch;
            if (caller == Caller::clone) {
                writeFile(bare.file(QStringLiteral("hand.pack")), incompletePack);
                const QString target = scratch.file(QStringLiteral("clone"));
                ASSERT_TRUE(QDir().mkpath(target));
                const auto e = gitError(gitService().clone(nullptr, target, url));
                ASSERT_TRUE(e);
                EXPECT_TRUE(messageOf(*e).contains(QStringLiteral("did not receive expected object ") + blob))
                    << messageOf(*e).toStdString();
                EXPECT_EQ(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
                ASSERT_TRUE(QFile::remove(bare.file(QStringLiteral("hand.pack"))));
                await(gitService().clone(nullptr, target, url));
                expectFsckClean(GitRepo(target, false));
                continue;
            }
            const GitRepo mine = cloneFetchingFrom(scratch, QStringLiteral("engine"), first, url);
            const GitRepo theirs = cloneFetchingFrom(scratch, QStringLiteral("git"), first, url);
            const QString refs = refsOf(mine);
            const QString store = objectStoreOf(mine);
            const QStringList packs = packFilesOf(mine);
            QStringList special{QStringLiteral("hand.pack")};
            if (caller == Caller::tagRound) {
                special = {QStringLiteral("tag.pack"), QStringLiteral("no-include-tag")};
                writeFile(bare.file(QStringLiteral("tag.pack")), strayPack);
                writeFile(bare.file(QStringLiteral("no-include-tag")), {});
            } else {
                writeFile(bare.file(QStringLiteral("hand.pack")), incompletePack);
            }
            const auto pull = [&] {
                return gitService().pull(mine.path(), nullptr, PullMode::merge, QStringLiteral("tia@example.com"),
                                         QStringLiteral("Tia"));
            };
            const std::optional<GitOperationException> e =
                caller == Caller::pull ? gitError(pull()) : gitError(gitService().fetch(mine.path(), nullptr));
            ASSERT_TRUE(e);
            EXPECT_TRUE(messageOf(*e).contains(url + QStringLiteral(" did not send all necessary objects")))
                << messageOf(*e).toStdString();
            if (caller == Caller::tagRound) {
                // The first round's pack stays, with the ref it wrote; nothing of
                // the refused round's does.
                EXPECT_EQ(mine.revParse(QStringLiteral("origin/main")), served.revParse(QStringLiteral("main")));
                EXPECT_NE(mine.tryGit({QStringLiteral("cat-file"), QStringLiteral("-e"), stray}).exitCode, 0);
                EXPECT_EQ(packFilesOf(mine).size(), packs.size() + 2) << packFilesOf(mine).join(u' ').toStdString();
            } else {
                EXPECT_EQ(refsOf(mine), refs);
                EXPECT_EQ(objectStoreOf(mine), store);
                const GitResult byGit = theirs.tryGit({QStringLiteral("fetch"), QStringLiteral("-q"), QStringLiteral("origin")});
                EXPECT_NE(byGit.exitCode, 0);
                EXPECT_TRUE(byGit.err.contains(QStringLiteral("did not send all necessary objects"))) << byGit.err.toStdString();
            }

            for (const QString& file : special) ASSERT_TRUE(QFile::remove(bare.file(file)));
            if (caller == Caller::pull) {
                await(pull());
                EXPECT_EQ(mine.revParse(QStringLiteral("main")), served.revParse(QStringLiteral("main")));
            } else {
                await(gitService().fetch(mine.path(), nullptr));
            }
            const GitResult byGit = theirs.tryGit({QStringLiteral("fetch"), QStringLiteral("-q"), QStringLiteral("origin")});
            ASSERT_EQ(byGit.exitCode, 0) << byGit.err.toStdString();
            EXPECT_EQ(mine.revParse(QStringLiteral("origin/main")), served.revParse(QStringLiteral("main")));
            EXPECT_EQ(mine.revParse(QStringLiteral("refs/tags/v1")), tag);
            EXPECT_EQ(fetchedRefsOf(mine), fetchedRefsOf(theirs));
            expectFsckClean(mine);
        }
    }
}

// An object here that no ref reaches is walked like one that just arrived: the
// middle commit's tree lies here without the blob it names (as a stopped or
// refused transfer may leave it), and a server sends the two newer commits
// without that tree. git's fetch walks it, misses the blob and refuses; so does
// the engine, where it took the tree for complete because it was here, wrote
// the refs and left a repository git's fsck finds a blob missing in.
TEST(ReceivedObjects, ATreeNoRefReachesIsWalkedAgain) {
    const GitRepo served = history();
    const GitRepo first = firstCommitOf(served);
    const QString blob = served.revParse(QStringLiteral("main~1:dir/b.txt"));
    const QString folder = served.revParse(QStringLiteral("main~1:dir"));
    const QString tree = served.revParse(QStringLiteral("main~1^{tree}"));
    QStringList sent = objectsOf(served);
    for (const QString& id : {blob, folder, tree}) sent.removeAll(id);
    const QByteArray head = served.revParse(QStringLiteral("main")).toLatin1();
    const HostileGitServer server({HostileGitServer::advertisementOf({head + " HEAD", head + " refs/heads/main"},
                                                                     "refs/heads/main"),
                                   packOf(served, sent), 0});
    ASSERT_TRUE(server.isListening());
    const TempDir scratch;
    const GitRepo mine = cloneFetchingFrom(scratch, QStringLiteral("engine"), first, server.url());
    // The trees, made without the blob.
    const QString made = mine.git({QStringLiteral("mktree"), QStringLiteral("--missing")},
                                  "100644 blob " + blob.toLatin1() + "\tb.txt\n");
    ASSERT_EQ(made, folder);
    ASSERT_EQ(mine.git({QStringLiteral("mktree"), QStringLiteral("--missing")},
                       "100644 blob " + served.revParse(QStringLiteral("main~1:a.txt")).toLatin1() + "\ta.txt\n040000 tree " +
                           folder.toLatin1() + "\tdir\n"),
              tree);
    const GitRepo theirs = mine.copy();
    const QString refs = refsOf(mine);
    const QString store = objectStoreOf(mine);

    const GitResult byGit = theirs.tryGit({QStringLiteral("fetch"), QStringLiteral("-q"), QStringLiteral("origin")});
    EXPECT_NE(byGit.exitCode, 0);
    EXPECT_TRUE(byGit.err.contains(blob)) << byGit.err.toStdString();
    EXPECT_TRUE(byGit.err.contains(QStringLiteral("did not send all necessary objects"))) << byGit.err.toStdString();
    const auto e = gitError(gitService().fetch(mine.path(), nullptr));
    ASSERT_TRUE(e);
    EXPECT_TRUE(messageOf(*e).contains(QStringLiteral("did not receive expected object ") + blob)) << messageOf(*e).toStdString();
    EXPECT_EQ(refsOf(mine), refs);
    EXPECT_EQ(objectStoreOf(mine), store);
}

namespace {

QByteArray hexOf(const QByteArray& id) { return id.toHex(); }

QByteArray commitOn(const QByteArray& treeId, const char* message) {
    return "tree " + hexOf(treeId) + "\nauthor A U Thor <author@example.com> 1700000000 +0000\n"
           "committer A U Thor <author@example.com> 1700000000 +0000\n\n" + message + "\n";
}

enum class Named { blob, tree, commit, absent };

// A pack whose commit's tree holds "x", an entry of `mode` naming `named` (a
// blob, a tree or a commit the pack holds, or a blob it does not), and "y", a
// file. `head` gets the commit's id in hex, `target` the id "x" names.
QByteArray entryPack(const char* mode, Named named, QByteArray* head, QByteArray* target) {
    const QByteArray blob = "hello\n";
    const QByteArray blobId = objectId("blob", blob);
    const QByteArray tree = QByteArray("100644 ok", 10) + blobId;
    const QByteArray treeId = objectId("tree", tree);
    const QByteArray older = commitOn(treeId, "older");
    switch (named) {
    case Named::blob:
        *target = blobId;
        break;
    case Named::tree:
        *target = treeId;
        break;
    case Named::commit:
        *target = objectId("commit", older);
        break;
    case Named::absent:
        *target = objectId("blob", "not sent\n");
        break;
    }
    const QByteArray top = QByteArray(mode) + QByteArray(" x", 3) + *target + QByteArray("100644 y", 9) + blobId;
    const QByteArray commit = commitOn(objectId("tree", top), "served");
    // In the order git's pack-objects writes them, commits first, which is the
    // order git's clone meets them in: the kind it names a mismatch by is the
    // kind it met the object as first.
    HandPack p;
    p.object(1, commit);
    p.object(1, older);
    p.object(2, tree);
    p.object(2, top);
    p.object(3, blob);
    *head = hexOf(objectId("commit", commit));
    *target = hexOf(*target);
    return p.bytes();
}

HostileGitServer::Script servingMain(const QByteArray& pack, const QByteArray& head) {
    return {HostileGitServer::advertisementOf({head + " HEAD", head + " refs/heads/main"}, "refs/heads/main"), pack, 0};
}

// An empty repository whose origin is `url`.
GitRepo emptyFetchingFrom(const TempDir& scratch, const QString& name, const QString& url) {
    const GitRepo repo(scratch.file(name));
    repo.git({QStringLiteral("remote"), QStringLiteral("add"), QStringLiteral("origin"), url});
    return repo;
}

}  // namespace

// A tree entry must name the kind its mode says: a folder a tree; a file, an
// executable or a link a blob. git's clone refuses a pack where one names
// another kind ("object <id> is a tree, not a blob") and leaves nothing; so do
// the engine's clone and its fetch, in git's words, where they took such a pack,
// wrote the refs and failed at the checkout. A submodule's entry names a commit
// of another repository and is not looked for.
TEST(ReceivedObjects, ATreeEntryOfAnotherKindIsRefusedAsGitsCloneRefusesIt) {
    struct Case {
        const char* mode;
        Named named;
        const char* gitSays;  // null: git's clone takes it
    };
    const Case cases[] = {
        {"40000", Named::blob, "is a blob, not a tree"},
        {"40000", Named::commit, "is a commit, not a tree"},
        {"100644", Named::tree, "is a tree, not a blob"},
        {"100644", Named::commit, "is a commit, not a blob"},
        {"100755", Named::tree, "is a tree, not a blob"},
        {"120000", Named::tree, "is a tree, not a blob"},
        {"120000", Named::commit, "is a commit, not a blob"},
        {"160000", Named::blob, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " naming " + std::to_string(int(c.named)));
        QByteArray head;
        QByteArray target;
        const HostileGitServer server(servingMain(entryPack(c.mode, c.named, &head, &target), head));
        ASSERT_TRUE(server.isListening());
        const TempDir scratch;
        const QString theirs = scratch.file(QStringLiteral("git"));
        const QString ours = scratch.file(QStringLiteral("engine"));
        const GitResult byGit = runGit(scratch.path(), {QStringLiteral("clone"), QStringLiteral("-q"), server.url(), theirs});
        const GitRepo fetching = emptyFetchingFrom(scratch, QStringLiteral("fetching"), server.url());
        const QString store = objectStoreOf(fetching);
        if (!c.gitSays) {
            ASSERT_EQ(byGit.exitCode, 0) << byGit.err.toStdString();
            await(gitService().clone(nullptr, ours, server.url()));
            EXPECT_EQ(refsOf(GitRepo(ours, false)), refsOf(GitRepo(theirs, false)));
            await(gitService().fetch(fetching.path(), nullptr));
            EXPECT_EQ(fetching.revParse(QStringLiteral("origin/main")), QString::fromLatin1(head));
            continue;
        }
        const QString says = QStringLiteral("object ") + QString::fromLatin1(target) + u' ' + QString::fromLatin1(c.gitSays);
        EXPECT_NE(byGit.exitCode, 0);
        EXPECT_TRUE(byGit.err.contains(says)) << byGit.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(theirs));
        const auto cloned = gitError(gitService().clone(nullptr, ours, server.url()));
        ASSERT_TRUE(cloned);
        EXPECT_TRUE(messageOf(*cloned).contains(says)) << messageOf(*cloned).toStdString();
        EXPECT_FALSE(QFileInfo::exists(ours));
        const auto fetched = gitError(gitService().fetch(fetching.path(), nullptr));
        ASSERT_TRUE(fetched);
        EXPECT_TRUE(messageOf(*fetched).contains(says)) << messageOf(*fetched).toStdString();
        EXPECT_EQ(refsOf(fetching), QString());
        EXPECT_EQ(objectStoreOf(fetching), store);
    }
}

// git reads a tree entry's mode by its type bits alone: "0", "644" and "755"
// have none of a file's, a link's or a folder's, and name a submodule's commit,
// which is not looked for. git's clone takes such a pack whether the object
// named is here or not, and checks the entry out as a submodule's empty folder;
// the engine's clone leaves what git's leaves, and its fetch takes the pack,
// where both refused it for the missing blob they took the entry to name.
TEST(ReceivedObjects, AnEntryOfAnOddModeIsTakenAsGitTakesIt) {
    struct Case {
        const char* mode;
        Named named;
    };
    const Case cases[] = {
        {"0", Named::absent}, {"644", Named::absent}, {"755", Named::absent}, {"644", Named::blob}, {"100664", Named::blob},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " naming " + std::to_string(int(c.named)));
        QByteArray head;
        QByteArray target;
        const HostileGitServer server(servingMain(entryPack(c.mode, c.named, &head, &target), head));
        ASSERT_TRUE(server.isListening());
        const TempDir scratch;
        const GitRepo theirs(scratch.file(QStringLiteral("git")), false);
        const GitRepo ours(scratch.file(QStringLiteral("engine")), false);
        const GitResult byGit = runGit(scratch.path(), {QStringLiteral("clone"), QStringLiteral("-q"), server.url(), theirs.path()});
        ASSERT_EQ(byGit.exitCode, 0) << byGit.err.toStdString();
        await(gitService().clone(nullptr, ours.path(), server.url()));
        EXPECT_EQ(refsOf(ours), refsOf(theirs));
        for (const QStringList& look : {QStringList{QStringLiteral("ls-files"), QStringLiteral("-s")},
                                        QStringList{QStringLiteral("status"), QStringLiteral("--porcelain")}}) {
            EXPECT_EQ(ours.git(look), theirs.git(look)) << look.join(u' ').toStdString();
        }
        EXPECT_EQ(QDir(ours.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name),
                  QDir(theirs.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name));
        // git's fsck finds the same in both: at most a warning of the odd mode.
        const QStringList fsck{QStringLiteral("fsck"), QStringLiteral("--strict"), QStringLiteral("--no-progress")};
        const GitResult oursChecked = ours.tryGit(fsck);
        const GitResult theirsChecked = theirs.tryGit(fsck);
        EXPECT_EQ(oursChecked.exitCode, theirsChecked.exitCode);
        EXPECT_EQ(oursChecked.out + oursChecked.err, theirsChecked.out + theirsChecked.err);
        const GitRepo fetching = emptyFetchingFrom(scratch, QStringLiteral("fetching"), server.url());
        const GitRepo fetchingByGit = fetching.copy();
        ASSERT_EQ(fetchingByGit.tryGit({QStringLiteral("fetch"), QStringLiteral("-q"), QStringLiteral("origin")}).exitCode, 0);
        await(gitService().fetch(fetching.path(), nullptr));
        EXPECT_EQ(refsOf(fetching), refsOf(fetchingByGit));
    }
}

// A tree nested 100,000 deep: git's fetch walks it on its stack, crashes there
// and refuses the fetch; git's clone takes it without a checkout. The engine
// walks it on a stack of its own, in this process, where a walk on the thread's
// stack would crash the test: the fetch takes the complete pack and writes the
// ref, the clone takes it as git's takes it, and the clone with its checkout
// ends, whatever its outcome, with the process still running.
TEST(ReceivedObjects, ATreeNestedDeepIsWalkedWithoutTheStack) {
    constexpr int depth = 100000;
    const QByteArray blob = "deep\n";
    HandPack p;
    p.object(3, blob);
    QByteArray tree = QByteArray("100644 f", 9) + objectId("blob", blob);
    p.object(2, tree);
    for (int level = 0; level < depth; ++level) {
        tree = QByteArray("40000 a", 8) + objectId("tree", tree);
        p.object(2, tree);
    }
    const QByteArray commit = commitOn(objectId("tree", tree), "deep");
    p.object(1, commit);
    const QByteArray head = hexOf(objectId("commit", commit));
    const HostileGitServer server(servingMain(p.bytes(), head));
    ASSERT_TRUE(server.isListening());
    const TempDir scratch;

    const GitRepo fetching = emptyFetchingFrom(scratch, QStringLiteral("fetching"), server.url());
    await(gitService().fetch(fetching.path(), nullptr));
    EXPECT_EQ(fetching.revParse(QStringLiteral("origin/main")), QString::fromLatin1(head));

    const GitResult byGit = runGit(scratch.path(), {QStringLiteral("clone"), QStringLiteral("-q"), QStringLiteral("--no-checkout"),
                                                    server.url(), scratch.file(QStringLiteral("git"))});
    ASSERT_EQ(byGit.exitCode, 0) << byGit.err.toStdString();
    git_fetch_options options = GIT_FETCH_OPTIONS_INIT;
    git::cloneRepository(server.url(), scratch.file(QStringLiteral("engine")), options);
    EXPECT_EQ(refsOf(GitRepo(scratch.file(QStringLiteral("engine")), false)),
              refsOf(GitRepo(scratch.file(QStringLiteral("git")), false)));

    try {
        await(gitService().clone(nullptr, scratch.file(QStringLiteral("checked-out")), server.url()));
    } catch (const GitOperationException& e) {
        std::printf("the clone with its checkout failed: %s\n", messageOf(e).left(200).toStdString().c_str());
    }
}

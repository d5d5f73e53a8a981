// What a server sends must hold everything the refs it advertises lead to: a
// pack that leaves out a parent, an older tree or an older blob, or whose tag
// names its object as the wrong kind, fails the clone and the fetch as it fails
// git's, served over git:// by a server of the test's own (HostileGitServer) to
// the engine and to the git program alike. No ref moves, a failed clone leaves
// no folder; the complete pack goes through.
#include "support/hostile_git_server.h"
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
    const GitRepo first;
    first.git({QStringLiteral("fetch"), QStringLiteral("-q"), served.path(), QStringLiteral("main:refs/heads/seed")});
    first.git({QStringLiteral("update-ref"), QStringLiteral("refs/heads/main"), served.revParse(QStringLiteral("main~2"))});
    first.git({QStringLiteral("symbolic-ref"), QStringLiteral("HEAD"), QStringLiteral("refs/heads/main")});
    first.git({QStringLiteral("update-ref"), QStringLiteral("-d"), QStringLiteral("refs/heads/seed")});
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
            // A second try with the same bytes finds the commit that stayed behind
            // and still refuses it.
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

// Smart HTTP against `git http-backend` behind servers that frame their answers in
// different ways: HTTP/1.0 that ends each body by closing the connection, chunks,
// and bodies cut short within their chunks or before their declared length. The
// git program on the same server is the oracle for what succeeds.
#include "support/cgi_git_server.h"
#include "support/fast_import.h"
#include "transfer_support.h"

#include <QDir>
#include <QFileInfo>

using namespace zorvik;
using namespace zorvik::test;

namespace {

bool succeeds(QFuture<void> future) {
    try {
        await(future);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

struct FramingCase {
    const char* name;
    CgiGitServer::Framing framing;
    bool git;  // whether the git program succeeds over this server
};

const FramingCase kFramings[] = {
    {"HTTP/1.0, bodies ended by closing", CgiGitServer::Framing::closeDelimited, true},
    {"chunked", CgiGitServer::Framing::chunked, true},
    {"chunks cut short", CgiGitServer::Framing::chunkedCutShort, false},
    {"length cut short", CgiGitServer::Framing::lengthCutShort, false},
};

class HttpFraming : public testing::Test {
protected:
    void SetUp() override {
        served = std::make_unique<GitRepo>(makeServedRepository(root.path(), QStringLiteral("origin")));
    }

    // A clone made by the git program from the folder, with `local` commits of its
    // own on a branch "side" that the server never saw: a fetch offers them first,
    // and needs several rounds to find what is common.
    GitRepo cloneWithLocalWork(const QString& name, const QString& url, int local) const {
        const QString path = root.file(name);
        runGit(root.path(), {QStringLiteral("clone"), QStringLiteral("-q"), QStringLiteral("--no-local"),
                             served->path(), path});
        GitRepo clone(path, false);
        // Newer than anything on the server: offered first.
        FastImport work;
        work.commitOnto(QStringLiteral("refs/heads/side"), QStringLiteral("local 0"), 2000000000,
                        QStringLiteral("refs/heads/main^0"), {{QStringLiteral("local.txt"), "0\n"}});
        for (int i = 1; i < local; ++i) {
            work.commit(QStringLiteral("refs/heads/side"), QStringLiteral("local %1").arg(i), 2000000000 + i * 60,
                        {i}, {{QStringLiteral("local.txt"), QByteArray::number(i) + '\n'}});
        }
        EXPECT_TRUE(work.run(path));
        clone.git({QStringLiteral("remote"), QStringLiteral("set-url"), QStringLiteral("origin"), url});
        return clone;
    }

    // A new commit on the server's "main", pushed by the git program from the folder.
    QString advanceServer(const QString& name) const {
        const QString path = root.file(name);
        runGit(root.path(), {QStringLiteral("clone"), QStringLiteral("-q"), served->path(), path});
        GitRepo other(path, false);
        const QString pushed = other.commitFile(QStringLiteral("new.txt"), name.toUtf8() + '\n');
        other.git({QStringLiteral("push"), QStringLiteral("-q"), QStringLiteral("origin"), QStringLiteral("main")});
        return pushed;
    }

    TempDir root;
    std::unique_ptr<GitRepo> served;
};

}  // namespace

TEST_F(HttpFraming, CloneManyRoundFetchAndPushSucceedWhereGitDoes) {
    int run = 0;
    for (const FramingCase& c : kFramings) {
        SCOPED_TRACE(c.name);
        CgiGitServer server(root.path(), c.framing);
        ASSERT_TRUE(server.isListening());
        const QString url = server.url(QStringLiteral("origin.git"));
        ++run;

        const QString theirs = root.file(QStringLiteral("git-clone%1").arg(run));
        const GitResult byGit = runGit(root.path(), {QStringLiteral("clone"), QStringLiteral("-q"), url, theirs});
        EXPECT_EQ(byGit.exitCode == 0, c.git) << byGit.err.toStdString();
        const QString ours = root.file(QStringLiteral("engine-clone%1").arg(run));
        const bool cloned = succeeds(gitService().clone(nullptr, ours, url));
        EXPECT_EQ(cloned, c.git);
        if (cloned) EXPECT_EQ(GitRepo(ours, false).head(), served->revParse(QStringLiteral("main")));

        GitRepo gitFetches = cloneWithLocalWork(QStringLiteral("git-fetch%1").arg(run), url, 40);
        GitRepo engineFetches = cloneWithLocalWork(QStringLiteral("engine-fetch%1").arg(run), url, 40);
        const QString pushed = advanceServer(QStringLiteral("other%1").arg(run));
        const GitResult fetchedByGit = gitFetches.tryGit({QStringLiteral("fetch"), QStringLiteral("-q")});
        EXPECT_EQ(fetchedByGit.exitCode == 0, c.git) << fetchedByGit.err.toStdString();
        const int postsBefore = server.posts();
        const bool fetched = succeeds(gitService().fetch(engineFetches.path(), nullptr));
        EXPECT_EQ(fetched, c.git);
        if (!c.git) continue;
        // More than one round of haves went out before the pack.
        EXPECT_GT(server.posts() - postsBefore, 2);
        EXPECT_EQ(engineFetches.revParse(QStringLiteral("origin/main")), pushed);
        EXPECT_EQ(gitFetches.revParse(QStringLiteral("origin/main")), pushed);

        // Pushes, the engine's to main, git's beside it.
        const GitRepo engineClone(ours, false);
        engineClone.git({QStringLiteral("pull"), QStringLiteral("-q"), QStringLiteral("--ff-only")});
        const QString mine = engineClone.commitFile(QStringLiteral("mine%1.txt").arg(run), "mine\n");
        EXPECT_TRUE(succeeds(gitService().push(ours, nullptr)));
        EXPECT_EQ(served->revParse(QStringLiteral("main")), mine);
        const GitRepo gitClone(theirs, false);
        const QString its = gitClone.commitFile(QStringLiteral("its%1.txt").arg(run), "its\n");
        gitClone.git({QStringLiteral("push"), QStringLiteral("-q"), QStringLiteral("origin"),
                      QStringLiteral("HEAD:refs/heads/by-git%1").arg(run)});
        EXPECT_EQ(served->revParse(QStringLiteral("by-git%1").arg(run)), its);
    }
}

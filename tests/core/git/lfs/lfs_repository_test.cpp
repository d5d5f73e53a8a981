// The repository-level transfers (the upload before a push, lfsPull) with the
// real git-lfs program as the other client: git-lfs uploads what our lfsPull
// materialises, and fetches and checks what our push uploaded. Git data goes
// through `git daemon`; the large files through the in-process LFS server, whose
// address follows from the HTTPS URL of "origin".
#include "core/git/libgit2_git_service.h"
#include "lfs_support.h"
#include "support/git_fixture.h"
#include "support/repo_compare.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace zorvik;
using namespace zorvik::test;

namespace {

// One service instance for the whole file; tests reach it only through the `GitService` interface.
const Libgit2GitService engine;
const GitService& service = engine;

// 300004 bytes. `big.bin` and `copy.bin` both hold it, so two files share one oid.
const QByteArray kBig = QByteArray(300000, 'b') + "end\n";
const QByteArray kOther = "another large file\n";

// Each test gets a fresh LFS server, a bare repository served by `git daemon`, and both URLs that
// lead to it.
class LfsRepository : public testing::Test {
protected:
    // Order matters: `httpsUrl` is built from the LFS server's base address, and the daemon must
    // serve `root` after `repo.git` exists in it.
    void SetUp() override {
        lfs = std::make_unique<LfsServer>(lfsTestCa());
        ASSERT_TRUE(lfs->isRunning());
        GitRepo seed;
        // The attributes route every `*.bin` through the LFS filter in all later clones, so added
        // `.bin` files become pointers.
        seed.commitFile(QStringLiteral(".gitattributes"), "*.bin filter=lfs diff=lfs merge=lfs -text\n",
                        QStringLiteral("track"));
        runGit(root.path(), {QStringLiteral("clone"), QStringLiteral("-q"), QStringLiteral("--bare"), seed.path(),
                             root.file(QStringLiteral("repo.git"))});
        // `served` opens the bare repository so tests can read its refs after a push.
        served = std::make_unique<GitRepo>(root.file(QStringLiteral("repo.git")), false);
        daemon = std::make_unique<GitDaemon>(root.path());
        ASSERT_TRUE(daemon->isRunning());
        gitUrl = daemon->url(QStringLiteral("repo.git"));
        httpsUrl = lfs->base() + QStringLiteral("/repo.git");
    }

    // A clone by the git program with git-lfs set up for it: large files arrive
    // as pointers (nothing is fetched at clone time), git-lfs talks to our server.
    GitRepo gitLfsClone(const QString& name) const {
        const QString path = clones.file(name);
        runGit(clones.path(), {QStringLiteral("clone"), QStringLiteral("-q"), gitUrl, path});
        GitRepo repo(path, false);
        // `install --local` sets up the filter for this clone only. `lfs.url` sends git-lfs
        // straight to our endpoint, `sslCAInfo` makes it trust the test CA, and
        // `locksverify=false` keeps it from checking locks before a push.
        repo.git({QStringLiteral("lfs"), QStringLiteral("install"), QStringLiteral("--local")});
        repo.git({QStringLiteral("config"), QStringLiteral("lfs.url"), lfs->endpoint()});
        repo.git({QStringLiteral("config"), QStringLiteral("http.sslCAInfo"), lfsTestCa().certificateFile()});
        repo.git({QStringLiteral("config"), QStringLiteral("lfs.locksverify"), QStringLiteral("false")});
        return repo;
    }

    // Our clone: "origin" names the HTTPS address (where the large files live);
    // pushes of git data go to the daemon.
    GitRepo engineClone(const QString& name) const {
        GitRepo repo = gitLfsClone(name);
        // Without `lfs.url` the service has to work out the LFS endpoint from origin's fetch URL.
        // The push URL keeps git data on the daemon.
        repo.git({QStringLiteral("config"), QStringLiteral("--unset"), QStringLiteral("lfs.url")});
        repo.git({QStringLiteral("remote"), QStringLiteral("set-url"), QStringLiteral("origin"), httpsUrl});
        repo.git({QStringLiteral("remote"), QStringLiteral("set-url"), QStringLiteral("--push"), QStringLiteral("origin"), gitUrl});
        return repo;
    }

    QString status(const GitRepo& repo) const {
        // An empty result means a clean tree: neither pointer text nor materialised content may
        // show as a change.
        return repo.git({QStringLiteral("status"), QStringLiteral("--porcelain")});
    }

    // `root` holds `repo.git` and is the daemon's base directory; `clones` holds the working
    // clones.
    TempDir root;
    TempDir clones;
    std::unique_ptr<LfsServer> lfs;
    std::unique_ptr<GitRepo> served;
    std::unique_ptr<GitDaemon> daemon;
    QString gitUrl;
    QString httpsUrl;
};

}  // namespace

TEST_F(LfsRepository, WhatGitLfsPushedIsMaterialisedByLfsPull) {
    GitRepo theirs = gitLfsClone(QStringLiteral("theirs"));
    theirs.write(QStringLiteral("big.bin"), kBig);
    theirs.write(QStringLiteral("copy.bin"), kBig);
    theirs.write(QStringLiteral("dir/other.bin"), kOther);
    theirs.git({QStringLiteral("add"), QStringLiteral(".")});
    theirs.git({QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("large files")});
    theirs.git({QStringLiteral("push"), QStringLiteral("-q"), QStringLiteral("origin"), QStringLiteral("main")});
    // Guards the premise: git-lfs really uploaded both distinct objects.
    ASSERT_TRUE(lfs->hasObject(pointerOf(kBig).oid));
    ASSERT_TRUE(lfs->hasObject(pointerOf(kOther).oid));

    GitRepo mine = engineClone(QStringLiteral("mine"));
    // A fresh clone holds pointer text, not content.
    ASSERT_TRUE(mine.read(QStringLiteral("big.bin")).startsWith("version https://git-lfs.github.com/spec/v1\n"));
    ASSERT_EQ(status(mine), QString());
    // Baseline so that only the pull's own requests are counted below.
    const auto before = lfs->requests().size();

    QList<GitProgress> reports;
    // 3 is the number of files written: `big.bin`, `copy.bin` and `dir/other.bin`, although only
    // two objects are distinct.
    EXPECT_EQ(await(service.lfsPull(mine.path(), nullptr, nullptr, [&](const GitProgress& p) { reports << p; })), 3);
    EXPECT_EQ(mine.read(QStringLiteral("big.bin")), kBig);
    EXPECT_EQ(mine.read(QStringLiteral("copy.bin")), kBig);
    EXPECT_EQ(mine.read(QStringLiteral("dir/other.bin")), kOther);
    EXPECT_EQ(status(mine), QString());
    EXPECT_TRUE(await(service.status(mine.path())).changes.isEmpty());
    // One batch, one download per object.
    const auto requests = lfs->requests().mid(before);
    // One batch plus two downloads. `copy.bin` shares the oid of `big.bin`, so it costs no extra
    // download.
    EXPECT_EQ(requests.size(), 3);
    // With null credentials the batch request carries no `Authorization` header.
    EXPECT_EQ(lfs->requestsTo(QStringLiteral("/objects/batch")).last().header(QStringLiteral("Authorization")), QString());
    ASSERT_FALSE(reports.isEmpty());
    // Progress counts the bytes of distinct objects: 300004 + 19 = 300023, with `copy.bin` not
    // counted again.
    EXPECT_EQ(reports.last().bytes, kBig.size() + kOther.size());

    // Nothing pending any more: no request at all.
    const auto after = lfs->requests().size();
    // No pointer files remain, so the pull returns 0 without contacting the server.
    EXPECT_EQ(await(service.lfsPull(mine.path(), nullptr)), 0);
    EXPECT_EQ(lfs->requests().size(), after);
}

TEST_F(LfsRepository, AFailedLfsPullLeavesTheWorkingTreeAlone) {
    GitRepo theirs = gitLfsClone(QStringLiteral("theirs"));
    theirs.write(QStringLiteral("big.bin"), kBig);
    theirs.git({QStringLiteral("add"), QStringLiteral(".")});
    theirs.git({QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("large")});
    theirs.git({QStringLiteral("push"), QStringLiteral("-q"), QStringLiteral("origin"), QStringLiteral("main")});
    GitRepo mine = engineClone(QStringLiteral("mine"));
    const QByteArray pointer = mine.read(QStringLiteral("big.bin"));

    LfsServer::Behaviour behaviour;
    // From now on the server accepts only this exact Basic header.
    behaviour.requiredAuthorization = QStringLiteral("Basic ") + QString::fromLatin1(QByteArray("alice:s3cret").toBase64());
    lfs->setBehaviour(behaviour);
    auto wrong = std::make_shared<TokenCredentials>(QStringLiteral("alice"), QStringLiteral("nope"));
    // A wrong password must give `authFailed` with no arguments and leave the pointer file as it
    // was.
    const auto refused = gitError(service.lfsPull(mine.path(), wrong));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind(), GitErrorKind::authFailed);
    EXPECT_EQ(refused->message(), QStringLiteral("Der LFS-Server lehnt die Anmeldung ab."));
    EXPECT_TRUE(refused->args().isEmpty());
    EXPECT_EQ(mine.read(QStringLiteral("big.bin")), pointer);

    // `shortBodies` makes the server send a truncated body for this oid, so the download fails its
    // check.
    behaviour.shortBodies = {pointerOf(kBig).oid};
    lfs->setBehaviour(behaviour);
    auto right = std::make_shared<TokenCredentials>(QStringLiteral("alice"), QStringLiteral("s3cret"));
    const auto damaged = gitError(service.lfsPull(mine.path(), right));
    ASSERT_TRUE(damaged);
    EXPECT_EQ(damaged->kind(), GitErrorKind::other);
    EXPECT_EQ(mine.read(QStringLiteral("big.bin")), pointer);
    // Passes when the object directory is missing or holds no files.
    EXPECT_FALSE(QDir(mine.file(QStringLiteral(".git/lfs/objects"))).exists() &&
                 !QDir(mine.file(QStringLiteral(".git/lfs/objects"))).isEmpty(QDir::Files | QDir::NoDotAndDotDot))
        << "nothing may be stored from a damaged download";

    // The designated initialiser keeps only the auth requirement and resets every other behaviour
    // to its default, so this pull writes the one file.
    lfs->setBehaviour(LfsServer::Behaviour{.requiredAuthorization = behaviour.requiredAuthorization});
    EXPECT_EQ(await(service.lfsPull(mine.path(), right)), 1);
    EXPECT_EQ(mine.read(QStringLiteral("big.bin")), kBig);
}

TEST_F(LfsRepository, OurUploadIsFetchedAndVerifiedByGitLfs) {
    GitRepo mine = engineClone(QStringLiteral("mine"));
    mine.write(QStringLiteral("data.bin"), kBig);
    mine.git({QStringLiteral("add"), QStringLiteral("data.bin")});
    mine.git({QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("data")});
    const QString oid = pointerOf(kBig).oid;
    ASSERT_FALSE(lfs->hasObject(oid));

    LfsServer::Behaviour behaviour;
    behaviour.requiredAuthorization = QStringLiteral("Basic ") + QString::fromLatin1(QByteArray("alice:s3cret").toBase64());
    lfs->setBehaviour(behaviour);
    auto token = std::make_shared<TokenCredentials>(QStringLiteral("alice"), QStringLiteral("s3cret"));
    // The upload runs before the git push: exactly a batch, a PUT named by the oid and a verify,
    // in that order. Then the daemon's `main` matches our head.
    await(service.push(mine.path(), token));
    EXPECT_EQ(lfs->object(oid), kBig);
    EXPECT_EQ(served->revParse(QStringLiteral("main")), mine.head());
    QStringList methods;
    // Each entry is the method plus the last path segment, so the PUT shows up as the oid itself.
    for (const auto& r : lfs->requests()) methods << r.method + u' ' + r.path.section(u'/', -1);
    EXPECT_EQ(methods, (QStringList{QStringLiteral("POST batch"), QStringLiteral("PUT ") + oid, QStringLiteral("POST verify")}));

    // git-lfs, as another user, fetches what we uploaded and finds it sound.
    lfs->setBehaviour({});
    GitRepo theirs = gitLfsClone(QStringLiteral("theirs"));
    theirs.git({QStringLiteral("lfs"), QStringLiteral("fetch")});
    EXPECT_TRUE(theirs.git({QStringLiteral("lfs"), QStringLiteral("fsck")}).contains(QStringLiteral("OK")));
    // git-lfs stores objects under two levels of directories named by the oid's first and second
    // pairs of hex digits.
    QFile fetched(theirs.file(QStringLiteral(".git/lfs/objects/%1/%2/%3").arg(oid.left(2), oid.mid(2, 2), oid)));
    ASSERT_TRUE(fetched.open(QIODevice::ReadOnly));
    EXPECT_EQ(fetched.readAll(), kBig);

    // A pointer the server has already: the batch asks, nothing is uploaded.
    mine.write(QStringLiteral("again.bin"), kBig);
    mine.git({QStringLiteral("add"), QStringLiteral("again.bin")});
    mine.git({QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("again")});
    const auto before = lfs->requests().size();
    await(service.pushBranch(mine.path(), QStringLiteral("main"), nullptr));
    const auto requests = lfs->requests().mid(before);
    ASSERT_EQ(requests.size(), 1);
    EXPECT_TRUE(requests[0].path.endsWith(QStringLiteral("/objects/batch")));
    EXPECT_EQ(served->revParse(QStringLiteral("main")), mine.head());
}

TEST_F(LfsRepository, AFailedUploadStopsThePushBeforeAnyReference) {
    GitRepo mine = engineClone(QStringLiteral("mine"));
    const QString before = served->revParse(QStringLiteral("main"));
    mine.write(QStringLiteral("data.bin"), kOther);
    mine.git({QStringLiteral("add"), QStringLiteral("data.bin")});
    mine.git({QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("data")});

    struct Case {
        int status;
        GitErrorKind kind;
        QString message;
    };
    // Only 403 counts as an authentication failure; 404 and 500 are `other`, each with its own
    // message.
    const Case cases[] = {
        {403, GitErrorKind::authFailed, QStringLiteral("Der LFS-Server lehnt die Anmeldung ab.")},
        {404, GitErrorKind::other, QStringLiteral("Der Server kennt kein LFS für dieses Repository.")},
        {500, GitErrorKind::other, QStringLiteral("Der LFS-Server antwortet mit Fehler 500.")},
    };
    for (const auto& c : cases) {
        // The batch endpoint answers with the given status. The push must stop before updating any
        // ref, so `main` stays at `before`. Each round pushes the same unpushed commit.
        lfs->setBehaviour(LfsServer::Behaviour{.batchStatus = c.status});
        const auto e = gitError(service.push(mine.path(), nullptr));
        ASSERT_TRUE(e) << c.status;
        EXPECT_EQ(e->kind(), c.kind) << c.status;
        EXPECT_EQ(e->message(), c.message) << c.status;
        EXPECT_EQ(served->revParse(QStringLiteral("main")), before) << c.status;
    }
}

TEST_F(LfsRepository, AFileEditedDuringTheDownloadKeepsTheEdit) {
    GitRepo theirs = gitLfsClone(QStringLiteral("theirs"));
    theirs.write(QStringLiteral("big.bin"), kBig);
    theirs.write(QStringLiteral("other.bin"), kOther);
    theirs.git({QStringLiteral("add"), QStringLiteral(".")});
    theirs.git({QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("large")});
    theirs.git({QStringLiteral("push"), QStringLiteral("-q"), QStringLiteral("origin"), QStringLiteral("main")});
    GitRepo mine = engineClone(QStringLiteral("mine"));

    // The user saves over one pointer file while the objects are on their way.
    LfsServer::Behaviour behaviour;
    const QString path = mine.file(QStringLiteral("big.bin"));
    // The hook runs before the server hands out an object. Overwriting `big.bin` here stands in
    // for the user saving over it mid-pull.
    behaviour.beforeDownload = [path](const QString&) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write("edited by the user\n");
    };
    lfs->setBehaviour(behaviour);
    // 1: only `other.bin` is written; the edited `big.bin` is neither replaced nor counted.
    EXPECT_EQ(await(service.lfsPull(mine.path(), nullptr)), 1);
    EXPECT_EQ(mine.read(QStringLiteral("big.bin")), QByteArray("edited by the user\n"));
    EXPECT_EQ(mine.read(QStringLiteral("other.bin")), kOther);
}

TEST_F(LfsRepository, AForcePushUploadsTheLargeFilesOfTheReplacingCommits) {
    GitRepo mine = engineClone(QStringLiteral("mine"));
    mine.write(QStringLiteral("data.bin"), kOther);
    mine.git({QStringLiteral("add"), QStringLiteral("data.bin")});
    // `--amend` replaces the pushed commit, so only a forced push can move `main`. Its LFS object
    // must be uploaded all the same.
    mine.git({QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("--amend"), QStringLiteral("-m"), QStringLiteral("rewritten")});

    await(service.pushForceWithLease(mine.path(), QStringLiteral("main"), nullptr));
    EXPECT_EQ(served->revParse(QStringLiteral("main")), mine.head());
    EXPECT_EQ(lfs->object(pointerOf(kOther).oid), kOther);
}

// A commit that puts a link where the pull used to write its temporary file, and
// a folder of the clone that turns into a link out of the working tree while the
// objects are on their way: the pull writes nothing outside, skips the file
// behind the link with a clear error, and still brings the other file.
TEST_F(LfsRepository, LfsPullNeverWritesThroughALink) {
    TempDir outside;
    const QString victim = outside.file(QStringLiteral("victim"));
    GitRepo theirs = gitLfsClone(QStringLiteral("theirs"));
    theirs.write(QStringLiteral("big.bin"), kBig);
    theirs.write(QStringLiteral("dir/other.bin"), kOther);
    // The link is committed into the repository and points at a file that does not exist yet.
    // `victim` must still not exist at the end.
    ASSERT_TRUE(QFile::link(victim, theirs.file(QStringLiteral("big.bin.lfs-part"))));
    theirs.git({QStringLiteral("add"), QStringLiteral(".")});
    theirs.git({QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("large and a link")});
    theirs.git({QStringLiteral("push"), QStringLiteral("-q"), QStringLiteral("origin"), QStringLiteral("main")});

    GitRepo mine = engineClone(QStringLiteral("mine"));
    const QByteArray otherPointer = mine.read(QStringLiteral("dir/other.bin"));
    ASSERT_TRUE(otherPointer.startsWith("version "));
    const QString outsideFile = outside.file(QStringLiteral("dir/other.bin"));
    LfsServer::Behaviour behaviour;
    // On the first call, while `dir` is still a real folder, the hook copies the pointer of
    // `dir/other.bin` outside and swaps `dir` for a link to that copy. A write to `dir/other.bin`
    // would then land outside the clone.
    behaviour.beforeDownload = [&](const QString&) {
        if (QFileInfo(mine.file(QStringLiteral("dir"))).isSymLink()) return;
        QDir().mkpath(outside.file(QStringLiteral("dir")));
        QFile moved(outsideFile);
        if (moved.open(QIODevice::WriteOnly)) moved.write(otherPointer);
        moved.close();
        QDir(mine.file(QStringLiteral("dir"))).removeRecursively();
        QFile::link(outside.file(QStringLiteral("dir")), mine.file(QStringLiteral("dir")));
    };
    lfs->setBehaviour(behaviour);

    const auto e = gitError(service.lfsPull(mine.path(), nullptr));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), GitErrorKind::linkedPath);
    // The error names only the path behind the link. `big.bin` is still materialised, and the
    // outside copy keeps its pointer text.
    EXPECT_EQ(e->args(), QStringList{QStringLiteral("dir/other.bin")});
    EXPECT_EQ(mine.read(QStringLiteral("big.bin")), kBig);
    EXPECT_FALSE(QFileInfo::exists(victim));
    QFile untouched(outsideFile);
    ASSERT_TRUE(untouched.open(QIODevice::ReadOnly));
    EXPECT_EQ(untouched.readAll(), otherPointer);
    expectFsckClean(mine);
}

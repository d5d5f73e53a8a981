// Classification and import of found folders over real repositories (made by git) and
// the embedded cloud on a real SQLite database.
#include "core/async/task_future.h"
#include "features/imports/local_repos_service.h"
#include "features/repositories/registry_fixture.h"
#include "support/qt_printers.h"
#include "support/git_fixture.h"
#include "support/recording_git_service.h"

#include <gtest/gtest.h>

#include <QFile>

using namespace zorvik;
using namespace zorvik::test;
using cloud::CloudMap;
using cloud::CloudValue;

namespace {

const QString kDevice = QStringLiteral("0123456789abcdef0123456789abcdef");

struct Imports {
    Imports() {
        git = std::make_shared<RecordingGitService>();
        store = std::make_shared<RepositoryStore>(r.cloud.app->store());
        service = std::make_unique<LocalReposService>(git, store);
    }
    // A repository at `relative` below the root; `origin` unset gives none at all.
    QString repo(const QString& relative, const std::optional<QString>& origin) {
        GitRepo made(root.file(relative));
        if (origin) made.git({"config", "remote.origin.url", *origin});
        return made.path();
    }
    LocalScanResult scan(const QSet<QString>& known = {}) {
        return run(service->scan(root.path(), kDevice, known, r.cloud.uid));
    }
    QString clonePath(const QString& id) { return r.clonePath(id, kDevice); }

    Registry r;
    TempDir root;
    std::shared_ptr<RecordingGitService> git;
    std::shared_ptr<RepositoryStore> store;
    std::unique_ptr<LocalReposService> service;
};

QString idOf(const char* url) {
    return RepoEntry::idFor(QString::fromUtf8(url));
}

struct Expected {
    const char* folder;
    LocalRepoState state;
    std::optional<QString> url;
};

void expectCandidates(const Imports& im, const LocalScanResult& result, const QList<Expected>& expected) {
    ASSERT_EQ(result.candidates.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].folder);
        EXPECT_EQ(result.candidates[i].path, im.root.file(QString::fromUtf8(expected[i].folder)));
        EXPECT_EQ(int(result.candidates[i].state), int(expected[i].state));
        EXPECT_EQ(result.candidates[i].url, expected[i].url);
    }
}

}  // namespace

TEST(LocalReposService, ClassifiesEachFoundFolder) {
    Imports im;
    // Three spellings of one address: one new repository, the later ones duplicates.
    im.repo("a-first", QStringLiteral("https://h.example/o/App"));
    im.repo("b-case", QStringLiteral("https://H.EXAMPLE/o/app/"));
    im.repo("c-suffix", QStringLiteral("https://h.example/o/App.git"));
    im.repo("d-blank", QStringLiteral("   "));
    im.repo("e-none", std::nullopt);
    im.repo("f-here", QStringLiteral("https://h.example/o/here"));
    im.repo("g-linkable", QStringLiteral("  https://h.example/o/linkable  "));
    im.repo("h-token", QStringLiteral("https://ada:ghp_SECRET@h.example/o/private"));
    im.r.cloud.admin().setDocument(im.clonePath(idOf("https://h.example/o/here")), {{"path", "/somewhere"}});
    // Another device's clone makes no difference.
    im.r.cloud.admin().setDocument(im.r.clonePath(idOf("https://h.example/o/linkable"), "otherdevice"), {{"path", "/x"}});

    const LocalScanResult result = im.scan({idOf("https://h.example/o/here"), idOf("https://h.example/o/linkable"),
                                            idOf("https://h.example/o/private")});
    EXPECT_FALSE(result.truncated);
    expectCandidates(im, result,
                     {{"a-first", LocalRepoState::newRepo, QStringLiteral("https://h.example/o/App")},
                      {"b-case", LocalRepoState::duplicate, QStringLiteral("https://H.EXAMPLE/o/app/")},
                      {"c-suffix", LocalRepoState::duplicate, QStringLiteral("https://h.example/o/App.git")},
                      {"d-blank", LocalRepoState::noRemote, std::nullopt},
                      {"e-none", LocalRepoState::noRemote, std::nullopt},
                      {"f-here", LocalRepoState::alreadyHere, QStringLiteral("https://h.example/o/here")},
                      {"g-linkable", LocalRepoState::linkable, QStringLiteral("https://h.example/o/linkable")},
                      // The token is gone, and the id is the registry's id of the cleaned address.
                      {"h-token", LocalRepoState::linkable, QStringLiteral("https://h.example/o/private")}});
}

TEST(LocalReposService, ReadsOriginsEightAtATime) {
    Imports im;
    for (int i = 0; i < 20; ++i) {
        im.repo(QStringLiteral("r%1").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("https://h.example/o/r%1").arg(i));
    }
    im.git->hold(QStringLiteral("remoteUrl"), LocalReposService::originReadsAtOnce);
    QCoro::Task<LocalScanResult> scanning = im.service->scan(im.root.path(), kDevice, {}, im.r.cloud.uid);
    QFuture<LocalScanResult> result = toFuture(std::move(scanning));
    ASSERT_TRUE(waitUntil([&] { return im.git->parked(QStringLiteral("remoteUrl")) == 8; }));
    // All reads of a batch start together; none of the next batch before it ends.
    EXPECT_EQ(im.git->calls(QStringLiteral("remoteUrl")), 8);
    im.git->release(QStringLiteral("remoteUrl"));
    const LocalScanResult scanned = await(result);
    EXPECT_EQ(im.git->calls(QStringLiteral("remoteUrl")), 20);
    ASSERT_EQ(scanned.candidates.size(), 20);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(scanned.candidates[i].url, QStringLiteral("https://h.example/o/r%1").arg(i)) << "results in path order";
    }
}

TEST(LocalReposService, ImportRegistersNewOnesAndRecordsEveryChosenFolder) {
    Imports im;
    im.repo("one", QStringLiteral("https://h.example/o/one"));
    im.repo("two", QStringLiteral("https://ada:ghp_SECRET@h.example/o/two"));
    im.repo("three", QStringLiteral("https://h.example/o/three"));
    im.repo("z-dup", QStringLiteral("https://h.example/o/ONE.git"));
    im.r.seed(idOf("https://h.example/o/three"), {{"name", "Three"}, {"remote_url", "https://h.example/o/three"}});
    const LocalScanResult scanned = im.scan({idOf("https://h.example/o/three")});
    const DeviceIdentity device(kDevice, QStringLiteral("laptop"), QStringLiteral("linux"));

    EXPECT_EQ(run(im.service->import(im.r.cloud.uid, device, scanned.candidates)), 3);
    EXPECT_EQ(im.r.documentCount(), 3);
    EXPECT_EQ(im.r.entryDocument(idOf("https://h.example/o/one"))->value("name"), CloudValue("one"));
    EXPECT_EQ(im.r.entryDocument(idOf("https://h.example/o/two"))->value("remote_url"),
              CloudValue("https://h.example/o/two"));
    EXPECT_EQ(im.r.entryDocument(idOf("https://h.example/o/three"))->value("name"), CloudValue("Three"));
    const auto deviceDoc = im.r.document("users/" + im.r.cloud.uid + "/devices/" + kDevice);
    ASSERT_TRUE(deviceDoc);
    EXPECT_EQ(deviceDoc->value("name"), CloudValue("laptop"));
    for (const char* folder : {"one", "two", "three"}) {
        SCOPED_TRACE(folder);
        const QString url = QStringLiteral("https://h.example/o/") + QString::fromUtf8(folder);
        const auto clone = im.r.document(im.clonePath(RepoEntry::idFor(url)));
        ASSERT_TRUE(clone);
        EXPECT_EQ(clone->keys(), (QStringList{"last_synced", "path"}));
        EXPECT_EQ(clone->value("path"), CloudValue(im.root.file(QString::fromUtf8(folder))));
    }

    // Nothing importable: no write at all.
    QList<LocalRepoCandidate> none;
    for (const LocalRepoCandidate& c : im.scan({idOf("https://h.example/o/one"), idOf("https://h.example/o/two"),
                                                idOf("https://h.example/o/three")})
                                           .candidates) {
        EXPECT_FALSE(c.importable()) << c.path.toStdString();
        none << c;
    }
    im.r.cloud.admin().injectFailure("set", "users/" + im.r.cloud.uid + "/devices/" + kDevice, "unavailable", {}, 1);
    EXPECT_EQ(run(im.service->import(im.r.cloud.uid, device, none)), 0);
}

TEST(LocalReposService, AFailedWriteKeepsEarlierOnesAndASecondAttemptCompletes) {
    Imports im;
    im.repo("a", QStringLiteral("https://h.example/o/a"));
    im.repo("b", QStringLiteral("https://h.example/o/b"));
    im.repo("c", QStringLiteral("https://h.example/o/c"));
    const LocalScanResult scanned = im.scan();
    const DeviceIdentity device(kDevice, QStringLiteral("laptop"), QStringLiteral("linux"));
    im.r.cloud.admin().injectFailure("set", im.clonePath(idOf("https://h.example/o/b")), "unavailable", "planted", 1);

    EXPECT_THROW(run(im.service->import(im.r.cloud.uid, device, scanned.candidates)), cloud::CloudStoreException);
    EXPECT_EQ(im.r.documentCount(), 3);
    EXPECT_TRUE(im.r.document(im.clonePath(idOf("https://h.example/o/a"))));
    EXPECT_FALSE(im.r.document(im.clonePath(idOf("https://h.example/o/b"))));
    EXPECT_FALSE(im.r.document(im.clonePath(idOf("https://h.example/o/c"))));

    // The same candidates again: the missing ones are recorded, nothing twice.
    EXPECT_EQ(run(im.service->import(im.r.cloud.uid, device, scanned.candidates)), 2);
    EXPECT_EQ(im.r.documentCount(), 3);
    for (const char* url : {"https://h.example/o/a", "https://h.example/o/b", "https://h.example/o/c"}) {
        EXPECT_TRUE(im.r.document(im.clonePath(idOf(url)))) << url;
    }
}

TEST(LocalReposService, WritesOfOthersAfterTheScanStayAsTheyAre) {
    Imports im;
    im.repo("new", QStringLiteral("https://h.example/o/new"));
    im.repo("linked", QStringLiteral("https://h.example/o/linked"));
    im.r.seed(idOf("https://h.example/o/linked"), {{"name", "Linked"}});
    const LocalScanResult scanned = im.scan({idOf("https://h.example/o/linked")});
    ASSERT_EQ(int(scanned.candidates[0].state), int(LocalRepoState::linkable));
    ASSERT_EQ(int(scanned.candidates[1].state), int(LocalRepoState::newRepo));

    // Meanwhile another device registers the new one under a name and a profile of its
    // own, and this device's clone of the linked one is recorded from elsewhere.
    const CloudMap theirs{{"name", "Theirs"}, {"remote_url", "https://h.example/o/new"}, {"auth_profile_id", "p"}};
    im.r.seed(idOf("https://h.example/o/new"), theirs);
    im.r.cloud.admin().setDocument(im.clonePath(idOf("https://h.example/o/linked")), {{"path", "/elsewhere"}});

    const DeviceIdentity device(kDevice, QStringLiteral("laptop"), QStringLiteral("linux"));
    EXPECT_EQ(run(im.service->import(im.r.cloud.uid, device, scanned.candidates)), 1) << "only the folder recorded";
    EXPECT_EQ(*im.r.entryDocument(idOf("https://h.example/o/new")), theirs);
    EXPECT_EQ(*im.r.document(im.clonePath(idOf("https://h.example/o/linked"))), (CloudMap{{"path", "/elsewhere"}}));
    EXPECT_EQ(im.r.document(im.clonePath(idOf("https://h.example/o/new")))->value("path"),
              CloudValue(im.root.file(QStringLiteral("new"))));
}

TEST(LocalReposService, ATokenInAnOriginNeverReachesTheDatabase) {
    Imports im;
    im.repo("private", QStringLiteral("https://ada:ghp_SECRETTOKEN9@h.example/o/private"));
    const LocalScanResult scanned = im.scan();
    const DeviceIdentity device(kDevice, QStringLiteral("laptop"), QStringLiteral("linux"));
    EXPECT_EQ(run(im.service->import(im.r.cloud.uid, device, scanned.candidates)), 1);
    EXPECT_TRUE(im.r.entryDocument(idOf("https://h.example/o/private")));
    QByteArray bytes;
    for (const QString& suffix : {QString(), QStringLiteral("-wal")}) {
        QFile file(im.r.cloud.sandbox.databasePath() + suffix);
        if (file.open(QIODevice::ReadOnly)) bytes += file.readAll();
    }
    ASSERT_FALSE(bytes.isEmpty());
    EXPECT_FALSE(bytes.contains("ghp_SECRETTOKEN9"));
    EXPECT_FALSE(bytes.contains("ada:"));
}

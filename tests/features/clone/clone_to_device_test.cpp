// Cloning a registry entry to this device against real servers on loopback (git
// daemon, git http-backend behind lighttpd with Basic authentication), with the
// git program as the oracle of every clone and the registry on the embedded cloud.
#include "clone_fixture.h"

#include "core/git/git_errors.h"
#include "core/storage/file_system_exception.h"
#include "features/auth_profiles/auth_profile_service.h"
#include "features/auth_profiles/auth_profile_store.h"
#include "features/auth_profiles/missing_token_exception.h"
#include "features/auth_profiles/plain_http_exception.h"
#include "features/clone/clone_to_device.h"
#include "support/loopback_servers.h"
#include "support/test_environment.h"

#include <QFile>

using namespace zorvik;
using namespace zorvik::test;

namespace {

// A bare repository "app.git" with two commits, served over git daemon and over
// HTTPS with the login alice:s3cret.
struct Served {
    TempDir root;
    QString head;
    Served() {
        GitRepo seed;
        seed.commitFile("README.md", "hello\n");
        head = seed.commitFile("src/main.c", "int main() { return 0; }\n");
        runGit(root.path(), {"clone", "-q", "--bare", seed.path(), root.file("app.git")});
    }
};

const Served& served() {
    static Served instance;
    return instance;
}

const TestCa& testCa() {
    static TestCa ca;
    static bool trusted = (ca.trustInLibgit2(), true);
    (void)trusted;
    return ca;
}

class CloneToDeviceTest : public ::testing::Test {
protected:
    CloneHarness h;

    void clone(const RepoEntry& entry, std::optional<AuthProfile> profile = std::nullopt,
               std::optional<QString> root = std::nullopt, CancelTokenPtr cancel = {}) {
        run(cloneToThisDevice(h.container(), entry, std::move(cancel), {}, std::move(profile), std::move(root)));
    }
    std::shared_ptr<AuthProfileService> profiles() { return h.container().read(authProfileServiceProvider); }
    // The names below the default clone folder.
    QStringList cloneFolders() const {
        return QDir(h.cloneFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    }
};

TEST_F(CloneToDeviceTest, AnAnonymousCloneOverGitDaemonKeepsTheStoredProfileAndRecordsTheClone) {
    GitDaemon daemon(served().root.path());
    ASSERT_TRUE(daemon.isRunning());
    const RepoEntry entry = h.add(daemon.url("app.git"), QStringLiteral("kept-profile"));
    await(h.container().read(localSettingsProvider)->setCloneRoot(QStringLiteral("/somewhere/else")));

    clone(entry);

    expectWholeClone(h.cloneFolder("app"), served().head);
    EXPECT_EQ(h.storedClone(entry.id()), QStringLiteral("Zorvik/app"));
    EXPECT_EQ(h.storedProfile(entry.id()), QStringLiteral("kept-profile"));
    EXPECT_EQ(h.cloneRoot(), std::nullopt) << "a clone under the default root removes clone_root";
    const auto doc = h.admin().document(h.repoDoc(entry.id()));
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->value(fields::lastAccessed).isTimestamp());
    const auto device = h.admin().document(fields::devicesPath(h.uid) + QLatin1Char('/') + h.deviceId());
    EXPECT_TRUE(device) << "this device is registered";
    EXPECT_EQ(runGit(h.cloneFolder("app"), {"remote", "get-url", "origin"}).out, daemon.url("app.git"));
}

TEST_F(CloneToDeviceTest, ATokenProfileOfTheServerLogsInAndIsStoredOnTheEntry) {
    HttpsGitServer https(served().root.path(), testCa(), {{"alice", "s3cret"}});
    ASSERT_TRUE(https.isRunning());
    const QString server = QStringLiteral("localhost:%1").arg(https.port());
    const AuthProfile profile = run(profiles()->add(h.uid, server, QStringLiteral("alice"), QStringLiteral("s3cret")));
    const RepoEntry entry = h.add(https.url("app.git"));

    clone(entry, profile);

    expectWholeClone(h.cloneFolder("app"), served().head);
    EXPECT_EQ(https.authenticatedUsers(), QStringList{"alice"});
    EXPECT_EQ(h.storedProfile(entry.id()), profile.id);
    EXPECT_EQ(h.storedClone(entry.id()), QStringLiteral("Zorvik/app"));
}

// A profile made for another server never sends its token here: the clone runs
// without it (and this server refuses anonymous access), and the choice is not
// recorded.
TEST_F(CloneToDeviceTest, ATokenProfileOfAnotherServerIsNotUsed) {
    HttpsGitServer https(served().root.path(), testCa(), {{"alice", "s3cret"}});
    ASSERT_TRUE(https.isRunning());
    for (const QString& other : {QStringLiteral("localhost"), QStringLiteral("git.example.org")}) {
        SCOPED_TRACE(other.toStdString());
        const AuthProfile profile = run(profiles()->add(h.uid, other, QStringLiteral("alice"), QStringLiteral("s3cret")));
        const RepoEntry entry = h.add(https.url("app.git"));
        EXPECT_THROW(clone(entry, profile), GitOperationException);
        EXPECT_TRUE(https.authenticatedUsers().isEmpty());
        EXPECT_EQ(h.storedProfile(entry.id()), std::nullopt);
        EXPECT_EQ(h.storedClone(entry.id()), std::nullopt);
        EXPECT_TRUE(cloneFolders().isEmpty()) << cloneFolders().join(' ').toStdString();
    }
}

// Over plain HTTP no login leaves the device: the server below asks for Basic
// authentication and records every request that brought a valid one. Neither a
// profile of exactly that host and port nor Git's own login is sent; the clone
// stops with the reason and leaves nothing behind.
TEST_F(CloneToDeviceTest, NoLoginIsSentOverPlainHttp) {
    HttpsGitServer http(served().root.path(), testCa(), {{"alice", "s3cret"}}, QStringLiteral("/git/"), true);
    ASSERT_TRUE(http.isRunning());
    const QString url = http.url("app.git");
    ASSERT_TRUE(url.startsWith(QStringLiteral("http://")));
    const QString server = QStringLiteral("127.0.0.1:%1").arg(http.port());
    const AuthProfile profile = run(profiles()->add(h.uid, server, QStringLiteral("alice"), QStringLiteral("s3cret")));
    const AuthProfile system{AuthProfile::systemId, QStringLiteral("127.0.0.1"), QString(), QStringLiteral("Git")};
    for (const AuthProfile& chosen : {profile, system}) {
        SCOPED_TRACE(chosen.id.toStdString());
        const RepoEntry entry = h.add(url, chosen.id);
        EXPECT_THROW(clone(entry, chosen), PlainHttpException);
        EXPECT_THROW(run(profiles()->credentialsForClone(h.uid, entry)), PlainHttpException) << "fetch, pull, push";
        EXPECT_TRUE(cloneFolders().isEmpty()) << cloneFolders().join(' ').toStdString();
        EXPECT_EQ(h.storedClone(entry.id()), std::nullopt);
    }
    // Without a login the server refuses; still nothing was sent.
    EXPECT_THROW(clone(h.add(url)), GitOperationException);
    EXPECT_TRUE(http.authenticatedUsers().isEmpty()) << http.accessLog().join('\n').toStdString();

    // The recording works: a login that does arrive in the clear is seen.
    TempDir elsewhere;
    QString withLogin = url;
    withLogin.replace(QStringLiteral("http://"), QStringLiteral("http://alice:s3cret@"));
    ASSERT_EQ(runGit(elsewhere.path(), {"clone", "-q", withLogin, elsewhere.file("copy")}).exitCode, 0);
    EXPECT_EQ(http.authenticatedUsers(), QStringList{"alice"});
}

// "system": the login comes from the credential helper of the user's git
// configuration (the global one of the test HOME).
TEST_F(CloneToDeviceTest, GitsOwnLoginComesFromTheCredentialHelper) {
    HttpsGitServer https(served().root.path(), testCa(), {{"alice", "s3cret"}});
    ASSERT_TRUE(https.isRunning());
    TempDir helper;
    const QString store = helper.file("git-credentials");
    ASSERT_EQ(runGit(helper.path(), {"config", "--global", "credential.helper", "store --file=" + store}).exitCode, 0);
    struct Restore {
        QString dir;
        ~Restore() { runGit(dir, {"config", "--global", "--unset", "credential.helper"}); }
    } restore{helper.path()};
    ASSERT_EQ(runGit(helper.path(), {"credential", "approve"},
                     "protocol=https\nhost=localhost\nusername=alice\npassword=s3cret\n\n")
                  .exitCode,
              0);
    const RepoEntry entry = h.add(https.url("app.git"));
    const AuthProfile system{AuthProfile::systemId, QStringLiteral("localhost"), QString(), QStringLiteral("Git")};

    clone(entry, system);

    expectWholeClone(h.cloneFolder("app"), served().head);
    EXPECT_EQ(https.authenticatedUsers(), QStringList{"alice"});
    EXPECT_EQ(h.storedProfile(entry.id()), QStringLiteral("system"));
}

TEST_F(CloneToDeviceTest, AProfileWithoutItsTokenOnThisDeviceCreatesNothing) {
    // Never contacted: the missing token stops the clone before any transfer.
    const RepoEntry entry = h.add(QStringLiteral("https://git.example.org/team/app.git"));
    // Made on another device: the profile is in the cloud, its token is not here.
    const AuthProfile profile = run(h.container().read(authProfileStoreProvider)
                                        ->create(h.uid, QStringLiteral("git.example.org"), QStringLiteral("bob")));
    EXPECT_THROW(clone(entry, profile), MissingTokenException);
    EXPECT_EQ(h.git->calls(QStringLiteral("clone")), 0);
    EXPECT_FALSE(QFileInfo::exists(h.cloneFolder())) << "not even the clone folder";
    EXPECT_EQ(h.storedClone(entry.id()), std::nullopt);
}

TEST_F(CloneToDeviceTest, AChosenRootIsUsedAndRememberedAndTheDefaultRemovesIt) {
    GitDaemon daemon(served().root.path());
    ASSERT_TRUE(daemon.isRunning());
    TempDir elsewhere;
    const QString root = elsewhere.file("deep/er");  // created with its ancestors
    const RepoEntry first = h.add(daemon.url("app.git"));
    clone(first, std::nullopt, root);
    expectWholeClone(QDir(root).filePath("app"), served().head);
    EXPECT_EQ(h.storedClone(first.id()), QDir(root).filePath("app"));
    EXPECT_EQ(h.cloneRoot(), root);

    QString another = daemon.url("app.git");
    another.replace(QStringLiteral("127.0.0.1"), QStringLiteral("localhost"));
    const RepoEntry second = h.add(another);
    ASSERT_NE(second.id(), first.id());
    clone(second);
    EXPECT_EQ(h.storedClone(second.id()), QStringLiteral("Zorvik/app"));
    EXPECT_EQ(h.cloneRoot(), std::nullopt);
}

// A root as a folder chooser or a typed path may give it, with "." and ".." parts: the
// root and the clone are stored clean, so the clone is still found once the folder
// named on the way is gone.
TEST_F(CloneToDeviceTest, ARootWithDotDotIsStoredCleanAndStillResolvesWhenItsDetourGoes) {
    GitDaemon daemon(served().root.path());
    ASSERT_TRUE(daemon.isRunning());
    TempDir elsewhere;
    QDir().mkpath(elsewhere.file("detour"));
    const QString given = elsewhere.path() + "/detour/.././clones/";
    const QString clean = elsewhere.file("clones");
    const RepoEntry entry = h.add(daemon.url("app.git"));
    clone(entry, std::nullopt, given);
    EXPECT_EQ(h.storedClone(entry.id()), clean + "/app");
    EXPECT_EQ(h.cloneRoot(), clean);
    ASSERT_TRUE(QDir(elsewhere.file("detour")).removeRecursively());
    const QString resolved = await(h.container().read(cloneLocationsProvider)->resolve(*h.storedClone(entry.id())));
    expectWholeClone(resolved, served().head);
}

// Taken folders get "-2", "-3": an old folder that is no longer a repository stays
// as it was.
TEST_F(CloneToDeviceTest, TakenNamesGetANumberAndTheOldFolderStays) {
    GitDaemon daemon(served().root.path());
    ASSERT_TRUE(daemon.isRunning());
    QDir().mkpath(h.cloneFolder("app"));
    QFile keep(h.cloneFolder("app/notes.txt"));
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.write("mine\n");
    keep.close();
    const RepoEntry entry = h.add(daemon.url("app.git"));
    for (const char* expected : {"Zorvik/app-2", "Zorvik/app-3"}) {
        SCOPED_TRACE(expected);
        clone(entry);
        EXPECT_EQ(h.storedClone(entry.id()), QString::fromLatin1(expected));
        expectWholeClone(h.documents.file(QString::fromLatin1(expected)), served().head);
    }
    EXPECT_EQ(QDir(h.cloneFolder("app")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{"notes.txt"});
}

// A folder that appears between the name check and the clone is somebody else's:
// the clone takes the next name and never touches it.
TEST(CloneToDeviceRace, AFolderMadeMeanwhileIsSkippedAndLeftAlone) {
    GitDaemon daemon(served().root.path());
    ASSERT_TRUE(daemon.isRunning());
    TempDir documents;
    bool armed = false;
    int asked = 0;
    const QString docs = documents.path();
    CloneHarness h("en", {}, [&armed, &asked, docs] {
        // The second question is the resolution of the name just found free.
        if (armed && ++asked == 2) {
            QDir().mkpath(docs + "/Zorvik/app");
            QFile marker(docs + "/Zorvik/app/theirs.txt");
            if (marker.open(QIODevice::WriteOnly)) marker.write("theirs\n");
        }
        return CloneHarness::readyDocuments(docs);
    });
    const RepoEntry entry = h.add(daemon.url("app.git"));
    armed = true;
    run(cloneToThisDevice(h.container(), entry, {}, {}, std::nullopt, std::nullopt));
    EXPECT_EQ(h.storedClone(entry.id()), QStringLiteral("Zorvik/app-2"));
    expectWholeClone(documents.file("Zorvik/app-2"), served().head);
    EXPECT_EQ(QDir(documents.file("Zorvik/app")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              QStringList{"theirs.txt"});
}

TEST_F(CloneToDeviceTest, AFailedCloneRemovesOnlyItsOwnFolderAndWritesNothing) {
    GitDaemon daemon(served().root.path());
    ASSERT_TRUE(daemon.isRunning());
    await(h.container().read(localSettingsProvider)->setCloneRoot(QStringLiteral("/kept/root")));
    const RepoEntry entry = h.add(daemon.url("missing.git"));
    EXPECT_THROW(clone(entry), GitOperationException);
    EXPECT_TRUE(QFileInfo(h.cloneFolder()).isDir()) << "the parent folders stay";
    EXPECT_TRUE(cloneFolders().isEmpty()) << cloneFolders().join(' ').toStdString();
    EXPECT_EQ(h.storedClone(entry.id()), std::nullopt);
    EXPECT_EQ(h.cloneRoot(), QStringLiteral("/kept/root"));
}

TEST_F(CloneToDeviceTest, AFailingLargeFileDownloadStillRecordsTheClone) {
    // A pointer whose object no server has: "origin" is a git:// address, which
    // offers no large-file endpoint.
    TempDir root;
    GitRepo seed;
    seed.commitFile(".gitattributes", "*.bin filter=lfs diff=lfs merge=lfs -text\n");
    const QString head = seed.commitFile(
        "big.bin", "version https://git-lfs.github.com/spec/v1\n"
                   "oid sha256:4d7a214614ab2935c943f9e0ff69d22eadbb8f32b1258daaa5e2ca24d17e2393\nsize 12345\n");
    runGit(root.path(), {"clone", "-q", "--bare", seed.path(), root.file("lfs.git")});
    GitDaemon daemon(root.path());
    ASSERT_TRUE(daemon.isRunning());
    const RepoEntry entry = h.add(daemon.url("lfs.git"));

    clone(entry);

    expectWholeClone(h.cloneFolder("lfs"), head);
    EXPECT_EQ(h.git->calls(QStringLiteral("lfsPull")), 1);
    EXPECT_ANY_THROW(await(h.git->lfsPull(h.cloneFolder("lfs"), nullptr, nullptr, {})))
        << "the download does fail here";
    EXPECT_EQ(h.storedClone(entry.id()), QStringLiteral("Zorvik/lfs"));
}

TEST_F(CloneToDeviceTest, ARegistryFailureAfterTheCloneLeavesTheFolder) {
    GitDaemon daemon(served().root.path());
    ASSERT_TRUE(daemon.isRunning());
    const RepoEntry entry = h.add(daemon.url("app.git"));
    h.admin().injectFailure(QStringLiteral("set"), h.cloneDoc(entry.id()), QStringLiteral("unavailable"),
                            QStringLiteral("the store is away"), 1);
    EXPECT_ANY_THROW(clone(entry));
    expectWholeClone(h.cloneFolder("app"), served().head);
    EXPECT_EQ(h.storedClone(entry.id()), std::nullopt);
    // The next attempt clones again, into a new folder.
    clone(entry);
    EXPECT_EQ(h.storedClone(entry.id()), QStringLiteral("Zorvik/app-2"));
}

TEST_F(CloneToDeviceTest, NobodySignedInIsAStateError) {
    GitDaemon daemon(served().root.path());
    ASSERT_TRUE(daemon.isRunning());
    const RepoEntry entry = h.add(daemon.url("app.git"));
    run(h.app->auth()->signOut());
    ASSERT_TRUE(waitUntil([&] { return !h.app->auth()->currentUser(); }));
    for (int i = 0; i < 2; ++i) {
        try {
            if (i == 0) clone(entry);
            else run(forgetCloneOnThisDevice(h.container(), entry));
            ADD_FAILURE() << "no error";
        } catch (const StateError& e) {
            EXPECT_STREQ(e.what(), "Nicht angemeldet");
        }
    }
    EXPECT_EQ(h.git->calls(QStringLiteral("clone")), 0);
}

}  // namespace

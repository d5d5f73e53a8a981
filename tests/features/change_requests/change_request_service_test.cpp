// The change-request service over the embedded cloud's profiles, this device's
// secure store (in memory: the keyring is not under test) and Git's credential
// helper through the git program ("store" with its own file), against the hosting
// fakes on loopback.
#include "core/platform/system_credentials.h"
#include "core/storage/credential_store.h"
#include "features/auth_profiles/auth_profile_service.h"
#include "features/auth_profiles/auth_profile_store.h"
#include "features/auth_profiles/missing_token_exception.h"
#include "features/hosting/change_request_service.h"
#include "features/hosting/hosting_test_support.h"
#include "platform/secure_storage/memory_secure_storage.h"
#include "support/cloud_fixture.h"
#include "support/git_fixture.h"

#include <QFile>

using namespace zorvik;
using namespace zorvik::test;

namespace {

// Each test gets a fresh chain of services. Profiles live in the signed-in cloud's store and their
// tokens in an in-memory secure storage behind CredentialStore. The service reaches the hosts
// through net.client() and net.settings(). Members are initialised in declaration order, so net
// and cloud exist before store, profiles and service are built from them.
class ChangeRequestServiceTest : public ::testing::Test {
protected:
    // Git reads GIT_CONFIG_COUNT with GIT_CONFIG_KEY_n/VALUE_n as extra configuration, so every
    // git process started during the test uses the store helper on this test's own file. Every
    // host in familiesOn(net) is seeded with one open request #7, which is why a successful
    // listing reads "ok 1".
    void SetUp() override {
        qputenv("GIT_CONFIG_COUNT", "1");
        qputenv("GIT_CONFIG_KEY_0", "credential.helper");
        qputenv("GIT_CONFIG_VALUE_0", ("store --file=" + helperFile()).toUtf8());
        for (const FamilyOnNetwork& on : familiesOn(net)) {
            on.fake->changeRequests = {FakeChangeRequest{.number = 7, .title = QStringLiteral("Fix")}};
        }
    }
    // Removes the three variables again, so git started by later tests sees its normal
    // configuration.
    void TearDown() override {
        qunsetenv("GIT_CONFIG_COUNT");
        qunsetenv("GIT_CONFIG_KEY_0");
        qunsetenv("GIT_CONFIG_VALUE_0");
    }

    // The file lives in helperDir, so logins written by approve() are private to this test.
    QString helperFile() const { return helperDir.file(QStringLiteral("git-credentials")); }
    // The raw bytes let a test prove that a refused login leaves the helper's file unchanged.
    QByteArray helperContent() const {
        QFile f(helperFile());
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }
    // Hands one login to `git credential approve` in the credential protocol's key=value form,
    // ended by a blank line. The configured store helper then writes it to helperFile().
    void approve(const QString& host, const QString& user, const QString& password) {
        const GitResult r = runGit(helperDir.path(), {"credential", "approve"},
                                   QStringLiteral("protocol=https\nhost=%1\nusername=%2\npassword=%3\n\n")
                                       .arg(host, user, password)
                                       .toUtf8());
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    }
    // Goes through the service, so the token lands in the secure storage and the profile gets an
    // id for later choices.
    AuthProfile profile(const QString& host, const QString& user, const QString& token) {
        return run(profiles->add(cloud.uid, host, user, token));
    }
    // Defaults to open requests, the state the seeded #7 has.
    QList<ChangeRequest> list(const QString& url, std::optional<QString> profileId,
                              ChangeRequestFilter filter = ChangeRequestFilter::open) {
        return run(service->list(cloud.uid, filter, url, std::move(profileId)));
    }
    // The bearer tokens `fake` received since `before`.
    static QStringList tokensSince(const FakeHostingApi& fake, qsizetype before) {
        QStringList tokens;
        for (const auto& r : fake.requests().mid(before)) {
            tokens << QString::fromLatin1(r.header("Authorization").value_or("none"));
        }
        return tokens;
    }
    // "ok N", the failure's message, or the exception's type.
    QString outcome(const QString& url, std::optional<QString> profileId) {
        try {
            return QStringLiteral("ok %1").arg(list(url, std::move(profileId)).size());
        } catch (const RemoteApiException& e) {
            return e.message();
        } catch (const MissingTokenException& e) {
            return QStringLiteral("missing token of ") + e.profile().displayName();
        } catch (const SystemCredentialsException& e) {
            return QStringLiteral("system: ") + e.toString();
        }
    }

    HostingNetwork net;
    SignedInCloud cloud;
    TempDir helperDir;
    // Only CredentialStore writes to this; no test reads it directly.
    std::shared_ptr<MemorySecureStorage> secure = std::make_shared<MemorySecureStorage>();
    std::shared_ptr<AuthProfileStore> store = std::make_shared<AuthProfileStore>(cloud.app->store());
    // The SystemCredentials instance is what the "system" profile id exercises in the second test.
    std::shared_ptr<AuthProfileService> profiles = std::make_shared<AuthProfileService>(
        store, std::make_shared<CredentialStore>(secure), nullptr, std::make_shared<SystemCredentials>());
    std::shared_ptr<ChangeRequestService> service =
        std::make_shared<ChangeRequestService>(profiles, store, net.client(), net.settings());
};

// %1 is the host as the URL names it, including a port when one is given, e.g. "github.test:8443".
const QString noAccess = QStringLiteral("Für %1 ist kein Zugang mit Token hinterlegt. Bitte unter „Zugangsdaten“ ein "
                                        "Profil anlegen.");

}  // namespace

TEST_F(ChangeRequestServiceTest, TheTokenOfTheChosenProfileGoesOnlyToItsOwnHost) {
    // Sorted by host, then display name: "aaa@github.test" comes first.
    const AuthProfile first = profile(QStringLiteral("github.test"), QStringLiteral("aaa"), QStringLiteral("first-token"));
    // "zed" sorts after "aaa", so this profile is used only when asked for by id.
    const AuthProfile chosen = profile(QStringLiteral("github.test"), QStringLiteral("zed"), QStringLiteral("secret-token"));
    const AuthProfile giteaProfile =
        profile(QStringLiteral("gitea.test"), QStringLiteral("gina"), QStringLiteral("gitea-token"));
    const QString github = QStringLiteral("https://github.test/alice/app.git");
    net.github.token = QStringLiteral("first-token");

    struct Case {
        const char* what;
        QString url;
        std::optional<QString> profileId;
        const char* githubSaw;  // the token GitHub received, null: no request
        QString outcome;
    };
    // A profile of another host, or an id naming no profile, falls back to the host's first
    // profile. The scp-style gitlab address and the 8443 port both find no profile of their host,
    // so they fail before any request.
    const QList<Case> cases{
        {"chosen on the target host", github, chosen.id, "Bearer secret-token", QStringLiteral("ok 1")},
        {"no choice: the host's first", github, std::nullopt, "Bearer first-token", QStringLiteral("ok 1")},
        {"chosen on another host: as if none", github, giteaProfile.id, "Bearer first-token", QStringLiteral("ok 1")},
        {"an id that names no profile", github, QStringLiteral("gone"), "Bearer first-token", QStringLiteral("ok 1")},
        {"no profile of the host", QStringLiteral("git@gitlab.test:alice/app.git"), giteaProfile.id, nullptr,
         noAccess.arg(QStringLiteral("gitlab.test"))},
        {"a port names another server", QStringLiteral("https://github.test:8443/alice/app"), chosen.id, nullptr,
         noAccess.arg(QStringLiteral("github.test:8443"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The host accepts only the token this case expects, so sending another profile's token
        // would fail the outcome check as well as the header check.
        net.github.token = c.profileId == chosen.id ? QStringLiteral("secret-token") : QStringLiteral("first-token");
        // Counts taken before the call, so each check sees only the requests this case caused.
        const qsizetype githubBefore = net.github.requests().size();
        const qsizetype giteaBefore = net.gitea.requests().size();
        const qsizetype gitlabBefore = net.gitlab.requests().size();
        EXPECT_EQ(outcome(c.url, c.profileId), c.outcome);
        EXPECT_EQ(tokensSince(net.github, githubBefore),
                  c.githubSaw ? QStringList{QString::fromLatin1(c.githubSaw)} : QStringList{});
        EXPECT_EQ(net.gitea.requests().size(), giteaBefore) << "the other host sees no request";
        EXPECT_EQ(net.gitlab.requests().size(), gitlabBefore);
    }

    // A profile whose token this device lacks.
    const AuthProfile elsewhere = run(store->create(cloud.uid, QStringLiteral("gitlab.test"), QStringLiteral("lu"),
                                                    QStringLiteral("Work")));
    // store->create records the profile without giving this device a token. Choosing it by id and
    // falling back to it as gitlab.test's only profile therefore both end in
    // MissingTokenException, named by its display name "Work".
    EXPECT_EQ(outcome(QStringLiteral("https://gitlab.test/alice/app"), elsewhere.id), QStringLiteral("missing token of Work"));
    EXPECT_EQ(outcome(QStringLiteral("https://gitlab.test/alice/app"), std::nullopt), QStringLiteral("missing token of Work"));

    // Creation follows the same rules.
    net.github.token = QStringLiteral("secret-token");
    const qsizetype before = net.github.requests().size();
    // Creation chooses the profile by the same rules; 12 is the number the GitHub endpoint assigns
    // to a new request.
    const ChangeRequest created = run(service->create(
        cloud.uid, github, chosen.id,
        NewChangeRequest{QStringLiteral("x"), QStringLiteral("feature"), QStringLiteral("main"), QString(), false}));
    EXPECT_EQ(created.number, 12);
    EXPECT_EQ(tokensSince(net.github, before), QStringList{QStringLiteral("Bearer secret-token")});
}

TEST_F(ChangeRequestServiceTest, TheSystemLoginAsksGitsHelperAndSurvivesARefusal) {
    approve(QStringLiteral("github.test"), QStringLiteral("ada"), QStringLiteral("secret-token"));
    approve(QStringLiteral("gitea.test"), QStringLiteral("ada"), QStringLiteral("account-password"));
    qsizetype before = net.github.requests().size();
    // The "system" id makes the service ask git's credential helper for github.test. The stored
    // password then goes out as a bearer token.
    EXPECT_EQ(outcome(QStringLiteral("https://github.test/alice/app.git"), QStringLiteral("system")), QStringLiteral("ok 1"));
    EXPECT_EQ(tokensSince(net.github, before), QStringList{QStringLiteral("Bearer secret-token")});

    // The REST interface refuses a login that git accepts: the failure shows, the
    // stored login stays for the user's pushes.
    const QByteArray stored = helperContent();
    ASSERT_TRUE(stored.contains("account-password"));
    // The gitea endpoint does not accept this password as a token, so the listing fails with the
    // rejection's message.
    EXPECT_EQ(outcome(QStringLiteral("https://gitea.test/alice/app.git"), QStringLiteral("system")), tokenRejected().message());
    // Byte-for-byte equal: the refusal does not make the service reject or erase the login in
    // git's helper.
    EXPECT_EQ(helperContent(), stored);
    // The next attempt asks the helper afresh and gets the same login.
    before = net.gitea.requests().size();
    EXPECT_EQ(outcome(QStringLiteral("https://gitea.test/alice/app.git"), QStringLiteral("system")), tokenRejected().message());
    // The second attempt again sends exactly the stored password, with nothing cached in between.
    EXPECT_EQ(tokensSince(net.gitea, before), QStringList{QStringLiteral("Bearer account-password")});

    // No stored login: the helper's failure, and no request.
    before = net.gitlab.requests().size();
    // No login is stored for gitlab.test, so the helper's failure surfaces as
    // SystemCredentialsException and no HTTP request is made.
    EXPECT_TRUE(outcome(QStringLiteral("https://gitlab.test/alice/app"), QStringLiteral("system"))
                    .startsWith(QStringLiteral("system: Git lieferte keine Anmeldedaten")));
    EXPECT_EQ(net.gitlab.requests().size(), before);
}

// git.corp.test names no known family, so the service probes the Gitea version endpoint first.
TEST_F(ChangeRequestServiceTest, AHostThatNamesNoFamilyIsAskedBeforeEveryCall) {
    profile(QStringLiteral("git.corp.test"), QStringLiteral("ada"), QStringLiteral("secret-token"));
    const QString url = QStringLiteral("https://git.corp.test/alice/app.git");
    // A Gitea server under that name.
    net.proxy.route(QStringLiteral("git.corp.test"), net.gitea.port());
    qsizetype before = net.gitea.requests().size();
    EXPECT_EQ(outcome(url, std::nullopt), QStringLiteral("ok 1"));
    run(service->create(cloud.uid, url, std::nullopt,
                        NewChangeRequest{QStringLiteral("x"), QStringLiteral("f"), QStringLiteral("main"), {}, false}));
    QStringList lines;
    for (const auto& r : net.gitea.requests().mid(before)) lines << QString::fromLatin1(r.method + ' ' + r.path);
    // The version probe comes before both the listing and the creation, so a detected family is
    // not remembered between calls. The listing uses Gitea's limit=50 and sort=recentupdate
    // parameters.
    EXPECT_EQ(lines, (QStringList{"GET /api/v1/version",
                                  "GET /api/v1/repos/alice/app/pulls?state=open&limit=50&sort=recentupdate",
                                  "GET /api/v1/version", "POST /api/v1/repos/alice/app/pulls"}));

    // A server that does not know the version endpoint (404).
    net.proxy.route(QStringLiteral("git.corp.test"), net.github.port());
    before = net.github.requests().size();
    EXPECT_EQ(outcome(url, std::nullopt),
              QStringLiteral("Für git.corp.test gibt es keine Anbindung. Unterstützt sind GitHub, GitLab und Gitea."));
    ASSERT_EQ(net.github.requests().size(), before + 1);
    EXPECT_EQ(net.github.requests().constLast().path, QByteArray("/api/v1/version"));

    // An address that names no repository.
    EXPECT_EQ(outcome(QStringLiteral("https://git.corp.test/alice"), std::nullopt),
              QStringLiteral("Für diese Adresse gibt es keine Anbindung. Unterstützt sind GitHub, GitLab und Gitea."));
}

// Credential resolution and the profile operations over the real stores: the
// embedded cloud, an in-memory secure store, the SSH key service over a temporary
// home, and Git's credential helper through the git program ("store" helper with
// its own file).

#include "core/platform/platform_errors.h"
#include "core/platform/system_credentials.h"
#include "core/storage/credential_store.h"
#include "features/auth_profiles/auth_profile_service.h"
#include "features/auth_profiles/missing_token_exception.h"
#include "features/auth_profiles/plain_http_exception.h"
#include "features/ssh_keys/ssh_key_service.h"
#include "platform/cloud/cloud_errors.h"
#include "platform/secure_storage/memory_secure_storage.h"
#include "profile_fixture.h"
#include "support/git_fixture.h"

#include <QDir>
#include <QFile>

using namespace zorvik;
using namespace zorvik::cloud;
using test::run;

namespace {

// Tests how the auth profile service turns a repository's URL and chosen profile into git
// credentials, and how adding, updating, removing and migrating profiles keep the cloud's profile
// documents and the secure store's tokens consistent. The fixture wires one AuthProfileService to
// a signed-in cloud's profile store, a CredentialStore over an in-memory secure storage, an SSH
// key service over a temporary home, and system credentials answered by git's "store" helper
// writing to a temporary file. The resolve helper turns every result or expected exception into a
// short string, so table-driven cases compare plain text. This JSON record is an older per-host
// login, written under a legacy key to feed the fallback and migration cases.
const QString kLegacyGithub = QStringLiteral(R"({"username":"old-ada","token":"legacy-gh"})");

class AuthProfileServiceTest : public ::testing::Test {
protected:
    // GIT_CONFIG_COUNT with GIT_CONFIG_KEY_0/VALUE_0 is git's way of adding configuration through
    // the environment, so every git child process, both approve() here and the service's system
    // credentials, reads and writes the temporary helper file instead of the user's own
    // credentials.
    void SetUp() override {
        // Git's helper for every git process started from here on.
        qputenv("GIT_CONFIG_COUNT", "1");
        qputenv("GIT_CONFIG_KEY_0", "credential.helper");
        qputenv("GIT_CONFIG_VALUE_0", ("store --file=" + helperFile()).toUtf8());
        // The SSH test writes .ssh/config under this home, and QFile will not create the missing
        // directory itself.
        QDir().mkpath(home.file(".ssh"));
    }
    // Unsetting matters because the environment outlives the test: a later test in the same
    // process would otherwise point git at a helper file in an already deleted temporary
    // directory.
    void TearDown() override {
        qunsetenv("GIT_CONFIG_COUNT");
        qunsetenv("GIT_CONFIG_KEY_0");
        qunsetenv("GIT_CONFIG_VALUE_0");
    }

    QString helperFile() const { return helperDir.file("git-credentials"); }
    // If git never wrote the file, open fails and readAll returns an empty array, so a missing
    // file reads as "nothing stored".
    QByteArray helperContent() const {
        QFile f(helperFile());
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }
    // A login stored the way git stores one after a successful push.
    void approve(const QString& host, const QString& user, const QString& password) {
        // "git credential approve" reads key=value lines up to the blank line and hands them to
        // the configured helper, which appends the login to the helper file.
        const auto r = test::runGit(helperDir.path(), {"credential", "approve"},
                                    QStringLiteral("protocol=https\nhost=%1\nusername=%2\npassword=%3\n\n")
                                        .arg(host, user, password)
                                        .toUtf8());
        // ASSERT inside a void helper only leaves the helper; the failure is still recorded on the
        // calling test.
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    }

    // Id, name and provider are all derived from the URL, so two entries built from the same URL
    // are interchangeable.
    RepoEntry entry(const QString& url, std::optional<QString> profileId) const {
        return RepoEntry(RepoEntry::idFor(url), RepoEntry::defaultNameFor(url), url, RepoEntry::providerOf(url),
                         std::nullopt, std::move(profileId));
    }
    // "none", "token user:secret", "ssh-key user", "ssh-agent user", or the exception's type.
    QString resolve(const RepoEntry& e, std::optional<QString> override = std::nullopt) {
        // TokenCredentials is tried first because it is the only kind whose secret is printed; any
        // other credential kind yields "other", and exceptions not caught below propagate and fail
        // the test.
        try {
            // run yields the asynchronous result or rethrows its exception, which is what lets the
            // catch clauses below see the service's errors.
            const GitCredentialsPtr c = run(service->credentialsForClone(cloud.uid, e, override));
            if (!c) return "none";
            if (auto t = std::dynamic_pointer_cast<const TokenCredentials>(c)) return "token " + t->username() + ":" + t->token();
            if (std::dynamic_pointer_cast<const SshKeyCredentials>(c)) return "ssh-key " + c->username();
            if (std::dynamic_pointer_cast<const SshAgentCredentials>(c)) return "ssh-agent " + c->username();
            return "other";
        } catch (const MissingTokenException& x) {
            return "missing token of " + x.profile().displayName();
        } catch (const PlainHttpException& x) {
            return "plain http, " + x.profile().id;
        } catch (const SystemCredentialsException& x) {
            return x.unavailable() ? QStringLiteral("system unavailable") : "system failed: " + x.detail();
        }
    }

    test::SignedInCloud cloud;
    test::TempDir home;
    test::TempDir helperDir;
    std::shared_ptr<MemorySecureStorage> secure = std::make_shared<MemorySecureStorage>();
    std::shared_ptr<CredentialStore> tokens = std::make_shared<CredentialStore>(secure);
    std::shared_ptr<AuthProfileStore> store = std::make_shared<AuthProfileStore>(cloud.app->store());
    std::shared_ptr<SshKeyService> sshKeys = std::make_shared<SshKeyService>(secure, SystemSsh(home.path()));
    std::shared_ptr<AuthProfileService> service = std::make_shared<AuthProfileService>(
        store, tokens, sshKeys, std::make_shared<SystemCredentials>());
};

}  // namespace

// Prepares every source a login can come from: a profile with a token, a profile with a port, a
// profile with no token in this secure store, an older per-host token for github.com, and a login
// git holds for git.example.com.
TEST_F(AuthProfileServiceTest, ResolutionOrder) {
    const AuthProfile withToken = run(service->add(cloud.uid, "github.com", "ada", "gh-token"));
    const AuthProfile portProfile = run(service->add(cloud.uid, "git.example.com:8443", "bob", "port-token"));
    // Created through the store rather than the service, so no token is written and resolving it
    // reports the missing token by its label "Work".
    const AuthProfile noToken = run(store->create(cloud.uid, "gitlab.com", "cy", QStringLiteral("Work")));
    secure->write(CredentialStore::_legacyKey("github.com"), kLegacyGithub).waitForFinished();
    approve("git.example.com", "sys-user", "sys-pass");

    struct Case {
        const char* what;
        QString url;
        std::optional<QString> profile;
        QString expected;
    };
    // Worked examples: the github.com profile on evil.example is refused and named in the error
    // instead of sending gh-token; "deleted-id" names no profile, so the older github.com token is
    // used; the 8443 profile matches only URLs with port 8443; SSH URLs resolve to the agent even
    // with a token profile, with user "git" when the URL names none; git's own fatal message
    // becomes the detail when it knows no login.
    const QList<Case> cases{
        {"SSH address with the system profile", "git@github.com:ada/app.git", "system", "ssh-agent git"},
        {"ssh URL without user", "ssh://github.com:2222/ada/app.git", withToken.id, "ssh-agent git"},
        {"system profile over HTTPS", "https://git.example.com/team/app.git", "system", "token sys-user:sys-pass"},
        {"system profile, git has no login", "https://nothing.example/team/app.git", "system",
         "system failed: fatal: could not read Username for 'https://nothing.example': terminal prompts disabled"},
        {"stored profile with token", "https://github.com/ada/app.git", withToken.id, "token ada:gh-token"},
        {"stored profile, host in other case", "https://GitHub.com/ada/app.git", withToken.id, "token ada:gh-token"},
        {"stored profile, explicit default port", "https://github.com:443/ada/app.git", withToken.id,
         "token ada:gh-token"},
        {"profile without token here", "https://gitlab.com/cy/app.git", noToken.id, "missing token of Work"},
        {"profile of another host", "https://evil.example/ada/app.git", withToken.id,
         "missing token of ada@github.com"},
        {"profile host with port, same port", "https://git.example.com:8443/t/a.git", portProfile.id,
         "token bob:port-token"},
        {"profile host with port, no port in URL", "https://git.example.com/t/a.git", portProfile.id,
         "missing token of bob@git.example.com:8443"},
        {"profile without port, URL with another port", "https://github.com:8443/ada/app.git", withToken.id,
         "missing token of ada@github.com"},
        {"deleted profile falls back to the older token", "https://github.com/ada/app.git", "deleted-id",
         "token old-ada:legacy-gh"},
        {"no profile: older token", "https://github.com/ada/app.git", std::nullopt, "token old-ada:legacy-gh"},
        {"nothing at all", "https://gitlab.com/cy/app.git", std::nullopt, "none"},
        // No login ever goes over plain HTTP: a chosen one says why, the older
        // per-host token is simply not used.
        {"stored profile over plain http", "http://github.com/ada/app.git", withToken.id, "plain http, " + withToken.id},
        {"profile with port over plain http", "http://git.example.com:8443/t/a.git", portProfile.id,
         "plain http, " + portProfile.id},
        {"system profile over plain http", "http://git.example.com/team/app.git", "system", "plain http, system"},
        {"no profile over plain http: no older token", "http://github.com/ada/app.git", std::nullopt, "none"},
        {"older token not for git://", "git://github.com/ada/app.git", std::nullopt, "none"},
    };
    // The case label is streamed into each failure so one mismatch identifies its row.
    for (const Case& c : cases) {
        EXPECT_EQ(resolve(entry(c.url, c.profile)), c.expected) << c.what;
    }
}

// A profile's token may go only to HTTPS addresses of its own host and port.
TEST(AuthProfileServiceRules, ATokenGoesOnlyOverHttpsToItsOwnServer) {
    struct Case {
        const char* profileHost;
        const char* url;
        bool sent;
    };
    const Case cases[] = {
        {"github.com", "https://github.com/o/r.git", true},
        {"github.com", "HTTPS://GitHub.com:443/o/r.git", true},
        {"github.com", "http://github.com/o/r.git", false},
        {"github.com", "http://github.com:443/o/r.git", false},
        {"github.com", "https://github.com:8443/o/r.git", false},
        {"github.com", "git://github.com/o/r.git", false},
        {"github.com", "ssh://github.com/o/r.git", false},
        {"github.com", "https://github.com.evil.example/o/r.git", false},
        {"github.com", "https://evil.example/github.com/o/r.git", false},
        {"github.com", "https://github.com@evil.example/o/r.git", false},
        {"git.example.com:8443", "https://git.example.com:8443/o/r", true},
        {"git.example.com:8443", "http://git.example.com:8443/o/r", false},
        {"git.example.com:8443", "https://git.example.com/o/r", false},
    };
    for (const Case& c : cases) {
        // Only the host is set because it is the one property these cases vary.
        AuthProfile profile;
        profile.host = QString::fromUtf8(c.profileHost);
        EXPECT_EQ(AuthProfileService::_isHostOf(profile, QString::fromUtf8(c.url)), c.sent)
            << c.profileHost << " " << c.url;
    }
}

TEST_F(AuthProfileServiceTest, SshAddressesUseTheKeyServiceWithTheUsersSshConfiguration) {
    // "work" is an alias: the key service must read this config to learn the real host and port,
    // which the assertions below check.
    QFile config(home.file(".ssh/config"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write("Host work\n  HostName git.work.example\n  Port 2200\n");
    config.close();
    // A key and a trusted host entry are needed so the result is SshKeyCredentials with known
    // hosts; the host is trusted as "git.work.example:2200", the name the alias resolves to.
    run(sshKeys->generate("laptop", ""));
    run(sshKeys->trustHost("git.work.example:2200", "SHA256:abc"));

    // The entry names the "system" profile, yet an SSH address ignores it; the user "deploy" comes
    // from the URL.
    const GitCredentialsPtr c = run(service->credentialsFor(cloud.uid, entry("deploy@work:team/app.git", "system")));
    auto key = std::dynamic_pointer_cast<const SshKeyCredentials>(c);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->username(), QStringLiteral("deploy"));
    ASSERT_TRUE(key->endpoint());
    EXPECT_EQ(key->endpoint()->host, QStringLiteral("git.work.example"));
    EXPECT_EQ(key->endpoint()->port, 2200);
    EXPECT_FALSE(key->knownHosts().isEmpty());
}

TEST_F(AuthProfileServiceTest, TheUrlOverrideDecidesKindAndHost) {
    const AuthProfile gh = run(service->add(cloud.uid, "github.com", "ada", "gh-token"));
    secure->write(CredentialStore::_legacyKey("gitlab.com"), R"({"username":"gl","token":"legacy-gl"})").waitForFinished();
    const RepoEntry registered = entry("https://github.com/ada/app.git", gh.id);
    // An empty override behaves as no override, so the registered HTTPS URL and its profile
    // decide.
    EXPECT_EQ(resolve(registered, QString()), QStringLiteral("token ada:gh-token"));
    // With no key generated, an SSH override resolves to the agent with git's default user.
    EXPECT_EQ(resolve(registered, QStringLiteral("git@github.com:ada/app.git")), QStringLiteral("ssh-agent git"));
    // The origin moved to another host: the registry's profile gives it nothing.
    EXPECT_EQ(resolve(registered, QStringLiteral("https://gitlab.com/ada/app.git")),
              QStringLiteral("missing token of ada@github.com"));
    // Without a profile the override's host picks the older token, so gitlab.com's record is used,
    // not github.com's.
    EXPECT_EQ(resolve(entry("https://github.com/ada/app.git", std::nullopt), QStringLiteral("https://gitlab.com/a/b")),
              QStringLiteral("token gl:legacy-gl"));
}

TEST_F(AuthProfileServiceTest, WithoutTheOptionalServices) {
    // Built without the SSH key service and the system credentials, to show how each dependent
    // path degrades.
    AuthProfileService bare(store, tokens);
    const GitCredentialsPtr ssh =
        run(bare.credentialsFor(cloud.uid, entry("ssh://me@h.example:2222/x/y.git", std::nullopt)));
    // SSH still resolves, but only to the agent, with no endpoint and no known hosts to check
    // against.
    auto agent = std::dynamic_pointer_cast<const SshAgentCredentials>(ssh);
    ASSERT_TRUE(agent);
    EXPECT_EQ(agent->username(), QStringLiteral("me"));
    EXPECT_FALSE(agent->endpoint());
    EXPECT_TRUE(agent->knownHosts().isEmpty());
    // The system profile cannot be served at all: the error is marked unavailable and carries no
    // detail, unlike the git failure in ResolutionOrder.
    try {
        run(bare.credentialsFor(cloud.uid, entry("https://h.example/x/y.git", "system")));
        ADD_FAILURE() << "no error";
    } catch (const SystemCredentialsException& e) {
        EXPECT_TRUE(e.unavailable());
        EXPECT_TRUE(e.detail().isEmpty());
    }
    // Rejecting without system credentials completes without throwing.
    run(bare.rejectSystemCredentials("https://h.example/x/y.git"));
}

TEST_F(AuthProfileServiceTest, CredentialsOfTheSystemPseudoProfileAskForItsHost) {
    approve("pseudo.example", "p", "pw");
    // The fields are id, host, username and label; the pseudo profile's empty username still
    // returns git's stored user "p" for the host.
    const TokenCredentials c = run(service->credentialsOf(AuthProfile{"system", "pseudo.example", "", std::nullopt}));
    EXPECT_EQ(c.username(), QStringLiteral("p"));
    EXPECT_EQ(c.token(), QStringLiteral("pw"));
}

TEST_F(AuthProfileServiceTest, RejectMakesGitForgetTheLogin) {
    approve("git.example.com", "sys-user", "sys-pass");
    EXPECT_EQ(resolve(entry("https://git.example.com/a/b.git", "system")), QStringLiteral("token sys-user:sys-pass"));
    // Forgetting goes through git's helper, so the password must vanish from the helper file
    // itself.
    run(service->rejectSystemCredentials("https://git.example.com/a/b.git"));
    EXPECT_FALSE(helperContent().contains("sys-pass"));
}

TEST_F(AuthProfileServiceTest, AddChecksItsArgumentsFirst) {
    struct Case {
        QString host, user, token, message;
    };
    // Each row breaks one argument: empty host, a URL in place of a host, and a user or token made
    // only of spaces, which counts as empty once trimmed.
    const QList<Case> cases{
        {"", "ada", "t", "Bitte einen Host eingeben"},
        {"https://github.com/x", "ada", "t", "Bitte nur den Host eingeben, z. B. github.com"},
        {"github.com", "  ", "t", "Bitte einen Benutzer eingeben"},
        {"github.com", "ada", "   ", "Bitte einen Token eingeben"},
    };
    for (const Case& c : cases) {
        try {
            run(service->add(cloud.uid, c.host, c.user, c.token));
            ADD_FAILURE() << "no error for " << c.message.toStdString();
        } catch (const ArgumentException& e) {
            EXPECT_EQ(e.message(), c.message);
        }
    }
    // Both stores stay empty, so every check runs before anything is written.
    EXPECT_TRUE(run(store->list(cloud.uid)).isEmpty());
    EXPECT_TRUE(secure->entries().isEmpty());
}

TEST_F(AuthProfileServiceTest, AddTrimsTheTokenAndRollsBackWhenItCannotBeStored) {
    // Input " GitHub.com" is trimmed and lowercased to "github.com", and "  tok  " is stored as
    // "tok".
    const AuthProfile added = run(service->add(cloud.uid, " GitHub.com", " ada ", "  tok  ", QStringLiteral(" Me ")));
    EXPECT_EQ(added.host, QStringLiteral("github.com"));
    EXPECT_EQ(run(tokens->readToken(added.id)), QStringLiteral("tok"));

    // With the secure store failing, add throws the storage error and leaves no profile behind;
    // only the first profile remains in the list.
    secure->setFailure(SecureStorageException(SecureStorageException::Kind::keyringUnavailable, "kein Schlüsselbund"));
    EXPECT_THROW(run(service->add(cloud.uid, "gitlab.com", "ada", "tok")), SecureStorageException);
    secure->setFailure(std::nullopt);
    QList<AuthProfile> left = run(store->list(cloud.uid));
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left.first().id, added.id);

    // The token is stored before the profile's document: when the document cannot be
    // written, the token goes again.
    cloud.admin().injectFailure("set", "*", "unavailable", {}, 1);
    EXPECT_ANY_THROW(run(service->add(cloud.uid, "gitlab.com", "ada", "tok")));
    left = run(store->list(cloud.uid));
    ASSERT_EQ(left.size(), 1);
    // Tokens are keyed "git_token:" plus the profile id, so exactly one key shows the second token
    // was removed again.
    EXPECT_EQ(secure->entries().keys(), QStringList{"git_token:" + added.id});
}

TEST_F(AuthProfileServiceTest, UpdateKeepsOrReplacesTheToken) {
    const AuthProfile added = run(service->add(cloud.uid, "github.com", "ada", "first"));
    // A token of only spaces means "keep the current token", while username and label are
    // replaced.
    run(service->update(cloud.uid, added, " bob ", "   ", QStringLiteral("Label")));
    EXPECT_EQ(run(tokens->readToken(added.id)), QStringLiteral("first"));
    EXPECT_EQ(run(store->get(cloud.uid, added.id)), (AuthProfile{added.id, "github.com", "bob", QStringLiteral("Label")}));
    // Here the token " second " is trimmed and replaces "first", and omitting the label clears it
    // to nullopt.
    run(service->update(cloud.uid, added, "bob", "  second "));
    EXPECT_EQ(run(tokens->readToken(added.id)), QStringLiteral("second"));
    EXPECT_EQ(run(store->get(cloud.uid, added.id))->label, std::nullopt);
}

TEST_F(AuthProfileServiceTest, UpdateChecksTheStoredHost) {
    // The document is written directly through the admin interface, bypassing add's host check, to
    // hold a URL where a host belongs.
    cloud.admin().setDocument(cloud.profilePath("broken"), {{"host", "https://x/y"}, {"username", "u"}});
    const AuthProfile broken = *run(store->get(cloud.uid, "broken"));
    try {
        run(service->update(cloud.uid, broken, "u", "t"));
        ADD_FAILURE() << "no error";
    } catch (const ArgumentException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Bitte nur den Host eingeben, z. B. github.com"));
    }
    // The check fails before any write, so no token exists under "broken".
    EXPECT_EQ(run(tokens->readToken("broken")), std::nullopt);
}

TEST_F(AuthProfileServiceTest, RemoveTakesTheProfileOffItsRepositoriesAndDeletesTheTokenHere) {
    const AuthProfile added = run(service->add(cloud.uid, "github.com", "ada", "tok"));
    // Two repositories refer to the profile so that removal must clear the reference from each of
    // them.
    cloud.admin().setDocument(cloud.repoPath("r1"), {{"name", "r1"}, {"auth_profile_id", added.id}});
    cloud.admin().setDocument(cloud.repoPath("r2"), {{"name", "r2"}, {"auth_profile_id", added.id}});
    run(service->remove(cloud.uid, added.id));
    // The auth_profile_id field is removed, not emptied, and the other fields stay.
    EXPECT_EQ(cloud.admin().document(cloud.repoPath("r1")), (CloudMap{{"name", "r1"}}));
    EXPECT_EQ(cloud.admin().document(cloud.repoPath("r2")), (CloudMap{{"name", "r2"}}));
    EXPECT_EQ(cloud.profileDocument(added.id), std::nullopt);
    EXPECT_FALSE(secure->entries().contains("git_token:" + added.id));
}

TEST_F(AuthProfileServiceTest, AFailedRemovalKeepsTheToken) {
    const AuthProfile added = run(service->add(cloud.uid, "github.com", "ada", "tok"));
    // Only the profile document's delete fails, and only once.
    cloud.admin().injectFailure("delete", cloud.profilePath(added.id), "unavailable", {}, 1);
    EXPECT_THROW(run(service->remove(cloud.uid, added.id)), CloudStoreException);
    // The token survives the failed delete, so the profile stays usable until a removal succeeds.
    EXPECT_EQ(run(tokens->readToken(added.id)), QStringLiteral("tok"));
    EXPECT_TRUE(cloud.profileDocument(added.id).has_value());
}

TEST_F(AuthProfileServiceTest, MigrationMovesOlderTokensOnce) {
    // Three older records: a lowercase host, a mixed-case host, and one that is not JSON.
    secure->write("git_credentials:github.com", kLegacyGithub).waitForFinished();
    secure->write("git_credentials:GitLab.com", R"({"username":"gl","token":"legacy-gl"})").waitForFinished();
    secure->write("git_credentials:broken.example", "not json").waitForFinished();

    // The count is the number of records imported; "GitLab.com" becomes host "gitlab.com" with no
    // label.
    EXPECT_EQ(run(service->migrateLegacy(cloud.uid)), 2);
    const QList<AuthProfile> profiles = run(store->list(cloud.uid));
    ASSERT_EQ(profiles.size(), 2);
    EXPECT_EQ(profiles[0].displayName(), QStringLiteral("old-ada@github.com"));
    EXPECT_EQ(profiles[1].displayName(), QStringLiteral("gl@gitlab.com"));
    EXPECT_EQ(profiles[1].label, std::nullopt);
    EXPECT_EQ(run(tokens->readToken(profiles[0].id)), QStringLiteral("legacy-gh"));
    EXPECT_EQ(run(tokens->readToken(profiles[1].id)), QStringLiteral("legacy-gl"));
    const QStringList keys = secure->entries().keys();
    EXPECT_FALSE(keys.contains("git_credentials:github.com"));
    EXPECT_FALSE(keys.contains("git_credentials:GitLab.com"));
    EXPECT_TRUE(keys.contains("git_credentials:broken.example"));  // never parses, stays
    // The mixed-case key went too, so the second run finds nothing to import.

    EXPECT_EQ(run(service->migrateLegacy(cloud.uid)), 0);
    // The second run creates no duplicates.
    EXPECT_EQ(run(store->list(cloud.uid)).size(), 2);
}

TEST_F(AuthProfileServiceTest, MigrationReusesAMatchingProfile) {
    const AuthProfile existing = run(service->add(cloud.uid, "github.com", "old-ada", "current", QStringLiteral("Mine")));
    // Usernames compare case-sensitively: "Old-Ada" is a separate profile that migration leaves
    // alone.
    const AuthProfile otherUser = run(service->add(cloud.uid, "github.com", "Old-Ada", "other"));
    secure->write("git_credentials:github.com", kLegacyGithub).waitForFinished();
    // The older record reuses the "old-ada" profile, overwriting its token with "legacy-gh" and
    // creating nothing new.
    EXPECT_EQ(run(service->migrateLegacy(cloud.uid)), 1);
    EXPECT_EQ(run(store->list(cloud.uid)).size(), 2);
    EXPECT_EQ(run(tokens->readToken(existing.id)), QStringLiteral("legacy-gh"));
    EXPECT_EQ(run(tokens->readToken(otherUser.id)), QStringLiteral("other"));
}

TEST_F(AuthProfileServiceTest, AFailingMigrationKeepsTheRestForTheNextRun) {
    secure->write("git_credentials:a.example", R"({"username":"a","token":"ta"})").waitForFinished();
    secure->write("git_credentials:b.example", R"({"username":"b","token":"tb"})").waitForFinished();
    // The second profile cannot be created.
    cloud.admin().injectFailure("set", "*", "unavailable", {}, -1);
    EXPECT_THROW(run(service->migrateLegacy(cloud.uid)), CloudStoreException);
    cloud.admin().clearFailures();
    // Returning 2 shows that both older records were still in the secure store after the failed
    // run.
    EXPECT_EQ(run(service->migrateLegacy(cloud.uid)), 2);
}

// Transfers over SSH against sshd from openssh-server on loopback, with its own
// Ed25519 host key and authorized keys, and ssh-agent.
#include "core/git/cancel_token.h"
#include "support/loopback_servers.h"
#include "transfer_support.h"

using namespace zorvik;
using namespace zorvik::test;

namespace {

// Fixture shared by every test: a served repository, a running sshd, the ssh URL of root's
// repo.git, and a known-hosts table that trusts the server's host key for 127.0.0.1.
class SshTransfer : public testing::Test {
protected:
    void SetUp() override {
        makeServedRepository(root.path(), QStringLiteral("repo"));
        sshd = std::make_unique<SshServer>();
        // The ASSERT ends SetUp before url and trusted are filled, so no test body runs against a
        // server that failed to start.
        ASSERT_TRUE(sshd->isRunning());
        url = sshd->url(root.file(QStringLiteral("repo.git")));
        // Tests that hand keyCredentials their own table use it instead of this one; the rest rely
        // on this entry to get past the host key check.
        trusted = {{QStringLiteral("127.0.0.1"), sshd->hostKeyFingerprint()}};
    }

    // value_or only replaces a missing table, so an explicitly empty KnownHosts stays empty and
    // trusts no host, while std::nullopt falls back to trusted.
    GitCredentialsPtr keyCredentials(const SshKeyPair& key, const QString& passphrase = {},
                                     std::optional<SshCredentials::KnownHosts> knownHosts = std::nullopt,
                                     std::optional<SshEndpoint> endpoint = std::nullopt) const {
        return std::make_shared<SshKeyCredentials>(SshServer::user(), key.privateKey, key.publicKey, passphrase,
                                                   endpoint, knownHosts.value_or(trusted));
    }

    // Clones and checks the result with the git program.
    void expectClone(GitCredentialsPtr credentials, const QString& from) {
        // The counter gives each call its own folder (clone-1, clone-2, ...), so a looping test
        // never clones into a path an earlier case already filled.
        const QString path = target.file(QStringLiteral("clone-%1").arg(++clones));
        await(gitService().clone(credentials, path, from));
        // Reads README.md from the clone's working tree; "hello\n" is what the served repository
        // holds, so a match shows the checkout completed.
        EXPECT_EQ(GitRepo(path, false).read(QStringLiteral("README.md")), QByteArray("hello\n"));
    }

    TempDir root;
    TempDir keys;
    TempDir target;
    std::unique_ptr<SshServer> sshd;
    QString url;
    SshCredentials::KnownHosts trusted;
    int clones = 0;
};

}  // namespace

// Each case writes a new key file (key1 to key11) and authorizes it on the same server, so
// authorized keys pile up; each clone still only works if that case's private key opens with its
// passphrase.
TEST_F(SshTransfer, KeysFromMemory) {
    struct Case {
        const char* type;
        const char* format;
        const char* passphrase;
    };
    // RSA keys sign with rsa-sha2 here, which current OpenSSH servers require.
    const Case cases[] = {
        {"ed25519", "", ""},  {"ed25519", "", "pass phrase"}, {"ecdsa", "", ""}, {"ecdsa", "", "pass phrase"},
        {"ecdsa", "PEM", ""}, {"ecdsa", "PKCS8", "pass phrase"}, {"rsa", "", ""}, {"rsa", "PEM", ""},
        {"rsa", "", "pass phrase"}, {"rsa", "PEM", "pass phrase"}, {"ecdsa", "PEM", "pass phrase"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // The trace reads like "ecdsa PEM 'pass phrase'", naming which key type, format and
        // passphrase failed.
        SCOPED_TRACE(std::string(c.type) + " " + c.format + " '" + c.passphrase + "'");
        const SshKeyPair key = makeSshKey(keys.path(), QStringLiteral("key%1").arg(++n), QLatin1String(c.type),
                                          QString::fromUtf8(c.passphrase), QLatin1String(c.format));
        sshd->authorize(key.publicKey);
        expectClone(keyCredentials(key, QString::fromUtf8(c.passphrase)), url);
    }
}

TEST_F(SshTransfer, KeyWithoutPublicPartAndFetchAfterwards) {
    const SshKeyPair key = makeSshKey(keys.path(), QStringLiteral("k"), QStringLiteral("ed25519"));
    sshd->authorize(key.publicKey);
    // The public key is passed as an empty string; the clone and the later fetch show that the
    // private key alone is enough for both transfers.
    auto credentials = std::make_shared<SshKeyCredentials>(SshServer::user(), key.privateKey, QString(), QString(),
                                                           std::nullopt, trusted);
    const QString path = target.file(QStringLiteral("c"));
    await(gitService().clone(credentials, path, url));
    await(gitService().fetch(path, credentials));
}

// A key the server never authorized and an authorized key opened with the wrong passphrase both
// end in sshKeyRejected.
TEST_F(SshTransfer, RejectedKeyAndWrongPassphrase) {
    const SshKeyPair stranger = makeSshKey(keys.path(), QStringLiteral("stranger"), QStringLiteral("ed25519"));
    const auto rejected = gitError(gitService().clone(keyCredentials(stranger), target.file(QStringLiteral("a")), url));
    ASSERT_TRUE(rejected);
    // The first error argument is printed only when the check fails, to show what the engine
    // reported.
    EXPECT_EQ(rejected->kind(), GitErrorKind::sshKeyRejected) << rejected->args().value(0).toStdString();
    EXPECT_EQ(rejected->message(), QStringLiteral("Der Server hat den SSH-Schlüssel abgelehnt."));

    const SshKeyPair locked = makeSshKey(keys.path(), QStringLiteral("locked"), QStringLiteral("ed25519"),
                                         QStringLiteral("right"));
    sshd->authorize(locked.publicKey);
    const auto wrong = gitError(
        gitService().clone(keyCredentials(locked, QStringLiteral("wrong")), target.file(QStringLiteral("b")), url));
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->kind(), GitErrorKind::sshKeyRejected) << wrong->args().value(0).toStdString();
}

TEST_F(SshTransfer, Agent) {
    // One set of agent credentials serves both clones; only the agent running at the time differs.
    const auto agentCredentials = std::make_shared<SshAgentCredentials>(SshServer::user(), std::nullopt, trusted);
    {
        // The block limits this agent's lifetime to the first clone, so the second agent below
        // starts fresh.
        SshAgent empty;
        ASSERT_TRUE(empty.isRunning());
        const auto e = gitError(gitService().clone(agentCredentials, target.file(QStringLiteral("a")), url));
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind(), GitErrorKind::sshAgentFailed) << e->args().value(0).toStdString();
        EXPECT_EQ(e->message(), QStringLiteral("Der SSH-Agent hat keinen passenden Schlüssel geliefert."));
    }
    SshAgent agent;
    ASSERT_TRUE(agent.isRunning());
    const SshKeyPair key = makeSshKey(keys.path(), QStringLiteral("agent"), QStringLiteral("ed25519"));
    sshd->authorize(key.publicKey);
    // Authorizing on the server and adding to the agent must both happen before the clone, or the
    // agent offers nothing the server accepts.
    agent.add(key);
    expectClone(agentCredentials, url);
}

TEST_F(SshTransfer, HostKeyTable) {
    const SshKeyPair key = makeSshKey(keys.path(), QStringLiteral("k"), QStringLiteral("ed25519"));
    sshd->authorize(key.publicKey);
    const QString fingerprint = sshd->hostKeyFingerprint();
    ASSERT_TRUE(fingerprint.startsWith(QStringLiteral("SHA256:")));
    struct Case {
        const char* name;
        SshCredentials::KnownHosts knownHosts;
        bool changed;
    };
    const Case cases[] = {
        {"unknown host", {}, false},
        {"unknown host, others known", {{QStringLiteral("elsewhere"), fingerprint}}, false},
        {"other keys trusted", {{QStringLiteral("127.0.0.1"), QStringLiteral("SHA256:AAAA SHA256:BBBB")}}, true},
        {"empty entry", {{QStringLiteral("127.0.0.1"), QString()}}, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto e = failure<void, HostKeyException>(
            gitService().clone(keyCredentials(key, {}, c.knownHosts), target.file(QString::number(++n)), url));
        ASSERT_TRUE(e);
        EXPECT_EQ(e->host(), QStringLiteral("127.0.0.1"));
        EXPECT_EQ(e->fingerprint(), fingerprint);
        EXPECT_EQ(e->changed(), c.changed);
    }
    // Trusted among others.
    expectClone(keyCredentials(key, {}, SshCredentials::KnownHosts{{QStringLiteral("127.0.0.1"),
                                                                    QStringLiteral("SHA256:AAAA ") + fingerprint}}),
                url);
}

TEST_F(SshTransfer, CancelBeatsAHostKeyFailure) {
    const SshKeyPair key = makeSshKey(keys.path(), QStringLiteral("k"), QStringLiteral("ed25519"));
    sshd->authorize(key.publicKey);
    auto token = std::make_shared<CancelToken>();
    // The token is cancelled before the clone starts, and the empty table would also fail the host
    // key check; the expected error is the cancel, not HostKeyException.
    token->cancel();
    const auto e = failure<void, GitCancelledException>(
        gitService().clone(keyCredentials(key, {}, SshCredentials::KnownHosts{}), target.file(QStringLiteral("c")), url,
                           token));
    EXPECT_TRUE(e);
}

TEST_F(SshTransfer, EndpointRewriteKeepsTheGivenUrl) {
    const SshKeyPair key = makeSshKey(keys.path(), QStringLiteral("k"), QStringLiteral("ed25519"));
    sshd->authorize(key.publicKey);
    // The scp-like address names a host alias that only the endpoint resolves.
    const QString given = SshServer::user() + QStringLiteral("@repo-alias:") + root.file(QStringLiteral("repo.git"));
    const auto credentials =
        keyCredentials(key, {}, std::nullopt, SshEndpoint{QStringLiteral("127.0.0.1"), sshd->port()});
    const QString path = target.file(QStringLiteral("c"));
    await(gitService().clone(credentials, path, given));
    GitRepo clone(path, false);
    EXPECT_EQ(clone.git({QStringLiteral("remote"), QStringLiteral("get-url"), QStringLiteral("origin")}), given);
    // The engine's own view of origin agrees with git's: both give back the URL as written.
    EXPECT_EQ(await(gitService().remoteUrl(path)), given);

    // Later transfers rewrite it again, in memory only.
    GitRepo(root.file(QStringLiteral("repo.git")), false)
        .git({QStringLiteral("branch"), QStringLiteral("later"), QStringLiteral("main")});
    await(gitService().fetch(path, credentials));
    // later was created from main, so after the fetch origin/later must equal the clone's
    // checked-out head.
    EXPECT_EQ(clone.revParse(QStringLiteral("origin/later")), clone.head());
    EXPECT_EQ(clone.git({QStringLiteral("remote"), QStringLiteral("get-url"), QStringLiteral("origin")}), given);
}

TEST_F(SshTransfer, UrlWithoutUserLogsInAsGit) {
    // The login user of this server is the one running the tests, so the log in
    // as "git" is refused; what counts is that it was tried as "git".
    const SshKeyPair key = makeSshKey(keys.path(), QStringLiteral("k"), QStringLiteral("ed25519"));
    sshd->authorize(key.publicKey);
    // ssh URL with a port and an absolute path but no "user@" part, so the engine has to choose
    // the login name itself.
    const QString noUser = QStringLiteral("ssh://127.0.0.1:%1%2").arg(sshd->port()).arg(root.file(QStringLiteral("repo.git")));
    const auto e = gitError(gitService().clone(keyCredentials(key), target.file(QStringLiteral("c")), noUser));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), GitErrorKind::sshKeyRejected) << e->args().value(0).toStdString();
    // Waits for sshd's log line, which proves the attempt used "git"; on failure the full log is
    // printed.
    EXPECT_TRUE(sshd->waitForLog(QStringLiteral("Invalid user git"))) << sshd->log().toStdString();
}

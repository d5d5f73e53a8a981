// The key service's credentials used for real transfers: the git engine against
// sshd from openssh-server on loopback, and ssh-agent.

#include "core/git/git_errors.h"
#include "core/git/libgit2_git_service.h"
#include "features/ssh_keys/ssh_key_errors.h"
#include "features/ssh_keys/ssh_key_service.h"
#include "platform/secure_storage/memory_secure_storage.h"
#include "ssh_fixtures.h"
#include "support/git_fixture.h"
#include "support/loopback_servers.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace zorvik {
namespace {

using test::SshServer;

// Each test gets a bare repository cloned from a one-commit seed and served by a loopback sshd.
// Its key service uses in-memory secure storage and reads the OpenSSH folder of an empty temporary
// home, so no keys or known hosts of the real user take part.
class SshKeysOverSsh : public ::testing::Test {
protected:
    void SetUp() override {
        test::GitRepo seed;
        seed.commitFile("README.md", "hello\n", "initial");
        bare = root.file("repo.git");
        // The bare clone is what sshd serves, and url addresses it through the server's port and
        // user.
        test::runGit(root.path(), {"clone", "-q", "--bare", seed.path(), bare});
        sshd = std::make_unique<SshServer>();
        // The assertion ends SetUp if the server did not start, so no test body runs against a
        // dead url.
        ASSERT_TRUE(sshd->isRunning());
        url = sshd->url(bare);
    }

    // Only the loopback address is given the server's port. Any other host, such as a
    // configuration alias, is passed with no port, so the key service must find the endpoint
    // itself.
    QFuture<std::shared_ptr<const SshCredentials>> credentials(const QString& host = "127.0.0.1") {
        return service.credentials(SshServer::user(), host,
                                   host == "127.0.0.1" ? std::optional(sshd->port()) : std::nullopt);
    }

    QString clone(const std::shared_ptr<const SshCredentials>& c, const QString& from) {
        // Each call clones into a new numbered folder (clone-1, clone-2, …), so one test can clone
        // several times without clashing.
        const QString path = target.file(QStringLiteral("clone-%1").arg(++clones));
        test::await(git.clone(c, path, from));
        EXPECT_EQ(test::GitRepo(path, false).read("README.md"), QByteArray("hello\n"));
        return path;
    }

    // The first connection stops at the unknown server key; its fingerprint is the
    // one ssh-keygen prints for the server's key. Trusting it is what the prompt does.
    void trustServerOnFirstContact() {
        // Fetching the credentials succeeds for an unknown server; only the transfer raises
        // HostKeyException.
        const auto c = test::await(credentials());
        try {
            test::await(git.clone(c, target.file("refused"), url));
            ADD_FAILURE() << "an unknown server was accepted";
        } catch (const HostKeyException& e) {
            EXPECT_EQ(e.host(), QStringLiteral("127.0.0.1"));
            EXPECT_EQ(e.fingerprint(), sshd->hostKeyFingerprint());
            EXPECT_FALSE(e.changed());
            // Once trustHost has stored the fingerprint, later transfers pass the host check. If
            // no exception was thrown, ADD_FAILURE marks the test but lets it continue.
            test::await(service.trustHost(e.host(), e.fingerprint()));
        }
    }

    test::TempDir root, home, target;
    QString bare, url;
    std::unique_ptr<SshServer> sshd;
    std::shared_ptr<MemorySecureStorage> storage = std::make_shared<MemorySecureStorage>();
    // Built after home because members initialise in declaration order, so the home path exists
    // when SystemSsh reads it.
    SshKeyService service{storage, SystemSsh(home.path())};
    Libgit2GitService engine;
    const GitService& git = engine;
    int clones = 0;
};

TEST_F(SshKeysOverSsh, GeneratedKeysCloneAndFetch) {
    trustServerOnFirstContact();
    // One round with a passphrase and one with an empty one cover an encrypted and an unencrypted
    // generated key.
    for (const QString& passphrase : {QStringLiteral("pass phrase"), QString()}) {
        SCOPED_TRACE(passphrase.toStdString());
        const SshKey key = test::await(service.generate("laptop", passphrase));
        sshd->authorize(key.publicKey());
        test::await(service.setDefault(key.id()));
        const auto c = test::await(credentials());
        ASSERT_TRUE(std::dynamic_pointer_cast<const SshKeyCredentials>(c));
        const QString path = clone(c, url);
        // A branch added to the bare repository after the clone, at main's commit. Fetching it and
        // finding it equal to the clone's HEAD shows the fetch authenticated with the same
        // credentials. The key id in the name keeps the two rounds apart.
        test::GitRepo(bare, false).git({"branch", "later-" + key.id(), "main"});
        test::await(git.fetch(path, c));
        EXPECT_EQ(test::GitRepo(path, false).revParse("origin/later-" + key.id()),
                  test::GitRepo(path, false).head());
    }
}

TEST_F(SshKeysOverSsh, AgentChosen) {
    test::SshAgent agent;
    ASSERT_TRUE(agent.isRunning());
    const test::SshKeyPair key = test::makeSshKey(home.path(), "agent-key", "ed25519");
    sshd->authorize(key.publicKey);
    agent.add(key);
    // A generated key that the server never accepts. Because "agent" is then made the default, the
    // clone succeeds only if the agent's key is used.
    test::await(service.generate("not authorised", ""));
    test::await(service.setDefault("agent"));
    trustServerOnFirstContact();
    const auto c = test::await(credentials());
    ASSERT_TRUE(std::dynamic_pointer_cast<const SshAgentCredentials>(c));
    clone(c, url);
}

// An encrypted key of the OpenSSH folder, named for a host alias whose HostName and
// Port the configuration gives: the passphrase is asked for, then the alias reaches
// the server.
TEST_F(SshKeysOverSsh, EncryptedSystemKeyThroughTheConfiguration) {
    const QString sshDir = home.path() + "/.ssh";
    test::keygen(sshDir + "/work_key", "ed25519", "right");
    sshd->authorize(QString::fromUtf8(test::readFile(sshDir + "/work_key.pub")).trimmed());
    test::writeFile(sshDir + "/config", QStringLiteral("Host repo-alias\n"
                                                       "  HostName 127.0.0.1\n"
                                                       "  Port %1\n"
                                                       "  IdentityFile ~/.ssh/work_key\n")
                                            .arg(sshd->port())
                                            .toUtf8());
    // The fingerprint is recorded directly under the address the alias resolves to, with no
    // refused first contact.
    test::await(service.trustHost("127.0.0.1", sshd->hostKeyFingerprint()));
    const QString aliasUrl = SshServer::user() + "@repo-alias:" + bare;

    try {
        // The first request fails because the key is encrypted and no passphrase is stored.
        // wrong() is false because none was tried.
        test::await(credentials("repo-alias"));
        FAIL() << "no passphrase was asked for";
    } catch (const SshPassphraseRequiredException& e) {
        EXPECT_EQ(e.keyId(), QStringLiteral("system:work_key"));
        EXPECT_FALSE(e.wrong());
    }
    // Stored under the key's system id, so the next credentials request can unlock the key.
    test::await(service.rememberPassphrase("system:work_key", "right"));
    const auto c = test::await(credentials("repo-alias"));
    // The endpoint comes from the configuration's HostName and Port, not from the alias.
    EXPECT_EQ(c->endpoint(), (SshEndpoint{"127.0.0.1", sshd->port()}));
    clone(c, aliasUrl);
}

}  // namespace
}  // namespace zorvik

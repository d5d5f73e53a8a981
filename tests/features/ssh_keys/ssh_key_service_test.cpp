// The key service over an in-memory secure store and a fake OpenSSH folder.

#include "features/ssh_keys/ssh_key_errors.h"
#include "features/ssh_keys/ssh_key_service.h"
#include "platform/secure_storage/memory_secure_storage.h"
#include "ssh_fixtures.h"
#include "support/git_fixture.h"
#include "support/qt_printers.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace zorvik {
namespace {

using test::keygen;
using test::keygenFingerprint;
using test::readFile;
using test::writeFile;

class SshKeyServiceTest : public ::testing::Test {
protected:
    test::TempDir dir;
    QString sshDir = dir.path() + "/.ssh";
    std::shared_ptr<MemorySecureStorage> storage = std::make_shared<MemorySecureStorage>();
    SshKeyService service{storage, SystemSsh(dir.path())};

    QString ssh_(const QString& name) const { return sshDir + "/" + name; }

    void storeRecord(const QString& id, const QByteArray& json) {
        test::await(storage->write("ssh_key:" + id, QString::fromUtf8(json)));
    }
    SshKey imported(const QString& name) {
        keygen(dir.file("src-" + name), "ed25519");
        return test::await(service.import(name, readFile(dir.file("src-" + name)), ""));
    }
    std::shared_ptr<const SshCredentials> credentials(const QString& host,
                                                      std::optional<int> port = {}) {
        return test::await(service.credentials("git", host, port));
    }
    static std::shared_ptr<const SshKeyCredentials> asKey(
        const std::shared_ptr<const SshCredentials>& c) {
        auto key = std::dynamic_pointer_cast<const SshKeyCredentials>(c);
        if (!key) throw std::runtime_error("agent credentials, not a key");
        return key;
    }
    template <typename Exception>
    Exception failure(QFuture<std::shared_ptr<const SshCredentials>> future) {
        try {
            test::await(future);
        } catch (const Exception& error) {
            return error;
        }
        throw std::runtime_error("no failure of the expected type");
    }
};

TEST_F(SshKeyServiceTest, StoredKeysAreListedByNameAndBadRecordsSkipped) {
    storeRecord("1", R"({"name":"beta","publicKey":"","privateKey":"k"})");
    storeRecord("2", R"({"name":"Alpha","publicKey":"","privateKey":"k"})");
    storeRecord("3", "not json");
    storeRecord("4", R"({"name":"noPrivate","publicKey":""})");
    storeRecord("5", R"({"name":"_under","publicKey":"","privateKey":"k"})");
    test::await(storage->write("git_token:x", "secret"));
    QStringList names;
    for (const SshKey& key : test::await(service.keys())) names << key.name();
    // Lower-cased character order: "_" sorts after letters' capitals but before
    // lower-case letters.
    EXPECT_EQ(names, (QStringList{"_under", "Alpha", "beta"}));
    // Nothing was deleted.
    EXPECT_EQ(storage->entries().size(), 6);
}

TEST_F(SshKeyServiceTest, DefaultKeyChoice) {
    EXPECT_EQ(test::await(service.defaultKey()), std::nullopt);
    EXPECT_EQ(test::await(service.chosenId()), std::nullopt);

    keygen(ssh_("id_ed25519"), "ed25519");
    const SshKey b = imported("b");
    const SshKey a = imported("a");
    // No choice: the first of all keys, stored keys first.
    EXPECT_EQ(test::await(service.defaultKey())->id(), a.id());
    test::await(service.setDefault("system:id_ed25519"));
    EXPECT_EQ(storage->entries().value("ssh_default_key"), QStringLiteral("system:id_ed25519"));
    EXPECT_EQ(test::await(service.defaultKey())->id(), QStringLiteral("system:id_ed25519"));
    test::await(service.setDefault(b.id()));
    EXPECT_EQ(test::await(service.defaultKey())->id(), b.id());
    // Deleting the chosen key leaves the choice; the first key takes over.
    test::await(service.deleteKey(b.id()));
    EXPECT_FALSE(storage->entries().contains("ssh_key:" + b.id()));
    EXPECT_EQ(test::await(service.chosenId()), b.id());
    EXPECT_EQ(test::await(service.defaultKey())->id(), a.id());
    test::await(service.setDefault("agent"));
    EXPECT_EQ(test::await(service.defaultKey()), std::nullopt);

    const QList<SshKey> all = test::await(service.allKeys());
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0].id(), a.id());
    EXPECT_EQ(all[1].id(), QStringLiteral("system:id_ed25519"));
}

TEST_F(SshKeyServiceTest, TrustedHostsMergeStoredAndKnownFingerprints) {
    keygen(dir.file("server"), "ed25519");
    const QString line = QString::fromUtf8(readFile(dir.file("server.pub"))).section(' ', 0, 1);
    const QString known = keygenFingerprint(dir.file("server.pub"));
    writeFile(ssh_("known_hosts"), ("gh " + line + "\n[gh]:2222 " + line + "\n").toUtf8());

    test::await(service.trustHost("gh", known));
    test::await(service.trustHost("other", "SHA256:other"));
    EXPECT_EQ(storage->entries().value("ssh_host:gh"), known);
    SshCredentials::KnownHosts trusted = test::await(service.trustedHosts("gh"));
    EXPECT_EQ(trusted.value("gh"), known);  // once, not twice
    EXPECT_EQ(trusted.value("other"), QStringLiteral("SHA256:other"));

    // Trusting replaces the host's fingerprints; known_hosts still adds its own.
    test::await(service.trustHost("gh", "SHA256:new"));
    trusted = test::await(service.trustedHosts("gh", 2222));
    EXPECT_EQ(trusted.value("gh"), "SHA256:new " + known);
    // An empty fingerprint is never stored: it would trust nothing but drop the rest.
    test::await(service.trustHost("gh", ""));
    EXPECT_EQ(storage->entries().value("ssh_host:gh"), QStringLiteral("SHA256:new"));
    // A host known only from known_hosts.
    test::await(storage->remove("ssh_host:gh"));
    EXPECT_EQ(test::await(service.trustedHosts("gh")).value("gh"), known);
    EXPECT_FALSE(test::await(service.trustedHosts("nobody")).contains("nobody"));
}

// Which credentials a remote gets, from the choice, the SSH configuration and the
// keys at hand.
TEST_F(SshKeyServiceTest, CredentialsDecisionTable) {
    // Nothing at all: the agent, no endpoint.
    {
        auto c = credentials("gh");
        EXPECT_TRUE(dynamic_cast<const SshAgentCredentials*>(c.get()));
        EXPECT_EQ(c->username(), QStringLiteral("git"));
        EXPECT_EQ(c->endpoint(), std::nullopt);
        EXPECT_EQ(test::await(service.activeKeyName("gh")), std::nullopt);
    }
    const SshKey stored = test::await(service.generate("stored", "pw"));
    keygen(ssh_("id_rsa"), "rsa", "", "rsa");
    writeFile(ssh_("config"), "Host gh\n  IdentityFile ~/.ssh/id_rsa\n  HostName real.gh\n  Port 2200\n");

    // No choice, the configuration names id_rsa for the host: that key, not the stored one.
    {
        const auto c = asKey(credentials("gh"));
        EXPECT_EQ(c->privateKey(), QString::fromUtf8(readFile(ssh_("id_rsa"))));
        EXPECT_EQ(c->publicKey(), QString::fromUtf8(readFile(ssh_("id_rsa.pub"))).trimmed());
        EXPECT_EQ(c->passphrase(), QString());
        EXPECT_EQ(c->endpoint(), (SshEndpoint{"real.gh", 2200}));
        EXPECT_EQ(test::await(service.activeKeyName("gh")), QStringLiteral("~/.ssh/id_rsa"));
    }
    // Another host: the default key, which is the stored key (stored keys first).
    {
        const auto c = asKey(credentials("elsewhere", 2222));
        EXPECT_EQ(c->privateKey(), stored.privateKey());
        EXPECT_EQ(c->publicKey(), stored.publicKey());
        EXPECT_EQ(c->passphrase(), QStringLiteral("pw"));
        EXPECT_EQ(c->endpoint(), std::nullopt);
        EXPECT_EQ(test::await(service.activeKeyName("elsewhere")), QStringLiteral("stored"));
    }
    // A port in the address beats the configuration's Port.
    EXPECT_EQ(credentials("gh", 2022)->endpoint(), (SshEndpoint{"real.gh", 2022}));
    // An explicit choice of a key beats the configuration.
    test::await(service.setDefault(stored.id()));
    EXPECT_EQ(asKey(credentials("gh"))->privateKey(), stored.privateKey());
    EXPECT_EQ(test::await(service.activeKeyName("gh")), QStringLiteral("stored"));
    // The agent chosen, with keys and an IdentityFile for the host: the agent.
    test::await(service.setDefault("agent"));
    {
        auto c = credentials("gh");
        EXPECT_TRUE(dynamic_cast<const SshAgentCredentials*>(c.get()));
        EXPECT_EQ(c->endpoint(), (SshEndpoint{"real.gh", 2200}));
        EXPECT_EQ(test::await(service.activeKeyName("gh")), std::nullopt);
    }
}

TEST_F(SshKeyServiceTest, CredentialsCarryTheTrustedHostsOfTheEndpoint) {
    keygen(dir.file("server"), "ed25519");
    const QString line = QString::fromUtf8(readFile(dir.file("server.pub"))).section(' ', 0, 1);
    const QString known = keygenFingerprint(dir.file("server.pub"));
    writeFile(ssh_("known_hosts"), ("[real.gh]:2200 " + line + "\n[plain]:2222 " + line + "\n").toUtf8());
    writeFile(ssh_("config"), "Host gh\n  HostName real.gh\n  Port 2200\n");
    test::await(service.trustHost("stored.host", "SHA256:x"));

    auto c = credentials("gh");
    EXPECT_EQ(c->knownHosts().value("real.gh"), known);
    EXPECT_EQ(c->knownHosts().value("stored.host"), QStringLiteral("SHA256:x"));
    // No configuration entry: no endpoint, and the address's port still finds the
    // bracketed known_hosts line.
    c = credentials("plain", 2222);
    EXPECT_EQ(c->endpoint(), std::nullopt);
    EXPECT_EQ(c->knownHosts().value("plain"), known);
}

TEST_F(SshKeyServiceTest, PassphraseFlowForAnEncryptedSystemKey) {
    keygen(ssh_("id_ed25519"), "ed25519", "right", "me@laptop");
    const QString line = QString::fromUtf8(readFile(ssh_("id_ed25519.pub"))).trimmed();
    QFile::remove(ssh_("id_ed25519.pub"));

    auto missing = failure<SshPassphraseRequiredException>(service.credentials("git", "gh"));
    EXPECT_EQ(missing.keyId(), QStringLiteral("system:id_ed25519"));
    EXPECT_EQ(missing.keyName(), QStringLiteral("~/.ssh/id_ed25519"));
    EXPECT_FALSE(missing.wrong());

    // A wrong one is forgotten: the next call asks again as if none was given.
    for (const QString& wrong : {QStringLiteral("wrong"), QString()}) {
        test::await(service.rememberPassphrase("system:id_ed25519", wrong));
        EXPECT_TRUE(failure<SshPassphraseRequiredException>(service.credentials("git", "gh")).wrong());
        EXPECT_FALSE(failure<SshPassphraseRequiredException>(service.credentials("git", "gh")).wrong());
    }

    // The right one is kept for the run; without a public file the public line is
    // derived from the decrypted key, without a comment.
    test::await(service.rememberPassphrase("system:id_ed25519", "right"));
    for (int run = 0; run < 2; ++run) {
        const auto c = asKey(credentials("gh"));
        EXPECT_EQ(c->passphrase(), QStringLiteral("right"));
        EXPECT_EQ(c->publicKey(), line.section(' ', 0, 1));
        EXPECT_EQ(c->privateKey(), QString::fromUtf8(readFile(ssh_("id_ed25519"))));
    }
    EXPECT_TRUE(storage->entries().isEmpty());  // the passphrase is never written anywhere

    // The chosen key whose file was removed: the first key takes over, here none.
    QFile::remove(ssh_("id_ed25519"));
    writeFile(ssh_("config"), "IdentityFile ~/.ssh/gone\n");
    test::await(service.setDefault("system:id_ed25519"));
    EXPECT_TRUE(dynamic_cast<const SshAgentCredentials*>(credentials("gh").get()));
}

// The classic PEM encryption of an RSA key: a wrong passphrase asks again, like
// the OpenSSH form, instead of calling the key broken.
TEST_F(SshKeyServiceTest, PassphraseFlowForAnEncryptedPemKey) {
    QDir().mkpath(sshDir);
    test::mustRun("openssl", {"genrsa", "-traditional", "-out", dir.file("plain"), "2048"});
    test::mustRun("openssl", {"rsa", "-in", dir.file("plain"), "-traditional", "-aes256", "-passout",
                              "pass:right", "-out", ssh_("id_rsa")});
    const QString line = test::mustRun("ssh-keygen", {"-y", "-P", "right", "-f", ssh_("id_rsa")});
    writeFile(ssh_("id_rsa.pub"), line.toUtf8() + " pem key\n");

    EXPECT_FALSE(failure<SshPassphraseRequiredException>(service.credentials("git", "gh")).wrong());
    test::await(service.rememberPassphrase("system:id_rsa", "wrong"));
    EXPECT_TRUE(failure<SshPassphraseRequiredException>(service.credentials("git", "gh")).wrong());
    test::await(service.rememberPassphrase("system:id_rsa", "right"));
    const auto c = asKey(credentials("gh"));
    EXPECT_EQ(c->publicKey(), line + " pem key");
    EXPECT_EQ(c->passphrase(), QStringLiteral("right"));
}

TEST_F(SshKeyServiceTest, SecureStoreFailuresReachTheCaller) {
    storage->setFailure(
        SecureStorageException(SecureStorageException::Kind::keyringUnavailable, "no keyring"));
    EXPECT_THROW(test::await(service.keys()), SecureStorageException);
    EXPECT_THROW(test::await(service.defaultKey()), SecureStorageException);
    EXPECT_THROW(test::await(service.credentials("git", "gh")), SecureStorageException);
    EXPECT_THROW(test::await(service.generate("k", "")), SecureStorageException);
    EXPECT_THROW(test::await(service.trustHost("gh", "SHA256:x")), SecureStorageException);
}

TEST_F(SshKeyServiceTest, SystemKeyThatIsNotAKey) {
    writeFile(ssh_("id_rsa"), "-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY-----\n");
    // Not encrypted and no public half: the key is listed but cannot be used.
    const QList<SshKey> keys = test::await(service.allKeys());
    ASSERT_EQ(keys.size(), 1);
    EXPECT_EQ(keys[0].publicKey(), QString());
    EXPECT_FALSE(failure<SshKeyFormatException>(service.credentials("git", "gh")).encrypted());
}

}  // namespace
}  // namespace zorvik

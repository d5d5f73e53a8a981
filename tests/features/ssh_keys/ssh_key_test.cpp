// Key parsing, generation and fingerprints, checked against ssh-keygen and openssl.

#include "features/ssh_keys/ssh_key.h"
#include "features/ssh_keys/ssh_key_errors.h"
#include "features/ssh_keys/ssh_key_library.h"
#include "features/ssh_keys/ssh_key_service.h"
#include "platform/secure_storage/memory_secure_storage.h"
#include "ssh_fixtures.h"
#include "support/git_fixture.h"
#include "support/qt_printers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtEndian>

#include <gtest/gtest.h>

namespace zorvik {
namespace {

using test::keygen;
using test::keygenFingerprint;
using test::mustRun;
using test::readFile;
using test::writeFile;

// The fields of an OpenSSH private-key container up to the key section.
struct OpenSshHeader {
    QByteArray cipher;
    QByteArray kdf;
    QByteArray salt;
    quint32 rounds = 0;
};

OpenSshHeader readHeader(const QString& pem) {
    QStringList lines = pem.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_EQ(lines.first(), QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----"));
    EXPECT_EQ(lines.last(), QStringLiteral("-----END OPENSSH PRIVATE KEY-----"));
    const QByteArray blob = QByteArray::fromBase64(lines.mid(1, lines.size() - 2).join("").toLatin1());
    int at = 15;  // "openssh-key-v1\0"
    EXPECT_EQ(blob.left(at), QByteArray("openssh-key-v1", 15));
    auto next = [&]() {
        const quint32 n = qFromBigEndian<quint32>(blob.constData() + at);
        at += 4;
        const QByteArray value = blob.mid(at, int(n));
        at += int(n);
        return value;
    };
    OpenSshHeader header;
    header.cipher = next();
    header.kdf = next();
    const QByteArray options = next();
    if (!options.isEmpty()) {
        const quint32 n = qFromBigEndian<quint32>(options.constData());
        header.salt = options.mid(4, int(n));
        header.rounds = qFromBigEndian<quint32>(options.constData() + 4 + n);
    }
    return header;
}

class SshKeyFixture : public ::testing::Test {
protected:
    test::TempDir dir;
    std::shared_ptr<MemorySecureStorage> storage = std::make_shared<MemorySecureStorage>();
    // No home: the OpenSSH folder plays no part in these tests.
    SshKeyService service{storage, SystemSsh(std::nullopt)};

    QString publicLineOf(const QString& privateFile, const QString& passphrase) {
        return mustRun(QStringLiteral("ssh-keygen"),
                       {QStringLiteral("-y"), QStringLiteral("-P"), passphrase,
                        QStringLiteral("-f"), privateFile});
    }
};

TEST(SshKeyValue, FingerprintOfFollowsTheWhiteSpaceRules) {
    const QString line = QStringLiteral("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl me");
    const QString fingerprint = SshKey::fingerprintOf(line);
    EXPECT_TRUE(fingerprint.startsWith(QStringLiteral("SHA256:")));
    EXPECT_FALSE(fingerprint.contains(QLatin1Char('=')));
    EXPECT_EQ(SshKey::fingerprintOf(QStringLiteral("  \t") + line), fingerprint);
    EXPECT_EQ(SshKey::fingerprintOf(QStringLiteral("ssh-ed25519")), QString());
    EXPECT_EQ(SshKey::fingerprintOf(QString()), QString());
}

TEST(SshKeyValue, RecordRoundTripAndShapeRules) {
    const SshKey key(std::nullopt, false, QStringLiteral("abc"), QStringLiteral("n"),
                     QStringLiteral("ssh-ed25519 AAAA"), QStringLiteral("PEM"), QStringLiteral("pw"));
    const QJsonObject record = key.toJson();
    EXPECT_EQ(record.keys(), (QStringList{"name", "passphrase", "privateKey", "publicKey"}));
    EXPECT_EQ(SshKey::fromJson(QStringLiteral("abc"), record), key);
    EXPECT_EQ(key.type(), QStringLiteral("ssh-ed25519"));

    struct Case {
        const char* json;
        bool accepted;
        const char* passphrase;
    } cases[] = {
        {R"({"name":"a","publicKey":"p","privateKey":"k"})", true, ""},
        {R"({"name":"a","publicKey":"p","privateKey":"k","passphrase":7})", true, ""},
        {R"({"name":"a","publicKey":"p","privateKey":"k","passphrase":"x"})", true, "x"},
        {R"({"name":"a","publicKey":"p"})", false, ""},
        {R"({"name":1,"publicKey":"p","privateKey":"k"})", false, ""},
        {R"(["a"])", false, ""},
    };
    for (const auto& c : cases) {
        const QJsonDocument document = QJsonDocument::fromJson(c.json);
        const QJsonValue value = document.isObject() ? QJsonValue(document.object())
                                                     : QJsonValue(document.array());
        const auto parsed = SshKey::fromJson(QStringLiteral("id"), value);
        EXPECT_EQ(parsed.has_value(), c.accepted) << c.json;
        if (parsed) {
            EXPECT_EQ(parsed->passphrase(), QString::fromLatin1(c.passphrase));
            EXPECT_FALSE(parsed->encrypted());
            EXPECT_FALSE(parsed->filePath());
        }
    }
}

// Every accepted form, made by ssh-keygen or openssl: the import keeps the key and
// its fingerprint is the one ssh-keygen reports.
TEST_F(SshKeyFixture, ImportAcceptsEveryFormAndFingerprintsMatchSshKeygen) {
    const QString ssh = QStringLiteral("ssh-keygen");
    const QString openssl = QStringLiteral("openssl");
    struct Fixture {
        QString name;
        QString passphrase;
        std::function<void(const QString&)> make;
    };
    const QList<Fixture> fixtures = {
        {"openssh-ed25519", "", [](const QString& f) { keygen(f, "ed25519"); }},
        {"openssh-ed25519-enc", "secret words", [](const QString& f) { keygen(f, "ed25519", "secret words"); }},
        {"openssh-rsa", "", [](const QString& f) { keygen(f, "rsa"); }},
        {"openssh-rsa-enc", "pw", [](const QString& f) { keygen(f, "rsa", "pw"); }},
        {"openssh-ecdsa", "", [](const QString& f) { keygen(f, "ecdsa"); }},
        {"openssh-ecdsa-enc", "pw", [](const QString& f) { keygen(f, "ecdsa", "pw"); }},
        {"pkcs1", "", [&](const QString& f) {
             mustRun(openssl, {"genrsa", "-traditional", "-out", f, "2048"});
         }},
        {"pkcs1-enc", "pem pass", [&](const QString& f) {
             mustRun(openssl, {"genrsa", "-traditional", "-out", f + ".plain", "2048"});
             mustRun(openssl, {"rsa", "-in", f + ".plain", "-traditional", "-aes256", "-passout",
                               "pass:pem pass", "-out", f});
         }},
        {"sec1", "", [&](const QString& f) {
             mustRun(openssl, {"ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", f});
         }},
    };
    for (const Fixture& fixture : fixtures) {
        SCOPED_TRACE(fixture.name.toStdString());
        const QString file = dir.file(fixture.name);
        fixture.make(file);
        const QString pem = QString::fromUtf8(readFile(file));
        if (fixture.name.startsWith("pkcs1")) {
            EXPECT_TRUE(pem.startsWith("-----BEGIN RSA PRIVATE KEY-----"));
            EXPECT_EQ(pem.contains("Proc-Type: 4,ENCRYPTED"), !fixture.passphrase.isEmpty());
        }
        if (fixture.name == "sec1") {
            EXPECT_TRUE(pem.startsWith("-----BEGIN EC PRIVATE KEY-----"));
        }
        EXPECT_EQ(ssh_key_library::isEncrypted(pem), !fixture.passphrase.isEmpty());

        // Blank lines around the text are dropped; one line end follows it.
        const SshKey key = test::await(
            service.import(QStringLiteral("my key"), "\n\n" + pem + "\n \n", fixture.passphrase));
        EXPECT_EQ(key.privateKey(), pem.trimmed() + "\n");
        EXPECT_EQ(key.passphrase(), fixture.passphrase);
        EXPECT_FALSE(key.filePath());
        EXPECT_TRUE(key.publicKey().endsWith(QStringLiteral(" my key")));

        const QString expectedLine = publicLineOf(file, fixture.passphrase);
        writeFile(file + ".pubcheck", expectedLine.toUtf8() + "\n");
        EXPECT_EQ(key.fingerprint(), keygenFingerprint(file + ".pubcheck"));
        EXPECT_EQ(key.publicKey().section(' ', 0, 1), expectedLine.section(' ', 0, 1));

        const QString stored = storage->entries().value(SshKeyService::keyPrefix + key.id());
        EXPECT_EQ(SshKey::fromJson(key.id(), QJsonDocument::fromJson(stored.toUtf8()).object()), key);
    }
}

TEST_F(SshKeyFixture, ImportRefusalsTellWhetherThePassphraseIsTheProblem) {
    const QString openssl = QStringLiteral("openssl");
    keygen(dir.file("enc"), "ed25519", "right");
    mustRun(openssl, {"genrsa", "-traditional", "-out", dir.file("rsa.plain"), "2048"});
    mustRun(openssl, {"rsa", "-in", dir.file("rsa.plain"), "-traditional", "-aes128", "-passout",
                      "pass:right", "-out", dir.file("rsa.enc")});
    mustRun(openssl, {"genpkey", "-algorithm", "ed25519", "-out", dir.file("pkcs8")});
    mustRun(openssl, {"ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", dir.file("ec.plain")});
    mustRun(openssl, {"ec", "-in", dir.file("ec.plain"), "-aes128", "-passout", "pass:right",
                      "-out", dir.file("ec.enc")});
    const QString enc = readFile(dir.file("enc"));
    const QString rsaEnc = readFile(dir.file("rsa.enc"));
    struct Case {
        const char* what;
        QString text;
        QString passphrase;
        bool encrypted;
    } cases[] = {
        {"OpenSSH, passphrase missing", enc, "", true},
        {"OpenSSH, passphrase wrong", enc, "wrong", true},
        {"PKCS#1, passphrase missing", rsaEnc, "", true},
        {"PKCS#1, passphrase wrong", rsaEnc, "wrong", true},
        {"PKCS#8 is not an accepted form", readFile(dir.file("pkcs8")), "", false},
        {"SEC 1 is accepted only unencrypted", readFile(dir.file("ec.enc")), "right", true},
        {"not a key", "hello", "", false},
        {"a public key", readFile(dir.file("enc.pub")), "", false},
        {"a damaged OpenSSH body", "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----\n", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            test::await(service.import(QStringLiteral("k"), c.text, c.passphrase));
            ADD_FAILURE() << "import accepted";
        } catch (const SshKeyFormatException& error) {
            EXPECT_EQ(error.encrypted(), c.encrypted);
        }
    }
    EXPECT_TRUE(storage->entries().isEmpty());
}

// Reading an encrypted PEM text without a passphrase must not reach OpenSSL's
// terminal prompt: the verdict "encrypted" can only come from our callback.
TEST_F(SshKeyFixture, EncryptionCheckAnswersWithoutPrompting) {
    mustRun("openssl", {"genrsa", "-traditional", "-out", dir.file("plain"), "2048"});
    mustRun("openssl", {"rsa", "-in", dir.file("plain"), "-traditional", "-aes256", "-passout",
                        "pass:x", "-out", dir.file("enc")});
    EXPECT_TRUE(ssh_key_library::isEncrypted(readFile(dir.file("enc"))));
    EXPECT_FALSE(ssh_key_library::isEncrypted(readFile(dir.file("plain"))));
    EXPECT_FALSE(ssh_key_library::isEncrypted(QStringLiteral("garbage")));
}

// A generated key is written in the fixed form and ssh-keygen reads it back.
TEST_F(SshKeyFixture, GeneratedKeysAreReadBySshKeygen) {
    struct Case {
        QString name;
        QString passphrase;
    } cases[] = {{"work laptop", "correct horse"}, {"", ""}, {"plain", ""}, {"", "ü-passphrase"}};
    for (const Case& c : cases) {
        SCOPED_TRACE((c.name + "/" + c.passphrase).toStdString());
        const SshKey key = test::await(service.generate(c.name, c.passphrase));
        EXPECT_EQ(key.type(), QStringLiteral("ssh-ed25519"));
        EXPECT_EQ(key.passphrase(), c.passphrase);
        if (c.name.isEmpty()) {
            EXPECT_EQ(key.publicKey().split(' ').size(), 2);
        } else {
            EXPECT_TRUE(key.publicKey().endsWith(" " + c.name));
        }

        const OpenSshHeader header = readHeader(key.privateKey());
        if (c.passphrase.isEmpty()) {
            EXPECT_EQ(header.cipher, "none");
            EXPECT_EQ(header.kdf, "none");
        } else {
            EXPECT_EQ(header.cipher, "aes256-ctr");
            EXPECT_EQ(header.kdf, "bcrypt");
            EXPECT_EQ(header.salt.size(), 16);
            EXPECT_EQ(header.rounds, 24u);
        }
        for (const QString& line : key.privateKey().split('\n')) EXPECT_LE(line.size(), 70);

        const QString file = dir.file("generated");
        writeFile(file, key.privateKey().toUtf8());
        const QString derived = publicLineOf(file, c.passphrase);
        EXPECT_EQ(derived.section(' ', 0, 1), key.publicKey().section(' ', 0, 1));
        if (!c.passphrase.isEmpty()) {
            EXPECT_NE(test::runTool("ssh-keygen", {"-y", "-P", "not it", "-f", file}).exitCode, 0);
            EXPECT_NE(test::runTool("ssh-keygen", {"-y", "-P", "", "-f", file}).exitCode, 0);
        }
        // Our own parser (libssh) reads it too, and sees whether it is encrypted.
        EXPECT_EQ(ssh_key_library::isEncrypted(key.privateKey()), !c.passphrase.isEmpty());
        EXPECT_EQ(ssh_key_library::parsePrivateKey(key.privateKey(), c.passphrase.isEmpty()
                                                                         ? std::nullopt
                                                                         : std::optional(c.passphrase))
                      .publicLine(c.name),
                  key.publicKey());
    }
}

// ssh-keygen changes the passphrase of a key we wrote: it can only do so after
// deriving the same bcrypt key and decrypting with AES-256-CTR, so this pins the
// derivation for other round counts as well.
TEST_F(SshKeyFixture, BcryptDerivationAgreesWithSshKeygenForOtherRounds) {
    const QByteArray seed(32, '\x07');
    for (int rounds : {1, 2, 16}) {
        SCOPED_TRACE(rounds);
        ssh_key_library::OpenSshWriteParams params;
        params.salt = QByteArray("0123456789abcdef");
        params.rounds = rounds;
        params.checkInt = 0x01020304;
        const QString file = dir.file(QStringLiteral("r%1").arg(rounds));
        writeFile(file, ssh_key_library::writeOpenSshEd25519(seed, "c", "pass", params).toUtf8());
        EXPECT_EQ(test::runTool("ssh-keygen", {"-p", "-P", "pass", "-N", "", "-f", file}).exitCode, 0);
        EXPECT_EQ(readHeader(QString::fromUtf8(readFile(file))).cipher, "none");
    }
}

TEST_F(SshKeyFixture, SavingNeverReplacesAStoredKey) {
    SshKeyService fixedClock(storage, SystemSsh(std::nullopt), [] { return qint64(1700000000000000); });
    const SshKey first = test::await(fixedClock.generate("a", ""));
    const SshKey second = test::await(fixedClock.generate("b", ""));
    EXPECT_EQ(first.id(), SshKeyService::idFromMicros(1700000000000000));
    EXPECT_EQ(first.id(), QStringLiteral("gqll7vatq8"));
    EXPECT_EQ(second.id(), QStringLiteral("gqll7vatq9"));
    EXPECT_EQ(test::await(fixedClock.keys()).size(), 2);
}

}  // namespace
}  // namespace zorvik

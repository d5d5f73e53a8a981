// The OpenSSH folder reader on a fake home folder.

#include "features/ssh_keys/system_ssh.h"
#include "ssh_fixtures.h"
#include "support/git_fixture.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace zorvik {
namespace {

using test::keygen;
using test::keygenFingerprint;
using test::mustRun;
using test::readFile;
using test::writeFile;

// Members initialise in order: dir, then home, sshDir and ssh, each built from the one before. The
// reader therefore looks at a fresh .ssh folder inside the temporary directory.
class SystemSshTest : public ::testing::Test {
protected:
    test::TempDir dir;
    QString home = dir.path();
    QString sshDir = home + "/.ssh";
    SystemSsh ssh{home};

    QString ssh_(const QString& name) const { return sshDir + "/" + name; }
    void config(const QByteArray& text) { writeFile(ssh_("config"), text); }
    // Keeps the order of the keys, so comparisons also check ordering.
    QStringList ids(const QList<SshKey>& keys) {
        QStringList out;
        for (const SshKey& key : keys) out << key.id();
        return out;
    }
};

// Restores one environment variable when it goes out of scope. The old value is put back if the
// variable was set, and the variable is unset otherwise, so HOME and USERPROFILE changes do not
// leak into other tests.
class EnvironmentGuard {
public:
    explicit EnvironmentGuard(const char* name)
        : _name(name), _had(qEnvironmentVariableIsSet(name)), _value(qgetenv(name)) {}
    ~EnvironmentGuard() {
        if (_had) qputenv(_name, _value);
        else qunsetenv(_name);
    }

private:
    const char* _name;
    bool _had;
    QByteArray _value;
};

// osHome prefers USERPROFILE, falls back to HOME, and gives nullopt when neither is set.
TEST(SystemSshHome, UserProfileWinsOverHome) {
    EnvironmentGuard profile("USERPROFILE"), home("HOME");
    qputenv("USERPROFILE", "/profile");
    qputenv("HOME", "/home/u");
    EXPECT_EQ(SystemSsh::osHome(), QStringLiteral("/profile"));
    qunsetenv("USERPROFILE");
    EXPECT_EQ(SystemSsh::osHome(), QStringLiteral("/home/u"));
    qunsetenv("HOME");
    EXPECT_EQ(SystemSsh::osHome(), std::nullopt);
}

TEST_F(SystemSshTest, NoHomeFolderGivesNothing) {
    keygen(ssh_("id_ed25519"), "ed25519");
    config("Host x\n  HostName y\n  IdentityFile ~/.ssh/id_ed25519\n");
    // Both an absent home and an empty path count as no home, and every query then answers empty
    // despite the key and configuration on disk.
    for (const SystemSsh& none : {SystemSsh(std::nullopt), SystemSsh(QString())}) {
        EXPECT_TRUE(test::await(none.keys()).isEmpty());
        EXPECT_TRUE(test::await(none.keysFor("x")).isEmpty());
        EXPECT_EQ(test::await(none.endpointFor("x")), std::nullopt);
        EXPECT_EQ(test::await(none.knownFingerprints("x")), QString());
    }
    // The real folder answers, so the above is not an accident of the fixture.
    EXPECT_EQ(test::await(ssh.keys()).size(), 1);
}

TEST_F(SystemSshTest, DefaultKeyFilesInTheirOrder) {
    // id_rsa is made first, yet the listing puts id_ed25519 first. The order follows the default
    // key file names, not creation. Ids are "system:" plus the file name, and names use the ~/.ssh
    // form.
    keygen(ssh_("id_rsa"), "rsa", "", "rsa comment");
    keygen(ssh_("id_ed25519"), "ed25519", "pw", "ed comment");
    const QList<SshKey> keys = test::await(ssh.keys());
    ASSERT_EQ(ids(keys), (QStringList{"system:id_ed25519", "system:id_rsa"}));
    EXPECT_EQ(keys[0].name(), QStringLiteral("~/.ssh/id_ed25519"));
    EXPECT_EQ(keys[1].name(), QStringLiteral("~/.ssh/id_rsa"));
    EXPECT_TRUE(keys[0].encrypted());
    EXPECT_FALSE(keys[1].encrypted());
    EXPECT_EQ(keys[0].filePath(), ssh_("id_ed25519"));
    // Listed system keys carry no private key or passphrase. The private text is read only on
    // request, through readPrivateKey.
    EXPECT_TRUE(keys[0].privateKey().isEmpty());
    EXPECT_TRUE(keys[0].passphrase().isEmpty());
    EXPECT_EQ(keys[0].publicKey(), QString::fromUtf8(readFile(ssh_("id_ed25519.pub"))).trimmed());
    EXPECT_EQ(keys[1].fingerprint(), keygenFingerprint(ssh_("id_rsa.pub")));
    EXPECT_EQ(test::await(ssh.readPrivateKey(keys[1])), QString::fromUtf8(readFile(ssh_("id_rsa"))));
}

TEST_F(SystemSshTest, PublicHalfFromTheFileOrTheKey) {
    keygen(ssh_("id_ed25519"), "ed25519");
    keygen(ssh_("id_ecdsa"), "ecdsa", "pw");
    keygen(ssh_("id_rsa"), "rsa");
    const QString edFingerprint = keygenFingerprint(ssh_("id_ed25519.pub"));
    // section(' ', 0, 1) keeps the type and the key data and drops the comment.
    const QString edLine = QString::fromUtf8(readFile(ssh_("id_ed25519.pub"))).section(' ', 0, 1);
    // Only a type name: unencrypted keys derive the line (without comment),
    // encrypted ones have none.
    writeFile(ssh_("id_ed25519.pub"), "ssh-ed25519\n");
    writeFile(ssh_("id_ecdsa.pub"), "ecdsa-sha2-nistp256 \n");
    // A public half that is not UTF-8 makes the key invisible.
    writeFile(ssh_("id_rsa.pub"), "ssh-rsa \xff\xfe\n");
    const QList<SshKey> keys = test::await(ssh.keys());
    // id_rsa is missing because its public file is not UTF-8. id_ecdsa is still listed, but with
    // an empty public key, because it is encrypted.
    ASSERT_EQ(ids(keys), (QStringList{"system:id_ed25519", "system:id_ecdsa"}));
    EXPECT_EQ(keys[0].publicKey(), edLine);
    EXPECT_EQ(keys[0].fingerprint(), edFingerprint);
    EXPECT_EQ(keys[1].publicKey(), QString());

    // No public file at all: the same rules.
    QFile::remove(ssh_("id_ed25519.pub"));
    QFile::remove(ssh_("id_rsa.pub"));
    EXPECT_EQ(test::await(ssh.keys()).at(0).publicKey(), edLine);
    // With its broken public file gone, id_rsa is unencrypted again and derives its line, so all
    // three keys appear.
    EXPECT_EQ(test::await(ssh.keys()).size(), 3);
    // Lines after the first of a public file are not part of it.
    writeFile(ssh_("id_ed25519.pub"), "\n  " + edLine.toUtf8() + "  laptop \nssh-rsa AAAA other\n");
    // The leading empty line is skipped and the line is trimmed at both ends, but the double blank
    // before the comment stays.
    EXPECT_EQ(test::await(ssh.keys()).at(0).publicKey(), edLine + "  laptop");
}

// identityFilesIn works on the given lines alone and returns paths in the order of the lines,
// duplicates included. For example, the three spellings give k three times. Bare names resolve
// against home/.ssh, and %d stands for home.
TEST(SystemSshConfig, IdentityFilesForAHost) {
    const QString home = "/home/u";
    const QString k = "/home/u/.ssh/k";
    struct Case {
        const char* what;
        QStringList lines;
        QString host;
        QStringList expected;
    } cases[] = {
        {"lines before any Host apply to every host",
         {"IdentityFile ~/.ssh/k", "Host other", "IdentityFile ~/.ssh/o"}, "gh", {k}},
        {"the three spellings name the same file",
         {"Host gh", "IdentityFile ~/.ssh/k", "IdentityFile k", "IdentityFile %d/.ssh/k"},
         "gh", {k, k, k}},
        {"equals sign, blanks around it, and keyword case",
         {"Host gh", "IdentityFile=k", "identityfile = k", "IDENTITYFILE\tk"}, "gh", {k, k, k}},
        {"quoted value keeps its blank; %h expands",
         {"Host gh", "IdentityFile \"~/my keys/%h key\""}, "gh", {"/home/u/my keys/gh key"}},
        {"absolute paths are normalised",
         {"IdentityFile /keys/./a/../b", "IdentityFile ~"}, "gh", {"/keys/b", "/home/u"}},
        {"a wildcard with a negated host, comma-separated",
         {"Host *.corp.example,!secret.corp.example", "IdentityFile k"}, "git.corp.example", {k}},
        {"the negated host, comma-separated",
         {"Host *.corp.example,!secret.corp.example", "IdentityFile k"}, "secret.corp.example", {}},
        {"the negated host, blank-separated, negation first",
         {"Host !secret.corp.example *.corp.example", "IdentityFile k"}, "secret.corp.example", {}},
        {"a Match block applies to nothing until the next Host",
         {"Match host gh", "IdentityFile ~/.ssh/m", "Host gh", "IdentityFile k"}, "gh", {k}},
        {"a domain pattern does not match another domain",
         {"Host *.example.com", "IdentityFile k"}, "github.com", {}},
        {"a lower-case pattern matches any case, a capital one only itself",
         {"Host github.com", "IdentityFile k", "Host GitHub.com", "IdentityFile ~/.ssh/c"},
         "GitHub.com", {k, "/home/u/.ssh/c"}},
        {"a capital pattern does not match the lower-case host",
         {"Host GitHub.com", "IdentityFile k"}, "github.com", {}},
        {"? stands for one character; comments and bare keywords are skipped",
         {"# IdentityFile x", "IdentityFile", "Host g?", "IdentityFile k"}, "gh", {k}},
    };
    for (const Case& c : cases) {
        // Streaming c.what labels a failing case with its description.
        EXPECT_EQ(SystemSsh::identityFilesIn(c.lines, c.host, home), c.expected) << c.what;
    }
}

// endpointIn gives nullopt when the result would only repeat the host with no port, as in
// "HostName gh". A Port alone keeps the host's own name.
TEST(SystemSshConfig, EndpointForAHost) {
    using E = std::optional<SshEndpoint>;
    struct Case {
        const char* what;
        QStringList lines;
        E expected;
    } cases[] = {
        {"HostName with %h and a suffix", {"Host gh", "HostName %h.internal"},
         SshEndpoint{"gh.internal", std::nullopt}},
        {"HostName equal to the host", {"Host gh", "HostName gh"}, std::nullopt},
        {"Port alone", {"Host gh", "Port 2222"}, SshEndpoint{"gh", 2222}},
        {"the first HostName counts", {"Host gh", "HostName a", "HostName b"}, SshEndpoint{"a", std::nullopt}},
        {"a Port that is not a number is skipped", {"Host gh", "Port ssh", "Port=22"}, SshEndpoint{"gh", 22}},
        {"quoted Host and HostName", {"Host \"gh\"", "HostName \"real host\""},
         SshEndpoint{"real host", std::nullopt}},
        {"another host's lines", {"Host other", "HostName x", "Port 1"}, std::nullopt},
        {"after a Match block a Host applies again",
         {"Match all", "HostName m", "Host *", "HostName n", "Port 7"}, SshEndpoint{"n", 7}},
        {"no config lines", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SystemSsh::endpointIn(c.lines, "gh"), c.expected) << c.what;
    }
}

TEST_F(SystemSshTest, KeysForAHostComeOnceEach) {
    keygen(ssh_("id_rsa"), "rsa");
    keygen(dir.file("elsewhere/work"), "ed25519");
    config("Host gh\n"
           "  IdentityFile ~/.ssh/id_rsa\n"
           "  IdentityFile id_rsa\n"
           "  IdentityFile " + ssh_("id_rsa").toUtf8() + "\n"
           "  IdentityFile ~/.ssh/missing\n"
           "  IdentityFile " + dir.file("elsewhere/work").toUtf8() + "\n");
    const QList<SshKey> keys = test::await(ssh.keysFor("gh"));
    // The three spellings of id_rsa collapse to one key, and the missing file is skipped. A key
    // outside .ssh gets its full path in its id and name.
    ASSERT_EQ(ids(keys), (QStringList{"system:id_rsa", "system:" + dir.file("elsewhere/work")}));
    EXPECT_EQ(keys[1].name(), dir.file("elsewhere/work"));
    EXPECT_EQ(keys[1].publicKey(), QString::fromUtf8(readFile(dir.file("elsewhere/work.pub"))).trimmed());
    EXPECT_TRUE(test::await(ssh.keysFor("other")).isEmpty());
    // An empty host matches no Host block and gives no keys.
    EXPECT_TRUE(test::await(ssh.keysFor("")).isEmpty());
    // Identity lines alone give no endpoint, because nothing changes the host or port.
    EXPECT_EQ(test::await(ssh.endpointFor("gh")), std::nullopt);
}

TEST_F(SystemSshTest, KnownHostsInEveryForm) {
    // Three server keys; their fingerprints come from ssh-keygen.
    QStringList lines, fingerprints;
    // Five keys are made here: indices 0–2 go in plain lines, 3 goes in the hashed line, and 4
    // goes in lines that must be skipped or that match only by wildcard.
    for (const char* name : {"a", "b", "c", "d", "e"}) {
        keygen(dir.file(name), "ed25519");
        fingerprints << keygenFingerprint(dir.file(QString(name) + ".pub"));
        lines << QString::fromUtf8(readFile(dir.file(QString(name) + ".pub"))).section(' ', 0, 1);
    }
    // A hashed line made by ssh-keygen itself.
    writeFile(dir.file("hashed"), ("[gh]:2222 " + lines[3] + "\n").toUtf8());
    // ssh-keygen -H rewrites the file in place. The "|1|" prefix check confirms the hashing
    // happened.
    mustRun("ssh-keygen", {"-H", "-f", dir.file("hashed")});
    const QByteArray hashed = readFile(dir.file("hashed")).trimmed();
    ASSERT_TRUE(hashed.startsWith("|1|"));
    writeFile(ssh_("known_hosts"),
              "# comment\n"
              "gh " + lines[0].toUtf8() + "\n"
              "10.0.0.1,gh " + lines[1].toUtf8() + "\n"
              "gh " + lines[0].toUtf8() + " repeated\n"
              "@revoked gh " + lines[4].toUtf8() + "\n"
              "[gh]:2222 " + lines[2].toUtf8() + "\n" +
              hashed + "\n"
              "|1|not*base64|AAAA " + lines[4].toUtf8() + "\n"
              "*.example.com " + lines[4].toUtf8() + "\n"
              "gh ssh-ed25519 not-base64!\n"
              "gh ssh-ed25519\n");
    const QString plain = fingerprints[0] + " " + fingerprints[1];
    // The repeated line adds nothing. lines[4] appears for gh only on revoked, malformed-hash or
    // wildcard lines, so its absence shows those are left out for gh. Lines with bad or missing
    // key data are skipped as well.
    EXPECT_EQ(test::await(ssh.knownFingerprints("gh")), plain);
    // Port 22 is treated the same as no port.
    EXPECT_EQ(test::await(ssh.knownFingerprints("gh", 22)), plain);
    EXPECT_EQ(test::await(ssh.knownFingerprints("gh", 2222)),
              plain + " " + fingerprints[2] + " " + fingerprints[3]);
    EXPECT_EQ(test::await(ssh.knownFingerprints("10.0.0.1")), fingerprints[1]);
    EXPECT_EQ(test::await(ssh.knownFingerprints("github.com")), QString());
    // Only the "*.example.com" wildcard line applies to this host.
    EXPECT_EQ(test::await(ssh.knownFingerprints("git.example.com")), fingerprints[4]);
    EXPECT_EQ(test::await(ssh.knownFingerprints("")), QString());

    // The hashed spec matches the bracketed form it was made from, not the bare host. A "|1|" spec
    // without a hash part matches nothing.
    EXPECT_TRUE(SystemSsh::hostSpecMatches(QString::fromUtf8(hashed.split(' ').first()), {"[gh]:2222"}));
    EXPECT_FALSE(SystemSsh::hostSpecMatches(QString::fromUtf8(hashed.split(' ').first()), {"gh"}));
    EXPECT_FALSE(SystemSsh::hostSpecMatches("|1|only", {"gh"}));
}

}  // namespace
}  // namespace zorvik

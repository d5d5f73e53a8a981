// Finding the LFS endpoint over SSH: sshd on loopback runs a git-lfs-authenticate
// script from its PATH that answers like a hosting server (and records how it was
// called); the in-process LFS server then gets the headers it handed out.
#include "core/git/libgit2_git_service.h"
#include "lfs_support.h"
#include "support/git_fixture.h"

#include <QDir>
#include <QFile>

using namespace zorvik;
using namespace zorvik::git;
using namespace zorvik::test;

namespace {

// One service instance for the whole file; tests reach it through the `GitService` interface.
const Libgit2GitService engine;
const GitService& service = engine;

void writeScript(const QString& path, const QByteArray& text) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    file.close();
    // Owner read, write and execute: sshd must be able to run the script, and the wrapper is run
    // as the ssh program.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

class LfsSsh : public testing::Test {
protected:
    void SetUp() override {
        lfs = std::make_unique<LfsServer>(lfsTestCa());
        ASSERT_TRUE(lfs->isRunning());
        // The fake `git-lfs-authenticate` appends its arguments to `calls.log` and then picks an
        // outcome by the repository path. `silent` exits 255 with no output, `loud` prints to
        // stderr and exits 1, and `slow` sleeps for 10 s. Any other path prints JSON with `href`
        // set to the LFS endpoint and an Authorization header that echoes the operation (`$2`), so
        // a header shows which operation asked for it.
        writeScript(bin.file(QStringLiteral("git-lfs-authenticate")),
                    QStringLiteral("#!/bin/sh\n"
                                   "echo \"$@\" >> '%1'\n"
                                   "case \"$1\" in\n"
                                   "  *silent*) exit 255 ;;\n"
                                   "  *loud*) echo 'no such repository' >&2; exit 1 ;;\n"
                                   "  *slow*) sleep 10; exit 0 ;;\n"
                                   "esac\n"
                                   "printf '{\"href\":\"%2/\",\"header\":{\"Authorization\":\"RemoteAuth %s\"},\"expires_in\":60}\\n' \"$2\"\n")
                        .arg(bin.file(QStringLiteral("calls.log")), lfs->endpoint())
                        .toUtf8());
        // Putting `bin` first on the PATH makes sshd run the fake script.
        sshd = std::make_unique<SshServer>(
            QStringLiteral("SetEnv PATH=%1:/usr/local/bin:/usr/bin:/bin\n").arg(bin.path()));
        ASSERT_TRUE(sshd->isRunning());
        key = makeSshKey(keys.path(), QStringLiteral("id"), QStringLiteral("ed25519"));
        sshd->authorize(key.publicKey);
        // Pins loopback to the server's real host key fingerprint.
        trusted = {{QStringLiteral("127.0.0.1"), sshd->hostKeyFingerprint()}};
    }

    std::shared_ptr<SshKeyCredentials> keyCredentials(const SshKeyPair& pair,
                                                      const SshCredentials::KnownHosts& known,
                                                      std::optional<SshEndpoint> endpoint = std::nullopt) const {
        // The empty string is the key's passphrase. A given `endpoint` replaces the host and port
        // taken from the remote URL.
        return std::make_shared<SshKeyCredentials>(SshServer::user(), pair.privateKey, pair.publicKey, QString(),
                                                   endpoint, known);
    }

    QString url(const QString& path) const { return sshd->url(path); }

    QStringList calls() const {
        QFile f(bin.file(QStringLiteral("calls.log")));
        if (!f.open(QIODevice::ReadOnly)) return {};
        // One entry per script run. A missing log gives an empty list, which means the script
        // never ran.
        return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    // The system ssh program, pointed at this server's key and ours: the machine's
    // own known hosts and keys play no part in a test.
    QString systemSsh() const {
        // `known_hosts` gets only this server's ed25519 key. The wrapper ignores any user config
        // (`-F /dev/null`), refuses unknown hosts and offers only the test key, so the agent
        // credentials used with it add no key of their own.
        const QString known = keys.file(QStringLiteral("known_hosts"));
        QFile f(known);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(runProgram(QStringLiteral("ssh-keyscan"), {QStringLiteral("-p"), QString::number(sshd->port()),
                                                           QStringLiteral("-t"), QStringLiteral("ed25519"),
                                                           QStringLiteral("127.0.0.1")}));
        f.close();
        const QString wrapper = keys.file(QStringLiteral("ssh"));
        writeScript(wrapper, QStringLiteral("#!/bin/sh\nexec ssh -F /dev/null -o UserKnownHostsFile='%1' "
                                            "-o StrictHostKeyChecking=yes -o IdentitiesOnly=yes -i '%2' \"$@\"\n")
                                 .arg(known, key.privateKeyFile)
                                 .toUtf8());
        return wrapper;
    }

    TempDir bin;
    TempDir keys;
    std::unique_ptr<LfsServer> lfs;
    std::unique_ptr<SshServer> sshd;
    SshKeyPair key;
    SshCredentials::KnownHosts trusted;
};

}  // namespace

TEST_F(LfsSsh, DiscoveryWithAStoredKey) {
    const auto credentials = keyCredentials(key, trusted);
    // The script receives the path without its leading slash, then the operation, which comes back
    // inside the header.
    const LfsAccess access = lfsAccessFor(url(QStringLiteral("/srv/team/app.git")), credentials.get(), QStringLiteral("upload"));
    EXPECT_EQ(access.endpoint.toString(), lfs->endpoint());
    ASSERT_TRUE(access.headers);
    EXPECT_EQ(*access.headers, (LfsHeaders{{QStringLiteral("Authorization"), QStringLiteral("RemoteAuth upload")}}));
    EXPECT_EQ(calls(), QStringList{QStringLiteral("srv/team/app.git upload")});
}

TEST_F(LfsSsh, TheEndpointOfTheCredentialsDecidesWhereToConnect) {
    // The remote names a host that does not exist and no port.
    const auto credentials =
        keyCredentials(key, trusted, SshEndpoint{QStringLiteral("127.0.0.1"), sshd->port()});
    const QString remote = SshServer::user() + QStringLiteral("@git.example.invalid:srv/app.git");
    const LfsAccess access = lfsAccessFor(remote, credentials.get(), QStringLiteral("download"));
    EXPECT_EQ(access.endpoint.toString(), lfs->endpoint());
    EXPECT_EQ(calls(), QStringList{QStringLiteral("srv/app.git download")});
}

TEST_F(LfsSsh, UntrustedOrChangedHostKeysAndRefusedLogins) {
    const QString remote = url(QStringLiteral("/srv/app.git"));
    try {
        // With no known hosts the exception carries the host and fingerprint, so a trust prompt
        // can show them; `changed()` is false.
        lfsAccessFor(remote, keyCredentials(key, {}).get(), QStringLiteral("download"));
        ADD_FAILURE() << "an unknown host was accepted";
    } catch (const HostKeyException& e) {
        EXPECT_EQ(e.host(), QStringLiteral("127.0.0.1"));
        EXPECT_EQ(e.fingerprint(), sshd->hostKeyFingerprint());
        EXPECT_FALSE(e.changed());
    }
    try {
        // A different stored fingerprint makes `changed()` true.
        lfsAccessFor(remote, keyCredentials(key, {{QStringLiteral("127.0.0.1"), QStringLiteral("SHA256:old")}}).get(),
                     QStringLiteral("download"));
        ADD_FAILURE() << "a changed host key was accepted";
    } catch (const HostKeyException& e) {
        EXPECT_TRUE(e.changed());
    }
    // An unauthorised key is an authentication failure, not a host-key problem. In all three cases
    // the script never ran, so the log stays empty.
    const SshKeyPair stranger = makeSshKey(keys.path(), QStringLiteral("stranger"), QStringLiteral("ed25519"));
    const auto refused = lfsError([&] { lfsAccessFor(remote, keyCredentials(stranger, trusted).get(), QStringLiteral("download")); });
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->authFailed());
    EXPECT_TRUE(refused->message().startsWith(QStringLiteral("LFS über SSH: "))) << refused->message().toStdString();
    EXPECT_TRUE(calls().isEmpty());
}

TEST_F(LfsSsh, DiscoveryThroughTheSystemSshProgram) {
    LfsDiscoveryOptions options;
    options.sshProgram = systemSsh();
    const SshAgentCredentials agent(SshServer::user());
    const LfsAccess access = lfsAccessFor(url(QStringLiteral("/srv/app.git")), &agent, QStringLiteral("download"), options);
    EXPECT_EQ(access.endpoint.toString(), lfs->endpoint());

    struct Case {
        const char* path;
        const char* message;
    };
    const Case cases[] = {
        {"/srv/silent.git", "ssh meldet Fehler 255"},
        {"/srv/loud.git", "ssh meldet: no such repository"},
    };
    // An exit code with no stderr output is reported by its code; exit 1 with stderr output is
    // reported by that text. Neither counts as an authentication failure.
    for (const auto& c : cases) {
        const auto e = lfsError([&] { lfsAccessFor(url(QString::fromUtf8(c.path)), &agent, QStringLiteral("download"), options); });
        ASSERT_TRUE(e) << c.path;
        EXPECT_EQ(e->message(), QString::fromUtf8(c.message));
        EXPECT_FALSE(e->authFailed());
    }
}

TEST_F(LfsSsh, LfsPullOverSshSendsTheDiscoveredHeadersInsteadOfALogin) {
    const QByteArray content = "content behind ssh\n";
    lfs->addObject(content);
    GitRepo repo;
    repo.commitFile(QStringLiteral(".gitattributes"), "*.bin filter=lfs diff=lfs merge=lfs -text\n");
    repo.commitFile(QStringLiteral("a.bin"), pointerOf(content).toText());
    repo.git({QStringLiteral("remote"), QStringLiteral("add"), QStringLiteral("origin"), url(QStringLiteral("/srv/app.git"))});

    EXPECT_EQ(await(service.lfsPull(repo.path(), keyCredentials(key, trusted))), 1);
    EXPECT_EQ(repo.read(QStringLiteral("a.bin")), content);
    const auto batch = lfs->requestsTo(QStringLiteral("/objects/batch"));
    ASSERT_EQ(batch.size(), 1);
    // The batch carries the header handed out by discovery for the download operation instead of
    // any login.
    EXPECT_EQ(batch[0].header(QStringLiteral("Authorization")), QStringLiteral("RemoteAuth download"));
    EXPECT_EQ(calls(), QStringList{QStringLiteral("srv/app.git download")});

    // An untrusted server key ends the pull with the exception the trust prompt needs.
    repo.write(QStringLiteral("a.bin"), pointerOf(content).toText());
    try {
        await(service.lfsPull(repo.path(), keyCredentials(key, {})));
        ADD_FAILURE() << "an unknown host was accepted";
    } catch (const HostKeyException& e) {
        EXPECT_EQ(e.host(), QStringLiteral("127.0.0.1"));
    }
    // The host-key exception comes out of `await` before anything is written.
    EXPECT_EQ(repo.read(QStringLiteral("a.bin")), pointerOf(content).toText());
}

TEST_F(LfsSsh, ADiscoveryCommandThatDoesNotAnswerInTime) {
    LfsDiscoveryOptions options;
    // 3 s is well under the script's 10 s sleep. The two messages tell a timeout of the built-in
    // SSH connection from a timeout of the external ssh program.
    options.timeLimit = std::chrono::milliseconds(3000);
    const auto withKey = lfsError([&] {
        lfsAccessFor(url(QStringLiteral("/srv/slow.git")), keyCredentials(key, trusted).get(), QStringLiteral("download"), options);
    });
    ASSERT_TRUE(withKey);
    EXPECT_EQ(withKey->message(), QStringLiteral("LFS über SSH: Der Befehl antwortet nicht rechtzeitig."));

    options.sshProgram = systemSsh();
    const SshAgentCredentials agent(SshServer::user());
    const auto withProgram = lfsError([&] {
        lfsAccessFor(url(QStringLiteral("/srv/slow.git")), &agent, QStringLiteral("download"), options);
    });
    ASSERT_TRUE(withProgram);
    EXPECT_EQ(withProgram->message(), QStringLiteral("LFS über SSH: ssh antwortet nicht rechtzeitig."));
}

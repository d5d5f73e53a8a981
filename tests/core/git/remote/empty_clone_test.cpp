// The clone of an empty repository over git://, HTTPS and SSH, compared with the
// git program's clone of the same repository: git learns in protocol v2 which
// branch the server's HEAD names, and the clone here must too.
#include "core/git/transport/unborn_head.h"
#include "transfer_support.h"

using namespace zorvik;
using namespace zorvik::test;

namespace {

QString s(const char* text) { return QString::fromUtf8(text); }

// What a clone of an empty repository leaves that git's clone decides: where
// HEAD points, the refs, the branch settings, the status and whether HEAD has a
// reflog.
QString cloneShape(const QString& path) {
    const GitRepo repo(path, false);
    QString shape = s("HEAD ") + repo.git({s("symbolic-ref"), s("HEAD")});
    shape += s("refs ") + repo.git({s("for-each-ref"), s("--format=%(refname)")});
    shape += s("config ") + repo.tryGit({s("config"), s("--get-regexp"), s("^branch\\.")}).out;
    shape += s("status ") + repo.git({s("status"), s("--porcelain=v2"), s("--branch")});
    shape += s("logs/HEAD ") + (QFileInfo::exists(repo.file(s(".git/logs/HEAD"))) ? s("yes") : s("no"));
    return shape;
}

// The user's init.defaultBranch while it lives (none: as it is); the value
// before comes back, for the other tests of the program share the setting.
class UserDefaultBranch {
public:
    explicit UserDefaultBranch(const QString& name) {
        if (name.isEmpty()) return;
        const GitResult before = runGit(QDir::tempPath(), {s("config"), s("--global"), s("--get"), s("init.defaultBranch")});
        _before = before.exitCode == 0 ? std::optional(before.out.trimmed()) : std::nullopt;
        runGit(QDir::tempPath(), {s("config"), s("--global"), s("init.defaultBranch"), name});
        _changed = true;
    }
    ~UserDefaultBranch() {
        if (!_changed) return;
        runGit(QDir::tempPath(), _before ? QStringList{s("config"), s("--global"), s("init.defaultBranch"), *_before}
                                         : QStringList{s("config"), s("--global"), s("--unset"), s("init.defaultBranch")});
    }
    UserDefaultBranch(const UserDefaultBranch&) = delete;
    UserDefaultBranch& operator=(const UserDefaultBranch&) = delete;

private:
    bool _changed = false;
    std::optional<QString> _before;
};

struct Served {
    const char* name;
    QString url;             // for the engine
    QString gitUrl;          // for the git program (with what it needs to log in)
    GitCredentialsPtr credentials;
    QMap<QString, QString> gitEnvironment;
};

}  // namespace

// An empty repository whose HEAD names "trunk" is cloned with "trunk" unborn and
// tracking its namesake, as git clones it; a server that does not tell (HEAD on a
// branch of the default name; sshd that refuses GIT_PROTOCOL, so the server
// answers in v0) leaves the name init.defaultBranch gives, as git does.
TEST(EmptyClone, TakesTheBranchTheServersHeadNames) {
    TempDir root;
    TempDir keys;
    TempDir target;
    const auto emptyRepository = [&](const QString& name, const char* head) {
        runGit(root.path(), {s("init"), s("-q"), s("--bare"), s("-b"), s(head), name + s(".git")});
    };
    emptyRepository(s("trunk"), "trunk");
    emptyRepository(s("main"), "main");
    runGit(root.path(), {s("init"), s("-q"), s("--bare"), s("moved.git")});
    runGit(root.file(s("moved.git")), {s("symbolic-ref"), s("HEAD"), s("refs/heads/feature/x")});

    GitDaemon daemon(root.path());
    ASSERT_TRUE(daemon.isRunning());
    const QMap<QString, QString> users{{s("alice"), s("s3cret")}};
    HttpsGitServer https(root.path(), trustedTestCa(), users);
    ASSERT_TRUE(https.isRunning());
    SshServer sshd(s("AcceptEnv GIT_PROTOCOL"));
    ASSERT_TRUE(sshd.isRunning());
    SshServer refusingSshd;
    ASSERT_TRUE(refusingSshd.isRunning());
    const SshKeyPair key = makeSshKey(keys.path(), s("k"), s("ed25519"));
    sshd.authorize(key.publicKey);
    refusingSshd.authorize(key.publicKey);

    const auto sshCredentials = [&](const SshServer& server) -> GitCredentialsPtr {
        return std::make_shared<SshKeyCredentials>(
            SshServer::user(), key.privateKey, key.publicKey, QString(), std::nullopt,
            SshCredentials::KnownHosts{{s("127.0.0.1"), server.hostKeyFingerprint()}});
    };
    const auto sshEnvironment = [&](const SshServer& server) {
        return QMap<QString, QString>{
            {s("GIT_SSH_COMMAND"), s("ssh -i '") + key.privateKeyFile +
                                       s("' -o IdentitiesOnly=yes -o StrictHostKeyChecking=no "
                                         "-o UserKnownHostsFile=/dev/null -o LogLevel=ERROR -p ") +
                                       QString::number(server.port())}};
    };
    const auto withLogin = [](QString url) { return url.replace(s("https://"), s("https://alice:s3cret@")); };
    const auto servers = [&](const QString& name) {
        const QString absolute = root.file(name + s(".git"));
        return QList<Served>{
            {"git daemon", daemon.url(name + s(".git")), daemon.url(name + s(".git")), nullptr, {}},
            {"https", https.url(name + s(".git")), withLogin(https.url(name + s(".git"))),
             std::make_shared<TokenCredentials>(s("alice"), s("s3cret")),
             {{s("GIT_SSL_CAINFO"), trustedTestCa().certificateFile()}}},
            {"ssh", sshd.url(absolute), sshd.url(absolute), sshCredentials(sshd), sshEnvironment(sshd)},
            {"ssh that refuses GIT_PROTOCOL", refusingSshd.url(absolute), refusingSshd.url(absolute),
             sshCredentials(refusingSshd), sshEnvironment(refusingSshd)},
        };
    };
    struct Case {
        const char* name;
        const char* repository;
        QString defaultBranch;  // init.defaultBranch of the user, or none for the one set already
        bool overSsh;           // the SSH servers too (each connection takes seconds)
    };
    const Case cases[] = {
        {"HEAD on trunk", "trunk", {}, true},
        {"HEAD on trunk, another default branch", "trunk", s("develop"), false},
        {"HEAD on the default name, another default branch", "main", s("develop"), false},
        {"HEAD on a branch in a folder", "moved", {}, false},
    };
    int round = 0;
    for (const Case& c : cases) {
        const UserDefaultBranch setting(c.defaultBranch);
        for (const Served& served : servers(s(c.repository))) {
            if (!c.overSsh && QByteArray(served.name).startsWith("ssh")) continue;
            SCOPED_TRACE(std::string(c.name) + " over " + served.name);
            const QString mine = target.file(s("mine%1").arg(++round));
            const QString theirs = target.file(s("theirs%1").arg(round));
            await(gitService().clone(served.credentials, mine, served.url));
            const GitResult byGit =
                runGitWith(target.path(), {s("clone"), s("-q"), served.gitUrl, theirs}, served.gitEnvironment);
            ASSERT_EQ(byGit.exitCode, 0) << byGit.err.toStdString();
            EXPECT_EQ(cloneShape(mine), cloneShape(theirs));
        }
    }
}

// What a server says of its unborn HEAD is taken only from a whole, well-formed
// answer that names a valid branch; anything else says nothing.
TEST(EmptyClone, UnbornHeadOnlyFromAWellFormedAnswer) {
    struct Case {
        const char* name;
        QByteArray answer;
        std::optional<std::string> expected;
    };
    const auto pkt = [](const QByteArray& payload) {
        return QByteArray::number(payload.size() + 4, 16).rightJustified(4, '0') + payload;
    };
    const QByteArray trunk = pkt("unborn HEAD symref-target:refs/heads/trunk\n");
    const Case cases[] = {
        {"git's answer", trunk + "0000", "refs/heads/trunk"},
        {"without a line end", pkt("unborn HEAD symref-target:refs/heads/trunk") + "0000", "refs/heads/trunk"},
        {"a HEAD with a commit", pkt(QByteArray(40, 'a') + " HEAD symref-target:refs/heads/x\n") + "0000", std::nullopt},
        {"no closing flush", trunk, std::nullopt},
        {"a length past the end", "00ff" + trunk.mid(4) + "0000", std::nullopt},
        {"no hexadecimal length", "zzzz" + trunk.mid(4) + "0000", std::nullopt},
        {"a length below four", "0003" + trunk + "0000", std::nullopt},
        {"not a branch", pkt("unborn HEAD symref-target:refs/tags/v1\n") + "0000", std::nullopt},
        {"an invalid name", pkt("unborn HEAD symref-target:refs/heads/a..b\n") + "0000", std::nullopt},
        {"a delimiter inside", "0001" + trunk + "0000", std::nullopt},
        {"nothing", "0000", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(git::unbornHeadIn(c.answer), c.expected);
    }
    // Only git-daemon's request line gets the parameter that asks for v2.
    const QByteArray request("0033git-upload-pack /trunk.git\0host=127.0.0.1:9418\0", 0x33);
    EXPECT_EQ(git::withVersion2Parameter(request),
              QByteArray("003egit-upload-pack /trunk.git\0host=127.0.0.1:9418\0\0version=2\0", 0x3e));
    for (const QByteArray& other : {QByteArray("GET /info/refs HTTP/1.1\r\n"), request.left(20), request + "0000"}) {
        EXPECT_EQ(git::withVersion2Parameter(other), other);
    }
}

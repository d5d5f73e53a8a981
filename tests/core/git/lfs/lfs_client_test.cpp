// The large-file client against an in-process LFS server over TLS that records
// every request, and its pure rules (endpoints, SSH remotes, discovery replies).
#include "core/git/lfs/lfs_files.h"
#include "core/git/lfs/lfs_http.h"
#include "lfs_support.h"
#include "support/git_fixture.h"

#include <QDir>
#include <QFileInfo>
#include <QDirIterator>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>

using namespace zorvik;
using namespace zorvik::git;
using namespace zorvik::test;

namespace {

using namespace std::chrono_literals;

const QByteArray kOne = "first large object\n";
const QByteArray kTwo = QByteArray(200000, 'x') + "tail";

class LfsClientTest : public testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<LfsServer>(lfsTestCa());
        ASSERT_TRUE(server->isRunning());
        endpoint = QUrl(server->endpoint());
        gitDir = store.path();
    }

    QStringList storeFiles() const {
        QStringList files;
        QDirIterator it(gitDir, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) files << QDir(gitDir).relativeFilePath(it.next());
        return files;
    }

    int download(const QList<LfsPointer>& pointers, const GitCredentials* credentials = nullptr,
                 const std::optional<LfsHeaders>& headers = std::nullopt, LfsClient::Progress progress = {},
                 LfsClient::Cancelled cancelled = {}) {
        LfsHttp http(limit);
        return LfsClient(http).download(cancelled, credentials, endpoint, gitDir, headers, progress, pointers);
    }

    void putInStore(const QByteArray& content) {
        const QString file = lfsObjectFile(gitDir, pointerOf(content).oid);
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }

    int upload(const QList<LfsPointer>& pointers, const GitCredentials* credentials = nullptr) {
        LfsHttp http(limit);
        return LfsClient(http).upload(credentials, endpoint, gitDir, std::nullopt, pointers);
    }

    std::unique_ptr<LfsServer> server;
    QUrl endpoint;
    TempDir store;
    QString gitDir;
    std::chrono::milliseconds limit = 10s;
};

}  // namespace

TEST(LfsRules, EndpointOfARemoteUrl) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://example.com/team/app", "https://example.com/team/app.git/info/lfs"},
        {"https://example.com/team/app.git/", "https://example.com/team/app.git/info/lfs"},
        {"  https://example.com/team/app.git  ", "https://example.com/team/app.git/info/lfs"},
        {"https://example.com:8443/team/app", "https://example.com:8443/team/app.git/info/lfs"},
        {"https://user:secret@example.com/app?x=1#y", "https://example.com/app.git/info/lfs"},
        {"http://example.com/team/app", ""},
        {"ssh://git@example.com/team/app", ""},
        {"git@example.com:team/app.git", ""},
    };
    for (const auto& [url, expected] : cases) {
        const auto endpoint = LfsClient::endpointFor(QString::fromUtf8(url));
        EXPECT_EQ(endpoint ? endpoint->toString() : QString(), QString::fromUtf8(expected)) << url;
    }
}

TEST(LfsRules, SshRemotes) {
    struct Case {
        const char* url;
        std::optional<SshRemote> expected;
    };
    const Case cases[] = {
        {"example.com:team/app.git", SshRemote{"git", "example.com", std::nullopt, "team/app.git"}},
        {"alice@example.com:/srv/app.git", SshRemote{"alice", "example.com", std::nullopt, "srv/app.git"}},
        {"ssh://example.com:2222//team/app.git", SshRemote{"git", "example.com", 2222, "team/app.git"}},
        {"ssh://bob:pw@example.com/app", SshRemote{"bob", "example.com", std::nullopt, "app"}},
        {"https://example.com/app", std::nullopt},
        {"example.com", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = SshRemote::parse(QString::fromUtf8(c.url));
        ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << c.url;
        if (!parsed) continue;
        EXPECT_EQ(parsed->user, c.expected->user) << c.url;
        EXPECT_EQ(parsed->host, c.expected->host) << c.url;
        EXPECT_EQ(parsed->port, c.expected->port) << c.url;
        EXPECT_EQ(parsed->path, c.expected->path) << c.url;
    }
}

TEST(LfsRules, DiscoveryReplies) {
    const LfsAccess access = parseAuthenticateReply(QStringLiteral(
        "  {\"href\":\"https://lfs.example.com/team/app.git/info/lfs//\",\"header\":{\"Authorization\":\"RemoteAuth t\",\"X-N\":7},"
        "\"expires_in\":3600}\n"));
    EXPECT_EQ(access.endpoint.toString(), QStringLiteral("https://lfs.example.com/team/app.git/info/lfs"));
    ASSERT_TRUE(access.headers);
    EXPECT_EQ(*access.headers, (LfsHeaders{{QStringLiteral("Authorization"), QStringLiteral("RemoteAuth t")},
                                           {QStringLiteral("X-N"), QStringLiteral("7")}}));
    const LfsAccess bare = parseAuthenticateReply(QStringLiteral("{\"href\":\"https://h/x\"}"));
    ASSERT_TRUE(bare.headers);
    EXPECT_TRUE(bare.headers->isEmpty());

    const auto unreadable = lfsError([] { parseAuthenticateReply(QStringLiteral("Welcome!")); });
    ASSERT_TRUE(unreadable);
    EXPECT_EQ(unreadable->message(),
              QStringLiteral("Der Server kennt kein LFS über SSH (git-lfs-authenticate antwortet nicht lesbar)."));
    for (const char* reply : {"{\"href\":\"http://h/x\"}", "{\"header\":{}}", "[1]"}) {
        const auto e = lfsError([&] { parseAuthenticateReply(QString::fromUtf8(reply)); });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->message(), QStringLiteral("Der Server nennt keine HTTPS-Adresse für LFS.")) << reply;
        EXPECT_FALSE(e->authFailed());
    }
}

TEST(LfsRules, AccessRefusedBeforeAnyConnection) {
    const SshKeyCredentials key(QStringLiteral("git"), QStringLiteral("unused"), {}, {});
    const TokenCredentials token(QStringLiteral("u"), QStringLiteral("t"));
    // Port 1 on loopback: a connection attempt would fail with another message.
    struct Case {
        const char* url;
        const GitCredentials* credentials;
        const char* message;
    };
    const Case cases[] = {
        {"http://example.com/app.git", &token, "Die Adresse des Repositories ist weder HTTPS noch SSH."},
        {"ssh://git@127.0.0.1:1/app.git", &token, "Für LFS über SSH fehlen die SSH-Zugangsdaten."},
        {"ssh://git@127.0.0.1:1/my app.git", &key, "Der Pfad des Repositories enthält Zeichen, die LFS über SSH nicht zulässt."},
        {"ssh://git@127.0.0.1:1/it's.git", &key, "Der Pfad des Repositories enthält Zeichen, die LFS über SSH nicht zulässt."},
        {"127.0.0.1:a\"b.git", &key, "Der Pfad des Repositories enthält Zeichen, die LFS über SSH nicht zulässt."},
        {"-oProxyUseFdpass@127.0.0.1:app.git", &key,
         "Benutzer oder Host des Repositories enthalten Zeichen, die LFS über SSH nicht zulässt."},
        {"git@-oProxyUseFdpass:app.git", &key,
         "Benutzer oder Host des Repositories enthalten Zeichen, die LFS über SSH nicht zulässt."},
        {"ssh://-oProxyUseFdpass@127.0.0.1:1/app.git", &key,
         "Benutzer oder Host des Repositories enthalten Zeichen, die LFS über SSH nicht zulässt."},
    };
    for (const auto& c : cases) {
        const auto e = lfsError([&] { lfsAccessFor(QString::fromUtf8(c.url), c.credentials, QStringLiteral("download")); });
        ASSERT_TRUE(e) << c.url;
        EXPECT_EQ(e->message(), QString::fromUtf8(c.message)) << c.url;
        EXPECT_FALSE(e->authFailed());
    }
    const LfsAccess direct = lfsAccessFor(QStringLiteral("https://example.com/app"), &key, QStringLiteral("upload"));
    EXPECT_EQ(direct.endpoint.toString(), QStringLiteral("https://example.com/app.git/info/lfs"));
    EXPECT_FALSE(direct.headers);
}

TEST_F(LfsClientTest, DownloadVerifiesAndStoresObjectsOncePerOid) {
    const QString one = server->addObject(kOne);
    const QString two = server->addObject(kTwo);
    QList<std::pair<qint64, qint64>> reports;
    const int n = download({pointerOf(kOne), pointerOf(kTwo), pointerOf(kOne)}, nullptr, std::nullopt,
                           [&](qint64 done, qint64 total) { reports.append({done, total}); });
    EXPECT_EQ(n, 2);
    QFile stored(lfsObjectFile(gitDir, two));
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_EQ(stored.readAll(), kTwo);
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_EQ(reports.last(), std::make_pair(qint64(kOne.size() + kTwo.size()), qint64(kOne.size() + kTwo.size())));

    const auto batches = server->requestsTo(QStringLiteral("/objects/batch"));
    ASSERT_EQ(batches.size(), 1);
    EXPECT_EQ(batches[0].path, QStringLiteral("/repo.git/info/lfs/objects/batch"));
    EXPECT_EQ(batches[0].body, QStringLiteral("{\"operation\":\"download\",\"transfers\":[\"basic\"],\"objects\":["
                                              "{\"oid\":\"%1\",\"size\":%2},{\"oid\":\"%3\",\"size\":%4}]}")
                                   .arg(one).arg(kOne.size()).arg(two).arg(kTwo.size())
                                   .toUtf8());
    EXPECT_EQ(batches[0].header(QStringLiteral("Accept")), QStringLiteral("application/vnd.git-lfs+json"));
    EXPECT_EQ(batches[0].header(QStringLiteral("Content-Type")), QStringLiteral("application/vnd.git-lfs+json"));
    EXPECT_EQ(server->requestsTo(one).size(), 1);

    // Everything is in the store now: no request at all.
    const auto before = server->requests().size();
    EXPECT_EQ(download({pointerOf(kOne), pointerOf(kTwo)}), 0);
    EXPECT_EQ(server->requests().size(), before);
}

TEST_F(LfsClientTest, BasicAuthorisationForATokenAndNoneWithDiscoveryHeaders) {
    server->addObject(kOne);
    LfsServer::Behaviour behaviour;
    behaviour.actionHeaders = {{QStringLiteral("X-Ticket"), QStringLiteral("t-1")}};
    server->setBehaviour(behaviour);
    const TokenCredentials token(QStringLiteral("alice"), QStringLiteral("s3cret"));
    download({pointerOf(kOne)}, &token);
    auto batch = server->requestsTo(QStringLiteral("/objects/batch")).last();
    EXPECT_EQ(batch.header(QStringLiteral("Authorization")),
              QStringLiteral("Basic ") + QString::fromLatin1(QByteArray("alice:s3cret").toBase64()));
    // The object request carries the action's headers, not the login.
    const auto get = server->requestsTo(pointerOf(kOne).oid).last();
    EXPECT_EQ(get.header(QStringLiteral("X-Ticket")), QStringLiteral("t-1"));
    EXPECT_EQ(get.header(QStringLiteral("Authorization")), QString());

    for (const LfsHeaders& discovered : {LfsHeaders{}, LfsHeaders{{QStringLiteral("Authorization"), QStringLiteral("RemoteAuth x")}}}) {
        QFile::remove(lfsObjectFile(gitDir, pointerOf(kOne).oid));
        download({pointerOf(kOne)}, &token, discovered);
        batch = server->requestsTo(QStringLiteral("/objects/batch")).last();
        EXPECT_EQ(batch.header(QStringLiteral("Authorization")), discovered.value(QStringLiteral("Authorization")));
    }
}

TEST_F(LfsClientTest, FailingBatchReplies) {
    const QString one = server->addObject(kOne);
    struct Case {
        const char* name;
        LfsServer::Behaviour behaviour;
        QString message;
        bool auth;
    };
    auto status = [](int s) {
        LfsServer::Behaviour b;
        b.batchStatus = s;
        return b;
    };
    auto body = [](const char* text) {
        LfsServer::Behaviour b;
        b.batchBody = text;
        return b;
    };
    LfsServer::Behaviour withError;
    withError.errorOids = {one};
    LfsServer::Behaviour plain;
    plain.plainHttpHref = true;
    const QString unreadable = QStringLiteral("Die Antwort des LFS-Servers ist nicht lesbar.");
    const Case cases[] = {
        {"401", status(401), QStringLiteral("Der LFS-Server lehnt die Anmeldung ab."), true},
        {"403", status(403), QStringLiteral("Der LFS-Server lehnt die Anmeldung ab."), true},
        {"404", status(404), QStringLiteral("Der Server kennt kein LFS für dieses Repository."), false},
        {"500", status(500), QStringLiteral("Der LFS-Server antwortet mit Fehler 500."), false},
        {"not json", body("<html>"), unreadable, false},
        {"no objects", body("{\"transfer\":\"basic\"}"), unreadable, false},
        {"error object", withError, QStringLiteral("Der LFS-Server meldet zu %1: Object does not exist").arg(one), false},
        {"plain http href", plain, QStringLiteral("Der LFS-Server liefert keinen Download für %1.").arg(one), false},
    };
    for (const auto& c : cases) {
        server->setBehaviour(c.behaviour);
        const auto e = lfsError([&] { download({pointerOf(kOne)}); });
        ASSERT_TRUE(e) << c.name;
        EXPECT_EQ(e->message(), c.message) << c.name;
        EXPECT_EQ(e->authFailed(), c.auth) << c.name;
        EXPECT_EQ(server->requestsTo(one).size(), 0) << c.name;
    }
    EXPECT_TRUE(storeFiles().isEmpty()) << storeFiles().join(u' ').toStdString();
}

TEST_F(LfsClientTest, ADamagedDownloadLeavesNothingBehind) {
    const QString one = server->addObject(kOne);
    const QString two = server->addObject(kTwo);
    for (const bool shortBody : {true, false}) {
        LfsServer::Behaviour behaviour;
        (shortBody ? behaviour.shortBodies : behaviour.wrongBodies) = {two};
        server->setBehaviour(behaviour);
        const auto e = lfsError([&] { download({pointerOf(kOne), pointerOf(kTwo)}); });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->message(), QStringLiteral("Die geladene Datei %1 ist beschädigt (falsche Größe oder Prüfsumme).").arg(two));
        // The object completed before stays; the damaged one leaves no trace.
        EXPECT_EQ(storeFiles(), QStringList{QDir(gitDir).relativeFilePath(lfsObjectFile(gitDir, one))});
    }
}

TEST_F(LfsClientTest, AFailedObjectRequestEndsTheDownload) {
    const QString one = server->addObject(kOne);
    LfsServer::Behaviour b;
    b.batchBody = QStringLiteral("{\"objects\":[{\"oid\":\"%1\",\"actions\":{\"download\":{\"href\":\"%2/nowhere\"}}}]}")
                      .arg(one, server->base())
                      .toUtf8();
    server->setBehaviour(b);
    const auto e = lfsError([&] { download({pointerOf(kOne)}); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->message(), QStringLiteral("Der Download von %1 schlägt mit Fehler 404 fehl.").arg(one));
    EXPECT_TRUE(storeFiles().isEmpty());
}

TEST_F(LfsClientTest, CancellingADownloadKeepsNoPartialFile) {
    server->addObject(kOne);
    server->addObject(kTwo);
    const QString first = lfsObjectFile(gitDir, pointerOf(kOne).oid);
    try {
        // Cancelled once the first object is in (by what is on disk, not by how often
        // the client happened to poll): the second one never completes.
        download({pointerOf(kOne), pointerOf(kTwo)}, nullptr, std::nullopt, {},
                 [&] { return QFileInfo::exists(first); });
        ADD_FAILURE() << "not cancelled";
    } catch (const GitCancelledException&) {
    }
    EXPECT_EQ(storeFiles(), QStringList{QDir(gitDir).relativeFilePath(lfsObjectFile(gitDir, pointerOf(kOne).oid))});
}

TEST_F(LfsClientTest, ASilentOrAbsentServer) {
    QTcpServer silent;  // accepts connections and never says a word
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    limit = 300ms;
    endpoint = QUrl(QStringLiteral("https://localhost:%1/repo.git/info/lfs").arg(silent.serverPort()));
    auto e = lfsError([&] { download({pointerOf(kOne)}); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->message(), QStringLiteral("Der LFS-Server antwortet nicht."));

    // Nothing listens on port 1 of loopback: the connection is refused.
    endpoint = QUrl(QStringLiteral("https://localhost:1/repo.git/info/lfs"));
    e = lfsError([&] { download({pointerOf(kOne)}); });
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->message().startsWith(QStringLiteral("Keine Verbindung zum LFS-Server: "))) << e->message().toStdString();
}

TEST_F(LfsClientTest, UploadSendsWhatTheServerLacksAndVerifiesIt) {
    putInStore(kOne);
    putInStore(kTwo);
    server->addObject(kOne);  // already there
    const LfsPointer missing{QString(64, u'a'), 3};  // not in the local store: passed over
    EXPECT_EQ(upload({pointerOf(kOne), pointerOf(kTwo), missing}), 1);
    EXPECT_EQ(server->object(pointerOf(kTwo).oid), kTwo);

    const auto batch = server->requestsTo(QStringLiteral("/objects/batch")).last();
    EXPECT_EQ(QJsonDocument::fromJson(batch.body).object().value(QStringLiteral("operation")).toString(),
              QStringLiteral("upload"));
    EXPECT_FALSE(batch.body.contains(missing.oid.toLatin1()));
    const auto puts = server->requestsTo(pointerOf(kTwo).oid);
    ASSERT_EQ(puts.size(), 1);
    EXPECT_EQ(puts[0].method, QStringLiteral("PUT"));
    EXPECT_EQ(puts[0].header(QStringLiteral("Content-Length")), QString::number(kTwo.size()));
    const auto verifies = server->requestsTo(QStringLiteral("/verify"));
    ASSERT_EQ(verifies.size(), 1);
    EXPECT_EQ(QJsonDocument::fromJson(verifies[0].body).object(),
              (QJsonObject{{QStringLiteral("oid"), pointerOf(kTwo).oid}, {QStringLiteral("size"), kTwo.size()}}));
    EXPECT_EQ(server->requestsTo(pointerOf(kOne).oid).size(), 0);
}

TEST_F(LfsClientTest, UploadFailures) {
    putInStore(kOne);
    LfsServer::Behaviour b;
    b.verifyStatus = 500;
    server->setBehaviour(b);
    auto e = lfsError([&] { upload({pointerOf(kOne)}); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->message(), QStringLiteral("Der Server bestätigt %1 nicht (Fehler 500).").arg(pointerOf(kOne).oid));

    b = {};
    b.batchBody = QStringLiteral("{\"objects\":[{\"oid\":\"%1\",\"actions\":{\"upload\":{\"href\":\"%2/nowhere\"}}}]}")
                      .arg(pointerOf(kOne).oid, server->base())
                      .toUtf8();
    server->setBehaviour(b);
    e = lfsError([&] { upload({pointerOf(kOne)}); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->message(), QStringLiteral("Der Upload von %1 schlägt mit Fehler 404 fehl.").arg(pointerOf(kOne).oid));

    // Nothing in the local store: no request.
    const auto before = server->requests().size();
    EXPECT_EQ(upload({pointerOf(kTwo)}), 0);
    EXPECT_EQ(server->requests().size(), before);
}

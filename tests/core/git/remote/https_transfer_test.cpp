// Transfers over HTTPS: git http-backend behind lighttpd with TLS and Basic
// authentication, its certificate from a CA made for this program.
#include "support/loopback_servers.h"
#include "transfer_support.h"

using namespace zorvik;
using namespace zorvik::test;

namespace {

// Each test gets a fresh served repository "repo" under root and an HTTPS server over it that
// accepts only the user alice with the password s3cret; clones go into target, a separate folder.
class HttpsTransfer : public testing::Test {
protected:
    void SetUp() override {
        makeServedRepository(root.path(), QStringLiteral("repo"));
        // The certificate comes from trustedTestCa(), the CA the engine trusts, so TLS succeeds
        // and only authentication or the request itself can fail in these tests.
        server = std::make_unique<HttpsGitServer>(root.path(), trustedTestCa(),
                                                  QMap<QString, QString>{{QStringLiteral("alice"), QStringLiteral("s3cret")}});
        // If lighttpd did not start, every later step would fail with unrelated network errors, so
        // the test stops here instead.
        ASSERT_TRUE(server->isRunning());
    }

    // Token credentials always carry the user alice and only the secret varies, so a wrong secret
    // can be told apart from no credentials at all.
    static GitCredentialsPtr token(const QString& secret) {
        return std::make_shared<TokenCredentials>(QStringLiteral("alice"), secret);
    }

    TempDir root;
    TempDir target;
    std::unique_ptr<HttpsGitServer> server;
};

}  // namespace

TEST_F(HttpsTransfer, CloneWithTheRightTokenSucceeds) {
    const QString path = target.file(QStringLiteral("clone"));
    await(gitService().clone(token(QStringLiteral("s3cret")), path, server->url(QStringLiteral("repo.git"))));
    EXPECT_EQ(GitRepo(path, false).read(QStringLiteral("README.md")), QByteArray("hello\n"));
    // Exactly one user, alice, must have authenticated; the access log is printed only when this
    // check fails.
    EXPECT_EQ(server->authenticatedUsers(), QStringList{QStringLiteral("alice")}) << server->accessLog().join(u'\n').toStdString();
}

TEST_F(HttpsTransfer, Failures) {
    struct Case {
        const char* name;
        GitCredentialsPtr credentials;
        QString url;
        GitErrorKind kind;
        QString message;
    };
    const QString rights = QStringLiteral("Die Anmeldung wurde abgelehnt oder es fehlt das Recht.");
    // No credentials and a wrong token both give authFailed but with different messages, and the
    // broken URL gives a status 500 that counts as networkOther.
    const Case cases[] = {
        {"no credentials", nullptr, server->url(QStringLiteral("repo.git")), GitErrorKind::authFailed, rights},
        {"wrong token", token(QStringLiteral("wrong")), server->url(QStringLiteral("repo.git")),
         GitErrorKind::authFailed, QStringLiteral("Die Anmeldung wurde abgelehnt.")},
        {"unknown repository", token(QStringLiteral("s3cret")), server->url(QStringLiteral("missing.git")),
         GitErrorKind::repoNotFound, QStringLiteral("Das Repository wurde nicht gefunden oder ist nicht zugänglich.")},
        {"server error", nullptr, server->brokenUrl(), GitErrorKind::networkOther,
         QStringLiteral("Der Server antwortete mit Status 500.")},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // ++n gives each case its own empty target folder, "1" to "4", so what one failed clone
        // leaves behind cannot disturb the next case.
        const auto e = gitError(gitService().clone(c.credentials, target.file(QString::number(++n)), c.url));
        ASSERT_TRUE(e);
        // On a wrong kind, the error's first argument is printed to help tell what actually went
        // wrong.
        EXPECT_EQ(e->kind(), c.kind) << e->args().value(0).toStdString();
        EXPECT_EQ(e->message(), c.message);
    }
}

TEST(HttpsTrust, UntrustedCertificateIsATlsProblem) {
    // Calling trustedTestCa() first means the clone below fails while a CA is trusted, so the
    // failure comes from which CA signed the stranger's certificate.
    trustedTestCa();
    TempDir root;
    makeServedRepository(root.path(), QStringLiteral("repo"));
    const TestCa strangerCa;  // never trusted
    HttpsGitServer stranger(root.path(), strangerCa);
    ASSERT_TRUE(stranger.isRunning());
    TempDir target;
    const auto e = gitError(gitService().clone(nullptr, target.file(QStringLiteral("c")), stranger.url(QStringLiteral("repo.git"))));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), GitErrorKind::tlsProblem) << e->args().value(0).toStdString();
    EXPECT_EQ(e->message(), QStringLiteral("Die gesicherte Verbindung kam nicht zustande."));
    // An empty access log shows the connection failed before any HTTP request reached the server.
    EXPECT_TRUE(stranger.accessLog().isEmpty());

    // The same kind of server, its CA trusted through libgit2's option.
    HttpsGitServer trusted(root.path(), trustedTestCa());
    ASSERT_TRUE(trusted.isRunning());
    await(gitService().clone(nullptr, target.file(QStringLiteral("d")), trusted.url(QStringLiteral("repo.git"))));
    EXPECT_EQ(GitRepo(target.file(QStringLiteral("d")), false).read(QStringLiteral("README.md")), QByteArray("hello\n"));
}

TEST_F(HttpsTransfer, NoLoginAfterARedirectToAnotherHost) {
    // The other host name itself is fine: a direct clone from it succeeds.
    const QString direct = server->url(QStringLiteral("repo.git")).replace(QStringLiteral("localhost"), QStringLiteral("127.0.0.1"));
    await(gitService().clone(token(QStringLiteral("s3cret")), target.file(QStringLiteral("direct")), direct));
    // The number of requests logged so far is the baseline for the redirected attempt.
    const qsizetype served = server->accessLog().size();

    const auto e = gitError(gitService().clone(token(QStringLiteral("s3cret")), target.file(QStringLiteral("moved")),
                                               server->redirectingUrl(QStringLiteral("repo.git"))));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), GitErrorKind::authFailed) << e->args().value(0).toStdString();
    // The redirect leads to the other host name, and the token must not follow it, so the clone
    // fails as authFailed and no new request is logged.
    EXPECT_EQ(server->accessLog().size(), served);  // nothing more reached git
}

TEST_F(HttpsTransfer, SshCredentialsMeetingATlsCertificateAreAHostKeyFailure) {
    // These are SSH agent credentials, offered to a server that speaks HTTPS.
    const auto credentials = std::make_shared<SshAgentCredentials>(QStringLiteral("git"));
    const auto e = failure<void, HostKeyException>(
        gitService().clone(credentials, target.file(QStringLiteral("c")), server->url(QStringLiteral("repo.git"))));
    ASSERT_TRUE(e);
    // The server presented a TLS certificate, not an SSH host key, so the exception names the host
    // but has an empty fingerprint and reports no changed key.
    EXPECT_EQ(e->host(), QStringLiteral("localhost"));
    EXPECT_EQ(e->fingerprint(), QString());
    EXPECT_FALSE(e->changed());
}

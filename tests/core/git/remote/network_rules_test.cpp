#include "core/git/transport/remote_access.h"
#include "core/git/url_rules.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>

using namespace zorvik;
using namespace zorvik::git;

namespace {

struct ClassifyCase {
    const char* text;
    bool viaAgent;
    bool viaSsh;
    GitErrorKind kind;
    const char* message;
};

const char* kRejected = "Die Anmeldung wurde abgelehnt.";
const char* kRights = "Die Anmeldung wurde abgelehnt oder es fehlt das Recht.";
const char* kNotFound = "Das Repository wurde nicht gefunden oder ist nicht zugänglich.";

}  // namespace

TEST(ClassifyNetworkError, Table) {
    const ClassifyCase cases[] = {
        {"cannot push non-fastforwardable reference", false, false, GitErrorKind::nonFastForward,
         "Dein Branch und der Server sind auseinandergelaufen. Bitte zuerst pullen."},
        {"failed to push some refs: non-fast-forward", true, true, GitErrorKind::nonFastForward,
         "Dein Branch und der Server sind auseinandergelaufen. Bitte zuerst pullen."},
        {"cannot push because a reference that you are trying to update on the remote contains commits that are "
         "not present locally.",
         false, false, GitErrorKind::nonFastForward,
         "Dein Branch und der Server sind auseinandergelaufen. Bitte zuerst pullen."},
        {"Incorrect credentials.", true, true, GitErrorKind::sshAgentFailed,
         "Der SSH-Agent hat keinen passenden Schlüssel geliefert."},
        {"Incorrect credentials.", false, true, GitErrorKind::sshKeyRejected,
         "Der Server hat den SSH-Schlüssel abgelehnt."},
        {"Authentication failed for user", false, false, GitErrorKind::authFailed, kRejected},
        {"remote authentication required but no callback set", false, false, GitErrorKind::authFailed, kRights},
        {"unexpected http status code: 401", false, false, GitErrorKind::authFailed, kRights},
        {"unexpected http status code: 403", false, false, GitErrorKind::authFailed, kRights},
        {"unexpected http status code: 404", false, false, GitErrorKind::repoNotFound, kNotFound},
        {"unexpected http status code: 500", false, false, GitErrorKind::networkOther,
         "Der Server antwortete mit Status 500."},
        // The status code decides before any later test.
        {"status code: 401 after timeout", false, false, GitErrorKind::authFailed, kRights},
        {"status code: 502 repository not found", false, false, GitErrorKind::networkOther,
         "Der Server antwortete mit Status 502."},
        {"Could not read refs from remote", false, false, GitErrorKind::repoNotFound, kNotFound},
        {"ERROR: Repository not found.", false, false, GitErrorKind::repoNotFound, kNotFound},
        {"connection timed out", false, false, GitErrorKind::timedOut, "Der Server antwortet nicht rechtzeitig."},
        {"timeout during SSL handshake", false, false, GitErrorKind::timedOut,
         "Der Server antwortet nicht rechtzeitig."},
        {"the SSL certificate is invalid", false, false, GitErrorKind::tlsProblem,
         "Die gesicherte Verbindung kam nicht zustande."},
        {"x509 certificate routines", false, false, GitErrorKind::tlsProblem,
         "Die gesicherte Verbindung kam nicht zustande."},
        {"failed to resolve address for nowhere.invalid", false, false, GitErrorKind::unreachable,
         "Der Server ist nicht erreichbar."},
        {"failed to connect to 127.0.0.1: Connection refused", false, false, GitErrorKind::unreachable,
         "Der Server ist nicht erreichbar."},
        {"Network is unreachable", false, false, GitErrorKind::unreachable, "Der Server ist nicht erreichbar."},
        {"something odd", false, false, GitErrorKind::networkOther,
         "Die Übertragung ist fehlgeschlagen: something odd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const GitOperationException e = classifyNetworkError(QString::fromUtf8(c.text), c.viaAgent, c.viaSsh);
        EXPECT_EQ(e.kind(), c.kind);
        EXPECT_EQ(e.message(), QString::fromUtf8(c.message));
        EXPECT_EQ(e.args(), QStringList{QString::fromUtf8(c.text)});
    }
}

TEST(ClassifyNetworkError, StripsTheErrorPrefixAndKeepsCase) {
    const auto e = classifyNetworkError(QStringLiteral("error: git_error_t.GIT_ERROR_NET:  Weird Thing  "), false,
                                        false);
    EXPECT_EQ(e.kind(), GitErrorKind::networkOther);
    EXPECT_EQ(e.args(), QStringList{QStringLiteral("Weird Thing")});
    EXPECT_EQ(e.message(), QStringLiteral("Die Übertragung ist fehlgeschlagen: Weird Thing"));
}

TEST(ClassifyNetworkFailure, CodeDecidesBeforeText) {
    // A non-fast-forward code whatever the wording.
    EXPECT_EQ(classifyNetworkFailure(GIT_ENONFASTFORWARD, QStringLiteral("odd"), false, false, false).kind(),
              GitErrorKind::nonFastForward);
    // Authentication: refused offer by credential kind, or a missing login.
    EXPECT_EQ(classifyNetworkFailure(GIT_EAUTH, QStringLiteral("odd"), false, false, true).kind(),
              GitErrorKind::authFailed);
    EXPECT_EQ(classifyNetworkFailure(GIT_EAUTH, QStringLiteral("odd"), false, false, true).message(),
              QString::fromUtf8(kRejected));
    EXPECT_EQ(classifyNetworkFailure(GIT_EAUTH, QStringLiteral("odd"), false, true, true).kind(),
              GitErrorKind::sshKeyRejected);
    EXPECT_EQ(classifyNetworkFailure(GIT_EAUTH, QStringLiteral("odd"), true, true, true).kind(),
              GitErrorKind::sshAgentFailed);
    EXPECT_EQ(classifyNetworkFailure(GIT_EAUTH, QStringLiteral("odd"), false, false, false).message(),
              QString::fromUtf8(kRights));
    EXPECT_EQ(classifyNetworkFailure(GIT_ECERTIFICATE, QStringLiteral("odd"), false, false, false).kind(),
              GitErrorKind::tlsProblem);
    // Any other code falls through to the text.
    EXPECT_EQ(classifyNetworkFailure(GIT_ERROR, QStringLiteral("unexpected http status code: 404"), false, false,
                                     false)
                  .kind(),
              GitErrorKind::repoNotFound);
}

TEST(RewriteSshUrl, Table) {
    const SshEndpoint gateway2222{QStringLiteral("gateway"), 2222};
    const SshEndpoint gateway22{QStringLiteral("gateway"), 22};
    const SshEndpoint gatewayNoPort{QStringLiteral("gateway"), std::nullopt};
    struct Case {
        const char* url;
        SshEndpoint endpoint;
        const char* expected;
    };
    const Case cases[] = {
        {"git@server:team/app.git", gateway2222, "ssh://git@gateway:2222/team/app.git"},
        {"git@server:team/app.git", gateway22, "ssh://git@gateway/team/app.git"},
        {"git@server:team/app.git", gatewayNoPort, "ssh://git@gateway/team/app.git"},
        {"  git@server:/abs/app.git ", gateway2222, "ssh://git@gateway:2222/abs/app.git"},
        {"server:team/app.git", gatewayNoPort, "ssh://gateway/team/app.git"},
        {"ssh://git@server:2200/x/y.git?z=1#frag", gatewayNoPort, "ssh://git@gateway/x/y.git?z=1"},
        {"ssh://server/x.git", gateway2222, "ssh://gateway:2222/x.git"},
        {"https://server/team/app.git", gateway2222, "https://server/team/app.git"},
        {"http://[not a url", gateway2222, "http://[not a url"},
        {"  https://server/x.git  ", gateway2222, "  https://server/x.git  "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(rewriteSshUrl(QString::fromUtf8(c.url), c.endpoint), QString::fromUtf8(c.expected));
    }
}

TEST(UrlRules, HostUserPortTable) {
    struct Case {
        const char* url;
        const char* host;
        std::optional<QString> user;
        std::optional<int> port;
    };
    const Case cases[] = {
        {"git@GitHub.com:team/app.git", "github.com", QStringLiteral("git"), std::nullopt},
        {"git@host.example:path with spaces", "host.example", std::nullopt, std::nullopt},
        {"ssh://alice:pw@Server:2200/x.git", "server", QStringLiteral("alice"), 2200},
        {"ssh://server/x.git", "server", QStringLiteral("git"), std::nullopt},
        {"https://Example.com/x.git", "example.com", std::nullopt, std::nullopt},
        {"/local/path", "", std::nullopt, std::nullopt},
        {"not a url at all", "", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const QString url = QString::fromUtf8(c.url);
        EXPECT_EQ(url_rules::hostOf(url), QString::fromUtf8(c.host));
        EXPECT_EQ(url_rules::sshUserOf(url), c.user);
        EXPECT_EQ(url_rules::sshPortOf(url), c.port);
    }
}

TEST(UrlRules, CredentialsAreRemovedBeforeAnAddressIsKept) {
    struct Case {
        const char* url;
        const char* cleaned;
    };
    const Case cases[] = {
        {"https://user:TOKEN@host/o/r", "https://host/o/r"},
        {"https://TOKEN@host/o/r", "https://host/o/r"},
        {"  HTTPS://user:TOKEN@Host:8443/o/r.git  ", "HTTPS://Host:8443/o/r.git"},
        {"http://user@host/o/r", "http://host/o/r"},
        {"git://user:pw@host/o/r", "git://host/o/r"},
        {"https://user:p@ss@host/o/r", "https://host/o/r"},
        {"https://user:pw@host", "https://host"},
        {"https://host/o/user@r", "https://host/o/user@r"},
        {"ssh://git:SECRET@host:2222/o/r", "ssh://git@host:2222/o/r"},
        {"ssh://git@host/o/r", "ssh://git@host/o/r"},
        {"ssh://:SECRET@host/o/r", "ssh://host/o/r"},
        {"ssh+git://me:SECRET@host/o/r", "ssh+git://me@host/o/r"},
        {"git@host:o/r.git", "git@host:o/r.git"},
        {"https://host/o/r", "https://host/o/r"},
        {"/srv/git/r", "/srv/git/r"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(url_rules::withoutCredentials(QString::fromUtf8(c.url)), QString::fromUtf8(c.cleaned));
    }
}

// Showing, copying and storing read the user information alike: it ends at the
// last "@" before the host, so no piece of a password that holds "@" slips out.
// Only secrets are masked: a login name alone shows as it is.
TEST(UrlRules, MaskingAndCleaningAgreeWhereTheUserInformationEnds) {
    struct Case {
        const char* url;
        const char* shown;
        const char* stored;
    };
    const Case cases[] = {
        {"https://u:p@ss@host/x", "https://u:***@host/x", "https://host/x"},
        {"https://u:p@ss@host", "https://u:***@host", "https://host"},
        {"https://u:p@ss@host?q=a@b", "https://u:***@host?q=a@b", "https://host?q=a@b"},
        {"https://host/o/user@r", "https://host/o/user@r", "https://host/o/user@r"},
        {"https://host?from=a@b", "https://host?from=a@b", "https://host?from=a@b"},
        {"https://host#a@b", "https://host#a@b", "https://host#a@b"},
        {"ssh://git@host/o/r", "ssh://git@host/o/r", "ssh://git@host/o/r"},
        {"ssh://git@host:2222/o/r", "ssh://git@host:2222/o/r", "ssh://git@host:2222/o/r"},
        {"ssh://git:pw@host/o/r", "ssh://git:***@host/o/r", "ssh://git@host/o/r"},
        {"ssh://me:p@w@host/o/r", "ssh://me:***@host/o/r", "ssh://me@host/o/r"},
        {"https://alice@bitbucket.org/alice/r.git", "https://alice@bitbucket.org/alice/r.git",
         "https://bitbucket.org/alice/r.git"},
        {"https://oauth2:glpat-abcdefghij0123456789@gitlab.com/g/r", "https://oauth2:***@gitlab.com/g/r",
         "https://gitlab.com/g/r"},
        {"https://ghp_16C7e42F292c6912E7710c838347Ae178B4a@github.com/o/r",
         "https://***@github.com/o/r", "https://github.com/o/r"},
        {"https://github_pat_11ABCDEFG0abc@github.com/o/r", "https://***@github.com/o/r", "https://github.com/o/r"},
        {"https://0123456789abcdef0123456789abcdef01234567@gitea.example/o/r", "https://***@gitea.example/o/r",
         "https://gitea.example/o/r"},
        {"https://x-access-token:v1.abc@github.com/o/r", "https://x-access-token:***@github.com/o/r",
         "https://github.com/o/r"},
        {"https://ghp_x:x-oauth-basic@github.com/o/r", "https://***:***@github.com/o/r", "https://github.com/o/r"},
        {"https://:pw@host/x", "https://:***@host/x", "https://host/x"},
        {"git@host:o/r.git", "git@host:o/r.git", "git@host:o/r.git"},
        {"/srv/git/r", "/srv/git/r", "/srv/git/r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const QString url = QString::fromUtf8(c.url);
        EXPECT_EQ(url_rules::maskCredentials(url), QString::fromUtf8(c.shown));
        EXPECT_EQ(url_rules::withoutCredentials(url), QString::fromUtf8(c.stored));
    }
    // In running text every address is masked on its own; white space ends one.
    EXPECT_EQ(url_rules::maskCredentials(QStringLiteral("fetch https://a:p@q@h/x failed, see ssh://git@h2/y and "
                                                        "mail anna@example.org")),
              QStringLiteral("fetch https://a:***@h/x failed, see ssh://git@h2/y and mail anna@example.org"));
    EXPECT_EQ(url_rules::maskCredentials(QStringLiteral("'https://u:pw@h/x' and https://u:pw2@h/y")),
              QStringLiteral("'https://u:***@h/x' and https://u:***@h/y"));
}

TEST(UrlRules, SameServerNeedsSchemeHostAndPort) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"https://host/a.git", "https://HOST:443/b.git", true},
        {"https://host/a.git", "https://host:8443/b.git", false},
        {"https://host/a.git", "http://host/b.git", false},
        {"git@host:a.git", "ssh://git@host/b.git", true},
        {"git@host:a.git", "ssh://git@host:2222/b.git", false},
        {"https://host/a.git", "https://other/a.git", false},
        {"/local/a", "/local/b", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(url_rules::sameServer(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.same);
    }
}

TEST(FingerprintOf, HostKeyHashAndOtherCertificates) {
    git_cert_hostkey hostkey{};
    hostkey.parent.cert_type = GIT_CERT_HOSTKEY_LIBSSH2;
    hostkey.type = GIT_CERT_SSH_SHA256;
    const QByteArray hash = QCryptographicHash::hash("key", QCryptographicHash::Sha256);
    memcpy(hostkey.hash_sha256, hash.constData(), 32);
    EXPECT_EQ(fingerprintOf(&hostkey.parent),
              QStringLiteral("SHA256:") + QString::fromLatin1(hash.toBase64()).remove(u'='));

    hostkey.type = GIT_CERT_SSH_MD5;
    EXPECT_EQ(fingerprintOf(&hostkey.parent), std::nullopt);

    git_cert_x509 tls{};
    tls.parent.cert_type = GIT_CERT_X509;
    EXPECT_EQ(fingerprintOf(&tls.parent), std::nullopt);
}

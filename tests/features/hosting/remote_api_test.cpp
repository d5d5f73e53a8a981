// The hosting REST client against loopback fakes of the three services, reached
// under their made-up names through a CONNECT proxy: request headers and addresses,
// the status table, retry hints, body decoding and the transport failures.
#include "hosting_test_support.h"

#include "support/loopback_https_server.h"
#include "support/loopback_servers.h"

#include <QJsonArray>
#include <QTcpServer>

using namespace zorvik;
using namespace zorvik::test;
using Response = LoopbackHttpsServer::Response;

namespace {

// Every request must carry this as a bearer token, and HeadersAndAddressesPerFamily checks the
// exact Authorization header built from it.
const QString token = QStringLiteral("secret-token");

class RemoteApiTest : public ::testing::Test {
protected:
    // Each call gives a new client that reaches the fakes through the network's proxy-aware client
    // and settings. The fakes and their request logs are shared by the whole test, so counts must
    // be taken relative to a starting point.
    std::unique_ptr<RemoteApi> api(RemoteProvider family, const QString& host) {
        return makeApi(family, net.client(), host, net.settings());
    }
    // Every request of the fake answered with this response.
    static void answerAll(FakeHostingApi& fake, const Response& response) {
        // The response is captured by value, so it outlives the argument passed in. A later call
        // replaces the previous interceptor on the same fake.
        fake.intercept = [response](const FakeHostingApi::Request&) { return std::optional<Response>(response); };
    }

    HostingNetwork net;
};

// Body and headers default to empty, which the status table relies on for statuses whose body
// plays no part.
Response status(int code, const QByteArray& body = {}, const LoopbackHttpsServer::Headers& headers = {}) {
    Response response;
    response.status = code;
    response.body = body;
    response.headers = headers;
    return response;
}

}  // namespace

TEST(RemoteProvider, ForHostTable) {
    struct Case {
        const char* host;
        std::optional<RemoteProvider::Value> family;
    };
    // Hosts are trimmed and matched without regard to case, and a port does not stop the match.
    // When two family names appear, the result follows the order github, gitlab, gitea rather than
    // their position in the host. An empty host, or one naming no family, gives none.
    const Case cases[] = {
        {"github.com", RemoteProvider::github},      {"  GitHub.Example.org ", RemoteProvider::github},
        {"gitlab.com", RemoteProvider::gitlab},      {"code.gitlab.corp:8443", RemoteProvider::gitlab},
        {"gitea.com", RemoteProvider::gitea},        {"forgejo.example", RemoteProvider::gitea},
        {"Codeberg.org", RemoteProvider::gitea},     {"bitbucket.org", std::nullopt},
        {"", std::nullopt},                          {"github-gitlab.example", RemoteProvider::github},
        {"my-gitlab-gitea.example", RemoteProvider::gitlab},
    };
    for (const Case& c : cases) {
        const std::optional<RemoteProvider> found = RemoteProvider::forHost(QString::fromUtf8(c.host));
        ASSERT_EQ(found.has_value(), c.family.has_value()) << c.host;
        if (found) EXPECT_EQ(RemoteProvider::Value(*found), *c.family) << c.host;
    }
    // index is the position familiesOn uses, so gitlab sitting at 1 keeps StatusTable's lookup
    // aligned with the family list.
    EXPECT_EQ(RemoteProvider(RemoteProvider::github).label(), QStringLiteral("GitHub"));
    EXPECT_EQ(RemoteProvider(RemoteProvider::gitlab).index(), 1);
}

TEST_F(RemoteApiTest, HeadersAndAddressesPerFamily) {
    struct Case {
        RemoteProvider::Value family;
        const char* host;
        FakeHostingApi* fake;
        const char* connect;  // what the client asked the proxy for
        const char* target;   // the first page's path and query
        const char* accept;
        bool apiVersion;
    };
    // The public GitHub host is reached as api. plus the host, with no path prefix, while other
    // GitHub hosts keep their own name and port and get /api/v3. A missing port means 443 in the
    // tunnel target.
    const Case cases[] = {
        {RemoteProvider::github, "github.test", &net.github, "api.github.test:443",
         "/user/repos?per_page=100&sort=pushed&direction=desc", "application/vnd.github+json", true},
        // The public host in another letter case is still the public host.
        {RemoteProvider::github, "GitHub.TEST", &net.github, "api.github.test:443",
         "/user/repos?per_page=100&sort=pushed&direction=desc", "application/vnd.github+json", true},
        {RemoteProvider::github, "git.corp.test", &net.github, "git.corp.test:443",
         "/api/v3/user/repos?per_page=100&sort=pushed&direction=desc", "application/vnd.github+json", true},
        {RemoteProvider::github, "git.corp.test:8443", &net.github, "git.corp.test:8443",
         "/api/v3/user/repos?per_page=100&sort=pushed&direction=desc", "application/vnd.github+json", true},
        {RemoteProvider::gitlab, "gitlab.test", &net.gitlab, "gitlab.test:443",
         "/api/v4/projects?membership=true&per_page=100&order_by=last_activity_at&sort=desc", "application/json", false},
        {RemoteProvider::gitlab, "gitlab.test:8080", &net.gitlab, "gitlab.test:8080",
         "/api/v4/projects?membership=true&per_page=100&order_by=last_activity_at&sort=desc", "application/json", false},
        {RemoteProvider::gitea, "gitea.test", &net.gitea, "gitea.test:443",
         "/api/v1/user/repos?limit=100&sort=updated&order=desc", "application/json", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        // 150 repositories at 100 per page need exactly two requests, 100 then 50, which is why
        // two requests are expected.
        c.fake->repos = numberedRepos(150);
        // The fakes and the proxy log persist across cases, so both logs are sliced from counts
        // taken before each listing.
        const qsizetype before = c.fake->requests().size();
        const qsizetype connectsBefore = net.proxy.connects().size();
        auto client = api(c.family, QString::fromUtf8(c.host));
        const RemoteRepoList list = awaitTask(client->listRepositories(token));
        EXPECT_EQ(list.repos.size(), 150);

        const QList<FakeHostingApi::Request> requests = c.fake->requests().mid(before);
        ASSERT_EQ(requests.size(), 2);
        EXPECT_EQ(requests[0].path, QByteArray(c.target));
        // The second page keeps host and port: every tunnel went to the same place.
        for (const QByteArray& target : net.proxy.connects().mid(connectsBefore)) EXPECT_EQ(target, QByteArray(c.connect));
        for (const auto& request : requests) {
            EXPECT_EQ(request.method, "GET");
            EXPECT_EQ(request.header("Authorization"), QByteArray("Bearer secret-token"));
            EXPECT_EQ(request.header("Accept"), QByteArray(c.accept));
            EXPECT_EQ(request.header("User-Agent"), QByteArray("Zorvik"));
            // Only the GitHub cases send the API version header, and the others must omit it
            // entirely.
            EXPECT_EQ(request.header("X-GitHub-Api-Version").has_value(), c.apiVersion);
            if (c.apiVersion) EXPECT_EQ(request.header("X-GitHub-Api-Version"), QByteArray("2022-11-28"));
            // A GET carries no body, so there must be no Content-Type, and no cookies are sent on
            // any request.
            EXPECT_FALSE(request.header("Content-Type").has_value());
            EXPECT_FALSE(request.header("Cookie").has_value());
        }
    }
}

TEST_F(RemoteApiTest, BodyIsOrderedJsonWithPlainContentType) {
    auto client = api(RemoteProvider::gitea, QStringLiteral("gitea.test"));
    // The fake answers 201 to everything, so the test checks only what the client sent.
    answerAll(net.gitea, status(201, "{}"));
    const OrderedJson body = OrderedJson::object({{"title", "Größe ändern"}, {"head", "feature"}, {"base", "main"}});
    const HttpResponse response = awaitTask(
        client->send("POST", QUrl(QStringLiteral("https://gitea.test/api/v1/repos/a/b/pulls")), token, body));
    EXPECT_EQ(response.status, 201);
    const FakeHostingApi::Request request = net.gitea.requests().constLast();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("Content-Type"), QByteArray("application/json"));
    // Keys stay in insertion order rather than sorted, and the non-ASCII title travels as raw
    // UTF-8, with no escapes and no spaces.
    EXPECT_EQ(request.body, QByteArray(R"({"title":"Größe ändern","head":"feature","base":"main"})"));
}

// For Retry-After, 89 reads as seconds, while 90 and 121 round up to whole minutes (1.5 gives 2,
// just over 2 gives 3). The date form gives the generic later wording.
TEST_F(RemoteApiTest, StatusTable) {
    using H = LoopbackHttpsServer::Headers;
    struct Case {
        const char* name;
        RemoteProvider::Value family;
        Response response;
        RemoteErrorKind kind;
        const char* message;
    };
    // Each family has its own permission text naming the scopes its tokens need, while the
    // rejected-token text is shared by all three.
    const QByteArray ghForbidden = "Der Token hat nicht die nötigen Rechte. Bei einem klassischen Token braucht es das "
                                   "Recht „repo“, bei einem fein abgestuften Token Zugriff auf die gewünschten "
                                   "Repositories.";
    const QByteArray glForbidden = "Der Token hat nicht die nötigen Rechte. Zum Auflisten der Projekte braucht der "
                                   "Token das Recht „read_api“, zusätzlich zu „read_repository“ und "
                                   "„write_repository“ fürs Klonen und Pushen.";
    const QByteArray gtForbidden = "Der Token hat nicht die nötigen Rechte. Der Token braucht die Rechte "
                                   "„read:repository“ und „write:repository“ (bei Pull Requests außerdem "
                                   "„read:issue“ und „write:issue“).";
    const char* rejected = "Der Token wurde abgelehnt. Er ist falsch, abgelaufen oder widerrufen. Trage unter "
                           "„Zugangsdaten“ einen neuen ein.";
    // Redirects become errors naming the requested host. A 401 stays unauthorized even with a
    // retry hint. A 403 with no remaining quota counts as a rate limit only for GitHub, while
    // GitLab keeps its permission text. A 503 with a retry hint is also rate limited.
    const Case cases[] = {
        {"301", RemoteProvider::github, status(301, {}, H{{"Location", "https://evil.test/user/repos"}}),
         RemoteErrorKind::unexpected, "github.test leitet die Anfrage um. Bitte den Host im Profil prüfen."},
        {"302", RemoteProvider::gitlab, status(302, {}, H{{"Location", "https://evil.test/api/v4/projects"}}),
         RemoteErrorKind::unexpected, "gitlab.test leitet die Anfrage um. Bitte den Host im Profil prüfen."},
        {"401", RemoteProvider::gitea, status(401, R"({"message":"token is required"})"), RemoteErrorKind::unauthorized,
         rejected},
        {"401 with retry-after", RemoteProvider::gitlab, status(401, {}, H{{"Retry-After", "30"}}),
         RemoteErrorKind::unauthorized, rejected},
        {"GitHub 403 exhausted", RemoteProvider::github,
         status(403, R"({"message":"API rate limit exceeded"})", H{{"X-RateLimit-Remaining", "0"}}),
         RemoteErrorKind::rateLimited, "Zu viele Anfragen an GitHub. Bitte später noch einmal versuchen."},
        {"GitLab 403 exhausted", RemoteProvider::gitlab, status(403, {}, H{{"x-ratelimit-remaining", "0"}}),
         RemoteErrorKind::forbidden, glForbidden.constData()},
        {"GitHub 403", RemoteProvider::github, status(403, R"({"message":"Resource not accessible"})"),
         RemoteErrorKind::forbidden, ghForbidden.constData()},
        {"Gitea 403", RemoteProvider::gitea, status(403), RemoteErrorKind::forbidden, gtForbidden.constData()},
        {"429", RemoteProvider::gitea, status(429), RemoteErrorKind::rateLimited,
         "Zu viele Anfragen an Gitea. Bitte später noch einmal versuchen."},
        {"429 GitHub", RemoteProvider::github, status(429, {}, H{{"retry-after", "89"}}), RemoteErrorKind::rateLimited,
         "Zu viele Anfragen an GitHub. Bitte in 89 Sekunden noch einmal versuchen."},
        {"retry-after 89", RemoteProvider::gitlab, status(429, {}, H{{"Retry-After", "89"}}),
         RemoteErrorKind::rateLimited, "Zu viele Anfragen an GitLab. Bitte in 89 Sekunden noch einmal versuchen."},
        {"retry-after 90", RemoteProvider::gitlab, status(503, {}, H{{"Retry-After", "90"}}),
         RemoteErrorKind::rateLimited, "Zu viele Anfragen an GitLab. Bitte in etwa 2 Minuten noch einmal versuchen."},
        {"retry-after 121", RemoteProvider::gitea, status(429, {}, H{{"retry-after", "121"}}),
         RemoteErrorKind::rateLimited, "Zu viele Anfragen an Gitea. Bitte in etwa 3 Minuten noch einmal versuchen."},
        {"retry-after as a date", RemoteProvider::gitea,
         status(429, {}, H{{"Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"}}), RemoteErrorKind::rateLimited,
         "Zu viele Anfragen an Gitea. Bitte später noch einmal versuchen."},
        {"404", RemoteProvider::gitea, status(404, R"({"message":"not found"})"), RemoteErrorKind::unexpected,
         "Die Schnittstelle von Gitea wurde unter gitea.test nicht gefunden. Ist der Host richtig?"},
        {"422 detail", RemoteProvider::github,
         status(422, R"({"message":"Validation Failed","errors":[{"resource":"PullRequest","code":"custom",)"
                     R"("message":"A pull request already exists."},{"message":"No commits between main and main."},)"
                     R"("plain text",{"code":"missing"}],"documentation_url":"https://docs.github.test"})"),
         RemoteErrorKind::unexpected,
         "GitHub antwortet mit einem Fehler (Code 422): Validation Failed A pull request already exists. No commits "
         "between main and main. plain text"},
        {"error list", RemoteProvider::gitlab, status(400, R"({"message":null,"error":["title is missing","x"]})"),
         RemoteErrorKind::unexpected, "GitLab antwortet mit einem Fehler (Code 400): title is missing x"},
        {"500 html", RemoteProvider::gitlab, status(500, "<html><body>Oops</body></html>"),
         RemoteErrorKind::unexpected, "GitLab antwortet mit einem Fehler (Code 500)."},
        {"409 empty message", RemoteProvider::gitea, status(409, R"({"message":""})"), RemoteErrorKind::unexpected,
         "Gitea antwortet mit einem Fehler (Code 409)."},
    };
    // For error details, the top message and each entry's message or plain string are joined by
    // spaces, and entries without a message and documentation_url are dropped. When message is
    // null, GitLab's error list is used. HTML or an empty message leaves only the code and a
    // period.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh network per case makes the single-request check count from zero.
        HostingNetwork local;
        const QList<FamilyOnNetwork> families = familiesOn(local);
        // The family's index selects the matching host and fake from familiesOn's fixed order.
        const FamilyOnNetwork& on = families[RemoteProvider(c.family).index()];
        answerAll(*on.fake, c.response);
        auto client = makeApi(c.family, local.client(), on.host, local.settings());
        const RemoteApiException error = failureOf(client->listRepositories(token));
        EXPECT_STREQ(kindName(error.kind()), kindName(c.kind));
        EXPECT_EQ(error.message(), QString::fromUtf8(c.message));
        // Exactly one request: no redirect was followed, no retry was made.
        EXPECT_EQ(on.fake->requests().size(), 1);
        // The redirect target must never have been tunnelled to, which proves the Location header
        // was not followed.
        EXPECT_FALSE(local.proxy.connects().contains("evil.test:443"));
    }
}

TEST(RemoteApiHints, GitHubResetClock) {
    // The clock is fixed 250 ms past a whole second, so a reset at epoch + n lies n − 0.75 s
    // ahead.
    const QDateTime now(QDate(2026, 12, 14), QTime(12, 0, 0, 250), Qt::UTC);
    RemoteApiSettings settings;
    settings.clock = [now] { return now; };
    // retryHint is called directly on a built response, with no request made, so no HTTP client is
    // given.
    const GitHubApi github(nullptr, QStringLiteral("github.com"), settings);
    const GitLabApi gitlab(nullptr, QStringLiteral("gitlab.com"), settings);
    struct Case {
        const char* reset;
        const char* retryAfter;
        std::optional<QString> hint;
    };
    const qint64 epoch = now.toSecsSinceEpoch();
    const QByteArray past = QByteArray::number(epoch - 1);
    const QByteArray in119 = QByteArray::number(epoch + 120);  // 119.75 s ahead
    const QByteArray in120 = QByteArray::number(epoch + 121);  // 120.75 s ahead
    const QByteArray in59 = QByteArray::number(epoch + 60);
    const QByteArray in2h = QByteArray::number(epoch + 7200);
    const QByteArray in59m = QByteArray::number(epoch + 59 * 60 + 1);
    // A past reset reads gleich. 119.75 s stays in whole seconds (119), while 120.75 s becomes
    // about 3 minutes, rounded up. Zero is allowed, and a negative or absent value gives no hint.
    // Values past 64 bits are capped as well: a capped reset reads 61 minutes and a capped
    // Retry-After 60. 3540.75 s rounds up to 60.
    const Case cases[] = {
        {past.constData(), nullptr, QStringLiteral("gleich")},
        {in119.constData(), nullptr, QStringLiteral("in 119 Sekunden")},
        {in120.constData(), nullptr, QStringLiteral("in etwa 3 Minuten")},
        {in59.constData(), nullptr, QStringLiteral("in 59 Sekunden")},
        {"soon", "120", QStringLiteral("in etwa 2 Minuten")},  // not a number: the retry-after form
        {nullptr, "0", QStringLiteral("in 0 Sekunden")},
        {nullptr, nullptr, std::nullopt},
        {nullptr, "-5", std::nullopt},
        // Waits beyond an hour are taken as an hour, whatever a header claims.
        {"99999999999999999", nullptr, QStringLiteral("in etwa 61 Minuten")},
        {"999999999999999999999999", nullptr, QStringLiteral("in etwa 61 Minuten")},
        {in2h.constData(), nullptr, QStringLiteral("in etwa 61 Minuten")},
        {in59m.constData(), nullptr, QStringLiteral("in etwa 60 Minuten")},
        {nullptr, "86400", QStringLiteral("in etwa 60 Minuten")},
        {nullptr, "99999999999999999999999", QStringLiteral("in etwa 60 Minuten")},
    };
    for (const Case& c : cases) {
        HttpResponse response;
        response.status = 403;
        if (c.reset) response.headers.append(qMakePair(QByteArray("X-RateLimit-Reset"), QByteArray(c.reset)));
        if (c.retryAfter) response.headers.append(qMakePair(QByteArray("Retry-After"), QByteArray(c.retryAfter)));
        // The reset value is streamed so that a failing case names its header.
        EXPECT_EQ(github.retryHint(response), c.hint) << (c.reset ? c.reset : "-");
    }
    // Only GitHub reads the reset time.
    HttpResponse response;
    // The header is lowercase and the reset is in the past, the case where GitHub gives gleich.
    // GitLab gives nothing.
    response.headers.append(qMakePair(QByteArray("x-ratelimit-reset"), past));
    EXPECT_EQ(gitlab.retryHint(response), std::nullopt);
}

// A 422 with a whole report of messages: the error names the start of it.
TEST_F(RemoteApiTest, LongErrorTextsAreCutToAReadableLength) {
    QByteArray errors;
    // 4000 entries of about 60 bytes each make well over 200 000 bytes of detail text.
    for (int i = 0; i < 4000; ++i) {
        if (i) errors += ',';
        errors += R"({"message":"field )" + QByteArray::number(i) + R"( is invalid because the rules say so"})";
    }
    answerAll(net.github, status(422, R"({"message":"Validation Failed","errors":[)" + errors + "]}"));
    ASSERT_GT(errors.size(), 200 * 1000);
    auto client = api(RemoteProvider::github, QStringLiteral("github.test"));
    const RemoteApiException error = failureOf(client->listRepositories(token));
    const QString prefix = QStringLiteral("GitHub antwortet mit einem Fehler (Code 422): ");
    ASSERT_TRUE(error.message().startsWith(prefix)) << error.message().toStdString();
    const QString detail = error.message().mid(prefix.size());
    // The detail, ellipsis included, is exactly maxErrorDetailChars long, and the fixed prefix is
    // not counted.
    EXPECT_EQ(detail.size(), RemoteApi::maxErrorDetailChars);
    EXPECT_TRUE(detail.startsWith(QStringLiteral("Validation Failed field 0 is invalid because the rules say so field 1")));
    EXPECT_TRUE(detail.endsWith(QChar(0x2026)));
}

TEST_F(RemoteApiTest, GitHubResetTimeInTheMessage) {
    // The current time is frozen into the clock, so a reset ten seconds earlier is in the past and
    // the message uses the immediate wording.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    RemoteApiSettings settings = net.settings();
    settings.clock = [now] { return now; };
    answerAll(net.github, status(403, R"({"message":"API rate limit exceeded"})",
                                 {{"x-ratelimit-remaining", "0"},
                                  {"x-ratelimit-reset", QByteArray::number(now.toSecsSinceEpoch() - 10)}}));
    // The client is built directly so that it takes these settings with the fixed clock.
    GitHubApi client(net.client(), QStringLiteral("github.test"), settings);
    const RemoteApiException error = failureOf(client.listRepositories(token));
    EXPECT_EQ(error.message(), QStringLiteral("Zu viele Anfragen an GitHub. Bitte gleich noch einmal versuchen."));
}

TEST_F(RemoteApiTest, UnreadableAndUnexpectedBodies) {
    struct Case {
        const char* name;
        QByteArray body;
        const char* message;
    };
    // Malformed or truncated UTF-8, non-JSON, two values and empty bodies count as unreadable.
    // Well-formed JSON that is not the array a listing needs counts as unexpected instead. Both
    // end with the unexpected kind.
    const Case cases[] = {
        {"not UTF-8", QByteArray("[\"\xff\xfe\"]"), "GitLab hat eine unlesbare Antwort geschickt."},
        {"overlong UTF-8", QByteArray("[\"\xc0\xaf\"]"), "GitLab hat eine unlesbare Antwort geschickt."},
        {"overlong three bytes", QByteArray("[\"\xe0\x80\xaf\"]"), "GitLab hat eine unlesbare Antwort geschickt."},
        {"surrogate", QByteArray("[\"\xed\xa0\x80\"]"), "GitLab hat eine unlesbare Antwort geschickt."},
        {"above U+10FFFF", QByteArray("[\"\xf4\x90\x80\x80\"]"), "GitLab hat eine unlesbare Antwort geschickt."},
        {"cut short", QByteArray("[\"\xe2\x82"), "GitLab hat eine unlesbare Antwort geschickt."},
        {"not JSON", "<html>maintenance</html>", "GitLab hat eine unlesbare Antwort geschickt."},
        {"two values", "[] []", "GitLab hat eine unlesbare Antwort geschickt."},
        {"empty", "", "GitLab hat eine unlesbare Antwort geschickt."},
        {"object", R"({"message":"hi"})", "GitLab hat eine unerwartete Antwort geschickt."},
        {"string", R"("hi")", "GitLab hat eine unerwartete Antwort geschickt."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The interceptor is replaced each round, and a new client is made per case.
        answerAll(net.gitlab, status(200, c.body));
        auto client = api(RemoteProvider::gitlab, QStringLiteral("gitlab.test"));
        const RemoteApiException error = failureOf(client->listRepositories(token));
        EXPECT_STREQ(kindName(error.kind()), "unexpected");
        EXPECT_EQ(error.message(), QString::fromUtf8(c.message));
    }
    // Any value may stand at the top of a decoded body.
    auto client = api(RemoteProvider::gitlab, QStringLiteral("gitlab.test"));
    HttpResponse response;
    response.body = " 42 ";
    // decode accepts any top-level JSON value with surrounding whitespace, so the array check that
    // failed above belongs to the listing.
    EXPECT_EQ(client->decode(response), QJsonValue(42));
    response.body = "null";
    EXPECT_TRUE(client->decode(response).isNull());
    // Valid multi-byte sequences, including the highest code point, decode to the expected
    // characters after a leading newline.
    response.body = "\n[\"\xc3\xa4\xe2\x82\xac\xf0\x9f\x99\x82\xf4\x8f\xbf\xbf\"]";
    EXPECT_EQ(client->decode(response), QJsonValue(QJsonArray{QStringLiteral("ä€🙂\U0010FFFF")}));
}

TEST(RemoteApiTransport, FailuresOverRealSockets) {
    // Each case runs against its own loopback peer, without the proxy.
    const TestCa otherCa;
    struct Case {
        const char* name;
        std::function<std::unique_ptr<LoopbackHttpsServer>()> server;  // none: a closed port
        int timeoutMs;
        int requestTimeoutMs;
        RemoteErrorKind kind;
        const char* message;  // %1: the host; none: the listing succeeds (empty)
    };
    // Wraps a fixed response in a factory, so each case's server is created inside the loop and
    // torn down after it.
    const auto serving = [](Response response) {
        return [response] {
            return std::make_unique<LoopbackHttpsServer>(
                [response](const LoopbackHttpsServer::Request&) { return response; }, LoopbackHttpsServer::Options{});
        };
    };
    Response silent;
    silent.silent = true;
    // A 4002-byte body that stops after 100 bytes: the head arrives, then nothing more, so the 300
    // ms limit fires.
    Response stalling = status(200, "[" + QByteArray(4000, ' ') + "]");
    stalling.stallAfter = 100;
    // The size bound is inclusive. 16 MiB plus 2 bytes is refused, while exactly 16 MiB (16 777
    // 216 bytes, brackets included) is read and lists nothing.
    Response huge = status(200, "[" + QByteArray(16 * 1024 * 1024, ' ') + "]");
    Response exactlyCap = status(200, "[" + QByteArray(16 * 1024 * 1024 - 2, ' ') + "]");
    // Slower in total than the limit (30 pieces, 1.5 s), but never silent for long:
    // the gap between pieces stays far below the limit even on a busy machine.
    Response trickling = status(200, "[" + QByteArray(58, ' ') + "]");
    // In its case the 1000 ms limit applies per gap, not per response, and the 120 s whole-request
    // limit is never reached.
    trickling.trickleBytes = 2;
    trickling.trickleIntervalMs = 50;
    // A byte now and then after the head, far inside the gap limit, for far longer
    // than the whole request may take.
    Response endless = status(200, "[" + QByteArray(100000, ' ') + "]");
    // 100 002 bytes at one byte per 100 ms would take about 10 000 s. The 1500 ms request limit
    // cuts it off, while the 30 s gap limit never fires.
    endless.trickleBytes = 1;
    endless.trickleIntervalMs = 100;
    // The first timeout limits silence between reads, and the second limits the whole request.
    const Case cases[] = {
        {"closed port", nullptr, 30000, 120000, RemoteErrorKind::network, "GitLab (%1) ist nicht erreichbar. Bitte Netzwerk und Host prüfen."},
        {"other CA",
         [&otherCa] {
             return std::make_unique<LoopbackHttpsServer>(
                 [](const LoopbackHttpsServer::Request&) { return Response{}; },
                 LoopbackHttpsServer::Options{{}, &otherCa});
         },
         30000, 120000, RemoteErrorKind::network, "Die sichere Verbindung zu %1 ließ sich nicht aufbauen."},
        {"silent", serving(silent), 300, 120000, RemoteErrorKind::network, "GitLab (%1) antwortet nicht rechtzeitig."},
        {"stalls after the head", serving(stalling), 300, 120000, RemoteErrorKind::network,
         "GitLab (%1) antwortet nicht rechtzeitig."},
        {"over the cap", serving(huge), 30000, 120000, RemoteErrorKind::unexpected,
         "GitLab hat eine zu große Antwort geschickt."},
        {"exactly the cap", serving(exactlyCap), 30000, 120000, RemoteErrorKind::unexpected, nullptr},
        {"trickles", serving(trickling), 1000, 120000, RemoteErrorKind::unexpected, nullptr},
        {"trickles past the whole limit", serving(endless), 30000, 1500, RemoteErrorKind::network,
         "GitLab (%1) antwortet nicht rechtzeitig."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<LoopbackHttpsServer> server;
        quint16 port = 0;
        if (c.server) {
            server = c.server();
            port = server->port();
        } else {
            // The listener is destroyed when the block ends, leaving a port that nothing accepts
            // on.
            QTcpServer closed;
            ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
            port = closed.serverPort();
        }
        // The host includes the port, so the expected messages name both.
        const QString host = QStringLiteral("localhost:%1").arg(port);
        RemoteApiSettings settings;
        settings.responseTimeoutMs = c.timeoutMs;
        settings.requestTimeoutMs = c.requestTimeoutMs;
        // A fresh client per case, with no proxy, trusting only the test CA.
        auto client = std::make_shared<HttpClient>(LoopbackHttpsServer::trustingTestCa(),
                                                   QNetworkProxy(QNetworkProxy::NoProxy));
        GitLabApi api(client, host, settings);
        if (!c.message) {
            const RemoteRepoList list = awaitTask(api.listRepositories(token));
            EXPECT_TRUE(list.repos.isEmpty());
            continue;
        }
        const RemoteApiException error = failureOf(api.listRepositories(token));
        EXPECT_STREQ(kindName(error.kind()), kindName(c.kind));
        EXPECT_EQ(error.message(), QString::fromUtf8(c.message).replace(QLatin1String("%1"), host));
    }
}

TEST_F(RemoteApiTest, UnknownNameThroughTheProxyIsUnreachable) {
    // The proxy has no fake behind this name, so the failure reads as unreachable and names both
    // the family and the host as given.
    auto client = api(RemoteProvider::gitea, QStringLiteral("nowhere.test"));
    const RemoteApiException error = failureOf(client->listRepositories(token));
    EXPECT_STREQ(kindName(error.kind()), "network");
    EXPECT_EQ(error.message(),
              QStringLiteral("Gitea (nowhere.test) ist nicht erreichbar. Bitte Netzwerk und Host prüfen."));
}

TEST_F(RemoteApiTest, ClientGoneWhileRequestRunsFailsAsAborted) {
    Response silent;
    silent.silent = true;
    answerAll(net.gitea, silent);
    auto http = net.client();
    HttpRequest request;
    request.url = QUrl(QStringLiteral("https://gitea.test/api/v1/version"));
    // The fetch runs on the raw HTTP client, below RemoteApi, and the fake never answers, so the
    // request stays pending.
    QFuture<HttpResponse> fetching = http->fetch(request);
    // Waiting until the fake logs the request makes the reset hit a request already in flight.
    ASSERT_TRUE(waitUntil([&] { return !net.gitea.requests().isEmpty(); }));
    // The provider closes its client when it is disposed; a waiting caller must not hang.
    http.reset();
    try {
        // Finishing normally is a failure, and only an HttpTransportError of kind client passes.
        // Other exceptions fail the test as errors.
        test::await(fetching, 5000);
        ADD_FAILURE() << "the request did not fail";
    } catch (const HttpTransportError& error) {
        EXPECT_EQ(error.kind(), HttpTransportError::Kind::client);
    }
}

TEST_F(RemoteApiTest, SharedClientComesFromItsProvider) {
    // The application's client is one for the run; a test's override brings its own
    // trust and proxy, and the services reach the fakes through it.
    ProviderContainer app;
    // Two reads of the provider give equal values, so the application shares one client.
    EXPECT_EQ(app.read(httpClientProvider), app.read(httpClientProvider));

    // Overriding the provider with the network's client routes services built from the container
    // through the test proxy and trust.
    ProviderContainer container({httpClientProvider.overrideWithValue(net.client())});
    net.gitlab.repos = numberedRepos(3);
    GitLabApi client(container.read(httpClientProvider), QStringLiteral("gitlab.test"), net.settings());
    const RemoteRepoList list = awaitTask(client.listRepositories(token));
    EXPECT_EQ(list.repos.size(), 3);
}

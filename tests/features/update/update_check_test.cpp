/*
 * Tests the update check from version parsing through a real HTTPS fetch against a loopback
 * server. The helpers point an UpdateSource at that server with the server's client SSL
 * configuration and block on fetchNewerVersion's future through test::await. A result holds the
 * remote version text only when it is newer than the built-in version; every other case yields
 * nullopt. Several cases also confirm that the request reached the server, so a nullopt comes from
 * judging the answer and not from a lost connection.
 */
#include "features/update/update_check.h"
#include "support/async_helpers.h"
#include "support/loopback_https_server.h"
#include "support/loopback_servers.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <optional>

using namespace zorvik;
using Response = test::LoopbackHttpsServer::Response;

namespace {

QByteArray manifest(const QByteArray& versionJson) {
    return "{\"name\": \"Zorvik\", \"version\": " + versionJson + ", \"notes\": []}";
}

// The client configuration lets the request trust the server's test certificate; without it the
// handshake fails, as UntrustedCertificateGivesNothing shows.
std::optional<QString> check(const test::LoopbackHttpsServer& server, int timeoutMs = 10000) {
    UpdateSource source;
    source.webHost = server.authority();
    source.timeoutMs = timeoutMs;
    source.sslConfiguration = server.clientConfiguration();
    return test::await(fetchNewerVersion(source));
}

// The server gives the same response to every request, so one Response value describes the whole
// exchange.
std::optional<QString> checkWith(Response response, int timeoutMs = 10000) {
    test::LoopbackHttpsServer server([response](const QByteArray&, const QByteArray&) { return response; });
    const auto result = check(server, timeoutMs);
    // The answer was judged, not lost on the way.
    EXPECT_EQ(server.requestedPaths(), QList<QByteArray>{"/version.json"});
    return result;
}

}  // namespace

// The expectations show the parsing rule: the text is trimmed, a lowercase v is dropped, and
// dot-separated digit runs are read until a part does not start with an ASCII digit, e.g.
// "2.10-beta.4" stops after 10.
TEST(UpdateCheck, VersionNumbers) {
    using detail::_numbers;
    EXPECT_EQ(_numbers(QStringLiteral("0.1.3")), (QList<qint64>{0, 1, 3}));
    EXPECT_EQ(_numbers(QStringLiteral("  v2.10-beta.4 ")), (QList<qint64>{2, 10}));
    // The empty part between the two dots ends the reading, so only the 1 survives.
    EXPECT_EQ(_numbers(QStringLiteral("1..2")), (QList<qint64>{1}));
    EXPECT_EQ(_numbers(QStringLiteral("V1.0")), QList<qint64>{});
    EXPECT_EQ(_numbers(QStringLiteral("")), QList<qint64>{});
    // Only ASCII digits count: Arabic-Indic digits are no version.
    EXPECT_EQ(_numbers(QStringLiteral("\u0661.\u0662")), QList<qint64>{});
    // The largest qint64 value is still read exactly.
    EXPECT_EQ(_numbers(QStringLiteral("9223372036854775807.1")), (QList<qint64>{9223372036854775807LL, 1}));
    // A part too large for qint64 is expected to come back as 0, not to end the list.
    EXPECT_EQ(_numbers(QStringLiteral("1.12345678901234567890")), (QList<qint64>{1, 0}));
}

TEST(UpdateCheck, IsNewerVersionTable) {
    struct Case {
        const char* remote;
        bool newer;
    };
    const Case cases[] = {
        {"0.1.3", false},        {"0.1.3.0", false},     {"0.1", false},      {"0.1.3-rc1", false},
        {"V1.0", false},         {"garbage", false},     {"0.1.2.9", false},  {"0.0.99", false},
        {"0.1.4", true},         {"0.1.10", true},       {"v0.2", true},      {"1", true},
        {" 1.0 ", true},         {"0.1.3.1", true},      {"0.1.99999999999999999999", false},
        {"1.99999999999999999999", true},
    };
    for (const Case& c : cases) {
        // Streaming c.remote labels the failing row in the test output.
        EXPECT_EQ(isNewerVersion(QString::fromUtf8(c.remote)), c.newer) << c.remote;
    }
}

TEST(UpdateCheck, Addresses) {
    EXPECT_EQ(updateManifestUrl(QStringLiteral("example.org")).toString(),
              QStringLiteral("https://example.org/version.json"));
    EXPECT_EQ(downloadPageUrl(QStringLiteral("example.org")).toString(), QStringLiteral("https://example.org/#download"));
    // The tables in this file depend on this fixed built-in version.
    EXPECT_EQ(builtInVersion(), QStringLiteral("0.1.3"));
    EXPECT_FALSE(productWebHost().isEmpty());
}

// The returned text is the manifest's version exactly as sent: " 1.0 " keeps its blanks and "v0.2"
// keeps its v.
TEST(UpdateCheck, ManifestVersionsOverHttps) {
    struct Case {
        QByteArray json;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"\"0.1.3\"", std::nullopt},
        {"\"0.1.3.0\"", std::nullopt},
        {"\"0.1\"", std::nullopt},
        {"\"0.1.3-preview\"", std::nullopt},
        {"\"V1.0\"", std::nullopt},
        {"\"0.1.4\"", QStringLiteral("0.1.4")},
        {"\"0.1.10\"", QStringLiteral("0.1.10")},
        {"\"v0.2\"", QStringLiteral("v0.2")},
        {"\"1\"", QStringLiteral("1")},
        {"\" 1.0 \"", QStringLiteral(" 1.0 ")},
        {"\"0.1.12345678901234567890\"", std::nullopt},
        {"0.2", std::nullopt},    // a number, not a text
        {"null", std::nullopt},
    };
    // Collects "METHOD path" from every server across all cases.
    QList<QByteArray> paths;
    for (const Case& c : cases) {
        test::LoopbackHttpsServer server([&](const QByteArray& method, const QByteArray& path) {
            paths.append(method + ' ' + path);
            return Response{200, manifest(c.json)};
        });
        EXPECT_EQ(check(server), c.expected) << c.json.toStdString();
    }
    // Each check makes exactly one GET to /version.json, with no retries and no other paths.
    for (const QByteArray& p : paths) EXPECT_EQ(p, "GET /version.json");
    EXPECT_EQ(paths.size(), qsizetype(std::size(cases)));
}

// A newer version in the body does not help when the status is not 200, the JSON is not an object,
// the bytes are not valid UTF-8 or the version key is missing.
TEST(UpdateCheck, UnusableAnswersGiveNothing) {
    struct Case {
        const char* what;
        Response response;
    };
    const Case cases[] = {
        {"status 404", {404, manifest("\"9.0\"")}},
        {"status 500", {500, manifest("\"9.0\"")}},
        {"status 204", {204, {}}},
        {"array", {200, "[{\"version\": \"9.0\"}]"}},
        {"string", {200, "\"9.0\""}},
        {"not JSON", {200, "version: 9.0"}},
        {"invalid UTF-8", {200, "{\"version\": \"9.0\xff\"}"}},
        {"no version", {200, "{\"latest\": \"9.0\"}"}},
        {"empty", {200, {}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(checkWith(c.response), std::nullopt) << c.what;
    }
}

// The server accepts the request but never answers, so only the 300 ms limit ends the check.
TEST(UpdateCheck, SilentServerRunsIntoTheTimeLimit) {
    Response silent;
    silent.silent = true;
    EXPECT_EQ(checkWith(silent, 300), std::nullopt);
}

TEST(UpdateCheck, UnreachableHostGivesNothing) {
    UpdateSource source;
    // freePort gives a port with no listener, so the connection is refused before any TLS happens.
    source.webHost = QStringLiteral("127.0.0.1:%1").arg(test::freePort());
    source.timeoutMs = 5000;
    EXPECT_EQ(test::await(fetchNewerVersion(source)), std::nullopt);
}

// Without sslConfiguration the source relies on the system's trust store.
TEST(UpdateCheck, UntrustedCertificateGivesNothing) {
    test::LoopbackHttpsServer server(
        [](const QByteArray&, const QByteArray&) { return Response{200, manifest("\"9.0\"")}; });
    UpdateSource source;
    source.webHost = server.authority();
    // The system's trust store does not know the test authority.
    EXPECT_EQ(test::await(fetchNewerVersion(source)), std::nullopt);
    // The same server with the authority trusted does answer.
    EXPECT_EQ(check(server), QStringLiteral("9.0"));
}

// Listing an account's repositories from each loopback fake with its own paging,
// object shapes and next links, and the Gitea probe.
#include "hosting_test_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <QUrlQuery>

using namespace zorvik;
using namespace zorvik::test;
using Response = LoopbackHttpsServer::Response;

namespace {

// Every listing and probe call sends this token, and each fake accepts it unless its own token is
// set otherwise; RejectedTokenFailsTheWholeListing gives the fakes another value so that this one
// is refused.
const QString token = QStringLiteral("secret-token");

class RepositoryListingTest : public ::testing::Test {
protected:
    // A fresh client is built for the family on each call, so no client state carries over between
    // cases, and awaitTask waits until the listing has finished.
    RemoteRepoList list(const FamilyOnNetwork& on) {
        auto client = makeApi(on.family, net.client(), on.host, net.settings());
        return awaitTask(client->listRepositories(token));
    }
    // Runs the same listing as list but expects it to fail, and hands back the exception for the
    // test to check its kind and message.
    RemoteApiException failure(const FamilyOnNetwork& on) {
        auto client = makeApi(on.family, net.client(), on.host, net.settings());
        return failureOf(client->listRepositories(token));
    }

    // Holds the three fakes, the proxy and the settings used by both helpers; a fake's repos,
    // rewrite and intercept stay set across loop iterations, so each case sets or clears them
    // itself.
    HostingNetwork net;
};

// The page a listing request asks for; 1 when it names none.
int pageOf(const FakeHostingApi::Request& request) {
    // The request path carries the query string, so it is parsed as a URL: "/x?page=3" gives 3,
    // and a page value that is not a number gives 0 through toInt.
    const QUrlQuery query(QUrl(QString::fromLatin1(request.path)));
    return query.hasQueryItem(QStringLiteral("page")) ? query.queryItemValue(QStringLiteral("page")).toInt() : 1;
}

QStringList names(const QList<RemoteRepo>& repos) {
    QStringList out;
    for (const RemoteRepo& repo : repos) out << repo.name;
    return out;
}

QStringList namesOf(const QList<FakeRepo>& repos) {
    QStringList out;
    for (const FakeRepo& repo : repos) out << repo.name;
    return out;
}

}  // namespace

// Each family is run against each case on the same fakes, with the repos replaced before every
// case.
TEST_F(RepositoryListingTest, PagesInOrderUpToTenPages) {
    // repos is how many the fake holds; requests, listed and truncated are what the listing must
    // make, return and report.
    struct Case {
        int repos;
        int requests;
        int listed;
        bool truncated;
    };
    // 250 repositories take 3 requests (100, 100, 50), 1000 fill ten pages exactly without
    // truncation, and 1001 still stop at ten pages, listing the first 1000 and setting truncated.
    const Case cases[] = {
        {0, 1, 0, false},
        {250, 3, 250, false},
        {1000, 10, 1000, false},
        {1001, 10, 1000, true},
    };
    for (const FamilyOnNetwork& on : familiesOn(net)) {
        for (const Case& c : cases) {
            SCOPED_TRACE(on.family.label().toStdString() + " " + std::to_string(c.repos));
            on.fake->repos = numberedRepos(c.repos);
            // The fake's request log grows across cases, so only the requests after this point are
            // counted.
            const qsizetype before = on.fake->requests().size();
            const RemoteRepoList result = list(on);
            EXPECT_EQ(on.fake->requests().size() - before, c.requests);
            // Both the names and their order must match the fake's first `listed` entries.
            EXPECT_EQ(names(result.repos), namesOf(on.fake->repos.mid(0, c.listed)));
            EXPECT_EQ(result.truncated, c.truncated);
            // The eleventh page is never asked for.
            for (const FakeHostingApi::Request& request : on.fake->requests().mid(before)) {
                EXPECT_LE(pageOf(request), 10) << request.path.toStdString();
            }
        }
    }
}

TEST_F(RepositoryListingTest, NextLinkLeavingTheHostAbortsTheListing) {
    struct Case {
        const char* link;  // replaces the next link of the page `onPage`
        int onPage;
        const char* neverConnected;
    };
    // Each link differs from the served host by host, by scheme and port (http on 80), by port
    // alone, or by being scheme-relative; the page-2 case shows that links on later pages are
    // checked too.
    const Case cases[] = {
        {"https://evil.test/page2", 1, "evil.test:443"},
        {"http://%1/page2", 1, "%1:80"},
        {"https://%1:8443/page2", 1, "%1:8443"},
        {"https://evil.test/page3", 2, "evil.test:443"},
        {"//evil.test/page2", 1, "evil.test:443"},  // a scheme-relative link
    };
    for (const FamilyOnNetwork& on : familiesOn(net)) {
        // GitHub's listing is served from the API host.
        const QString served = on.family == RemoteProvider::github ? QStringLiteral("api.github.test") : on.host;
        for (const Case& c : cases) {
            SCOPED_TRACE(on.family.label().toStdString() + " " + c.link);
            on.fake->repos = numberedRepos(450);
            const QByteArray link = QString::fromUtf8(c.link).replace(QLatin1String("%1"), served).toUtf8();
            const int onPage = c.onPage;
            // The foreign link is put first among the rel="next" entries of the chosen page's Link
            // header, so the client meets it before the real next link.
            on.fake->rewrite = [link, onPage](const FakeHostingApi::Request& request, Response& response) {
                if (pageOf(request) != onPage) return;
                for (auto& header : response.headers) {
                    if (header.first.compare("Link", Qt::CaseInsensitive) == 0) {
                        header.second = "<" + link + ">; rel=\"next\", " + header.second;
                    }
                }
            };
            const qsizetype before = on.fake->requests().size();
            const RemoteApiException error = failure(on);
            // Following a foreign next link is reported as an unexpected failure, not as a network
            // one.
            EXPECT_STREQ(kindName(error.kind()), "unexpected");
            EXPECT_EQ(error.message(), on.family.label() + QStringLiteral(" verweist auf einen anderen Host. Aus "
                                                                           "Sicherheitsgründen wird die Anfrage "
                                                                           "abgebrochen."));
            // The request count equals the page that carried the link, so neither the foreign URL
            // nor any later page was requested.
            EXPECT_EQ(on.fake->requests().size() - before, c.onPage);
            const QByteArray never = QString::fromUtf8(c.neverConnected).replace(QLatin1String("%1"), served).toUtf8();
            // The proxy's connect log must not hold the foreign host and port, so no connection
            // was opened there.
            EXPECT_FALSE(net.proxy.connects().contains(never));
            // No request for the link's own path reached the fake either.
            for (const QByteArray& target : on.fake->targets()) EXPECT_FALSE(target.startsWith("/page"));
            // Cleared because the fake keeps its rewrite into the next case.
            on.fake->rewrite = nullptr;
        }
    }
}

TEST_F(RepositoryListingTest, TheTenthPagesLinkIsCheckedToo) {
    // With 1200 repositories, page 10 would normally carry a next link, though the listing stops
    // after ten pages anyway; the bad link there must still fail the listing.
    net.gitea.repos = numberedRepos(1200);
    net.gitea.rewrite = [](const FakeHostingApi::Request& request, Response& response) {
        if (pageOf(request) != 10) return;
        for (auto& header : response.headers) {
            if (header.first == "Link") header.second = "<https://evil.test/x>; rel=\"next\"";
        }
    };
    // Index 2 is the Gitea entry of familiesOn, as the per-family blocks below also use it.
    const RemoteApiException error = failure(familiesOn(net)[2]);
    EXPECT_EQ(error.message(),
              QStringLiteral("Gitea verweist auf einen anderen Host. Aus Sicherheitsgründen wird die Anfrage abgebrochen."));
}

TEST_F(RepositoryListingTest, FieldsPerFamily) {
    const QDateTime pushed(QDate(2026, 10, 1), QTime(8, 30), Qt::UTC);
    const QDateTime updated(QDate(2026, 9, 1), QTime(9, 45), Qt::UTC);
    FakeRepo plain;
    plain.name = QStringLiteral("plain");
    plain.description = QStringLiteral("A plain one");
    plain.pushedAt = pushed;
    plain.updatedAt = updated;
    // A copy of plain with a slash in the owner, an empty description, all three flags set and no
    // push date.
    FakeRepo special = plain;
    special.owner = QStringLiteral("team/sub");
    special.name = QStringLiteral("special");
    special.description.clear();
    special.isPrivate = true;
    special.isFork = true;
    special.isArchived = true;
    special.pushedAt = QDateTime();
    FakeRepo noClone = plain;
    noClone.name = QStringLiteral("no-clone");
    FakeRepo noDates = plain;
    noDates.name = QStringLiteral("no-dates");
    noDates.pushedAt = QDateTime();
    noDates.updatedAt = QDateTime();
    FakeRepo oddFields = plain;
    oddFields.name = QStringLiteral("odd");
    // Fields of the wrong type are not read as true: "true" as a string and 1 for archived leave
    // the flags false, "yesterday" is not a date, the offset time becomes 09:45 UTC, and an empty
    // description becomes none.
    oddFields.changed = QJsonObject{{QStringLiteral("private"), QStringLiteral("true")},
                                    {QStringLiteral("archived"), 1},
                                    {QStringLiteral("pushed_at"), QStringLiteral("yesterday")},
                                    {QStringLiteral("last_activity_at"), QStringLiteral("2026-09-01T11:45:00+02:00")},
                                    {QStringLiteral("description"), QStringLiteral("")}};

    // Builds a RemoteRepo in the order of its aggregate fields, so each expected line reads in
    // that order.
    const auto expect = [](const QString& fullName, const QString& name, const QString& cloneUrl,
                           std::optional<QString> description, bool isPrivate, bool isFork, bool isArchived,
                           std::optional<QDateTime> lastActivity) {
        return RemoteRepo{fullName, name, cloneUrl, std::move(description), isPrivate, isFork, isArchived, lastActivity};
    };
    const QString desc = QStringLiteral("A plain one");

    // GitHub: pushed_at, else updated_at.
    {
        // Without a clone URL an entry is dropped, so no-clone is missing from every expected list
        // below.
        noClone.removed = {QStringLiteral("clone_url")};
        net.github.repos = {plain, special, noClone, noDates, oddFields};
        const RemoteRepoList result = list(familiesOn(net)[0]);
        // special has no push date and falls back to updated; no-dates has neither date and gets
        // none; odd's bad pushed_at also falls back to updated.
        const QList<RemoteRepo> expected = {
            expect("alice/plain", "plain", "https://github.test/alice/plain.git", desc, false, false, false, pushed),
            expect("team/sub/special", "special", "https://github.test/team/sub/special.git", std::nullopt, true, true,
                   true, updated),
            expect("alice/no-dates", "no-dates", "https://github.test/alice/no-dates.git", desc, false, false, false,
                   std::nullopt),
            expect("alice/odd", "odd", "https://github.test/alice/odd.git", std::nullopt, false, false, false, updated),
        };
        EXPECT_EQ(result.repos, expected);
    }
    // GitLab: visibility, forked_from_project, last_activity_at; path before name.
    {
        // The same noClone object is reused, so the field removed is the clone URL key of each
        // family.
        noClone.removed = {QStringLiteral("http_url_to_repo")};
        FakeRepo noVisibility = plain;
        noVisibility.name = QStringLiteral("no-visibility");
        // Without a visibility field, GitLab entries are listed as private.
        noVisibility.removed = {QStringLiteral("visibility")};
        FakeRepo noPath = plain;
        noPath.name = QStringLiteral("no-path");
        // With path null, the name comes from "name" ("No Path"), while the full name and clone
        // URL still use no-path.
        noPath.changed = QJsonObject{{QStringLiteral("path"), QJsonValue::Null}, {QStringLiteral("name"), QStringLiteral("No Path")}};
        net.gitlab.repos = {plain, special, noClone, noVisibility, noPath, oddFields};
        const RemoteRepoList result = list(familiesOn(net)[1]);
        // For GitLab the activity time is updated for every entry, and odd's +02:00 time arrives
        // as 09:45 UTC.
        const QList<RemoteRepo> expected = {
            expect("alice/plain", "plain", "https://gitlab.test/alice/plain.git", desc, false, false, false, updated),
            expect("team/sub/special", "special", "https://gitlab.test/team/sub/special.git", std::nullopt, true, true,
                   true, updated),
            expect("alice/no-visibility", "no-visibility", "https://gitlab.test/alice/no-visibility.git", desc, true,
                   false, false, updated),
            expect("alice/no-path", "No Path", "https://gitlab.test/alice/no-path.git", desc, false, false, false,
                   updated),
            expect("alice/odd", "odd", "https://gitlab.test/alice/odd.git", std::nullopt, false, false, false,
                   QDateTime(QDate(2026, 9, 1), QTime(9, 45), Qt::UTC)),
        };
        EXPECT_EQ(result.repos, expected);
    }
    // Gitea: updated_at; descriptions come as "" when empty.
    {
        // oddFields is left out for Gitea; special's empty description arrives as "" and is listed
        // as none.
        noClone.removed = {QStringLiteral("clone_url")};
        net.gitea.repos = {plain, special, noClone, noDates};
        const RemoteRepoList result = list(familiesOn(net)[2]);
        const QList<RemoteRepo> expected = {
            expect("alice/plain", "plain", "https://gitea.test/alice/plain.git", desc, false, false, false, updated),
            expect("team/sub/special", "special", "https://gitea.test/team/sub/special.git", std::nullopt, true, true,
                   true, updated),
            expect("alice/no-dates", "no-dates", "https://gitea.test/alice/no-dates.git", desc, false, false, false,
                   std::nullopt),
        };
        EXPECT_EQ(result.repos, expected);
    }
}

TEST_F(RepositoryListingTest, NonObjectsAndBrokenEntriesAreSkipped) {
    // The fake's own answer is replaced for every request with this fixed array.
    net.github.intercept = [](const FakeHostingApi::Request&) -> std::optional<Response> {
        Response response;
        // Non-objects (1, "x", null, []) are skipped, and so is the object whose name is the
        // number 7, leaving only b.
        response.body = R"([1,"x",null,[],{"full_name":"a/b","name":"b","clone_url":"https://h/a/b.git"},)"
                        R"({"full_name":"a/c","name":7,"clone_url":"https://h/a/c.git"}])";
        return response;
    };
    const RemoteRepoList result = list(familiesOn(net)[0]);
    EXPECT_EQ(names(result.repos), QStringList{QStringLiteral("b")});
}

// A server that overflows: a page of far more entries than were asked for, and a
// description of megabytes. The listing keeps the page size and cuts the text.
TEST_F(RepositoryListingTest, APageHoldsNoMoreThanWasAskedForAndDescriptionsAreCut) {
    for (const FamilyOnNetwork& on : familiesOn(net)) {
        SCOPED_TRACE(on.family.label().toStdString());
        QList<FakeRepo> repos = numberedRepos(1000);
        // A description of 2 * 1024 * 1024 characters, far above the cut.
        repos[0].description = QString(2 * 1024 * 1024, u'd');
        repos[1].description = QStringLiteral("kurz");
        QByteArray body = "[";
        for (qsizetype i = 0; i < repos.size(); ++i) {
            if (i) body += ',';
            // repoText renders each entry in the family's own JSON form for the fake's host.
            body += on.fake->repoText(repos[i], int(i), on.host);
        }
        body += "]";
        // Every request gets the same 1000-entry body, ten times the page size asked for.
        on.fake->intercept = [body](const FakeHostingApi::Request&) -> std::optional<Response> {
            Response response;
            response.body = body;
            return response;
        };
        const RemoteRepoList result = list(on);
        // Only the first 100 entries of the oversized page are kept, in order.
        ASSERT_EQ(result.repos.size(), 100);
        EXPECT_EQ(names(result.repos), namesOf(repos.mid(0, 100)));
        ASSERT_TRUE(result.repos[0].description.has_value());
        // The long description is cut to maxDescriptionChars, counting the trailing ellipsis
        // U+2026.
        EXPECT_EQ(result.repos[0].description->size(), RemoteApi::maxDescriptionChars);
        EXPECT_TRUE(result.repos[0].description->endsWith(QChar(0x2026)));
        EXPECT_EQ(result.repos[1].description, QStringLiteral("kurz"));
    }
}

TEST_F(RepositoryListingTest, RejectedTokenFailsTheWholeListing) {
    for (const FamilyOnNetwork& on : familiesOn(net)) {
        on.fake->repos = numberedRepos(20);
        // The fake now expects another token, so the first request is refused as unauthorized for
        // each family.
        on.fake->token = QStringLiteral("another");
        const RemoteApiException error = failure(on);
        EXPECT_STREQ(kindName(error.kind()), "unauthorized");
        EXPECT_EQ(error.message(), tokenRejected().message());
    }
    // A failure on a later page discards what came before.
    net.gitlab.token = token;
    net.gitlab.repos = numberedRepos(300);
    net.gitlab.intercept = [](const FakeHostingApi::Request& request) -> std::optional<Response> {
        if (pageOf(request) != 3) return std::nullopt;
        Response response;
        response.status = 500;
        return response;
    };
    // The 500 on page 3 fails the listing as a whole; the 200 entries from earlier pages are not
    // returned.
    const RemoteApiException error = failure(familiesOn(net)[1]);
    EXPECT_EQ(error.message(), QStringLiteral("GitLab antwortet mit einem Fehler (Code 500)."));
}

TEST_F(RepositoryListingTest, GiteaProbe) {
    struct Case {
        const char* name;
        std::optional<Response> response;  // none: the fake's own answer
        const char* host;
        std::optional<bool> result;       // none: fails
        RemoteErrorKind kind;
    };
    // Wraps a status, body and headers into a response for the intercept to return.
    const auto answer = [](int status, const QByteArray& body, LoopbackHttpsServer::Headers headers = {}) {
        Response response;
        response.status = status;
        response.body = body;
        response.headers = std::move(headers);
        return std::optional<Response>(response);
    };
    // Only the fake's own Gitea answer gives true; other statuses, a redirect, HTML, a non-string
    // version and an array give false; 401 and an unreachable host fail with their own kind, which
    // is checked only when result is none.
    const Case cases[] = {
        {"Gitea", std::nullopt, "gitea.test", true, RemoteErrorKind::unexpected},
        {"404 (GitHub or GitLab)", answer(404, R"({"message":"Not Found"})"), "gitea.test", false,
         RemoteErrorKind::unexpected},
        {"403", answer(403, {}), "gitea.test", false, RemoteErrorKind::unexpected},
        {"redirect", answer(302, {}, {{"Location", "https://gitea.test/login"}}), "gitea.test", false,
         RemoteErrorKind::unexpected},
        {"HTML", answer(200, "<html></html>"), "gitea.test", false, RemoteErrorKind::unexpected},
        {"version not a string", answer(200, R"({"version":1.21})"), "gitea.test", false, RemoteErrorKind::unexpected},
        {"a list", answer(200, R"([{"version":"1.21.5"}])"), "gitea.test", false, RemoteErrorKind::unexpected},
        {"rate limited", answer(429, {}), "gitea.test", false, RemoteErrorKind::unexpected},
        {"401", answer(401, {}), "gitea.test", std::nullopt, RemoteErrorKind::unauthorized},
        {"unreachable", std::nullopt, "nowhere.test", std::nullopt, RemoteErrorKind::network},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Response> response = c.response;
        // An intercept returning nullopt lets the fake give its own answer.
        net.gitea.intercept = [response](const FakeHostingApi::Request&) { return response; };
        const qsizetype before = net.gitea.requests().size();
        // The probe client is built directly with the case's host, so the unreachable case points
        // it at nowhere.test.
        GiteaApi client(net.client(), QString::fromUtf8(c.host), net.settings());
        if (c.result) {
            EXPECT_EQ(awaitTask(client.isGitea(token)), *c.result);
            // A probe that answers makes exactly one request, to /api/v1/version.
            EXPECT_EQ(net.gitea.targets().mid(before), QList<QByteArray>{"/api/v1/version"});
        } else {
            const RemoteApiException error = failureOf(client.isGitea(token));
            EXPECT_STREQ(kindName(error.kind()), kindName(c.kind));
        }
    }
}

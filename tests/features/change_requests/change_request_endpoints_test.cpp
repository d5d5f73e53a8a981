// Listing and creating pull and merge requests on each loopback fake (behind their
// CONNECT proxy): the request lines and bodies as sent, the draft rules of each
// family and the parsing of the services' objects.
#include "features/hosting/hosting_test_support.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace zorvik;
using namespace zorvik::test;

namespace {

const QString token = QStringLiteral("secret-token");

class ChangeRequestEndpoints : public ::testing::Test {
protected:
    // Builds a client for one family and host, over the shared network's client and settings, so
    // every request goes to the loopback fakes.
    std::unique_ptr<RemoteApi> api(const FamilyOnNetwork& on) {
        return makeApi(on.family, net.client(), on.host, net.settings());
    }
    // The request lines ("GET /path?query") received since `before`.
    static QStringList linesSince(const FakeHostingApi& fake, qsizetype before) {
        // mid(before) drops earlier requests, so each check sees only the call it made; the path
        // includes its query string.
        QStringList lines;
        for (const FakeHostingApi::Request& r : fake.requests().mid(before)) {
            lines << QString::fromLatin1(r.method + ' ' + r.path);
        }
        return lines;
    }

    // net holds the github, gitlab and gitea fakes, which keep their state and request logs across
    // the loop iterations of a test.
    HostingNetwork net;
};

// The source branch "feature" and target "main" are fixed, so bodies and created requests can be
// compared against them.
NewChangeRequest newRequest(const QString& title, bool draft, const QString& description = {}) {
    return NewChangeRequest{title, QStringLiteral("feature"), QStringLiteral("main"), description, draft};
}

}  // namespace

// Each case gives the exact list request line for a family, host and filter, plus the create
// request line or nullptr to skip creation. A GitHub host other than github.test gets the /api/v3
// prefix. GitLab packs the whole project path into one segment with %2F. Gitea uses limit and
// recentupdate instead of per_page and updated.
TEST_F(ChangeRequestEndpoints, RequestLinesOfListingAndCreation) {
    struct Case {
        RemoteProvider family;
        const char* host;
        const char* repo;
        ChangeRequestFilter filter;
        const char* list;
        const char* create;
    };
    const Case cases[] = {
        {RemoteProvider::github, "github.test", "alice/app", ChangeRequestFilter::open,
         "GET /repos/alice/app/pulls?state=open&per_page=50&sort=updated&direction=desc", "POST /repos/alice/app/pulls"},
        {RemoteProvider::github, "github.test", "alice/app", ChangeRequestFilter::closed,
         "GET /repos/alice/app/pulls?state=closed&per_page=50&sort=updated&direction=desc", nullptr},
        {RemoteProvider::github, "git.corp.test", "alice/app", ChangeRequestFilter::all,
         "GET /api/v3/repos/alice/app/pulls?state=all&per_page=50&sort=updated&direction=desc",
         "POST /api/v3/repos/alice/app/pulls"},
        {RemoteProvider::gitlab, "gitlab.test", "group/sub/repo", ChangeRequestFilter::open,
         "GET /api/v4/projects/group%2Fsub%2Frepo/merge_requests?state=opened&per_page=50&order_by=updated_at&sort=desc",
         "POST /api/v4/projects/group%2Fsub%2Frepo/merge_requests"},
        {RemoteProvider::gitlab, "gitlab.test", "alice/app", ChangeRequestFilter::closed,
         "GET /api/v4/projects/alice%2Fapp/merge_requests?state=closed&per_page=50&order_by=updated_at&sort=desc", nullptr},
        {RemoteProvider::gitlab, "gitlab.test", "alice/app", ChangeRequestFilter::all,
         "GET /api/v4/projects/alice%2Fapp/merge_requests?state=all&per_page=50&order_by=updated_at&sort=desc", nullptr},
        {RemoteProvider::gitea, "gitea.test", "alice/app", ChangeRequestFilter::open,
         "GET /api/v1/repos/alice/app/pulls?state=open&limit=50&sort=recentupdate", "POST /api/v1/repos/alice/app/pulls"},
        {RemoteProvider::gitea, "gitea.test", "alice/app", ChangeRequestFilter::closed,
         "GET /api/v1/repos/alice/app/pulls?state=closed&limit=50&sort=recentupdate", nullptr},
        // A "?" or "#" in a name stays in its segment: the endpoint does not move.
        {RemoteProvider::github, "github.test", "alice/what?#x", ChangeRequestFilter::all,
         "GET /repos/alice/what%3F%23x/pulls?state=all&per_page=50&sort=updated&direction=desc",
         "POST /repos/alice/what%3F%23x/pulls"},
        {RemoteProvider::gitea, "gitea.test", "alice/a b", ChangeRequestFilter::all,
         "GET /api/v1/repos/alice/a%20b/pulls?state=all&limit=50&sort=recentupdate", "POST /api/v1/repos/alice/a%20b/pulls"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " " + c.list);
        // Picks the fake of the case's family and casts it to the FakeHostingApi base, so one
        // pointer serves all three.
        FakeHostingApi* fake = c.family == RemoteProvider::github  ? static_cast<FakeHostingApi*>(&net.github)
                               : c.family == RemoteProvider::gitlab ? static_cast<FakeHostingApi*>(&net.gitlab)
                                                                    : static_cast<FakeHostingApi*>(&net.gitea);
        // The fake answers only for this repository path, and holds one open request; the next one
        // created gets number 12.
        fake->changeRequestRepo = QString::fromUtf8(c.repo);
        fake->changeRequests = {FakeChangeRequest{.number = 3, .title = QStringLiteral("Fix")}};
        fake->nextNumber = 12;
        auto client = makeApi(c.family, net.client(), QString::fromUtf8(c.host), net.settings());
        // The fakes persist across cases, so the log length is recorded first and only newer
        // requests are compared.
        qsizetype before = fake->requests().size();
        const QList<ChangeRequest> listed = awaitTask(client->listChangeRequests(token, fake->changeRequestRepo, c.filter));
        EXPECT_EQ(linesSince(*fake, before), QStringList{QString::fromUtf8(c.list)});
        // The fake answers only its repository's path: the request reached it.
        EXPECT_EQ(listed.size(), c.filter == ChangeRequestFilter::closed ? 0 : 1);
        if (!c.create) continue;
        before = fake->requests().size();
        const ChangeRequest created =
            awaitTask(client->createChangeRequest(token, fake->changeRequestRepo, newRequest(QStringLiteral("x"), false)));
        EXPECT_EQ(linesSince(*fake, before), QStringList{QString::fromUtf8(c.create)});
        // The created number comes from the fake's nextNumber, not from the listed request 3.
        EXPECT_EQ(created.number, 12);
        EXPECT_EQ(fake->requests().constLast().header("Authorization"), QByteArray("Bearer secret-token"));
        EXPECT_EQ(fake->requests().constLast().header("Content-Type"), QByteArray("application/json"));
    }
}

// Bodies are compared byte for byte, so both key order and escaping matter. GitHub sends a draft
// flag. GitLab adds "Draft: " unless the title already starts with a draft marker in any case,
// even without a space ("draft:x"). Gitea sends no draft key and always adds "WIP: ", even to
// "WIP: x". The created request reads back as a draft from its title.
TEST_F(ChangeRequestEndpoints, BodiesInTheirKeyOrderAndTheDraftRules) {
    struct Case {
        RemoteProvider family;
        const char* title;
        bool draft;
        const char* description;
        const char* body;
        const char* createdTitle;  // as the created request reads back
        bool createdDraft;
    };
    const Case cases[] = {
        {RemoteProvider::github, "x", false, "", R"({"title":"x","head":"feature","base":"main","body":"","draft":false})",
         "x", false},
        {RemoteProvider::github, "x", true, "Why „this“\nline two",
         R"({"title":"x","head":"feature","base":"main","body":"Why „this“\nline two","draft":true})", "x", true},
        {RemoteProvider::gitlab, "x", false, "",
         R"({"source_branch":"feature","target_branch":"main","title":"x","description":""})", "x", false},
        {RemoteProvider::gitlab, "x", true, "d",
         R"({"source_branch":"feature","target_branch":"main","title":"Draft: x","description":"d"})", "Draft: x", true},
        {RemoteProvider::gitlab, "DRAFT: x", true, "",
         R"({"source_branch":"feature","target_branch":"main","title":"DRAFT: x","description":""})", "DRAFT: x", true},
        {RemoteProvider::gitlab, "draft:x", true, "",
         R"({"source_branch":"feature","target_branch":"main","title":"draft:x","description":""})", "draft:x", true},
        {RemoteProvider::gitea, "x", false, "", R"({"title":"x","head":"feature","base":"main","body":""})", "x", false},
        {RemoteProvider::gitea, "x", true, "", R"({"title":"WIP: x","head":"feature","base":"main","body":""})",
         "WIP: x", true},
        {RemoteProvider::gitea, "WIP: x", true, "", R"({"title":"WIP: WIP: x","head":"feature","base":"main","body":""})",
         "WIP: WIP: x", true},
    };
    // familiesOn yields each family with its fake, and only the cases of that family run against
    // it.
    for (const FamilyOnNetwork& on : familiesOn(net)) {
        for (const Case& c : cases) {
            if (c.family != on.family) continue;
            SCOPED_TRACE(std::string(c.body));
            auto client = api(on);
            const ChangeRequest created = awaitTask(client->createChangeRequest(
                token, QStringLiteral("alice/app"),
                newRequest(QString::fromUtf8(c.title), c.draft, QString::fromUtf8(c.description))));
            EXPECT_EQ(on.fake->requests().constLast().body, QByteArray(c.body));
            EXPECT_EQ(created.title, QString::fromUtf8(c.createdTitle));
            EXPECT_EQ(created.isDraft, c.createdDraft);
            EXPECT_EQ(created.sourceBranch, QStringLiteral("feature"));
            EXPECT_EQ(created.targetBranch, QStringLiteral("main"));
            EXPECT_EQ(created.state, ChangeRequestState::open);
        }
    }
}

TEST_F(ChangeRequestEndpoints, ParsingTheServicesObjects) {
    // A fixed UTC time, so the parsed updatedAt of request 7 can be compared exactly.
    const QDateTime updated(QDate(2026, 11, 20), QTime(15, 4, 5), Qt::UTC);
    for (const FamilyOnNetwork& on : familiesOn(net)) {
        SCOPED_TRACE(on.family.label().toStdString());
        FakeChangeRequest merged{.number = 7, .title = QStringLiteral("Merged one"), .state = QStringLiteral("merged"),
                                 .author = QStringLiteral("bob"), .updatedAt = updated};
        FakeChangeRequest closed{.number = 6, .title = QStringLiteral("Closed one"), .state = QStringLiteral("closed")};
        FakeChangeRequest draft{.number = 5, .title = QStringLiteral("Early"), .draft = true};
        FakeChangeRequest headless{.number = 4, .title = QStringLiteral("No head")};
        // Request 4 lacks its source branch field, and request 3 has its number as a string; both
        // are set per family, since GitLab names the fields source_branch and iid.
        headless.removed = {on.family == RemoteProvider::gitlab ? QStringLiteral("source_branch") : QStringLiteral("head")};
        FakeChangeRequest textNumber{.number = 3, .title = QStringLiteral("Number as text")};
        textNumber.changed = {{on.family == RemoteProvider::gitlab ? QStringLiteral("iid") : QStringLiteral("number"), "3"}};
        on.fake->changeRequests = {merged, closed, draft, headless, textNumber};
        const QList<ChangeRequest> all = awaitTask(api(on)->listChangeRequests(token, QStringLiteral("alice/app"),
                                                                               ChangeRequestFilter::all));
        // Five objects go in and three come out: the one without a source branch and the one with
        // a text number are dropped, and the others keep their order 7, 6, 5.
        ASSERT_EQ(all.size(), 3);
        const QString web = on.family == RemoteProvider::github ? QStringLiteral("https://github.test/alice/app/pull/7")
                            : on.family == RemoteProvider::gitlab
                                ? QStringLiteral("https://gitlab.test/alice/app/-/merge_requests/7")
                                : QStringLiteral("https://gitea.test/alice/app/pulls/7");
        // Full equality, including the web address, which each family builds in its own form.
        EXPECT_EQ(all[0], (ChangeRequest{7, QStringLiteral("Merged one"), QStringLiteral("feature"), QStringLiteral("main"),
                                         ChangeRequestState::merged, web, QStringLiteral("bob"), false, updated}));
        EXPECT_EQ(all[1].state, ChangeRequestState::closed);
        // The fake was given no update time for request 6, so the parsed one is empty rather than
        // defaulted.
        EXPECT_FALSE(all[1].updatedAt.has_value());
        EXPECT_EQ(all[2].number, 5);
        // Gitea sends no draft flag; on GitLab the fake marks it.
        EXPECT_EQ(all[2].isDraft, on.family != RemoteProvider::gitea);
        // GitLab's "closed" leaves merged requests out.
        const QList<ChangeRequest> closedOnes = awaitTask(
            api(on)->listChangeRequests(token, QStringLiteral("alice/app"), ChangeRequestFilter::closed));
        // GitHub and Gitea count the merged request among the closed ones, giving 2.
        EXPECT_EQ(closedOnes.size(), on.family == RemoteProvider::gitlab ? 1 : 2);
    }
}

TEST_F(ChangeRequestEndpoints, FamilyRulesOfStateAndDraft) {
    // GitHub: "merged_at" alone makes a request merged, whatever its state says.
    FakeChangeRequest github{.number = 1, .title = QStringLiteral("t")};
    // The request is listed under the open filter, yet reads as merged because of merged_at.
    github.changed = {{"merged_at", "2026-11-01T10:00:00Z"}};
    net.github.changeRequests = {github};
    auto gh = makeApi(RemoteProvider::github, net.client(), QStringLiteral("github.test"), net.settings());
    EXPECT_EQ(awaitTask(gh->listChangeRequests(token, QStringLiteral("alice/app"), ChangeRequestFilter::open))[0].state,
              ChangeRequestState::merged);

    // Gitea: "merged" true is merged; a title that marks a draft is one.
    FakeChangeRequest merged{.number = 1, .title = QStringLiteral("t")};
    // Gitea's merged flag alone makes the request merged, with merged_at null.
    merged.changed = {{"merged", true}, {"merged_at", QJsonValue::Null}};
    net.gitea.changeRequests = {merged};
    for (const char* title : {"  [WIP] x", "wip: x", "[Draft] x", "\tDRAFT: x", "x WIP:"}) {
        FakeChangeRequest marked{.number = 2, .title = QString::fromUtf8(title)};
        net.gitea.changeRequests.append(marked);
    }
    auto gitea = makeApi(RemoteProvider::gitea, net.client(), QStringLiteral("gitea.test"), net.settings());
    const QList<ChangeRequest> listed =
        awaitTask(gitea->listChangeRequests(token, QStringLiteral("alice/app"), ChangeRequestFilter::all));
    ASSERT_EQ(listed.size(), 6);
    EXPECT_EQ(listed[0].state, ChangeRequestState::merged);
    EXPECT_EQ((QList<bool>{listed[1].isDraft, listed[2].isDraft, listed[3].isDraft, listed[4].isDraft, listed[5].isDraft}),
              (QList<bool>{true, true, true, true, false}));

    // GitLab: "work_in_progress" alone marks a draft; a state it does not know is closed.
    FakeChangeRequest wip{.number = 1, .title = QStringLiteral("t")};
    // The draft flag is false, but work_in_progress true still makes a draft, and the unknown
    // state "locked" reads as closed.
    wip.changed = {{"draft", false}, {"work_in_progress", true}, {"state", "locked"}};
    net.gitlab.changeRequests = {wip};
    auto gitlab = makeApi(RemoteProvider::gitlab, net.client(), QStringLiteral("gitlab.test"), net.settings());
    const ChangeRequest read =
        awaitTask(gitlab->listChangeRequests(token, QStringLiteral("alice/app"), ChangeRequestFilter::all))[0];
    EXPECT_TRUE(read.isDraft);
    EXPECT_EQ(read.state, ChangeRequestState::closed);
}

TEST_F(ChangeRequestEndpoints, AtMostFiftyShownAndUnexpectedAnswers) {
    for (const FamilyOnNetwork& on : familiesOn(net)) {
        SCOPED_TRACE(on.family.label().toStdString());
        on.fake->changeRequests.clear();
        // Sixty requests numbered 60 down to 1; the listing keeps the first 50 in order, so it
        // runs from 60 down to 11.
        for (int i = 60; i >= 1; --i) on.fake->changeRequests.append(FakeChangeRequest{.number = i, .title = QStringLiteral("r")});
        const QList<ChangeRequest> shown =
            awaitTask(api(on)->listChangeRequests(token, QStringLiteral("alice/app"), ChangeRequestFilter::open));
        ASSERT_EQ(shown.size(), 50);
        EXPECT_EQ(shown.first().number, 60);
        EXPECT_EQ(shown.last().number, 11);

        // The German message names the family by its label.
        const QString unexpected = on.family.label() + QStringLiteral(" hat eine unerwartete Antwort geschickt.");
        // A listing that is not a list, a creation answer without a required field.
        on.fake->intercept = [](const FakeHostingApi::Request& request) -> std::optional<FakeHostingApi::Response> {
            FakeHostingApi::Response response;
            response.status = request.method == "GET" ? 200 : 201;
            response.body = request.method == "GET" ? R"({"message":"not a list"})" : R"({"number":1})";
            return response;
        };
        const RemoteApiException notAList = failureOf(
            api(on)->listChangeRequests(token, QStringLiteral("alice/app"), ChangeRequestFilter::open));
        EXPECT_STREQ(kindName(notAList.kind()), "unexpected");
        EXPECT_EQ(notAList.message(), unexpected);
        const RemoteApiException badObject = failureOf(
            api(on)->createChangeRequest(token, QStringLiteral("alice/app"), newRequest(QStringLiteral("x"), false)));
        EXPECT_STREQ(kindName(badObject.kind()), "unexpected");
        EXPECT_EQ(badObject.message(), unexpected);
        // Clearing the intercept restores the fake's normal answers.
        on.fake->intercept = nullptr;
    }
}

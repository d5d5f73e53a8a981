/*
 * Fakes the repository-listing and pull/merge-request endpoints of GitHub, GitLab and Gitea over a
 * loopback HTTPS server. Each repository's JSON is made by cutting a per-service template once at
 * its %WORD% marks, refilling it with that repository's values, then applying the repository's own
 * removals and changes. The server callback set up in FakeHostingApi runs an optional intercept,
 * then the subclass's answer, then an optional rewrite. Each answer checks the bearer token, sends
 * change-request paths to the shared changeRequestAnswer, and otherwise serves one page of repos
 * with that service's paging headers. Change requests live in changeRequests, filtered by state on
 * listing and prepended on creation.
 */
#include "support/hosting_fakes.h"

#include <QJsonArray>
#include <QHash>
#include <QJsonDocument>
#include <QUrl>
#include <QUrlQuery>
#include <QRegularExpression>

#include <algorithm>

namespace zorvik::test {

namespace {

// Shapes of one repository as the services send them in their listings; every
// %WORD% is filled in per repository (values of the fields the client reads as JSON
// text). Filled by concatenation: a page of a thousand-repository account is made
// as fast as a real server would send it.
const char* const gitHubTemplate = R"({
"id":%ID%,"node_id":"R_kgDOH%ID%","name":"%NAME%","full_name":"%OWNER%/%NAME%","private":%PRIVATE%,
"owner":{"login":"%OWNER%","id":583231,"node_id":"MDQ6VXNlcjU4MzIzMQ==",
"avatar_url":"https://avatars.%WEB%/u/583231?v=4","gravatar_id":"","url":"%API%/users/%OWNER%",
"html_url":"https://%WEB%/%OWNER%","followers_url":"%API%/users/%OWNER%/followers",
"following_url":"%API%/users/%OWNER%/following{/other_user}","gists_url":"%API%/users/%OWNER%/gists{/gist_id}",
"starred_url":"%API%/users/%OWNER%/starred{/owner}{/repo}","subscriptions_url":"%API%/users/%OWNER%/subscriptions",
"organizations_url":"%API%/users/%OWNER%/orgs","repos_url":"%API%/users/%OWNER%/repos",
"events_url":"%API%/users/%OWNER%/events{/privacy}","received_events_url":"%API%/users/%OWNER%/received_events",
"type":"User","site_admin":false},
"html_url":"https://%WEB%/%OWNER%/%NAME%","description":%DESCRIPTION%,"fork":%FORK%,"url":"%API%/repos/%OWNER%/%NAME%",
"forks_url":"%API%/repos/%OWNER%/%NAME%/forks","keys_url":"%API%/repos/%OWNER%/%NAME%/keys{/key_id}",
"collaborators_url":"%API%/repos/%OWNER%/%NAME%/collaborators{/collaborator}",
"teams_url":"%API%/repos/%OWNER%/%NAME%/teams","hooks_url":"%API%/repos/%OWNER%/%NAME%/hooks",
"issue_events_url":"%API%/repos/%OWNER%/%NAME%/issues/events{/number}",
"events_url":"%API%/repos/%OWNER%/%NAME%/events","assignees_url":"%API%/repos/%OWNER%/%NAME%/assignees{/user}",
"branches_url":"%API%/repos/%OWNER%/%NAME%/branches{/branch}","tags_url":"%API%/repos/%OWNER%/%NAME%/tags",
"blobs_url":"%API%/repos/%OWNER%/%NAME%/git/blobs{/sha}","git_tags_url":"%API%/repos/%OWNER%/%NAME%/git/tags{/sha}",
"git_refs_url":"%API%/repos/%OWNER%/%NAME%/git/refs{/sha}","trees_url":"%API%/repos/%OWNER%/%NAME%/git/trees{/sha}",
"statuses_url":"%API%/repos/%OWNER%/%NAME%/statuses/{sha}","languages_url":"%API%/repos/%OWNER%/%NAME%/languages",
"stargazers_url":"%API%/repos/%OWNER%/%NAME%/stargazers","contributors_url":"%API%/repos/%OWNER%/%NAME%/contributors",
"subscribers_url":"%API%/repos/%OWNER%/%NAME%/subscribers","subscription_url":"%API%/repos/%OWNER%/%NAME%/subscription",
"commits_url":"%API%/repos/%OWNER%/%NAME%/commits{/sha}","git_commits_url":"%API%/repos/%OWNER%/%NAME%/git/commits{/sha}",
"comments_url":"%API%/repos/%OWNER%/%NAME%/comments{/number}",
"issue_comment_url":"%API%/repos/%OWNER%/%NAME%/issues/comments{/number}",
"contents_url":"%API%/repos/%OWNER%/%NAME%/contents/{+path}","compare_url":"%API%/repos/%OWNER%/%NAME%/compare/{base}...{head}",
"merges_url":"%API%/repos/%OWNER%/%NAME%/merges","archive_url":"%API%/repos/%OWNER%/%NAME%/{archive_format}{/ref}",
"downloads_url":"%API%/repos/%OWNER%/%NAME%/downloads","issues_url":"%API%/repos/%OWNER%/%NAME%/issues{/number}",
"pulls_url":"%API%/repos/%OWNER%/%NAME%/pulls{/number}","milestones_url":"%API%/repos/%OWNER%/%NAME%/milestones{/number}",
"notifications_url":"%API%/repos/%OWNER%/%NAME%/notifications{?since,all,participating}",
"labels_url":"%API%/repos/%OWNER%/%NAME%/labels{/name}","releases_url":"%API%/repos/%OWNER%/%NAME%/releases{/id}",
"deployments_url":"%API%/repos/%OWNER%/%NAME%/deployments","created_at":"2021-03-04T10:11:12Z",
"updated_at":%UPDATED%,"pushed_at":%PUSHED%,"git_url":"git://%WEB%/%OWNER%/%NAME%.git","ssh_url":"git@%WEB%:%OWNER%/%NAME%.git",
"clone_url":"https://%WEB%/%OWNER%/%NAME%.git","svn_url":"https://%WEB%/%OWNER%/%NAME%","homepage":"","size":1843,
"stargazers_count":12,"watchers_count":12,"language":"C++","has_issues":true,"has_projects":true,"has_downloads":true,
"has_wiki":true,"has_pages":false,"has_discussions":false,"forks_count":3,"mirror_url":null,"archived":%ARCHIVED%,
"disabled":false,"open_issues_count":4,"license":{"key":"mit","name":"MIT License","spdx_id":"MIT",
"url":"%API%/licenses/mit","node_id":"MDc6TGljZW5zZTEz"},"allow_forking":true,"is_template":false,
"web_commit_signoff_required":false,"topics":["git","desktop"],"visibility":"%VISIBILITY%","forks":3,"open_issues":4,
"watchers":12,"default_branch":"main","permissions":{"admin":true,"maintain":true,"push":true,"triage":true,"pull":true}
})";

// Filled the same way as the GitHub shape. %FORKED% is given a value only for forks; for other
// repositories it fills as empty text, so the forked_from_project member is simply left out.
const char* const gitLabTemplate = R"({
"id":%ID%,"description":%DESCRIPTION%,"name":"%NAME%","name_with_namespace":"%OWNER% / %NAME%","path":"%NAME%",
"path_with_namespace":"%OWNER%/%NAME%","created_at":"2021-03-04T10:11:12.345Z","default_branch":"main","tag_list":[],
"topics":[],"ssh_url_to_repo":"git@%WEB%:%OWNER%/%NAME%.git","http_url_to_repo":"https://%WEB%/%OWNER%/%NAME%.git",
"web_url":"https://%WEB%/%OWNER%/%NAME%","readme_url":"https://%WEB%/%OWNER%/%NAME%/-/blob/main/README.md",
"forks_count":0,%FORKED%"avatar_url":null,"star_count":2,"last_activity_at":%UPDATED%,
"namespace":{"id":77,"name":"%OWNER%","path":"%OWNER%","kind":"group","full_path":"%OWNER%","parent_id":null,
"avatar_url":null,"web_url":"https://%WEB%/groups/%OWNER%"},
"container_registry_image_prefix":"registry.%WEB%/%OWNER%/%NAME%",
"_links":{"self":"https://%WEB%/api/v4/projects/%ID%","issues":"https://%WEB%/api/v4/projects/%ID%/issues",
"merge_requests":"https://%WEB%/api/v4/projects/%ID%/merge_requests",
"repo_branches":"https://%WEB%/api/v4/projects/%ID%/repository/branches",
"labels":"https://%WEB%/api/v4/projects/%ID%/labels","events":"https://%WEB%/api/v4/projects/%ID%/events",
"members":"https://%WEB%/api/v4/projects/%ID%/members","cluster_agents":"https://%WEB%/api/v4/projects/%ID%/cluster_agents"},
"packages_enabled":true,"empty_repo":false,"archived":%ARCHIVED%,"visibility":"%VISIBILITY%",
"resolve_outdated_diff_discussions":false,"container_expiration_policy":{"cadence":"1d","enabled":false,"keep_n":10,
"older_than":"90d","name_regex":".*","name_regex_keep":null,"next_run_at":"2021-03-05T10:11:12.345Z"},
"issues_enabled":true,"merge_requests_enabled":true,"wiki_enabled":true,"jobs_enabled":true,"snippets_enabled":true,
"container_registry_enabled":true,"service_desk_enabled":false,"can_create_merge_request_in":true,
"issues_access_level":"enabled","repository_access_level":"enabled","merge_requests_access_level":"enabled",
"forking_access_level":"enabled","wiki_access_level":"enabled","builds_access_level":"enabled",
"snippets_access_level":"enabled","pages_access_level":"private","analytics_access_level":"enabled",
"container_registry_access_level":"enabled","security_and_compliance_access_level":"private",
"releases_access_level":"enabled","environments_access_level":"enabled","feature_flags_access_level":"enabled",
"infrastructure_access_level":"enabled","monitor_access_level":"enabled","emails_disabled":false,
"shared_runners_enabled":true,"lfs_enabled":true,"creator_id":12,"import_status":"none","open_issues_count":1,
"ci_default_git_depth":20,"ci_forward_deployment_enabled":true,"public_jobs":true,"build_timeout":3600,
"auto_cancel_pending_pipelines":"enabled","ci_config_path":null,"shared_with_groups":[],
"only_allow_merge_if_pipeline_succeeds":false,"allow_merge_on_skipped_pipeline":null,
"restrict_user_defined_variables":false,"request_access_enabled":true,
"only_allow_merge_if_all_discussions_are_resolved":false,"remove_source_branch_after_merge":true,
"printing_merge_request_link_enabled":true,"merge_method":"merge","squash_option":"default_off",
"autoclose_referenced_issues":true,"suggestion_commit_message":null,"merge_commit_template":null,
"squash_commit_template":null,"permissions":{"project_access":{"access_level":40,"notification_level":3},
"group_access":null}
})";

// Gitea's shape; its %DESCRIPTION% gets its own filling in FakeGiteaApi::repoText.
const char* const giteaTemplate = R"({
"id":%ID%,"owner":{"id":3,"login":"%OWNER%","login_name":"","full_name":"","email":"%OWNER%@noreply.%WEB%",
"avatar_url":"https://%WEB%/avatars/5b9d3a6f","language":"","is_admin":false,"last_login":"0001-01-01T00:00:00Z",
"created":"2021-01-02T03:04:05Z","restricted":false,"active":false,"prohibit_login":false,"location":"","website":"",
"description":"","visibility":"public","followers_count":0,"following_count":0,"starred_repos_count":0,
"username":"%OWNER%"},"name":"%NAME%","full_name":"%OWNER%/%NAME%","description":%DESCRIPTION%,"empty":false,"private":%PRIVATE%,
"fork":%FORK%,"template":false,"parent":null,"mirror":false,"size":412,"language":"Go",
"languages_url":"https://%WEB%/api/v1/repos/%OWNER%/%NAME%/languages","html_url":"https://%WEB%/%OWNER%/%NAME%",
"url":"https://%WEB%/api/v1/repos/%OWNER%/%NAME%","link":"","ssh_url":"git@%WEB%:%OWNER%/%NAME%.git",
"clone_url":"https://%WEB%/%OWNER%/%NAME%.git","original_url":"","website":"","stars_count":1,"forks_count":0,
"watchers_count":1,"open_issues_count":0,"open_pr_counter":0,"release_counter":0,"default_branch":"main",
"archived":%ARCHIVED%,"created_at":"2021-03-04T11:11:12+01:00","updated_at":%UPDATED%,"archived_at":"1970-01-01T01:00:00+01:00",
"permissions":{"admin":true,"push":true,"pull":true},"has_issues":true,"internal_tracker":{"enable_time_tracker":true,
"allow_only_contributors_to_track_time":true,"enable_issue_dependencies":true},"has_wiki":true,
"has_pull_requests":true,"has_projects":true,"has_releases":true,"has_packages":true,"has_actions":false,
"ignore_whitespace_conflicts":false,"allow_merge_commits":true,"allow_rebase":true,"allow_rebase_explicit":true,
"allow_squash_merge":true,"allow_rebase_update":true,"default_delete_branch_after_merge":false,
"default_merge_style":"merge","default_allow_maintainer_edit":false,"avatar_url":"","internal":false,
"mirror_interval":"","mirror_updated":"0001-01-01T00:00:00Z","repo_transfer":null
})";

// Headers are kept as a list of pairs, so adding one name twice sends it twice.
void addHeader(LoopbackHttpsServer::Response& response, const char* name, const QByteArray& value) {
    response.headers.append(qMakePair(QByteArray(name), value));
}

// A template cut at its %WORD% marks: text, word, text, word, ..., text.
QList<QByteArray> cutAtMarks(const char* shape) {
    // Pieces alternate text and mark name, so even indexes hold text and odd ones names: 'a%X%b'
    // gives ['a', 'X', 'b']. A lone '%' with no partner stays in the last text piece.
    QList<QByteArray> pieces;
    const QByteArray text(shape);
    qsizetype from = 0;
    while (true) {
        const qsizetype open = text.indexOf('%', from);
        const qsizetype close = open < 0 ? -1 : text.indexOf('%', open + 1);
        if (close < 0) break;
        pieces << text.mid(from, open - from) << text.mid(open + 1, close - open - 1);
        from = close + 1;
    }
    pieces << text.mid(from);
    return pieces;
}

QByteArray fill(const QList<QByteArray>& pieces, const QHash<QByteArray, QByteArray>& values) {
    QByteArray out;
    out.reserve(8192);
    // A mark with no entry in values fills as empty text, which is how optional marks such as
    // FORKED drop out; the buffer is reserved once up front.
    for (qsizetype i = 0; i < pieces.size(); ++i) out += i % 2 == 0 ? pieces[i] : values.value(pieces[i]);
    return out;
}

QByteArray jsonText(const QString& text) {
    // Serialises a one-element JSON array and strips the brackets, so the text comes back wrapped
    // in double quotes with JSON escapes applied, ready to drop into a template.
    return QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact).chopped(1).mid(1);
}

QByteArray dateOrNull(const QDateTime& date) {
    // An invalid (for example default-constructed) date becomes JSON null; any other becomes a
    // quoted UTC ISO timestamp.
    return date.isValid() ? '"' + date.toUTC().toString(Qt::ISODate).toLatin1() + '"' : QByteArray("null");
}

QByteArray flag(bool value) {
    return value ? "true" : "false";
}

// ID is 400000 plus the index in the full list, so repos[0] is 400000 and ids stay the same
// whatever the page size. An empty description becomes null.
QHash<QByteArray, QByteArray> commonValues(const FakeRepo& repo, int index, const QString& webHost) {
    return {{"WEB", webHost.toUtf8()},
            {"OWNER", repo.owner.toUtf8()},
            {"NAME", repo.name.toUtf8()},
            {"ID", QByteArray::number(400000 + index)},
            {"DESCRIPTION", repo.description.isEmpty() ? QByteArray("null") : jsonText(repo.description)},
            {"PRIVATE", flag(repo.isPrivate)},
            {"FORK", flag(repo.isFork)},
            {"ARCHIVED", flag(repo.isArchived)},
            {"VISIBILITY", repo.isPrivate ? "private" : "public"},
            {"PUSHED", dateOrNull(repo.pushedAt)},
            {"UPDATED", dateOrNull(repo.updatedAt)}};
}

// The object's text with the repository's own removals and changes applied.
QByteArray finish(const QByteArray& text, const FakeRepo& repo) {
    // Without overrides, the filled template is returned as is, which saves a parse and
    // re-serialisation per repository. With overrides, the output's key order follows
    // QJsonObject's sorted keys rather than the template's.
    if (repo.removed.isEmpty() && repo.changed.isEmpty()) return text;
    QJsonObject json = QJsonDocument::fromJson(text).object();
    // Removals run before changes, so a key named in both ends up with the changed value.
    for (const QString& key : repo.removed) json.remove(key);
    for (auto it = repo.changed.begin(); it != repo.changed.end(); ++it) json.insert(it.key(), it.value());
    return QJsonDocument(json).toJson(QJsonDocument::Compact);
}

int queryInt(const QUrlQuery& query, const QString& key, int fallback) {
    bool ok = false;
    const int value = query.queryItemValue(key).toInt(&ok);
    // A missing, non-numeric, zero or negative value gives the fallback, so page=0 is served as
    // the default page.
    return ok && value > 0 ? value : fallback;
}

// The web host that addresses in the objects name: the request's host without "api.".
QString webHostOf(const LoopbackHttpsServer::Request& request) {
    // Falls back to 'localhost' without a Host header; 'api.example.test' becomes 'example.test'.
    const QString host = QString::fromLatin1(request.header("Host").value_or("localhost"));
    return host.startsWith(QLatin1String("api.")) ? host.mid(4) : host;
}

}  // namespace

// Names are zero-padded to four digits (repo-0001), so they sort as numbers up to 9999. Every
// third repo has no description and every even one is private. Repo i was pushed i hours before
// the fixed newest time and updated one minute before that push, so repo 1 is the most recent.
QList<FakeRepo> numberedRepos(int count, const QString& owner) {
    QList<FakeRepo> repos;
    const QDateTime newest(QDate(2026, 11, 30), QTime(12, 0), Qt::UTC);
    for (int i = 1; i <= count; ++i) {
        FakeRepo repo;
        repo.owner = owner;
        repo.name = QStringLiteral("repo-%1").arg(i, 4, 10, QLatin1Char('0'));
        repo.description = i % 3 == 0 ? QString() : QStringLiteral("Repository number %1").arg(i);
        repo.isPrivate = i % 2 == 0;
        repo.pushedAt = newest.addSecs(-3600LL * i);
        repo.updatedAt = newest.addSecs(-3600LL * i - 60);
        repos.append(repo);
    }
    return repos;
}

// The lambda reads intercept and rewrite on each request, so tests can set or change them after
// construction. A non-empty intercept answer replaces answer and rewrite entirely.
FakeHostingApi::FakeHostingApi(const QStringList& names, const TestCa* ca, QObject* parent)
    : QObject(parent),
      _server(std::make_unique<LoopbackHttpsServer>(
          [this](const Request& request) {
              if (intercept) {
                  std::optional<Response> replaced = intercept(request);
                  if (replaced) return *replaced;
              }
              Response response = answer(request);
              if (rewrite) rewrite(request, response);
              return response;
          },
          LoopbackHttpsServer::Options{names, ca})) {}

bool FakeHostingApi::authorized(const Request& request) const {
    // Requires an exact 'Bearer ' + token. A missing header is an empty optional, which never
    // compares equal, so requests without Authorization always fail.
    return request.header("Authorization") == ("Bearer " + token.toUtf8());
}

FakeHostingApi::Response FakeHostingApi::json(int status, const QByteArray& body) {
    Response response;
    response.status = status;
    response.body = body;
    response.contentType = "application/json; charset=utf-8";
    return response;
}

// Built by parsing repoText, so it carries the same removals and changes as the listing.
QJsonObject FakeHostingApi::repoJson(const FakeRepo& repo, int index, const QString& webHost) const {
    return QJsonDocument::fromJson(repoText(repo, index, webHost)).object();
}

QByteArray FakeHostingApi::pageBody(int page, int perPage, const QString& webHost) const {
    QByteArrayList items;
    // Pages count from 1 and the start is computed in qsizetype so a huge page number cannot
    // overflow int: page 2 at 30 per page covers indexes 30 to 59. A page past the end yields
    // '[]'.
    const qsizetype first = qsizetype(page - 1) * perPage;
    // Starts at 2 for the brackets and adds each item plus one separator, one byte more than
    // needed.
    qsizetype total = 2;
    for (qsizetype i = first; i < qMin(first + perPage, repos.size()); ++i) {
        // The absolute index is passed, so each repository's id is the same on every page size.
        items << repoText(repos[i], int(i), webHost);
        total += items.constLast().size() + 1;
    }
    // Qt 6.4 grows byte arrays only by what is appended: size it once.
    QByteArray body;
    body.reserve(total);
    body.append('[');
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i > 0) body.append(',');
        body.append(items[i]);
    }
    return body.append(']');
}

// Keeps every query item except page and appends the new page last. Items stay in their encoded
// form, so nothing is escaped twice. For example, base '/user/repos' with 'per_page=50&page=2' and
// page 3 gives '/user/repos?per_page=50&page=3'.
QByteArray FakeHostingApi::pageLink(const QByteArray& base, const QUrlQuery& query, int page, bool sortKeys) {
    QList<QPair<QString, QString>> items = query.queryItems(QUrl::FullyEncoded);
    items.removeIf([](const auto& item) { return item.first == QLatin1String("page"); });
    items.append({QStringLiteral("page"), QString::number(page)});
    // Sorting the pairs orders them by key, then by value, which gives a fixed order whatever
    // order the request used.
    if (sortKeys) std::sort(items.begin(), items.end());
    QStringList parts;
    for (const auto& [key, value] : items) parts.append(key + u'=' + value);
    return base + '?' + parts.join(u'&').toLatin1();
}

// ---- pull and merge requests ---------------------------------------------------------

QList<FakeChangeRequest> FakeHostingApi::selected(const QString& state) const {
    QList<FakeChangeRequest> out;
    for (const FakeChangeRequest& request : changeRequests) {
        // Both 'open' and 'opened' select open requests. 'closed' takes merged requests too only
        // when closedIncludesMerged is set, 'merged' takes only merged ones, and any other state
        // selects nothing.
        const bool take = state == QLatin1String("all") ||
                          ((state == QLatin1String("open") || state == QLatin1String("opened")) &&
                           request.state == QLatin1String("open")) ||
                          (state == QLatin1String("closed") &&
                           (request.state == QLatin1String("closed") ||
                            (closedIncludesMerged && request.state == QLatin1String("merged")))) ||
                          (state == QLatin1String("merged") && request.state == QLatin1String("merged"));
        if (take) out.append(request);
    }
    return out;
}

// Applies the request's removals first, then its changes, as finish does for repositories, and
// serialises compactly.
QByteArray FakeHostingApi::changeRequestText(const FakeChangeRequest& request, const QString& webHost) const {
    QJsonObject json = changeRequestJson(request, webHost);
    for (const QString& key : request.removed) json.remove(key);
    for (auto it = request.changed.begin(); it != request.changed.end(); ++it) json.insert(it.key(), it.value());
    return QJsonDocument(json).toJson(QJsonDocument::Compact);
}

// An empty selection gives '[]'.
QByteArray FakeHostingApi::changeRequestList(const QList<FakeChangeRequest>& requests, const QString& webHost) const {
    QByteArrayList items;
    for (const FakeChangeRequest& request : requests) items << changeRequestText(request, webHost);
    return '[' + items.join(',') + ']';
}

std::optional<FakeHostingApi::Response> FakeHostingApi::changeRequestAnswer(const Request& request, const QString& repo,
                                                                          bool listing) {
    // Only the configured repository has change requests; for any other, the caller falls through
    // to its 404.
    if (repo != changeRequestRepo) return std::nullopt;
    const QString webHost = webHostOf(request);
    if (listing) {
        const QUrlQuery query(QUrl(QString::fromLatin1(request.path)));
        const QString state = query.queryItemValue(QStringLiteral("state"));
        // A state not in knownStates answers 422 before any filtering.
        if (!knownStates.contains(state)) return json(422, R"({"message":"Validation Failed: state"})");
        return json(200, changeRequestList(selected(state), webHost));
    }
    const QJsonDocument body = QJsonDocument::fromJson(request.body);
    // Each service validates the body through its own fromBody; a body that is not a JSON object
    // also answers 422.
    std::optional<FakeChangeRequest> created = body.isObject() ? fromBody(body.object()) : std::nullopt;
    if (!created) return json(422, R"({"message":"Validation Failed"})");
    // Numbers come from nextNumber and grow by one per creation. A fixed updatedAt keeps the
    // answer reproducible, and prepending lists the newest request first.
    created->number = nextNumber++;
    created->updatedAt = QDateTime(QDate(2026, 12, 1), QTime(9, 30), Qt::UTC);
    changeRequests.prepend(*created);
    return json(201, changeRequestText(*created, webHost));
}

namespace {

QJsonValue dateValue(const QDateTime& date) {
    // Same rule as dateOrNull, but as a QJsonValue for objects built with QJsonObject.
    return date.isValid() ? QJsonValue(date.toUTC().toString(Qt::ISODate)) : QJsonValue(QJsonValue::Null);
}

// The repository of "/repos/{owner}/{name}/pulls" (decoded), or none.
std::optional<QString> pullsRepo(const QByteArray& target, const QString& prefix) {
    // The query is cut off before percent-decoding, so an encoded '?' in the path stays part of
    // it.
    const QString path = QUrl::fromPercentEncoding(target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?')));
    if (!path.startsWith(prefix + QStringLiteral("/repos/")) || !path.endsWith(QLatin1String("/pulls"))) {
        return std::nullopt;
    }
    const qsizetype from = prefix.size() + 7;
    // From '/api/v1/repos/o/r/pulls' with prefix '/api/v1' this gives 'o/r': from skips the prefix
    // and '/repos/' (7 characters), and the last 6 drop '/pulls'.
    return path.mid(from, path.size() - from - 6);
}

QString stringOf(const QJsonObject& json, const char* key) {
    // A missing or non-string value gives an empty string.
    return json.value(QLatin1String(key)).toString();
}

}  // namespace

// ---- GitHub ------------------------------------------------------------------------

QByteArray FakeGitHubApi::repoText(const FakeRepo& repo, int index, const QString& webHost) const {
    // Static, so the template is cut once, on first use, and shared by every instance.
    static const QList<QByteArray> shape = cutAtMarks(gitHubTemplate);
    // A host not starting with 'github.' is taken as self-hosted, with its API under /api/v3 on
    // the same host; otherwise the API is 'api.' plus the web host.
    const bool selfHosted = !webHost.startsWith(QLatin1String("github."));
    QHash<QByteArray, QByteArray> values = commonValues(repo, index, webHost);
    values.insert("API", (selfHosted ? QStringLiteral("https://") + webHost + QStringLiteral("/api/v3")
                                     : QStringLiteral("https://api.") + webHost)
                             .toUtf8());
    return finish(fill(shape, values), repo);
}

FakeHostingApi::Response FakeGitHubApi::answer(const Request& request) {
    const QUrl url(QString::fromLatin1(request.path));
    QString path = url.path();
    // Self-hosted paths lose their 7-character '/api/v3' prefix so they match the same routes:
    // '/api/v3/user/repos' becomes '/user/repos'.
    const bool selfHosted = path.startsWith(QLatin1String("/api/v3/"));
    if (selfHosted) path = path.mid(7);
    // Authorization is checked before routing, so an unauthenticated request to an unknown path
    // gets 401, not 404.
    if (!authorized(request)) {
        return json(401, R"({"message":"Bad credentials","documentation_url":"https://docs.github.com/rest","status":"401"})");
    }
    // Only GET (listing) and POST (creation) on the pulls path reach the change-request handler; a
    // nullopt from it (another repository) falls through to 404.
    if (const std::optional<QString> repo = pullsRepo(request.path, selfHosted ? QStringLiteral("/api/v3") : QString());
        repo && (request.method == "GET" || request.method == "POST")) {
        if (std::optional<Response> answered = changeRequestAnswer(request, *repo, request.method == "GET")) {
            return *answered;
        }
    }
    if (request.method != "GET" || path != QLatin1String("/user/repos")) {
        return json(404, R"({"message":"Not Found","documentation_url":"https://docs.github.com/rest","status":"404"})");
    }
    const QUrlQuery query(url);
    // per_page defaults to 30 and is capped at 100. last is the ceiling of the repo count over
    // perPage, at least 1: 250 repos at 100 make 3 pages, and no repos still make 1.
    const int perPage = qMin(queryInt(query, QStringLiteral("per_page"), 30), 100);
    const int page = queryInt(query, QStringLiteral("page"), 1);
    const int last = qMax(1, int((repos.size() + perPage - 1) / perPage));
    Response response = json(200, pageBody(page, perPage, webHostOf(request)));
    // Links are absolute, from Host and the unstripped request path, so a self-hosted listing
    // keeps its /api/v3 prefix.
    const QByteArray base = "https://" + request.header("Host").value_or("localhost") + url.path().toLatin1();
    QList<QByteArray> links;
    // Relations come in the order prev, next, last, first, each only where it applies: page 1 of 3
    // gets next and last, and page 3 of 3 gets prev and first. Query keys keep the request's
    // order.
    if (page > 1) links << "<" + pageLink(base, query, page - 1, false) + ">; rel=\"prev\"";
    if (page < last) {
        links << "<" + pageLink(base, query, page + 1, false) + ">; rel=\"next\"";
        links << "<" + pageLink(base, query, last, false) + ">; rel=\"last\"";
    }
    if (page > 1) links << "<" + pageLink(base, query, 1, false) + ">; rel=\"first\"";
    if (!links.isEmpty()) addHeader(response, "Link", links.join(", "));
    // Fixed media-type and rate-limit headers, identical on every page.
    addHeader(response, "X-GitHub-Media-Type", "github.v3; format=json");
    addHeader(response, "x-ratelimit-limit", "5000");
    addHeader(response, "x-ratelimit-remaining", "4987");
    addHeader(response, "x-ratelimit-reset", "1765000000");
    addHeader(response, "x-ratelimit-used", "13");
    addHeader(response, "x-ratelimit-resource", "core");
    return response;
}

// ---- GitLab ------------------------------------------------------------------------

QByteArray FakeGitLabApi::repoText(const FakeRepo& repo, int index, const QString& webHost) const {
    // Cut once and shared, as for the other services.
    static const QList<QByteArray> shape = cutAtMarks(gitLabTemplate);
    QHash<QByteArray, QByteArray> values = commonValues(repo, index, webHost);
    // For forks, the %FORKED% mark becomes a forked_from_project member with its trailing comma;
    // otherwise it stays unfilled and drops out.
    if (repo.isFork) {
        values.insert("FORKED", R"("forked_from_project":{"id":9,"name":")" + repo.name.toUtf8() +
                                    R"(","path_with_namespace":"upstream/)" + repo.name.toUtf8() + R"("},)");
    }
    return finish(fill(shape, values), repo);
}

FakeHostingApi::Response FakeGitLabApi::answer(const Request& request) {
    const QUrl url(QString::fromLatin1(request.path));
    // Here too the token is checked before any routing.
    if (!authorized(request)) return json(401, R"({"message":"401 Unauthorized"})");
    // The project is one path component: its slashes arrive encoded.
    static const QRegularExpression mergeRequests(QStringLiteral("^/api/v4/projects/([^/?]+)/merge_requests(\\?.*)?$"));
    // Matched against the raw target, before decoding, so an encoded 'group%2Fname' is a single
    // capture, with an optional query after merge_requests allowed.
    const QRegularExpressionMatch project = mergeRequests.match(QString::fromLatin1(request.path));
    if (project.hasMatch() && (request.method == "GET" || request.method == "POST")) {
        // Decoded only after matching: 'group%2Fname' becomes 'group/name', the form
        // changeRequestRepo is compared with.
        const QString repo = QUrl::fromPercentEncoding(project.captured(1).toLatin1());
        if (std::optional<Response> answered = changeRequestAnswer(request, repo, request.method == "GET")) {
            return *answered;
        }
    }
    if (request.method != "GET" || url.path() != QLatin1String("/api/v4/projects")) {
        return json(404, R"({"error":"404 Not Found"})");
    }
    const QUrlQuery query(url);
    // per_page defaults to 20 here and is capped at 100.
    const int perPage = qMin(queryInt(query, QStringLiteral("per_page"), 20), 100);
    const int page = queryInt(query, QStringLiteral("page"), 1);
    const int last = qMax(1, int((repos.size() + perPage - 1) / perPage));
    Response response = json(200, pageBody(page, perPage, webHostOf(request)));
    const QByteArray base = "https://" + request.header("Host").value_or("localhost") + url.path().toLatin1();
    QList<QByteArray> links;
    // Unlike the other services, first and last are always sent, even for a single page, and query
    // keys are sorted.
    if (page > 1) links << "<" + pageLink(base, query, page - 1, true) + ">; rel=\"prev\"";
    if (page < last) links << "<" + pageLink(base, query, page + 1, true) + ">; rel=\"next\"";
    links << "<" + pageLink(base, query, 1, true) + ">; rel=\"first\"";
    links << "<" + pageLink(base, query, last, true) + ">; rel=\"last\"";
    addHeader(response, "Link", links.join(", "));
    // x-next-page and x-prev-page are sent empty at the ends instead of being left out.
    addHeader(response, "x-next-page", page < last ? QByteArray::number(page + 1) : QByteArray());
    addHeader(response, "x-page", QByteArray::number(page));
    addHeader(response, "x-per-page", QByteArray::number(perPage));
    addHeader(response, "x-prev-page", page > 1 ? QByteArray::number(page - 1) : QByteArray());
    // Totals count every repository, not just the ones on this page.
    addHeader(response, "x-total", QByteArray::number(repos.size()));
    addHeader(response, "x-total-pages", QByteArray::number(last));
    return response;
}

// ---- Gitea -------------------------------------------------------------------------

QByteArray FakeGiteaApi::repoText(const FakeRepo& repo, int index, const QString& webHost) const {
    static const QList<QByteArray> shape = cutAtMarks(giteaTemplate);
    QHash<QByteArray, QByteArray> values = commonValues(repo, index, webHost);
    // Gitea sends an empty description as "".
    values.insert("DESCRIPTION", jsonText(repo.description));
    return finish(fill(shape, values), repo);
}

FakeHostingApi::Response FakeGiteaApi::answer(const Request& request) {
    const QUrl url(QString::fromLatin1(request.path));
    if (!authorized(request)) {
        return json(401, R"({"message":"user does not exist [uid: 0, name: ]","url":"https://gitea.test/api/swagger"})");
    }
    // The version endpoint answers only after the token check.
    if (request.method == "GET" && url.path() == QLatin1String("/api/v1/version")) {
        return json(200, R"({"version":"1.21.5"})");
    }
    // Change requests are routed under the /api/v1 prefix.
    if (const std::optional<QString> repo = pullsRepo(request.path, QStringLiteral("/api/v1"));
        repo && (request.method == "GET" || request.method == "POST")) {
        if (std::optional<Response> answered = changeRequestAnswer(request, *repo, request.method == "GET")) {
            return *answered;
        }
    }
    if (request.method != "GET" || url.path() != QLatin1String("/api/v1/user/repos")) {
        return json(404, R"({"errors":null,"message":"not found","url":"https://gitea.test/api/swagger"})");
    }
    const QUrlQuery query(url);
    // limit defaults to 30 and is capped by the maxLimit member rather than a fixed 100.
    const int limit = qMin(queryInt(query, QStringLiteral("limit"), 30), maxLimit);
    const int page = queryInt(query, QStringLiteral("page"), 1);
    const int last = qMax(1, int((repos.size() + limit - 1) / limit));
    Response response = json(200, pageBody(page, limit, webHostOf(request)));
    const QByteArray base = "https://" + request.header("Host").value_or("localhost") + url.path().toLatin1();
    QList<QByteArray> links;
    // The order here is next, last, first, prev, joined by ',' with no space, with query keys
    // sorted.
    if (page < last) {
        links << "<" + pageLink(base, query, page + 1, true) + ">; rel=\"next\"";
        links << "<" + pageLink(base, query, last, true) + ">; rel=\"last\"";
    }
    if (page > 1) {
        links << "<" + pageLink(base, query, 1, true) + ">; rel=\"first\"";
        links << "<" + pageLink(base, query, page - 1, true) + ">; rel=\"prev\"";
    }
    if (!links.isEmpty()) addHeader(response, "Link", links.join(","));
    addHeader(response, "x-total-count", QByteArray::number(repos.size()));
    // Exposes Link and X-Total-Count to cross-origin readers.
    addHeader(response, "Access-Control-Expose-Headers", "Link, X-Total-Count");
    return response;
}

// ---- request objects -------------------------------------------------------------------

namespace {

// Every branch reports the same fixed sha. label is 'owner:ref', where callers pass as owner the
// part of the repository name before its first '/'.
QJsonObject branchObject(const QString& ref, const QString& owner, const QString& repo, const QString& web) {
    return {{"label", owner + u':' + ref},
            {"ref", ref},
            {"sha", "6dcb09b5b57875f334f61aebed695e2e4193db5e"},
            {"repo", QJsonObject{{"full_name", repo}, {"html_url", "https://" + web + u'/' + repo}}}};
}

}  // namespace

// id and node_id are derived from number. state is only open or closed, so a merged request shows
// as closed with merged_at set; closed_at is null only while the request is open.
QJsonObject FakeGitHubApi::changeRequestJson(const FakeChangeRequest& r, const QString& web) const {
    const QString page = "https://" + web + u'/' + changeRequestRepo + QStringLiteral("/pull/") + QString::number(r.number);
    const bool merged = r.state == QLatin1String("merged");
    return {{"url", "https://api." + web + "/repos/" + changeRequestRepo + "/pulls/" + QString::number(r.number)},
            {"id", 1000000 + r.number},
            {"node_id", "PR_kwDOAbc" + QString::number(r.number)},
            {"html_url", page},
            {"diff_url", page + ".diff"},
            {"number", r.number},
            {"state", r.state == QLatin1String("open") ? "open" : "closed"},
            {"locked", false},
            {"title", r.title},
            {"user", QJsonObject{{"login", r.author}, {"id", 583231}, {"type", "User"}}},
            {"body", QJsonValue::Null},
            {"created_at", "2026-11-01T08:00:00Z"},
            {"updated_at", dateValue(r.updatedAt)},
            {"closed_at", r.state == QLatin1String("open") ? QJsonValue(QJsonValue::Null) : dateValue(r.updatedAt)},
            {"merged_at", merged ? dateValue(r.updatedAt) : QJsonValue(QJsonValue::Null)},
            {"merge_commit_sha", QJsonValue::Null},
            {"draft", r.draft},
            {"head", branchObject(r.source, changeRequestRepo.section(u'/', 0, 0), changeRequestRepo, web)},
            {"base", branchObject(r.target, changeRequestRepo.section(u'/', 0, 0), changeRequestRepo, web)},
            {"author_association", "OWNER"},
            {"auto_merge", QJsonValue::Null}};
}

// title, head and base must be strings, otherwise the caller answers 422. draft is optional and
// false when absent.
std::optional<FakeChangeRequest> FakeGitHubApi::fromBody(const QJsonObject& body) const {
    if (!body.value("title").isString() || !body.value("head").isString() || !body.value("base").isString()) {
        return std::nullopt;
    }
    FakeChangeRequest r;
    r.title = stringOf(body, "title");
    r.source = stringOf(body, "head");
    r.target = stringOf(body, "base");
    r.draft = body.value("draft").toBool();
    return r;
}

QJsonObject FakeGitLabApi::changeRequestJson(const FakeChangeRequest& r, const QString& web) const {
    // A request is a draft if it is flagged or its title begins with 'Draft:' in any case. open is
    // reported as 'opened'; other states pass through unchanged.
    const bool draft = r.draft || r.title.startsWith(QLatin1String("Draft:"), Qt::CaseInsensitive);
    const QString state = r.state == QLatin1String("open") ? QStringLiteral("opened") : r.state;
    return {{"id", 2000000 + r.number},
            {"iid", r.number},
            {"project_id", 77},
            {"title", r.title},
            {"description", ""},
            {"state", state},
            {"created_at", "2026-11-01T08:00:00.000Z"},
            {"updated_at", dateValue(r.updatedAt)},
            {"merged_at", r.state == QLatin1String("merged") ? dateValue(r.updatedAt) : QJsonValue(QJsonValue::Null)},
            {"target_branch", r.target},
            {"source_branch", r.source},
            {"author", QJsonObject{{"id", 12}, {"username", r.author}, {"name", r.author}, {"state", "active"}}},
            {"draft", draft},
            {"work_in_progress", draft},
            {"merge_status", "can_be_merged"},
            {"web_url", "https://" + web + u'/' + changeRequestRepo + "/-/merge_requests/" + QString::number(r.number)}};
}

// Requires title, source_branch and target_branch as strings; draft is not read from the body,
// only derived from the title.
std::optional<FakeChangeRequest> FakeGitLabApi::fromBody(const QJsonObject& body) const {
    if (!body.value("title").isString() || !body.value("source_branch").isString() ||
        !body.value("target_branch").isString()) {
        return std::nullopt;
    }
    FakeChangeRequest r;
    r.title = stringOf(body, "title");
    r.source = stringOf(body, "source_branch");
    r.target = stringOf(body, "target_branch");
    return r;
}

// A merged request shows state closed with merged true and merged_at set.
QJsonObject FakeGiteaApi::changeRequestJson(const FakeChangeRequest& r, const QString& web) const {
    const bool merged = r.state == QLatin1String("merged");
    return {{"id", 3000000 + r.number},
            {"url", "https://" + web + u'/' + changeRequestRepo + "/pulls/" + QString::number(r.number)},
            {"number", r.number},
            {"user", QJsonObject{{"id", 1}, {"login", r.author}, {"full_name", ""}}},
            {"title", r.title},
            {"body", ""},
            {"state", r.state == QLatin1String("open") ? "open" : "closed"},
            {"html_url", "https://" + web + u'/' + changeRequestRepo + "/pulls/" + QString::number(r.number)},
            {"mergeable", true},
            {"merged", merged},
            {"merged_at", merged ? dateValue(r.updatedAt) : QJsonValue(QJsonValue::Null)},
            {"base", branchObject(r.target, changeRequestRepo.section(u'/', 0, 0), changeRequestRepo, web)},
            {"head", branchObject(r.source, changeRequestRepo.section(u'/', 0, 0), changeRequestRepo, web)},
            {"created_at", "2026-11-01T09:00:00+01:00"},
            {"updated_at", dateValue(r.updatedAt)}};
}

// Same checks as the GitHub form, but draft is not read from the body.
std::optional<FakeChangeRequest> FakeGiteaApi::fromBody(const QJsonObject& body) const {
    if (!body.value("title").isString() || !body.value("head").isString() || !body.value("base").isString()) {
        return std::nullopt;
    }
    FakeChangeRequest r;
    r.title = stringOf(body, "title");
    r.source = stringOf(body, "head");
    r.target = stringOf(body, "base");
    return r;
}

}  // namespace zorvik::test

/*
 * Adapts the shared REST client to GitHub, either the public service or a self-hosted server. It
 * builds addresses, headers and request bodies, and reads repository and pull-request objects into
 * the common types. It also reads GitHub's own rate-limit headers. RemoteApi drives the calls:
 * send adds these headers, _throwIfFailed consults _rateLimited and retryHint, and the listing
 * loop starts at _firstPage and hands each object to parse.
 */
#include "features/hosting/github_api.h"

#include <QRegularExpression>

#include <algorithm>

namespace zorvik {

QString GitHubApi::_base() const {
    // The configured web host is answered by its separate API host, compared without regard to
    // letter case. Any other host is taken as a self-hosted server with the API under /api/v3.
    if (host.toLower() == _settings.githubWebHost.toLower()) return QStringLiteral("https://") + _settings.githubApiHost;
    return QStringLiteral("https://") + host + QStringLiteral("/api/v3");
}

QUrl GitHubApi::_firstPage() const {
    // Newest pushes come first, so the repositories cut off by the ten-page limit in
    // listRepositories are the least recently pushed.
    return _address(_base() + QStringLiteral("/user/repos?per_page=") + QString::number(_pageSize) +
                    QStringLiteral("&sort=pushed&direction=desc"));
}

HttpHeaders GitHubApi::_familyHeaders() const {
    return {{"Accept", "application/vnd.github+json"}, {"X-GitHub-Api-Version", "2022-11-28"}};
}

QString GitHubApi::_scopeHint() const {
    return QStringLiteral("Bei einem klassischen Token braucht es das Recht „repo“, bei einem fein abgestuften "
                          "Token Zugriff auf die gewünschten Repositories.");
}

bool GitHubApi::_rateLimited(const HttpResponse& response) const {
    // Besides the shared 429 or retry-after test, a remaining count of exactly "0" counts as rate
    // limited. _throwIfFailed asks this before its 403 branch, so an exhausted quota is not
    // reported as missing rights.
    return isRateLimited(response) || response.header("x-ratelimit-remaining") == QByteArray("0");
}

std::optional<QString> GitHubApi::retryHint(const HttpResponse& response) const {
    const std::optional<QByteArray> header = response.header("x-ratelimit-reset");
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    const QString text = header ? QString::fromLatin1(header->trimmed()) : QString();
    // A missing or non-numeric reset header falls back to the shared retry-after reading.
    if (!header || !digits.match(text).hasMatch()) return RemoteApi::retryHint(response);
    // A reset time beyond what a number holds lies far beyond the limit too.
    bool ok = false;
    qint64 reset = text.toLongLong(&ok);
    const qint64 nowMs = _settings.clock().toMSecsSinceEpoch();
    const qint64 latest = nowMs / 1000 + maxRetryWaitSeconds + 1;
    // Capping reset at now + 3601 seconds keeps the multiplication by a million below from
    // overflowing.
    if (!ok || reset > latest) reset = latest;
    // Example: nowMs 1000500 and reset 1300 give a span of 299.5 s, 4 whole minutes, shown as "in
    // etwa 5 Minuten". A reset of 1060 gives 59.5 s, shown as "in 59 Sekunden". Under two minutes
    // the seconds are shown, up to "in 119 Sekunden".
    const qint64 spanUs = std::min(reset * 1000000 - nowMs * 1000, maxRetryWaitSeconds * 1000000);
    // A reset time already past reads as "gleich".
    if (spanUs < 0) return QStringLiteral("gleich");
    const qint64 minutes = spanUs / 60000000;
    if (minutes >= 2) return QStringLiteral("in etwa %1 Minuten").arg(minutes + 1);
    return QStringLiteral("in %1 Sekunden").arg(spanUs / 1000000);
}

std::optional<RemoteRepo> GitHubApi::parse(const QJsonObject& json) const {
    // full_name, name and clone_url are required; without any of them the object yields none.
    std::optional<RemoteRepo> repo = detail::_repoBase(json, QStringLiteral("full_name"), json.value(QStringLiteral("name")),
                                                       QStringLiteral("clone_url"));
    if (!repo) return std::nullopt;
    repo->isPrivate = detail::_flag(json, QStringLiteral("private"));
    repo->isFork = detail::_flag(json, QStringLiteral("fork"));
    repo->lastActivity = detail::_date(json, QStringLiteral("pushed_at"));
    // A missing or unparsable pushed_at falls back to updated_at.
    if (!repo->lastActivity) repo->lastActivity = detail::_date(json, QStringLiteral("updated_at"));
    return repo;
}

}  // namespace zorvik

namespace zorvik {

QUrl GitHubApi::_changeRequestsAddress(const QString& repoPath, ChangeRequestFilter filter) const {
    // _encodedSegments keeps the slash, so "owner/repo" stays two path segments. The address asks
    // for 50 entries, most recently updated first.
    return _address(_base() + QStringLiteral("/repos/") + _encodedSegments(repoPath) + QStringLiteral("/pulls?state=") +
                    _stateQuery(filter) + QStringLiteral("&per_page=50&sort=updated&direction=desc"));
}

QUrl GitHubApi::_newChangeRequestAddress(const QString& repoPath) const {
    return _address(_base() + QStringLiteral("/repos/") + _encodedSegments(repoPath) + QStringLiteral("/pulls"));
}

OrderedJson GitHubApi::_newChangeRequestBody(const NewChangeRequest& request) const {
    // draft is sent as a JSON boolean here, whereas GitLab marks drafts in the title.
    return OrderedJson::object({{QStringLiteral("title"), request.title},
                                {QStringLiteral("head"), request.source},
                                {QStringLiteral("base"), request.target},
                                {QStringLiteral("body"), request.description},
                                {QStringLiteral("draft"), request.draft}});
}

std::optional<ChangeRequest> GitHubApi::_parseChangeRequest(const QJsonObject& json) const {
    std::optional<ChangeRequest> request =
        detail::_changeRequestBase(json, QStringLiteral("number"), QStringLiteral("html_url"));
    const std::optional<QString> source = detail::_refOf(json, QStringLiteral("head"));
    const std::optional<QString> target = detail::_refOf(json, QStringLiteral("base"));
    // The base fields and both nested refs are all required; if any is missing the object yields
    // none.
    if (!request || !source || !target) return std::nullopt;
    request->sourceBranch = *source;
    request->targetBranch = *target;
    // GitHub reports a merged pull request with state "closed", so merged_at is checked first.
    // After that, any state other than "open" counts as closed.
    if (detail::_present(json, QStringLiteral("merged_at"))) {
        request->state = ChangeRequestState::merged;
    } else {
        request->state = json.value(QStringLiteral("state")) == QJsonValue(QStringLiteral("open"))
                             ? ChangeRequestState::open
                             : ChangeRequestState::closed;
    }
    // A missing user or login leaves author empty rather than rejecting the request.
    request->author = detail::_nestedString(json, QStringLiteral("user"), QStringLiteral("login"));
    request->isDraft = detail::_flag(json, QStringLiteral("draft"));
    return request;
}

}  // namespace zorvik

/*
 * Adapts the shared REST client to GitLab's /api/v4. It covers the projects the account is a
 * member of, merge requests, and the headers and scope hint for a refused token. Projects are
 * addressed by their percent-encoded path. GitLab's state names and draft markers are mapped onto
 * the common ChangeRequest fields. RemoteApi's send, paging and error table do the rest.
 */
#include "features/hosting/gitlab_api.h"

namespace zorvik {

QUrl GitLabApi::_firstPage() const {
    // Newest activity first keeps the recently used projects within the ten-page limit of
    // listRepositories.
    return _address(QStringLiteral("https://") + host + QStringLiteral("/api/v4/projects?membership=true&per_page=") +
                    QString::number(_pageSize) + QStringLiteral("&order_by=last_activity_at&sort=desc"));
}

HttpHeaders GitLabApi::_familyHeaders() const {
    return {{"Accept", "application/json"}};
}

QString GitLabApi::_scopeHint() const {
    return QStringLiteral("Zum Auflisten der Projekte braucht der Token das Recht „read_api“, zusätzlich zu "
                          "„read_repository“ und „write_repository“ fürs Klonen und Pushen.");
}

std::optional<RemoteRepo> GitLabApi::parse(const QJsonObject& json) const {
    // path is the project's slug; when it is missing or null the display name stands in. Any other
    // non-string value makes _repoBase reject the object.
    QJsonValue name = json.value(QStringLiteral("path"));
    if (name.isUndefined() || name.isNull()) name = json.value(QStringLiteral("name"));
    std::optional<RemoteRepo> repo =
        detail::_repoBase(json, QStringLiteral("path_with_namespace"), name, QStringLiteral("http_url_to_repo"));
    if (!repo) return std::nullopt;
    // Anything but exactly "public" counts as private, including "internal" and a missing field.
    repo->isPrivate = json.value(QStringLiteral("visibility")) != QJsonValue(QStringLiteral("public"));
    const QJsonValue forkedFrom = json.value(QStringLiteral("forked_from_project"));
    // The mere presence of a non-null forked_from_project marks a fork; its content is not read.
    repo->isFork = !forkedFrom.isUndefined() && !forkedFrom.isNull();
    repo->lastActivity = detail::_date(json, QStringLiteral("last_activity_at"));
    return repo;
}

}  // namespace zorvik

namespace zorvik {

QString GitLabApi::_projectId(const QString& repoPath) {
    // toPercentEncoding encodes "/" too, so "group/sub/app" becomes the single segment
    // "group%2Fsub%2Fapp".
    return QString::fromLatin1(QUrl::toPercentEncoding(repoPath));
}

QUrl GitLabApi::_changeRequestsAddress(const QString& repoPath, ChangeRequestFilter filter) const {
    // GitLab calls open requests "opened"; the other filters keep the shared words.
    const QString state = filter == ChangeRequestFilter::open ? QStringLiteral("opened") : _stateQuery(filter);
    return _address(QStringLiteral("https://") + host + QStringLiteral("/api/v4/projects/") + _projectId(repoPath) +
                    QStringLiteral("/merge_requests?state=") + state +
                    QStringLiteral("&per_page=50&order_by=updated_at&sort=desc"));
}

QUrl GitLabApi::_newChangeRequestAddress(const QString& repoPath) const {
    return _address(QStringLiteral("https://") + host + QStringLiteral("/api/v4/projects/") + _projectId(repoPath) +
                    QStringLiteral("/merge_requests"));
}

OrderedJson GitLabApi::_newChangeRequestBody(const NewChangeRequest& request) const {
    // GitLab has no draft flag: the title prefix makes a draft.
    QString title = request.title;
    // The prefix check ignores letter case, so "draft: x" or "DRAFT: x" is not prefixed twice.
    // "Fix x" becomes "Draft: Fix x". A title that starts with spaces or "[Draft]" still gets the
    // prefix.
    if (request.draft && !title.toLower().startsWith(QLatin1String("draft:"))) title = QStringLiteral("Draft: ") + title;
    return OrderedJson::object({{QStringLiteral("source_branch"), request.source},
                                {QStringLiteral("target_branch"), request.target},
                                {QStringLiteral("title"), title},
                                {QStringLiteral("description"), request.description}});
}

std::optional<ChangeRequest> GitLabApi::_parseChangeRequest(const QJsonObject& json) const {
    std::optional<ChangeRequest> request =
        detail::_changeRequestBase(json, QStringLiteral("iid"), QStringLiteral("web_url"));
    const QJsonValue source = json.value(QStringLiteral("source_branch"));
    const QJsonValue target = json.value(QStringLiteral("target_branch"));
    // Branch names are plain strings here, not nested refs; a missing or non-string one rejects
    // the object.
    if (!request || !source.isString() || !target.isString()) return std::nullopt;
    request->sourceBranch = source.toString();
    request->targetBranch = target.toString();
    const QJsonValue state = json.value(QStringLiteral("state"));
    // "opened" and "merged" map directly; any other value, or none, reads as closed.
    if (state == QJsonValue(QStringLiteral("opened"))) {
        request->state = ChangeRequestState::open;
    } else if (state == QJsonValue(QStringLiteral("merged"))) {
        request->state = ChangeRequestState::merged;
    } else {
        request->state = ChangeRequestState::closed;
    }
    request->author = detail::_nestedString(json, QStringLiteral("author"), QStringLiteral("username"));
    // Either field being the JSON value true marks a draft.
    request->isDraft =
        detail::_flag(json, QStringLiteral("draft")) || detail::_flag(json, QStringLiteral("work_in_progress"));
    return request;
}

}  // namespace zorvik

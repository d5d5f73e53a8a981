/*
 * Gitea family of the remote API: it builds https addresses under /api/v1 on the host, parses
 * repository and pull request objects and probes whether a host is a Gitea server. The shared
 * change request code calls the address, body and parse methods here, and the change request
 * service calls isGitea for hosts without a known family. A draft is sent as a "WIP: " title
 * prefix and is read back from a draft flag or a marked title.
 */
#include "features/hosting/gitea_api.h"

namespace zorvik {

QString GiteaApi::_base() const {
    return QStringLiteral("https://") + host + QStringLiteral("/api/v1");
}

QUrl GiteaApi::_firstPage() const {
    // First page of the user's repositories, most recently updated first, sized by _pageSize.
    return _address(_base() + QStringLiteral("/user/repos?limit=") + QString::number(_pageSize) +
                    QStringLiteral("&sort=updated&order=desc"));
}

HttpHeaders GiteaApi::_familyHeaders() const {
    return {{"Accept", "application/json"}};
}

// Names the token rights that repositories and pull requests need, for errors about missing
// permissions.
QString GiteaApi::_scopeHint() const {
    return QStringLiteral("Der Token braucht die Rechte „read:repository“ und „write:repository“ (bei Pull "
                          "Requests außerdem „read:issue“ und „write:issue“).");
}

std::optional<RemoteRepo> GiteaApi::parse(const QJsonObject& json) const {
    // Full name, name and clone address must parse, or the object gives no repository; privacy,
    // fork and update time are added after that.
    std::optional<RemoteRepo> repo = detail::_repoBase(json, QStringLiteral("full_name"), json.value(QStringLiteral("name")),
                                                       QStringLiteral("clone_url"));
    if (!repo) return std::nullopt;
    repo->isPrivate = detail::_flag(json, QStringLiteral("private"));
    repo->isFork = detail::_flag(json, QStringLiteral("fork"));
    repo->lastActivity = detail::_date(json, QStringLiteral("updated_at"));
    return repo;
}

QCoro::Task<bool> GiteaApi::isGitea(QString token) {
    QJsonValue value;
    try {
        QCoro::Task<HttpResponse> sending = send("GET", _address(_base() + QStringLiteral("/version")), token);
        const HttpResponse response = co_await sending;
        value = decode(response);
    } catch (const RemoteApiException& error) {
        // A wrong token or a lost connection says nothing about the server family, so these are
        // rethrown; any other API error, such as a missing /version on another kind of server,
        // means not Gitea.
        if (error.kind() == RemoteErrorKind::unauthorized || error.kind() == RemoteErrorKind::network) throw;
        co_return false;
    }
    // Only an object with a string "version" counts as Gitea; a readable reply of any other shape
    // gives false.
    co_return value.isObject() && value.toObject().value(QStringLiteral("version")).isString();
}

}  // namespace zorvik

namespace zorvik {

QUrl GiteaApi::_changeRequestsAddress(const QString& repoPath, ChangeRequestFilter filter) const {
    // limit=50 matches the listing's cap, and recentupdate gives the newest updates first.
    return _address(_base() + QStringLiteral("/repos/") + _encodedSegments(repoPath) + QStringLiteral("/pulls?state=") +
                    _stateQuery(filter) + QStringLiteral("&limit=50&sort=recentupdate"));
}

QUrl GiteaApi::_newChangeRequestAddress(const QString& repoPath) const {
    return _address(_base() + QStringLiteral("/repos/") + _encodedSegments(repoPath) + QStringLiteral("/pulls"));
}

OrderedJson GiteaApi::_newChangeRequestBody(const NewChangeRequest& request) const {
    // Gitea has no draft flag: the "WIP: " prefix makes a draft.
    const QString title = request.draft ? QStringLiteral("WIP: ") + request.title : request.title;
    return OrderedJson::object({{QStringLiteral("title"), title},
                                {QStringLiteral("head"), request.source},
                                {QStringLiteral("base"), request.target},
                                {QStringLiteral("body"), request.description}});
}

bool GiteaApi::_titleMarksDraft(const QString& title) {
    qsizetype start = 0;
    while (start < title.size() && title.at(start).isSpace()) ++start;
    const QString lead = title.mid(start).toLower();
    for (const char* mark : {"wip:", "[wip]", "draft:", "[draft]"}) {
        if (lead.startsWith(QLatin1String(mark))) return true;
    }
    return false;
}

std::optional<ChangeRequest> GiteaApi::_parseChangeRequest(const QJsonObject& json) const {
    std::optional<ChangeRequest> request =
        detail::_changeRequestBase(json, QStringLiteral("number"), QStringLiteral("html_url"));
    const std::optional<QString> source = detail::_refOf(json, QStringLiteral("head"));
    const std::optional<QString> target = detail::_refOf(json, QStringLiteral("base"));
    // A missing number, title, address, head ref or base ref drops the entry.
    if (!request || !source || !target) return std::nullopt;
    request->sourceBranch = *source;
    request->targetBranch = *target;
    // Merged wins over the state field: a true merged flag or a non-null merged_at counts as
    // merged even when the state is "closed".
    if (detail::_flag(json, QStringLiteral("merged")) || detail::_present(json, QStringLiteral("merged_at"))) {
        request->state = ChangeRequestState::merged;
    } else {
        // Only the exact string "open" gives open; any other value, or none, gives closed.
        request->state = json.value(QStringLiteral("state")) == QJsonValue(QStringLiteral("open"))
                             ? ChangeRequestState::open
                             : ChangeRequestState::closed;
    }
    request->author = detail::_nestedString(json, QStringLiteral("user"), QStringLiteral("login"));
    // Either signal makes a draft: the draft flag or a marked title.
    request->isDraft = detail::_flag(json, QStringLiteral("draft")) || _titleMarksDraft(request->title);
    return request;
}

}  // namespace zorvik

#include "features/hosting/gitea_api.h"

namespace zorvik {

QString GiteaApi::_base() const {
    return QStringLiteral("https://") + host + QStringLiteral("/api/v1");
}

QUrl GiteaApi::_firstPage() const {
    return _address(_base() + QStringLiteral("/user/repos?limit=") + QString::number(_pageSize) +
                    QStringLiteral("&sort=updated&order=desc"));
}

HttpHeaders GiteaApi::_familyHeaders() const {
    return {{"Accept", "application/json"}};
}

QString GiteaApi::_scopeHint() const {
    return QStringLiteral("Der Token braucht die Rechte „read:repository\" und „write:repository\" (bei Pull "
                          "Requests außerdem „read:issue\" und „write:issue\").");
}

std::optional<RemoteRepo> GiteaApi::parse(const QJsonObject& json) const {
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
        if (error.kind() == RemoteErrorKind::unauthorized || error.kind() == RemoteErrorKind::network) throw;
        co_return false;
    }
    co_return value.isObject() && value.toObject().value(QStringLiteral("version")).isString();
}

}  // namespace zorvik

#include "features/hosting/gitlab_api.h"

namespace zorvik {

QUrl GitLabApi::_firstPage() const {
    return _address(QStringLiteral("https://") + host + QStringLiteral("/api/v4/projects?membership=true&per_page=") +
                    QString::number(_pageSize) + QStringLiteral("&order_by=last_activity_at&sort=desc"));
}

HttpHeaders GitLabApi::_familyHeaders() const {
    return {{"Accept", "application/json"}};
}

QString GitLabApi::_scopeHint() const {
    return QStringLiteral("Zum Auflisten der Projekte braucht der Token das Recht „read_api\", zusätzlich zu "
                          "„read_repository\" und „write_repository\" fürs Klonen und Pushen.");
}

std::optional<RemoteRepo> GitLabApi::parse(const QJsonObject& json) const {
    QJsonValue name = json.value(QStringLiteral("path"));
    if (name.isUndefined() || name.isNull()) name = json.value(QStringLiteral("name"));
    std::optional<RemoteRepo> repo =
        detail::_repoBase(json, QStringLiteral("path_with_namespace"), name, QStringLiteral("http_url_to_repo"));
    if (!repo) return std::nullopt;
    repo->isPrivate = json.value(QStringLiteral("visibility")) != QJsonValue(QStringLiteral("public"));
    const QJsonValue forkedFrom = json.value(QStringLiteral("forked_from_project"));
    repo->isFork = !forkedFrom.isUndefined() && !forkedFrom.isNull();
    repo->lastActivity = detail::_date(json, QStringLiteral("last_activity_at"));
    return repo;
}

}  // namespace zorvik

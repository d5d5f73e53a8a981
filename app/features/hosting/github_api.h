#pragma once

#include "features/hosting/remote_api.h"

namespace zorvik {

// GitHub: the public service (its API host) or a self-hosted server below "/api/v3".
class GitHubApi : public RemoteApi {
public:
    using RemoteApi::RemoteApi;
    RemoteProvider provider() const override { return RemoteProvider::github; }
    // From "x-ratelimit-reset" when it holds a time; else the "retry-after" form.
    std::optional<QString> retryHint(const HttpResponse& response) const override;
    std::optional<RemoteRepo> parse(const QJsonObject& json) const override;
    std::optional<ChangeRequest> _parseChangeRequest(const QJsonObject& json) const override;

protected:
    QString _base() const;
    QUrl _firstPage() const override;
    HttpHeaders _familyHeaders() const override;
    QString _scopeHint() const override;
    bool _rateLimited(const HttpResponse& response) const override;
    QUrl _changeRequestsAddress(const QString& repoPath, ChangeRequestFilter filter) const override;
    QUrl _newChangeRequestAddress(const QString& repoPath) const override;
    OrderedJson _newChangeRequestBody(const NewChangeRequest& request) const override;
};

}  // namespace zorvik

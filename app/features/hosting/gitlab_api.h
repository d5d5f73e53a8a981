#pragma once

#include "features/hosting/remote_api.h"

namespace zorvik {

// GitLab below "/api/v4"; repositories are the projects the account is a member of.
class GitLabApi : public RemoteApi {
public:
    using RemoteApi::RemoteApi;
    RemoteProvider provider() const override { return RemoteProvider::gitlab; }
    std::optional<RemoteRepo> parse(const QJsonObject& json) const override;
    std::optional<ChangeRequest> _parseChangeRequest(const QJsonObject& json) const override;

protected:
    QUrl _firstPage() const override;
    HttpHeaders _familyHeaders() const override;
    QString _scopeHint() const override;
    QUrl _changeRequestsAddress(const QString& repoPath, ChangeRequestFilter filter) const override;
    QUrl _newChangeRequestAddress(const QString& repoPath) const override;
    OrderedJson _newChangeRequestBody(const NewChangeRequest& request) const override;
    // The project path as one component, its slashes encoded too.
    static QString _projectId(const QString& repoPath);
};

}  // namespace zorvik

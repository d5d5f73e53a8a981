#pragma once

#include "features/hosting/remote_api.h"

namespace zorvik {

// The Gitea interface below "/api/v1" (Gitea, Forgejo, Codeberg).
class GiteaApi : public RemoteApi {
public:
    using RemoteApi::RemoteApi;
    RemoteProvider provider() const override { return RemoteProvider::gitea; }
    std::optional<RemoteRepo> parse(const QJsonObject& json) const override;
    std::optional<ChangeRequest> _parseChangeRequest(const QJsonObject& json) const override;
    // After leading white space, in any letter case: "wip:", "[wip]", "draft:" or "[draft]".
    static bool _titleMarksDraft(const QString& title);

    // Whether the host answers Gitea's version endpoint. A rejected token and an
    // unreachable host fail; any other refusal (404, 403, a redirect, an unreadable
    // answer) means no.
    QCoro::Task<bool> isGitea(QString token);

protected:
    QString _base() const;
    QUrl _firstPage() const override;
    HttpHeaders _familyHeaders() const override;
    QString _scopeHint() const override;
    QUrl _changeRequestsAddress(const QString& repoPath, ChangeRequestFilter filter) const override;
    QUrl _newChangeRequestAddress(const QString& repoPath) const override;
    OrderedJson _newChangeRequestBody(const NewChangeRequest& request) const override;
};

}  // namespace zorvik

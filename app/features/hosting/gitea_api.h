#pragma once

#include "features/hosting/remote_api.h"

namespace zorvik {

// The Gitea interface below "/api/v1" (Gitea, Forgejo, Codeberg).
class GiteaApi : public RemoteApi {
public:
    using RemoteApi::RemoteApi;
    RemoteProvider provider() const override { return RemoteProvider::gitea; }
    std::optional<RemoteRepo> parse(const QJsonObject& json) const override;

    // Whether the host answers Gitea's version endpoint. A rejected token and an
    // unreachable host fail; any other refusal (404, 403, a redirect, an unreadable
    // answer) means no.
    QCoro::Task<bool> isGitea(QString token);

protected:
    QString _base() const;
    QUrl _firstPage() const override;
    HttpHeaders _familyHeaders() const override;
    QString _scopeHint() const override;
};

}  // namespace zorvik

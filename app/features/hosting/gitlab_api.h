#pragma once

#include "features/hosting/remote_api.h"

namespace zorvik {

// GitLab below "/api/v4"; repositories are the projects the account is a member of.
class GitLabApi : public RemoteApi {
public:
    using RemoteApi::RemoteApi;
    RemoteProvider provider() const override { return RemoteProvider::gitlab; }
    std::optional<RemoteRepo> parse(const QJsonObject& json) const override;

protected:
    QUrl _firstPage() const override;
    HttpHeaders _familyHeaders() const override;
    QString _scopeHint() const override;
};

}  // namespace zorvik

#pragma once

#include "core/state/provider_container.h"
#include "features/auth_profiles/auth_profile_service.h"
#include "features/auth_profiles/auth_profile_store.h"
#include "features/hosting/change_request.h"
#include "core/net/http_client.h"
#include "features/hosting/remote_api.h"

#include <QCoroTask>

#include <memory>
#include <optional>
#include <utility>

namespace zorvik {

// Lists and creates the change requests of a repository's remote with the token of
// the chosen credential profile. Keeps nothing between calls: every call reads the
// profiles, fetches the token and, for a host that names no family, asks it again
// whether it is a Gitea server.
class ChangeRequestService {
public:
    using Target = std::pair<std::optional<RemoteProvider>, RemoteRepoRef>;

    ChangeRequestService(std::shared_ptr<AuthProfileService> profiles, std::shared_ptr<AuthProfileStore> store,
                         std::shared_ptr<HttpClient> client, RemoteApiSettings settings = {});

    // None when the address names no repository; else the family its host names
    // (possibly none) and the reference.
    static std::optional<Target> resolve(const QString& remoteUrl);

    // Fail with RemoteApiException, MissingTokenException or the failure of Git's
    // credential helper.
    QCoro::Task<QList<ChangeRequest>> list(QString uid, ChangeRequestFilter filter, QString remoteUrl,
                                           std::optional<QString> profileId) const;
    QCoro::Task<ChangeRequest> create(QString uid, QString remoteUrl, std::optional<QString> profileId,
                                      NewChangeRequest request) const;

    static Target _target(const QString& remoteUrl);
    QCoro::Task<QString> _token(QString uid, QString host, std::optional<QString> profileId) const;
    QCoro::Task<std::unique_ptr<RemoteApi>> _api(Target target, QString token) const;

private:
    std::shared_ptr<AuthProfileService> _profiles;
    std::shared_ptr<AuthProfileStore> _store;
    std::shared_ptr<HttpClient> _client;
    RemoteApiSettings _settings;
};

extern const Provider<std::shared_ptr<ChangeRequestService>> changeRequestServiceProvider;

}  // namespace zorvik

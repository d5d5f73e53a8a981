#pragma once

#include "core/state/provider_container.h"
#include "features/auth_profiles/auth_profile.h"
#include "features/auth_profiles/auth_profile_service.h"
#include "core/net/http_client.h"
#include "features/hosting/remote_api.h"
#include "features/hosting/remote_repo.h"

#include <QCoroTask>

#include <memory>

namespace zorvik {

// The client of `family` for `host` (as stored: "name" or "name:port").
std::unique_ptr<RemoteApi> remoteApiFor(RemoteProvider family, std::shared_ptr<HttpClient> client, const QString& host,
                                        const RemoteApiSettings& settings = {});

// Lists the repositories the account behind a credential profile can see. Keeps no
// state; the token is fetched afresh for every listing and goes only to the
// profile's own host.
class RemoteRepoService {
public:
    RemoteRepoService(std::shared_ptr<AuthProfileService> profiles, std::shared_ptr<HttpClient> client,
                      RemoteApiSettings settings = {});

    // Fails with RemoteApiException (unsupportedHost when the host has no family) or
    // MissingTokenException.
    QCoro::Task<RemoteRepoList> list(AuthProfile profile) const;

private:
    std::shared_ptr<AuthProfileService> _profiles;
    std::shared_ptr<HttpClient> _client;
    RemoteApiSettings _settings;
};

extern const Provider<std::shared_ptr<RemoteRepoService>> remoteRepoServiceProvider;

}  // namespace zorvik

/*
 * Lists an account's repositories through the REST client of its hosting family. remoteApiFor
 * builds the client for a family and host. list derives the family from the profile's host, builds
 * that client, awaits the profile's token and then the client's listing, and passes on any
 * exception from either step. The provider makes one kept-alive service from the watched profile
 * service and HTTP client, with default settings.
 */
#include "features/hosting/remote_repo_service.h"

#include "features/auth_profiles/auth_profile_providers.h"
#include "features/hosting/gitea_api.h"
#include "features/hosting/github_api.h"
#include "features/hosting/gitlab_api.h"

namespace zorvik {

std::unique_ptr<RemoteApi> remoteApiFor(RemoteProvider family, std::shared_ptr<HttpClient> client, const QString& host,
                                        const RemoteApiSettings& settings) {
    switch (family) {
    case RemoteProvider::github: return std::make_unique<GitHubApi>(std::move(client), host, settings);
    case RemoteProvider::gitlab: return std::make_unique<GitLabApi>(std::move(client), host, settings);
    case RemoteProvider::gitea: return std::make_unique<GiteaApi>(std::move(client), host, settings);
    }
    // Only a value outside the three families reaches here, and it gets no client.
    return nullptr;
}

RemoteRepoService::RemoteRepoService(std::shared_ptr<AuthProfileService> profiles, std::shared_ptr<HttpClient> client,
                                     RemoteApiSettings settings)
    : _profiles(std::move(profiles)), _client(std::move(client)), _settings(std::move(settings)) {}

QCoro::Task<RemoteRepoList> RemoteRepoService::list(AuthProfile profile) const {
    const std::optional<RemoteProvider> family = RemoteProvider::forHost(profile.host);
    // An unknown host fails before any token is read.
    if (!family) {
        throw RemoteApiException(RemoteErrorKind::unsupportedHost,
                                 QStringLiteral("Für ") + profile.host +
                                     QStringLiteral(" gibt es noch keine Anbindung. Unterstützt sind GitHub, "
                                                    "GitLab und Gitea."));
    }
    // Kept for the whole listing, also when the service goes meanwhile.
    const std::shared_ptr<AuthProfileService> profiles = _profiles;
    // The client targets the profile's own host, which is where the token then goes.
    const std::unique_ptr<RemoteApi> api = remoteApiFor(*family, _client, profile.host, _settings);
    QCoro::Task<TokenCredentials> reading = profiles->credentialsOf(profile);
    const TokenCredentials credentials = co_await reading;
    // The listing starts only once the token has been read.
    QCoro::Task<RemoteRepoList> listing = api->listRepositories(credentials.token());
    RemoteRepoList repos = co_await listing;
    co_return repos;
}

const Provider<std::shared_ptr<RemoteRepoService>> remoteRepoServiceProvider{
    QStringLiteral("remoteRepoServiceProvider"),
    [](Ref ref) {
        return std::make_shared<RemoteRepoService>(ref.watch(authProfileServiceProvider), ref.watch(httpClientProvider));
    },
    Lifetime::keepAlive};

}  // namespace zorvik

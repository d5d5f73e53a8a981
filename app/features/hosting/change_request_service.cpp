/*
 * Turns a remote address into a hosting target, picks a token for its host and builds the matching
 * API client before listing or creating change requests. _target parses the address and names a
 * family from the host, _token takes either the system credentials or a stored profile of the user
 * on the same normalized host, and _api uses the named family's client or, for a host without one,
 * probes whether it is a Gitea server. list and create run these three steps in this order,
 * because the probe and the request both need the token. Between calls nothing is kept but the
 * injected services and settings.
 */
#include "features/hosting/change_request_service.h"

#include "features/auth_profiles/auth_profile_providers.h"
#include "features/hosting/gitea_api.h"
#include "features/hosting/remote_repo_service.h"

namespace zorvik {

namespace {

// Message for a host that names no family and did not answer the Gitea probe as Gitea.
QString noIntegration(const QString& host) {
    return QStringLiteral("Für ") + host + QStringLiteral(" gibt es keine Anbindung. Unterstützt sind GitHub, GitLab und Gitea.");
}

}  // namespace

ChangeRequestService::ChangeRequestService(std::shared_ptr<AuthProfileService> profiles,
                                           std::shared_ptr<AuthProfileStore> store, std::shared_ptr<HttpClient> client,
                                           RemoteApiSettings settings)
    : _profiles(std::move(profiles)), _store(std::move(store)), _client(std::move(client)), _settings(std::move(settings)) {}

// Gives nothing only when the address does not parse; a parsed address on an unknown host still
// resolves, with an empty family that _api later settles by probing.
std::optional<ChangeRequestService::Target> ChangeRequestService::resolve(const QString& remoteUrl) {
    const std::optional<RemoteRepoRef> ref = RemoteRepoRef::parse(remoteUrl);
    if (!ref) return std::nullopt;
    return Target{RemoteProvider::forHost(ref->host), *ref};
}

// Fails with unsupportedHost before any credential is read, so an unusable address never reaches
// the profile store or the credential helper.
ChangeRequestService::Target ChangeRequestService::_target(const QString& remoteUrl) {
    std::optional<Target> target = resolve(remoteUrl);
    if (!target) {
        throw RemoteApiException(RemoteErrorKind::unsupportedHost,
                                 QStringLiteral("Für diese Adresse gibt es keine Anbindung. Unterstützt sind GitHub, "
                                                "GitLab und Gitea."));
    }
    return *target;
}

QCoro::Task<QString> ChangeRequestService::_token(QString uid, QString host, std::optional<QString> profileId) const {
    // Local copies of the shared pointers keep the services alive while the coroutine is
    // suspended, even if this service is gone by then.
    const std::shared_ptr<AuthProfileService> profiles = _profiles;
    // The system profile skips the stored list: a profile built from the host alone is handed to
    // the credential service. An absent profileId never equals systemId.
    if (profileId == AuthProfile::systemId) {
        QCoro::Task<TokenCredentials> asking = profiles->credentialsOf(AuthProfile{AuthProfile::systemId, host, QString(), {}});
        const TokenCredentials system = co_await asking;
        co_return system.token();
    }
    const std::shared_ptr<AuthProfileStore> store = _store;
    QCoro::Task<QList<AuthProfile>> listing = store->list(uid);
    const QList<AuthProfile> all = co_await listing;
    const QString wanted = AuthProfile::normalizeHost(host);
    std::optional<AuthProfile> chosen;
    // A token goes only to its own server: a chosen profile of another host counts
    // as no choice.
    for (const AuthProfile& profile : all) {
        // First pass: the named profile, only when its host matches. Example: profile "p2" belongs
        // to gitlab.com but the remote is on github.com, so this pass chooses nothing and the next
        // one searches by host.
        if (profileId && profile.id == *profileId && AuthProfile::normalizeHost(profile.host) == wanted) {
            chosen = profile;
            break;
        }
    }
    // Second pass, only without a match from the first: the first stored profile on the same
    // normalized host, which also covers an absent profileId.
    for (const AuthProfile& profile : all) {
        if (chosen) break;
        if (AuthProfile::normalizeHost(profile.host) == wanted) chosen = profile;
    }
    // No profile for this host: unauthorized, with a message that names the host and asks for a
    // profile to be created.
    if (!chosen) {
        throw RemoteApiException(RemoteErrorKind::unauthorized,
                                 QStringLiteral("Für ") + host +
                                     QStringLiteral(" ist kein Zugang mit Token hinterlegt. Bitte unter „Zugangsdaten“ "
                                                    "ein Profil anlegen."));
    }
    QCoro::Task<TokenCredentials> reading = profiles->credentialsOf(*chosen);
    const TokenCredentials credentials = co_await reading;
    co_return credentials.token();
}

QCoro::Task<std::unique_ptr<RemoteApi>> ChangeRequestService::_api(Target target, QString token) const {
    const QString host = target.second.host;
    // A known family gets its client directly; otherwise a Gitea client is tried with the token. A
    // false probe becomes unsupportedHost, while unauthorized and network errors from the probe
    // pass through unchanged.
    if (target.first) co_return remoteApiFor(*target.first, _client, host, _settings);
    auto gitea = std::make_unique<GiteaApi>(_client, host, _settings);
    QCoro::Task<bool> probing = gitea->isGitea(token);
    const bool answered = co_await probing;
    if (!answered) throw RemoteApiException(RemoteErrorKind::unsupportedHost, noIntegration(host));
    co_return std::move(gitea);
}

// A refused "system" login passes through unchanged: the REST interface refuses
// logins that git itself accepts (an account password), so Git's helper is not told
// to forget it, or the user's next push would ask for it again.
QCoro::Task<QList<ChangeRequest>> ChangeRequestService::list(QString uid, ChangeRequestFilter filter, QString remoteUrl,
                                                             std::optional<QString> profileId) const {
    // The target comes first so that a bad address fails before a token is fetched; the token
    // comes before the API because the Gitea probe sends it.
    const Target target = _target(remoteUrl);
    QCoro::Task<QString> reading = _token(uid, target.second.host, profileId);
    const QString token = co_await reading;
    QCoro::Task<std::unique_ptr<RemoteApi>> making = _api(target, token);
    const std::unique_ptr<RemoteApi> api = co_await making;
    // The path is the owner or group and repository parsed from the remote; the API encodes it for
    // the address.
    QCoro::Task<QList<ChangeRequest>> listing = api->listChangeRequests(token, target.second.path, filter);
    QList<ChangeRequest> requests = co_await listing;
    co_return requests;
}

QCoro::Task<ChangeRequest> ChangeRequestService::create(QString uid, QString remoteUrl, std::optional<QString> profileId,
                                                        NewChangeRequest request) const {
    // Same three steps as list; the new request is moved into the family's create call.
    const Target target = _target(remoteUrl);
    QCoro::Task<QString> reading = _token(uid, target.second.host, profileId);
    const QString token = co_await reading;
    QCoro::Task<std::unique_ptr<RemoteApi>> making = _api(target, token);
    const std::unique_ptr<RemoteApi> api = co_await making;
    QCoro::Task<ChangeRequest> creating = api->createChangeRequest(token, target.second.path, std::move(request));
    ChangeRequest created = co_await creating;
    co_return created;
}

const Provider<std::shared_ptr<ChangeRequestService>> changeRequestServiceProvider{
    QStringLiteral("changeRequestServiceProvider"),
    [](Ref ref) {
        // Watches the profile service, the profile store and the HTTP client; the settings stay at
        // their default value.
        return std::make_shared<ChangeRequestService>(ref.watch(authProfileServiceProvider),
                                                      ref.watch(authProfileStoreProvider), ref.watch(httpClientProvider));
    },
    Lifetime::keepAlive};

}  // namespace zorvik

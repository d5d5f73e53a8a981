#pragma once

#include "core/net/http_client.h"
#include "features/hosting/remote_api.h"
#include "support/connect_proxy.h"
#include "support/hosting_fakes.h"

#include <memory>

namespace zorvik::test {

// The three hosting fakes under made-up names, reached through one CONNECT proxy:
// GitHub as "github.test" (web) with "api.github.test" (API) and the self-hosted
// "git.corp.test", GitLab as "gitlab.test", Gitea as "gitea.test". Their one
// certificate carries all these names; client() trusts the test CA and goes
// through the proxy.
// A client of that family (GitHubApi, GitLabApi or GiteaApi).
std::unique_ptr<RemoteApi> makeApi(RemoteProvider family, std::shared_ptr<HttpClient> client, const QString& host,
                                   const RemoteApiSettings& settings);

class HostingNetwork {
public:
    HostingNetwork();

    // A fresh client trusting the test CA, through the proxy.
    std::shared_ptr<HttpClient> client() const;
    // The public GitHub names of this network, the limit and clock as given.
    RemoteApiSettings settings() const;

    static QStringList hostNames();

    FakeGitHubApi github;
    FakeGitLabApi gitlab;
    FakeGiteaApi gitea;
    ConnectProxy proxy;
};

}  // namespace zorvik::test

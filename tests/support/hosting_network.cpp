/*
 * Builds the network the hosting-client tests talk to: the constructor maps each made-up host name
 * in the proxy to the port of the fake that answers it, and client() and settings() give tests an
 * HTTP client and API settings aimed at those names.
 */
#include "support/hosting_network.h"

#include "features/hosting/remote_repo_service.h"
#include "support/loopback_https_server.h"

namespace zorvik::test {

std::unique_ptr<RemoteApi> makeApi(RemoteProvider family, std::shared_ptr<HttpClient> client, const QString& host,
                                   const RemoteApiSettings& settings) {
    return remoteApiFor(family, std::move(client), host, settings);
}

QStringList HostingNetwork::hostNames() {
    return {QStringLiteral("github.test"), QStringLiteral("api.github.test"), QStringLiteral("git.corp.test"),
            QStringLiteral("gitlab.test"), QStringLiteral("gitea.test")};
}

HostingNetwork::HostingNetwork() : github(hostNames()), gitlab(hostNames()), gitea(hostNames()) {
    proxy.route(QStringLiteral("github.test"), github.port());
    proxy.route(QStringLiteral("api.github.test"), github.port());
    // The self-hosted name and both public GitHub names all land on the one GitHub fake; only
    // gitlab.test and gitea.test reach the other two.
    proxy.route(QStringLiteral("git.corp.test"), github.port());
    proxy.route(QStringLiteral("gitlab.test"), gitlab.port());
    proxy.route(QStringLiteral("gitea.test"), gitea.port());
}

std::shared_ptr<HttpClient> HostingNetwork::client() const {
    // Each call makes a new client that trusts the shared test CA and goes through this network's
    // proxy.
    return std::make_shared<HttpClient>(LoopbackHttpsServer::trustingTestCa(), proxy.proxy());
}

RemoteApiSettings HostingNetwork::settings() const {
    RemoteApiSettings settings;
    settings.githubWebHost = QStringLiteral("github.test");
    settings.githubApiHost = QStringLiteral("api.github.test");
    return settings;
}

}  // namespace zorvik::test

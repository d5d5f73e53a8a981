#pragma once

// How the engine talks to servers: every transfer (clone, fetch, push, listing a
// remote's references, submodule update) runs through `network`, which turns the
// caller's credentials into libgit2 credentials, checks SSH host keys against the
// trusted fingerprints, relays progress and cancellation, and turns every failure
// into one of the engine's exceptions. Engine-internal; runs on the operation's
// worker.

#include "core/git/git_credentials.h"
#include "core/git/git_errors.h"
#include "core/git/libgit2_support.h"
#include "core/git/transport/ssh_endpoint.h"

#include <git2.h>

#include <QString>

#include <functional>
#include <optional>

namespace zorvik::git {

// ---- Pure rules ---------------------------------------------------------------

// "SHA256:" + unpadded Base64 of the host key's SHA-256; none when the certificate
// carries no such hash (for example a TLS certificate).
std::optional<QString> fingerprintOf(const git_cert* cert);

// Classifies the text of a failed transfer.
GitOperationException classifyNetworkError(const QString& error, bool viaAgent, bool viaSsh);

// Classifies a libgit2 failure: its error code first (non-fast-forward,
// authentication, certificate), then its text. `offered` tells whether a
// credential was handed to libgit2 during the transfer.
GitOperationException classifyNetworkFailure(int code, const QString& message, bool viaAgent,
                                             bool viaSsh, bool offered);

// An SSH remote URL pointed at the endpoint of the user's SSH configuration;
// every other URL comes back unchanged.
QString rewriteSshUrl(const QString& url, const SshEndpoint& endpoint);
QString buildSshUrl(const std::optional<QString>& user, const SshEndpoint& endpoint,
                    const QString& path);

// The endpoint that applies to these credentials, if any.
std::optional<SshEndpoint> endpointOf(const GitCredentials* credentials);

// ---- Transfers ----------------------------------------------------------------

using PushUpdate = std::function<void(const QString& reference, const QString& message)>;

// What a transfer body hands to libgit2: the callbacks and the redirect policy.
struct NetworkSetup {
    git_remote_callbacks callbacks;
    git_remote_redirect_t redirects;

    void applyTo(git_fetch_options& options) const {
        options.callbacks = callbacks;
        options.follow_redirects = redirects;
    }
    void applyTo(git_push_options& options) const {
        options.callbacks = callbacks;
        options.follow_redirects = redirects;
    }
};

struct NetworkOptions {
    // The URL that is contacted; credentials are offered only to its server.
    QString url;
    // The operation's transfer control (progress and cancellation), if any.
    const TransferControl* control = nullptr;
    PushUpdate onPushUpdate;
};

// Runs `body` with the remote callbacks built for `credentials` (null: none) and
// converts its failure, in this order: a GitOperationException passes unchanged;
// a set cancel flag gives GitCancelledException; a refused host key gives its
// HostKeyException; everything else is classified.
void runNetwork(const GitCredentials* credentials, const NetworkOptions& options,
                const std::function<void(const NetworkSetup&)>& body);

template <typename Body>
auto network(const GitCredentials* credentials, const NetworkOptions& options, Body&& body)
    -> std::invoke_result_t<Body&, const NetworkSetup&> {
    using Result = std::invoke_result_t<Body&, const NetworkSetup&>;
    if constexpr (std::is_void_v<Result>) {
        runNetwork(credentials, options, body);
    } else {
        std::optional<Result> result;
        runNetwork(credentials, options,
                   [&](const NetworkSetup& setup) { result.emplace(body(setup)); });
        return std::move(*result);
    }
}

// The remote "origin", with its URLs pointed at the credentials' SSH endpoint in
// memory only (libgit2's error when there is no "origin").
Remote originRemote(git_repository* repo, const GitCredentials* credentials);

// Stores `url` as the URL of "origin" in the repository's configuration.
void setOriginUrl(git_repository* repo, const QString& url);

}  // namespace zorvik::git

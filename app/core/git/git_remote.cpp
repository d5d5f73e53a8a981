/*
 * Turns libgit2 network failures into user-facing GitOperationExceptions, rewrites SSH remote URLs
 * onto a configured endpoint, and wraps one libgit2 transfer with callbacks that supply logins,
 * check host keys, report progress and honour cancels. runNetwork fills a NetworkSession, installs
 * the callbacks in a NetworkSetup and hands that to the caller's body. The callbacks cannot throw
 * through libgit2, so they record an exception or an untrusted host key in the session and return
 * an error code. When the body fails, runNetwork rethrows what was recorded first, and otherwise
 * classifies libgit2's error by its code and text. The service methods at the end list remotes and
 * read origin's URL on worker threads.
 */
#include "core/git/libgit2_git_service.h"

#include "core/git/fetch/excluded_refs.h"
#include "core/git/libgit2_support.h"
#include "core/git/transport/remote_access.h"
#include "core/git/url_rules.h"


#include <QRegularExpression>
#include <QUrl>

#include <exception>

namespace zorvik {

namespace git {

// ---- Fingerprints and classification -------------------------------------------

std::optional<QString> fingerprintOf(const git_cert* cert) {
    // Only libssh2 host-key certificates that carry a SHA-256 hash yield a fingerprint. TLS
    // certificates and keys hashed only otherwise give nullopt, which checkCertificate treats as
    // untrusted.
    if (!cert || cert->cert_type != GIT_CERT_HOSTKEY_LIBSSH2) return std::nullopt;
    const auto* hostkey = reinterpret_cast<const git_cert_hostkey*>(cert);
    if (!(hostkey->type & GIT_CERT_SSH_SHA256)) return std::nullopt;
    // The SHA-256 digest is 32 bytes; unpadded Base64 turns it into 43 characters after the
    // "SHA256:" prefix, the form OpenSSH prints.
    const QByteArray hash(reinterpret_cast<const char*>(hostkey->hash_sha256), 32);
    return QStringLiteral("SHA256:") +
           QString::fromLatin1(hash.toBase64(QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals));
}

namespace {

const QString kAuthRejected = QStringLiteral("Die Anmeldung wurde abgelehnt.");
const QString kAuthOrRights = QStringLiteral("Die Anmeldung wurde abgelehnt oder es fehlt das Recht.");
const QString kNotFound = QStringLiteral("Das Repository wurde nicht gefunden oder ist nicht zugänglich.");
const QString kDiverged =
    QStringLiteral("Dein Branch und der Server sind auseinandergelaufen. Bitte zuerst pullen.");

// Drops the leading "error: git_error_t.NAME:" tag, so "error: git_error_t.GIT_ERROR_NET: timed
// out" becomes "timed out".
QString cleanedText(const QString& error) {
    static const QRegularExpression prefix(QStringLiteral("^error: git_error_t\\.\\w+:\\s*"));
    QString text = withLongNamesCut(error);
    text.remove(prefix);
    return text.trimmed();
}

// The words are lowercase and matching is case-sensitive, so callers must pass already lowercased
// text.
bool containsAny(const QString& lower, std::initializer_list<const char*> words) {
    for (const char* w : words) {
        if (lower.contains(QLatin1String(w))) return true;
    }
    return false;
}

// The agent is checked before SSH, so an agent login reports sshAgentFailed even when viaSsh is
// also true; token or password logins fall through to authFailed.
GitOperationException refused(const QString& text, bool viaAgent, bool viaSsh) {
    if (viaAgent) {
        return {QStringLiteral("Der SSH-Agent hat keinen passenden Schlüssel geliefert."),
                GitErrorKind::sshAgentFailed, {text}};
    }
    if (viaSsh) {
        return {QStringLiteral("Der Server hat den SSH-Schlüssel abgelehnt."),
                GitErrorKind::sshKeyRejected, {text}};
    }
    return {kAuthRejected, GitErrorKind::authFailed, {text}};
}

}  // namespace

// The checks run top down and the first match wins. "authentication failed, status code: 401"
// therefore goes to refused(), not to the status branch. "unexpected http status code: 502" yields
// networkOther with 502 rather than a later network word.
GitOperationException classifyNetworkError(const QString& error, bool viaAgent, bool viaSsh) {
    const QString text = cleanedText(error);
    const QString lower = text.toLower();
    // The cleaned original text always travels as the single argument, so the raw message stays
    // available beside the translated one.
    const QStringList args{text};
    // libgit2 words a push over a newer server branch as "not present locally".
    if (containsAny(lower, {"non-fastforwardable", "non-fast-forward", "not present locally"}))
        return {kDiverged, GitErrorKind::nonFastForward, args};
    if (containsAny(lower, {"incorrect credentials", "authentication failed"}))
        return refused(text, viaAgent, viaSsh);
    if (lower.contains(QLatin1String("authentication required")))
        return {kAuthOrRights, GitErrorKind::authFailed, args};
    static const QRegularExpression status(QStringLiteral("status code:\\s*(\\d{3})"));
    const auto m = status.match(lower);
    if (m.hasMatch()) {
        const QString code = m.captured(1);
        if (code == QLatin1String("401") || code == QLatin1String("403"))
            return {kAuthOrRights, GitErrorKind::authFailed, args};
        if (code == QLatin1String("404")) return {kNotFound, GitErrorKind::repoNotFound, args};
        return {QStringLiteral("Der Server antwortete mit Status %1.").arg(code), GitErrorKind::networkOther,
                args};
    }
    if (containsAny(lower, {"could not read refs from remote", "repository not found"}))
        return {kNotFound, GitErrorKind::repoNotFound, args};
    if (containsAny(lower, {"timed out", "timeout"}))
        return {QStringLiteral("Der Server antwortet nicht rechtzeitig."), GitErrorKind::timedOut, args};
    // Placed after the timeout check, so "ssl handshake timed out" counts as timedOut.
    if (containsAny(lower, {"ssl", "certificate", "tls"}))
        return {QStringLiteral("Die gesicherte Verbindung kam nicht zustande."), GitErrorKind::tlsProblem,
                args};
    if (containsAny(lower, {"failed to connect", "could not be established", "failed to resolve",
                            "could not be resolved", "no such host", "connection refused", "unreachable",
                            "failed to send request"}))
        return {QStringLiteral("Der Server ist nicht erreichbar."), GitErrorKind::unreachable, args};
    return {QStringLiteral("Die Übertragung ist fehlgeschlagen: ") + text, GitErrorKind::networkOther, args};
}

// Trusts libgit2's error code where it decides the case and uses the text otherwise. offered says
// whether acquireCredential already handed out a login.
GitOperationException classifyNetworkFailure(int code, const QString& message, bool viaAgent, bool viaSsh,
                                             bool offered) {
    const QString text = cleanedText(message);
    switch (code) {
    case GIT_ENONFASTFORWARD:
        return {kDiverged, GitErrorKind::nonFastForward, {text}};
    case GIT_EAUTH: {
        // libgit2 words its authentication failures in many ways; the code is what
        // counts. The text still decides between the table's two wordings.
        GitOperationException byText = classifyNetworkError(message, viaAgent, viaSsh);
        if (byText.kind() == GitErrorKind::authFailed || byText.kind() == GitErrorKind::sshKeyRejected ||
            byText.kind() == GitErrorKind::sshAgentFailed)
            return byText;
        // With no matching wording, a login that was actually sent is reported as refused. If
        // nothing was sent, the server only demanded one, so the "rejected or missing rights"
        // wording fits.
        if (offered) return refused(text, viaAgent, viaSsh);
        return {kAuthOrRights, GitErrorKind::authFailed, {text}};
    }
    case GIT_ECERTIFICATE:
        return {QStringLiteral("Die gesicherte Verbindung kam nicht zustande."), GitErrorKind::tlsProblem, {text}};
    default:
        return classifyNetworkError(message, viaAgent, viaSsh);
    }
}

// ---- SSH URL rewriting -------------------------------------------------------------

QString buildSshUrl(const std::optional<QString>& user, const SshEndpoint& endpoint, const QString& path) {
    QString url = QStringLiteral("ssh://");
    if (user) url += *user + u'@';
    url += endpoint.host;
    if (endpoint.port && *endpoint.port != 22) url += u':' + QString::number(*endpoint.port);
    return url + path;
}

QString rewriteSshUrl(const QString& url, const SshEndpoint& endpoint) {
    const QString t = url.trimmed();
    static const QRegularExpression scp(
        QStringLiteral("^(?:([A-Za-z0-9_.-]+)@)?([A-Za-z0-9_.-]+):(?!//)(.+)$"));
    const auto m = scp.match(t);
    if (m.hasMatch() && !t.contains(QLatin1String("://"))) {
        QString path = m.captured(3);
        if (!path.startsWith(u'/')) path.prepend(u'/');
        std::optional<QString> user;
        if (m.capturedLength(1) > 0) user = m.captured(1);
        return buildSshUrl(user, endpoint, path);
    }
    const QUrl uri(t, QUrl::StrictMode);
    // Non-SSH or unparsable URLs come back unchanged, untrimmed as they were given.
    if (!uri.isValid() || uri.scheme() != QLatin1String("ssh")) return url;
    std::optional<QString> user;
    // Fully encoded parts keep their percent escapes, so the rebuilt URL parses to the same user
    // and path.
    const QString info = uri.userInfo(QUrl::FullyEncoded);
    if (!info.isEmpty()) user = info;
    QString path = uri.path(QUrl::FullyEncoded);
    if (uri.hasQuery()) path += u'?' + uri.query(QUrl::FullyEncoded);
    return buildSshUrl(user, endpoint, path);
}

// Only SshCredentials carry an endpoint; token credentials or null give nullopt and leave URLs
// alone.
std::optional<SshEndpoint> endpointOf(const GitCredentials* credentials) {
    const auto* ssh = dynamic_cast<const SshCredentials*>(credentials);
    if (!ssh) return std::nullopt;
    return ssh->endpoint();
}

// ---- The transfer wrapper --------------------------------------------------------

namespace {

// Everything one transfer's callbacks share; lives for one call of runNetwork.
struct NetworkSession {
    // token, key, agent and ssh are this same pointer cast to each subtype by runNetwork; each is
    // null where the credentials are not of that kind.
    const GitCredentials* credentials = nullptr;
    const TokenCredentials* token = nullptr;
    const SshKeyCredentials* key = nullptr;
    const SshAgentCredentials* agent = nullptr;
    const SshCredentials* ssh = nullptr;
    const NetworkOptions* options = nullptr;
    QString intendedHost;
    // Set only by checkCertificate over TLS and stored lowercased; it stays empty on SSH
    // transfers.
    QString lastTlsHost;  // the host of the latest TLS connection
    // Set once a login is handed out; a second request then fails as "Incorrect credentials."
    // instead of offering the same login again.
    bool offered = false;
    // An untrusted SSH host key seen during the transfer; runNetwork throws it ahead of any other
    // error.
    std::optional<HostKeyException> hostKey;
    // An exception caught inside a callback; it must not unwind through libgit2's C code, so the
    // callback returns GIT_EUSER and runNetwork rethrows it.
    std::exception_ptr stored;
};

// Used only in the error text for an unsupported request; allowed = SSH_KEY|USERNAME gives
// "SSH_KEY, USERNAME", in table order.
QString credentialKinds(unsigned int allowed) {
    static const std::pair<unsigned int, const char*> names[] = {
        {GIT_CREDENTIAL_USERPASS_PLAINTEXT, "USERPASS_PLAINTEXT"},
        {GIT_CREDENTIAL_SSH_KEY, "SSH_KEY"},
        {GIT_CREDENTIAL_SSH_CUSTOM, "SSH_CUSTOM"},
        {GIT_CREDENTIAL_DEFAULT, "DEFAULT"},
        {GIT_CREDENTIAL_SSH_INTERACTIVE, "SSH_INTERACTIVE"},
        {GIT_CREDENTIAL_USERNAME, "USERNAME"},
        {GIT_CREDENTIAL_SSH_MEMORY, "SSH_MEMORY"},
    };
    QStringList parts;
    for (const auto& [bit, name] : names) {
        if (allowed & bit) parts << QLatin1String(name);
    }
    return parts.join(QStringLiteral(", "));
}

// The user an SSH server is asked for when the URL names none.
QString sshUserFor(const QString& url) {
    const auto user = url_rules::sshUserOf(url);
    // An empty user also falls back to "git".
    return user && !user->isEmpty() ? *user : QStringLiteral("git");
}

// Sets libgit2's error text for the failure; "Incorrect credentials." is worded so
// classifyNetworkError's "incorrect credentials" check sends it to refused().
int fail(int klass, const QString& message) {
    git_error_set_str(klass, message.toUtf8().constData());
    return GIT_ERROR;
}

int acquireCredential(git_credential** out, const char* url, const char* userFromUrl,
                      unsigned int allowed, void* payload) {
    auto* s = static_cast<NetworkSession*>(payload);
    try {
        *out = nullptr;
        // SSH asks for the user first when the URL names none; that is no login yet.
        if (allowed == GIT_CREDENTIAL_USERNAME) {
            // The user comes from the transfer's own URL, and the check runs before the server
            // checks, since a bare user name carries no secret.
            const QByteArray user = sshUserFor(s->options->url).toUtf8();
            return git_credential_username_new(out, user.constData());
        }
        // A login goes only to the server the transfer was meant for (scheme, host
        // and port), never to another address libgit2 was led to, nor to the one a
        // redirect led to.
        if (!url_rules::sameServer(fromUtf8(url), s->options->url)) return GIT_PASSTHROUGH;
        // Over TLS, a last connection to a host other than the intended one means a redirect
        // happened, and the login is withheld.
        if (!s->lastTlsHost.isEmpty() && s->lastTlsHost != s->intendedHost) return GIT_PASSTHROUGH;
        if (s->offered) return fail(GIT_ERROR_INVALID, QStringLiteral("Incorrect credentials."));
        const QString fromUrl = fromUtf8(userFromUrl);
        // Used only for the SSH kinds. The URL's user wins, then the credentials' username, then
        // "git".
        const QByteArray sshUser =
            (!fromUrl.isEmpty() ? fromUrl
                                : (!s->credentials->username().isEmpty() ? s->credentials->username()
                                                                         : QStringLiteral("git")))
                .toUtf8();
        // Token, agent and key are tried in that order; the first whose kind is present and whose
        // bit is allowed answers.
        if (s->token && (allowed & GIT_CREDENTIAL_USERPASS_PLAINTEXT)) {
            s->offered = true;
            // The temporary byte arrays live until the end of the full expression, so their
            // pointers stay valid for the call.
            return git_credential_userpass_plaintext_new(out, s->token->username().toUtf8().constData(),
                                                         s->token->token().toUtf8().constData());
        }
        if (s->agent && (allowed & GIT_CREDENTIAL_SSH_KEY)) {
            s->offered = true;
            return git_credential_ssh_key_from_agent(out, sshUser.constData());
        }
        if (s->key && (allowed & GIT_CREDENTIAL_SSH_MEMORY)) {
            s->offered = true;
            const QByteArray publicKey = s->key->publicKey().toUtf8();
            const QByteArray privateKey = s->key->privateKey().toUtf8();
            const QByteArray passphrase = s->key->passphrase().toUtf8();
            // An empty public key is passed as null rather than as an empty string.
            return git_credential_ssh_key_memory_new(out, sshUser.constData(),
                                                     publicKey.isEmpty() ? nullptr : publicKey.constData(),
                                                     privateKey.constData(), passphrase.constData());
        }
        // Reached when the credentials offer no kind the server allowed.
        return fail(GIT_ERROR_INVALID, QStringLiteral("Invalid credential type ") + credentialKinds(allowed));
    } catch (...) {
        s->stored = std::current_exception();
        return GIT_EUSER;
    }
}

// Ignores libgit2's valid flag. Without SSH credentials it only records the TLS host and passes,
// so libgit2 decides. Over SSH a fingerprint the credentials trust is accepted. Otherwise it
// records the host, the fingerprint (empty if none) and whether known hosts already list the host,
// then fails the connection.
int checkCertificate(git_cert* cert, int /*valid*/, const char* host, void* payload) {
    auto* s = static_cast<NetworkSession*>(payload);
    try {
        const QString hostName = fromUtf8(host);
        if (!s->ssh) {
            // Only watched, so that a redirect to another host gets no login;
            // libgit2's own TLS verdict stands.
            s->lastTlsHost = hostName.toLower();
            return GIT_PASSTHROUGH;
        }
        const std::optional<QString> fingerprint = fingerprintOf(cert);
        if (fingerprint && s->ssh->trusts(hostName, *fingerprint)) return 0;
        s->hostKey.emplace(hostName, fingerprint.value_or(QString()), s->ssh->knownHosts().contains(hostName));
        return fail(GIT_ERROR_SSH, QStringLiteral("Der Host-Schlüssel von %1 ist nicht vertrauenswürdig.")
                                       .arg(hostName));
    } catch (...) {
        s->stored = std::current_exception();
        return GIT_EUSER;
    }
}

int transferProgress(const git_indexer_progress* stats, void* payload) {
    auto* s = static_cast<NetworkSession*>(payload);
    try {
        // A true result from reportProgress means the user cancelled; the cancel is recorded so
        // runNetwork reports it rather than libgit2's abort error.
        if (reportProgress(*s->options->control, stats)) {
            s->stored = std::make_exception_ptr(GitCancelledException());
            return GIT_EUSER;
        }
        return 0;
    } catch (...) {
        s->stored = std::current_exception();
        return GIT_EUSER;
    }
}

// libgit2 writes a fetch's refs one at a time and calls this after each: a cancel
// stops the writing at the next ref, every ref written whole.
int refWritten(const char*, const git_oid*, const git_oid*, void* payload) {
    auto* s = static_cast<NetworkSession*>(payload);
    if (!s->options->control->cancelled()) return 0;
    // Has no try block, since nothing here is expected to throw.
    s->stored = std::make_exception_ptr(GitCancelledException());
    return GIT_EUSER;
}

int pushUpdate(const char* reference, const char* status, void* payload) {
    auto* s = static_cast<NetworkSession*>(payload);
    try {
        s->options->onPushUpdate(fromUtf8(reference), fromUtf8(status));
        return 0;
    } catch (...) {
        s->stored = std::current_exception();
        return GIT_EUSER;
    }
}

}  // namespace

// body must run its libgit2 network calls with setup's callbacks. The session lives on this stack
// frame, so setup must not be used after body returns.
void runNetwork(const GitCredentials* credentials, const NetworkOptions& options,
                const std::function<void(const NetworkSetup&)>& body) {
    NetworkSession session;
    session.credentials = credentials;
    session.options = &options;
    session.token = dynamic_cast<const TokenCredentials*>(credentials);
    session.key = dynamic_cast<const SshKeyCredentials*>(credentials);
    session.agent = dynamic_cast<const SshAgentCredentials*>(credentials);
    session.ssh = dynamic_cast<const SshCredentials*>(credentials);
    session.intendedHost = url_rules::hostOf(options.url);

    NetworkSetup setup;
    git_remote_init_callbacks(&setup.callbacks, GIT_REMOTE_CALLBACKS_VERSION);
    setup.callbacks.payload = &session;
    // Follows a redirect only on the first request of the transfer.
    setup.redirects = GIT_REMOTE_REDIRECT_INITIAL;
    if (credentials) {
        setup.callbacks.credentials = acquireCredential;
        // Over plain HTTP a redirect cannot be seen before the login is sent.
        if (options.url.trimmed().startsWith(QLatin1String("http://"), Qt::CaseInsensitive))
            setup.redirects = GIT_REMOTE_REDIRECT_NONE;
    }
    // Always installed, even without credentials; without SshCredentials it only watches TLS
    // hosts.
    setup.callbacks.certificate_check = checkCertificate;
    if (options.control) {
        setup.callbacks.transfer_progress = transferProgress;
        // Both hooks need options.control, so they are installed only when a control exists.
        setup.callbacks.update_tips = refWritten;
    }
    if (options.onPushUpdate) setup.callbacks.push_update_reference = pushUpdate;

    const bool viaAgent = session.agent != nullptr;
    const bool viaSsh = session.ssh != nullptr;
    try {
        // The connections libgit2 opens for this body obey the limits and the cancel.
        TransferScope scope(options.control ? options.control->abort() : nullptr);
        body(setup);
    } catch (const GitOperationException&) {
        throw;
    } catch (...) {
        // A cancel wins over every other cause, since aborting a connection makes libgit2 fail in
        // other ways too.
        if (options.control && options.control->cancelled()) throw GitCancelledException();
        if (session.hostKey) throw *session.hostKey;
        if (session.stored) std::rethrow_exception(session.stored);
        // Rethrows the current exception to sort it by type. A type that none of the handlers
        // match propagates unchanged.
        try {
            throw;
        } catch (const HostKeyException&) {
            throw;
        } catch (const GitCancelledException&) {
            throw;
        } catch (const LibGit2Exception& e) {
            throw classifyNetworkFailure(e.code(), e.message(), viaAgent, viaSsh, session.offered);
        } catch (const std::exception& e) {
            throw classifyNetworkError(QString::fromUtf8(e.what()), viaAgent, viaSsh);
        }
    }
}

// Rewrites only this Remote object's instance URLs, so origin's stored configuration keeps its
// address; check throws on a libgit2 error.
Remote originRemote(git_repository* repo, const GitCredentials* credentials) {
    Remote remote = lookupRemote(repo, "origin");
    if (const auto endpoint = endpointOf(credentials)) {
        const QString url = fromUtf8(git_remote_url(remote.get()));
        check(git_remote_set_instance_url(remote.get(), rewriteSshUrl(url, *endpoint).toUtf8().constData()));
        const QString pushUrl = fromUtf8(git_remote_pushurl(remote.get()));
        // An empty push URL stays unset, so pushes use the rewritten fetch URL.
        if (!pushUrl.isEmpty()) {
            check(git_remote_set_instance_pushurl(remote.get(),
                                                  rewriteSshUrl(pushUrl, *endpoint).toUtf8().constData()));
        }
    }
    return remote;
}

// Unlike originRemote, this changes the URL stored in the repository's configuration.
void setOriginUrl(git_repository* repo, const QString& url) {
    check(git_remote_set_url(repo, "origin", url.toUtf8().constData()));
}

}  // namespace git

using namespace git;

QFuture<QList<RemoteInfo>> Libgit2GitService::remotes(const QString& path) const {
    return onRepo(path, [](git_repository* repo) {
        QList<RemoteInfo> result;
        for (const RemoteAddresses& addresses : remoteAddresses(repo)) {
            RemoteInfo info;
            info.name = QString::fromUtf8(addresses.name);
            info.url = addresses.url;
            // A remote without its own push URL pushes to its fetch URL, so that is what is
            // listed.
            info.pushUrl = addresses.pushUrl.isEmpty() ? info.url : addresses.pushUrl;
            result.append(info);
        }
        return result;
    });
}

// Every failure gives nullopt rather than an error: a repository that won't open, a libgit2 error,
// no origin, or an empty URL.
QFuture<std::optional<QString>> Libgit2GitService::remoteUrl(const QString& path) const {
    return onOwnWorker([path]() -> std::optional<QString> {
        git_repository* rawRepo = nullptr;
        if (git_repository_open(&rawRepo, path.toUtf8().constData()) < 0) return std::nullopt;
        // From here, repo owns the handle and frees it on every return path.
        Repository repo(rawRepo);
        try {
            matchNamesByteForByte(repo.get());
            const std::optional<RemoteAddresses> origin = remoteAddressesOf(repo.get(), "origin");
            if (!origin || origin->url.isEmpty()) return std::nullopt;
            return origin->url;
        } catch (const LibGit2Exception&) {
            return std::nullopt;
        }
    });
}

}  // namespace zorvik

/*
 * Plugs an SSH subtransport built on libssh into libgit2's smart protocol. For a reference
 * listing, action parses the address, opens its own TCP connection within the connect limit and
 * hands the socket to a libssh session. It then checks the host key through libgit2's certificate
 * callback, logs in with credentials from libgit2's credential callback and opens one channel; the
 * pack request that follows reuses that same stream. The remote command is sent on the first read
 * or write, and reads, writes and the connection steps check the shared TransferAbort so that a
 * cancel ends them promptly.
 */
#include "core/git/transport/libssh_transport.h"

#include "core/git/transport/fetch_negotiation.h"

#include <git2.h>
#include <git2/sys/credential.h>
#include <git2/sys/transport.h>
#include "core/git/transport/libssh_handles.h"
#include "core/git/transport/net_socket.h"
#include "core/git/transport/transfer_abort.h"
#include "core/git/transport/unborn_head.h"

#include <libssh/libssh.h>

#include <QByteArray>
#include <QDir>
#include <QRegularExpression>
#include <QString>
#include <QUrl>

#include <chrono>
#include <cstring>
#include <memory>
#include <new>

namespace zorvik::git {

namespace {


// Frees a credential the callbacks hand out, so every early return in login releases it.
struct CredentialFree {
    void operator()(git_credential* c) const noexcept { git_credential_free(c); }
};
using CredentialPtr = std::unique_ptr<git_credential, CredentialFree>;

// Records a libssh failure as libgit2's last error, adding libssh's own message when the session
// has one, and returns `code` so callers can write return sshError(...).
int sshError(ssh_session session, const char* what, int code = GIT_ERROR) {
    const char* detail = session ? ssh_get_error(session) : "";
    if (detail && *detail) {
        git_error_set(GIT_ERROR_SSH, "%s: %s", what, detail);
    } else {
        git_error_set_str(GIT_ERROR_SSH, what);
    }
    return code;
}

// ---- the address ------------------------------------------------------------------

struct Address {
    QByteArray host;
    int port = 22;
    QByteArray user;  // empty: none given
    QByteArray path;
};

bool parseAddress(const QString& text, Address& out) {
    if (text.contains(QLatin1String("://"))) {
        const QUrl url(text, QUrl::StrictMode);
        if (!url.isValid() || url.host().isEmpty()) return false;
        out.host = url.host().toUtf8();
        out.port = url.port(22);
        out.user = url.userName(QUrl::FullyDecoded).toUtf8();
        out.path = url.path(QUrl::FullyDecoded).toUtf8();
    } else {
        // An optional user before @, then a host with no colon or slash; everything after the
        // first colon is the path.
        static const QRegularExpression scp(QStringLiteral("^(?:([^@/]+)@)?([^:/]+):(.*)$"));
        const auto m = scp.match(text);
        if (!m.hasMatch()) return false;
        out.user = m.captured(1).toUtf8();
        out.host = m.captured(2).toUtf8();
        out.path = m.captured(3).toUtf8();
    }
    return !out.path.isEmpty();
}

// The command the server runs, as git's own ssh transport sends it: the path in
// single quotes, "/~" meaning the user's home.
QByteArray commandFor(const char* service, QByteArray path) {
    // Example: /~/repo.git becomes ~/repo.git, giving git-upload-pack '~/repo.git'. A quote inside
    // the path closes the quoting, is escaped and reopens it, so a'b is sent as 'a'\''b'.
    if (path.startsWith("/~")) path.remove(0, 1);
    path.replace("'", "'\\''");
    return QByteArray(service) + " '" + path + "'";
}

// ---- stream and subtransport ------------------------------------------------------

struct SshSubtransport;

// Per-connection state; parent must stay the first member, because libgit2 hands back a pointer to
// it that the callbacks cast to SshStream. The limits and the abort flag are taken when the stream
// is made.
struct SshStream {
    git_smart_subtransport_stream parent{};
    SshSubtransport* owner = nullptr;
    NetworkLimits limits = networkLimits();
    std::shared_ptr<TransferAbort> abort = TransferScope::current();
    SessionPtr session;  // owns the socket once it is connected
    ChannelPtr channel;
    TransferAbort::Watch watch;  // declared last: released before the session closes the socket
    // Sent only once, by sendCommand, on the first read or write.
    QByteArray command;
    bool commandSent = false;
};

// The error every callback reports for a cancelled transfer, so a cancel reads the same wherever
// it is noticed.
int cancelled() {
    git_error_set_str(GIT_ERROR_NET, "cancelled");
    return GIT_ERROR;
}

// One per libgit2 transport; current points to the stream the last reference listing opened, which
// the pack request reuses, and is cleared when that stream is freed.
struct SshSubtransport {
    git_smart_subtransport parent{};
    git_transport* transport = nullptr;
    SshStream* current = nullptr;
};

// Starts the remote command lazily; the environment request has to come before the exec on the
// same channel.
int sendCommand(SshStream* s) {
    if (s->commandSent) return 0;
    // A probe for an unborn HEAD asks for protocol v2 as git does; a server that
    // refuses the variable answers in v0.
    if (UnbornHeadProbe::current()) ssh_channel_request_env(s->channel.get(), "GIT_PROTOCOL", "version=2");
    if (ssh_channel_request_exec(s->channel.get(), s->command.constData()) != SSH_OK)
        return sshError(s->session.get(), "SSH could not execute request");
    s->commandSent = true;
    return 0;
}

// Reads at most 1 MiB per call (a 4 MiB buffer still gives want = 1048576). Each slice that
// returns 0 with the channel neither at end of file nor closed only means the slice expired; the
// inactivity limit counts from the start of this call, so with 30 s about 150 empty slices pass
// before it fails.
int streamRead(git_smart_subtransport_stream* stream, char* buffer, size_t size, size_t* read) {
    auto* s = reinterpret_cast<SshStream*>(stream);
    *read = 0;
    if (sendCommand(s) < 0) return GIT_ERROR;
    const uint32_t want = uint32_t(std::min<size_t>(size, 1u << 20));
    // Waits in short slices, so that a silent server runs into the inactivity
    // limit; a cancel shuts the socket down and ends the wait at once.
    constexpr int kSliceMs = 200;
    const auto start = std::chrono::steady_clock::now();
    int rc = 0;
    for (;;) {
        rc = ssh_channel_read_timeout(s->channel.get(), buffer, want, 0, kSliceMs);
        if (s->abort->cancelled()) return cancelled();
        if (rc == SSH_ERROR) return sshError(s->session.get(), "SSH could not read data");
        if (rc > 0 || ssh_channel_is_eof(s->channel.get()) || ssh_channel_is_closed(s->channel.get())) break;
        if (std::chrono::steady_clock::now() - start >= s->limits.inactivity) {
            git_error_set_str(GIT_ERROR_NET, "SSH read timed out: the server sent nothing");
            return GIT_ERROR;
        }
    }
    // rc is 0 here only when the channel reached end of file or closed with nothing read; without
    // standard-error text the call succeeds with *read 0.
    if (rc == 0) {
        // Nothing on standard output: the server usually said why on standard error.
        const int err = ssh_channel_read_nonblocking(s->channel.get(), buffer, want, 1);
        if (err > 0) {
            QByteArray text(buffer, err);
            git_error_set_str(GIT_ERROR_SSH, text.trimmed().constData());
            return GIT_EEOF;
        }
    }
    *read = size_t(rc);
    return 0;
}

// Writes the whole buffer in chunks of at most 1 MiB, advancing by what ssh_channel_write reports,
// so a 3 MiB buffer takes at least three calls; a cancel is checked after each chunk.
int streamWrite(git_smart_subtransport_stream* stream, const char* buffer, size_t length) {
    auto* s = reinterpret_cast<SshStream*>(stream);
    if (sendCommand(s) < 0) return GIT_ERROR;
    size_t offset = 0;
    while (offset < length) {
        const uint32_t chunk = uint32_t(std::min<size_t>(length - offset, 1u << 20));
        const int rc = ssh_channel_write(s->channel.get(), buffer + offset, chunk);
        if (s->abort->cancelled()) return cancelled();
        if (rc == SSH_ERROR) return sshError(s->session.get(), "SSH could not write data");
        offset += size_t(rc);
    }
    return 0;
}

// Called by libgit2 when it is done with the stream; clearing owner->current keeps a later pack
// request from reaching a deleted stream.
void streamFree(git_smart_subtransport_stream* stream) {
    auto* s = reinterpret_cast<SshStream*>(stream);
    if (!s) return;
    if (s->owner && s->owner->current == s) s->owner->current = nullptr;
    delete s;
}

int passphraseRefused(const char*, char*, size_t, int, int, void*) {
    // Never prompt on a terminal: the passphrase comes with the credentials.
    return SSH_ERROR;
}

// Hands the server's key to libgit2's certificate callback; without one the
// user's known_hosts decides, as in libgit2's own ssh transport.
int checkHostKey(SshSubtransport* t, ssh_session session, const QByteArray& host) {
    ssh_key raw = nullptr;
    if (ssh_get_server_publickey(session, &raw) != SSH_OK) return sshError(session, "failed to retrieve hostkey");
    KeyPtr key(raw);

    // A hash is copied only when libssh gives one of the expected size (32, 20 or 16 bytes), and
    // its flag is set only then, so the callback sees only complete hashes.
    git_cert_hostkey cert{};
    cert.parent.cert_type = GIT_CERT_HOSTKEY_LIBSSH2;
    const std::pair<ssh_publickey_hash_type, git_cert_ssh_t> hashes[] = {
        {SSH_PUBLICKEY_HASH_SHA256, GIT_CERT_SSH_SHA256},
        {SSH_PUBLICKEY_HASH_SHA1, GIT_CERT_SSH_SHA1},
        {SSH_PUBLICKEY_HASH_MD5, GIT_CERT_SSH_MD5},
    };
    for (const auto& [type, flag] : hashes) {
        unsigned char* hash = nullptr;
        size_t length = 0;
        if (ssh_get_publickey_hash(key.get(), type, &hash, &length) != 0) continue;
        unsigned char* target = flag == GIT_CERT_SSH_SHA256 ? cert.hash_sha256
                                : flag == GIT_CERT_SSH_SHA1 ? cert.hash_sha1
                                                            : cert.hash_md5;
        const size_t capacity = flag == GIT_CERT_SSH_SHA256 ? 32 : flag == GIT_CERT_SSH_SHA1 ? 20 : 16;
        if (length == capacity) {
            std::memcpy(target, hash, length);
            cert.type = git_cert_ssh_t(cert.type | flag);
        }
        ssh_clean_pubkey_hash(&hash);
    }
    char* base64 = nullptr;
    // cert.hostkey points into rawKey, so it has to outlive the callback below.
    QByteArray rawKey;
    if (ssh_pki_export_pubkey_base64(key.get(), &base64) == SSH_OK) {
        rawKey = QByteArray::fromBase64(QByteArray(base64));
        ssh_string_free_char(base64);
        cert.type = git_cert_ssh_t(cert.type | GIT_CERT_SSH_RAW);
        cert.hostkey = rawKey.constData();
        cert.hostkey_len = size_t(rawKey.size());
        switch (ssh_key_type(key.get())) {
        case SSH_KEYTYPE_RSA: cert.raw_type = GIT_CERT_SSH_RAW_TYPE_RSA; break;
        case SSH_KEYTYPE_DSS: cert.raw_type = GIT_CERT_SSH_RAW_TYPE_DSS; break;
        case SSH_KEYTYPE_ECDSA_P256: cert.raw_type = GIT_CERT_SSH_RAW_TYPE_KEY_ECDSA_256; break;
        case SSH_KEYTYPE_ECDSA_P384: cert.raw_type = GIT_CERT_SSH_RAW_TYPE_KEY_ECDSA_384; break;
        case SSH_KEYTYPE_ECDSA_P521: cert.raw_type = GIT_CERT_SSH_RAW_TYPE_KEY_ECDSA_521; break;
        case SSH_KEYTYPE_ED25519: cert.raw_type = GIT_CERT_SSH_RAW_TYPE_KEY_ED25519; break;
        default: cert.raw_type = GIT_CERT_SSH_RAW_TYPE_UNKNOWN; break;
        }
    }
    // Whether known_hosts vouches for the host is the callback's validity hint, and decides alone
    // when the callback passes.
    const bool valid = ssh_session_is_known_server(session) == SSH_KNOWN_HOSTS_OK;
    // Cleared first so that after a negative result it can be told whether the callback set an
    // error of its own.
    git_error_clear();
    const int rc = git_transport_smart_certificate_check(t->transport, &cert.parent, valid ? 1 : 0, host.constData());
    if (rc == GIT_PASSTHROUGH) {
        if (valid) return 0;
        git_error_set_str(GIT_ERROR_SSH, "invalid or unknown remote ssh hostkey");
        return GIT_ECERTIFICATE;
    }
    if (rc < 0 && !git_error_last()) git_error_set_str(GIT_ERROR_NET, "user canceled hostkey check");
    return rc;
}

// One authentication attempt; GIT_EAUTH when the server refused it.
int authenticate(ssh_session session, git_credential* credential) {
    // rc keeps a libssh result until the end: SUCCESS becomes 0, DENIED or PARTIAL become
    // GIT_EAUTH so that login asks for other credentials, anything else becomes GIT_ERROR with
    // libssh's message.
    int rc = SSH_AUTH_ERROR;
    switch (credential->credtype) {
    case GIT_CREDENTIAL_USERPASS_PLAINTEXT: {
        auto* c = reinterpret_cast<git_credential_userpass_plaintext*>(credential);
        rc = ssh_userauth_password(session, nullptr, c->password);
        break;
    }
    case GIT_CREDENTIAL_SSH_KEY:
    case GIT_CREDENTIAL_SSH_MEMORY: {
        auto* c = reinterpret_cast<git_credential_ssh_key*>(credential);
        // An SSH_KEY credential without a private key file means the agent is used.
        if (credential->credtype == GIT_CREDENTIAL_SSH_KEY && !c->privatekey) {
            rc = ssh_userauth_agent(session, nullptr);
            // An agent that cannot be reached has no key to offer either.
            if (rc == SSH_AUTH_ERROR) {
                sshError(session, "SSH agent authentication failed");
                return GIT_EAUTH;
            }
            break;
        }
        // Otherwise the key is read from memory or from the file and decrypted with the
        // credential's passphrase.
        ssh_key raw = nullptr;
        const int imported =
            credential->credtype == GIT_CREDENTIAL_SSH_MEMORY
                ? ssh_pki_import_privkey_base64(c->privatekey, c->passphrase, passphraseRefused, nullptr, &raw)
                : ssh_pki_import_privkey_file(c->privatekey, c->passphrase, passphraseRefused, nullptr, &raw);
        if (imported != SSH_OK) {
            git_error_set_str(GIT_ERROR_SSH, "Failed to read the SSH private key (wrong passphrase?)");
            return GIT_EAUTH;
        }
        KeyPtr key(raw);
        rc = ssh_userauth_publickey(session, nullptr, key.get());
        break;
    }
    default:
        git_error_set_str(GIT_ERROR_SSH, "unsupported credential type for SSH");
        return GIT_ERROR;
    }
    if (rc == SSH_AUTH_SUCCESS) return 0;
    if (rc == SSH_AUTH_DENIED || rc == SSH_AUTH_PARTIAL) {
        git_error_set_str(GIT_ERROR_SSH, "Authentication failed for the SSH key");
        return GIT_EAUTH;
    }
    return sshError(session, "Failed to authenticate SSH session");
}

// The user name of each credential type login accepts; nullptr for any other type.
const char* credentialUser(git_credential* credential) {
    switch (credential->credtype) {
    case GIT_CREDENTIAL_USERPASS_PLAINTEXT:
        return reinterpret_cast<git_credential_userpass_plaintext*>(credential)->username;
    case GIT_CREDENTIAL_SSH_KEY:
    case GIT_CREDENTIAL_SSH_MEMORY:
        return reinterpret_cast<git_credential_ssh_key*>(credential)->username;
    case GIT_CREDENTIAL_USERNAME:
        return reinterpret_cast<git_credential_username*>(credential)->username;
    default:
        return nullptr;
    }
}

// Settles the user first, from the address or else from a GIT_CREDENTIAL_USERNAME request, then
// tries the none method. Otherwise the server's methods become the allowed types: publickey allows
// key files, agent and in-memory keys, password allows plaintext. Each round asks the callback
// again and tries one credential; only GIT_EAUTH leads to another round, and a credential for a
// different user is refused. If the server offers neither method, allowed is 0 and any credential
// fails the type check.
int login(SshSubtransport* t, ssh_session session, QByteArray& user) {
    if (user.isEmpty()) {
        git_credential* raw = nullptr;
        int rc = git_transport_smart_credentials(&raw, t->transport, nullptr, GIT_CREDENTIAL_USERNAME);
        if (rc == GIT_PASSTHROUGH) {
            git_error_set_str(GIT_ERROR_SSH, "authentication required but no callback set");
            return GIT_EAUTH;
        }
        if (rc < 0) return rc;
        CredentialPtr credential(raw);
        const char* name = credential ? credentialUser(credential.get()) : nullptr;
        if (!name || !*name) {
            git_error_set_str(GIT_ERROR_SSH, "callback failed to provide a user name");
            return GIT_EAUTH;
        }
        user = name;
    }
    if (ssh_options_set(session, SSH_OPTIONS_USER, user.constData()) != 0) return sshError(session, "invalid SSH user");
    int none = ssh_userauth_none(session, nullptr);
    if (none == SSH_AUTH_SUCCESS) return 0;
    if (none == SSH_AUTH_ERROR) return sshError(session, "Failed to retrieve list of SSH authentication methods");
    const int methods = ssh_userauth_list(session, nullptr);
    unsigned int allowed = 0;
    if (methods & SSH_AUTH_METHOD_PUBLICKEY) allowed |= GIT_CREDENTIAL_SSH_KEY | GIT_CREDENTIAL_SSH_MEMORY;
    if (methods & SSH_AUTH_METHOD_PASSWORD) allowed |= GIT_CREDENTIAL_USERPASS_PLAINTEXT;
    // The callback decides when to give up; the bound only guards against one that never does.
    for (int round = 0; round < 16; ++round) {
        git_credential* raw = nullptr;
        int rc = git_transport_smart_credentials(&raw, t->transport, user.constData(), int(allowed));
        if (rc == GIT_PASSTHROUGH) {
            git_error_set_str(GIT_ERROR_SSH, "authentication required but no callback set");
            return GIT_EAUTH;
        }
        if (rc < 0) return rc;
        if (!raw) {
            git_error_set_str(GIT_ERROR_SSH, "callback failed to initialize SSH credentials");
            return GIT_ERROR;
        }
        CredentialPtr credential(raw);
        if (!(credential->credtype & allowed)) {
            git_error_set_str(GIT_ERROR_SSH, "authentication callback returned unsupported credentials type");
            return GIT_EAUTH;
        }
        const char* name = credentialUser(credential.get());
        if (!name || user != name) {
            git_error_set_str(GIT_ERROR_SSH, "username does not match previous request");
            return GIT_ERROR;
        }
        rc = authenticate(session, credential.get());
        if (rc != GIT_EAUTH) return rc;
    }
    return GIT_EAUTH;
}

// Makes a new session and stream for each reference listing; until the stream is released at the
// end, a failing return destroys it through the unique_ptr, freeing channel and session.
int connect(SshSubtransport* t, const char* url, const char* service, git_smart_subtransport_stream** out) {
    *out = nullptr;
    Address address;
    if (!parseAddress(QString::fromUtf8(url), address)) {
        git_error_set_str(GIT_ERROR_NET, "malformed SSH URL");
        return GIT_ERROR;
    }
    auto stream = std::make_unique<SshStream>();
    stream->parent.subtransport = &t->parent;
    stream->parent.read = streamRead;
    stream->parent.write = streamWrite;
    stream->parent.free = streamFree;
    stream->owner = t;
    stream->command = commandFor(service, address.path);

    stream->session.reset(ssh_new());
    ssh_session session = stream->session.get();
    if (!session) {
        git_error_set_oom();
        return GIT_ERROR;
    }
    bool no = false;
    const QByteArray knownHosts = (QDir::homePath() + QStringLiteral("/.ssh/known_hosts")).toUtf8();
    // Only the address decides where to connect; the user's ssh configuration has
    // already been applied by the caller where it should be.
    ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &no);
    ssh_options_set(session, SSH_OPTIONS_HOST, address.host.constData());
    ssh_options_set(session, SSH_OPTIONS_PORT, &address.port);
    ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, knownHosts.constData());
    // The connection is made here, within the connect limit and open to a
    // cancel; libssh takes the socket over and waits at most the inactivity
    // limit for each step of the handshake and login.
    std::string error;
    const QByteArray port = QByteArray::number(address.port);
    const SocketHandle socket = net::connectTo(address.host.constData(), port.constData(),
                                               net::Clock::now() + stream->limits.connect, stream->abort, error);
    if (socket == net::kNoSocket) {
        git_error_set_str(GIT_ERROR_NET, error.c_str());
        return GIT_ERROR;
    }
    socket_t fd = socket_t(socket);
    // Until libssh has taken the socket, a failure has to close it here.
    if (ssh_options_set(session, SSH_OPTIONS_FD, &fd) != 0) {
        net::closeSocket(socket);
        return sshError(session, "SSH could not use the connection");
    }
    // Registers the socket with the abort flag, so a cancel can shut it down while libssh waits on
    // it.
    stream->watch = TransferAbort::Watch(stream->abort, socket);
    // libssh's timeout is whole seconds and at least 1: an inactivity limit of 500 ms truncates to
    // 0 and becomes 1, one of 90 s gives 90.
    long seconds = long(std::max<long long>(
        1, std::chrono::duration_cast<std::chrono::seconds>(stream->limits.inactivity).count()));
    ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &seconds);
    if (ssh_connect(session) != SSH_OK) {
        // A cancel makes ssh_connect fail; it is reported as a cancel, not as a connection error.
        if (stream->abort->cancelled()) return cancelled();
        return sshError(session, QStringLiteral("Failed to connect to %1").arg(QString::fromUtf8(address.host)).toUtf8().constData());
    }
    if (int rc = checkHostKey(t, session, address.host); rc < 0) return rc;
    if (int rc = login(t, session, address.user); rc < 0) return stream->abort->cancelled() ? cancelled() : rc;

    stream->channel.reset(ssh_channel_new(session));
    if (!stream->channel || ssh_channel_open_session(stream->channel.get()) != SSH_OK)
        return stream->abort->cancelled() ? cancelled() : sshError(session, "Failed to open SSH channel");
    // current is set only on success, so a pack request always finds a logged-in channel; libgit2
    // owns the stream from here and frees it with streamFree.
    t->current = stream.get();
    *out = &stream.release()->parent;
    return 0;
}

// Listings open a new connection running the matching remote command; the pack exchange then runs
// on the listing's stream, so a pack request with no listing before it fails. C++ exceptions
// become libgit2 errors so that none leaves the callback.
int action(git_smart_subtransport_stream** out, git_smart_subtransport* subtransport, const char* url,
           git_smart_service_t service) {
    auto* t = reinterpret_cast<SshSubtransport*>(subtransport);
    try {
        switch (service) {
        case GIT_SERVICE_UPLOADPACK_LS:
            return connect(t, url, "git-upload-pack", out);
        case GIT_SERVICE_RECEIVEPACK_LS:
            return connect(t, url, "git-receive-pack", out);
        case GIT_SERVICE_UPLOADPACK:
        case GIT_SERVICE_RECEIVEPACK:
            if (t->current) {
                *out = &t->current->parent;
                return 0;
            }
            git_error_set_str(GIT_ERROR_NET, "the reference listing must come first");
            return GIT_ERROR;
        }
    } catch (const std::bad_alloc&) {
        git_error_set_oom();
        return GIT_ERROR;
    } catch (...) {
        git_error_set_str(GIT_ERROR_SSH, "SSH transport failed");
        return GIT_ERROR;
    }
    *out = nullptr;
    // Reached only when the service matches no case.
    return GIT_ERROR;
}

// Nothing to close here: the stream goes through streamFree.
int closeSubtransport(git_smart_subtransport*) {
    return 0;
}

void freeSubtransport(git_smart_subtransport* subtransport) {
    delete reinterpret_cast<SshSubtransport*>(subtransport);
}

// nothrow new, so a failed allocation becomes a libgit2 out-of-memory error rather than an
// exception.
int createSubtransport(git_smart_subtransport** out, git_transport* owner, void*) {
    auto* t = new (std::nothrow) SshSubtransport;
    if (!t) {
        git_error_set_oom();
        return GIT_ERROR;
    }
    t->transport = owner;
    t->parent.action = action;
    t->parent.close = closeSubtransport;
    t->parent.free = freeSubtransport;
    *out = &t->parent;
    return 0;
}

// rpc is 0: the smart protocol keeps one stateful connection, which matches action handing the
// listing's stream to the pack exchange.
git_smart_subtransport_definition sshDefinition = {createSubtransport, 0, nullptr};

}  // namespace

// Initialises libssh, then registers the same definition under three scheme names, each through
// steeredSmartTransport.
void registerSshTransport() {
    ssh_init();
    for (const char* scheme : {"ssh", "ssh+git", "git+ssh"}) {
        git_transport_register(scheme, steeredSmartTransport, &sshDefinition);
    }
}

}  // namespace zorvik::git

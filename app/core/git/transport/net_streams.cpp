/*
 * Gives libgit2 its own plain TCP and TLS streams, so that every connection they serve keeps a
 * connect limit and an inactivity limit and stops when its transfer is cancelled. Each stream
 * struct starts with a git_stream, so libgit2's pointer casts back to it. Its Connection takes the
 * limits and this thread's TransferAbort when the stream is made, opens the socket on connect, and
 * registers it with a Watch so a cancel shuts it down. Reads and writes make non-blocking calls
 * and wait for the socket while nothing can move. The TLS stream runs OpenSSL over the same socket
 * through a custom BIO, shares one lazily built SSL_CTX that setCertificateLocations discards, and
 * judges the certificate only after the handshake.
 */
#include "core/git/transport/net_streams.h"

#include "core/git/transport/net_socket.h"
#include "core/git/transport/transfer_abort.h"
#include "core/git/transport/unborn_head.h"

#include <git2.h>
#include <git2/sys/stream.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <string>
#include <utility>

namespace zorvik::git {

// ---- limits, cancellation and the transfer of a thread ---------------------------

namespace {

std::mutex gLimitsMutex;
NetworkLimits gLimits;
// The transfer of this thread as the innermost open TransferScope set it; null while no scope is
// open here.
thread_local std::shared_ptr<TransferAbort> tCurrent;

}  // namespace

// Returns a copy taken under the lock, so a caller never sees a half-written set while
// setNetworkLimits runs.
NetworkLimits networkLimits() {
    std::lock_guard lock(gLimitsMutex);
    return gLimits;
}

void setNetworkLimits(const NetworkLimits& limits) {
    std::lock_guard lock(gLimitsMutex);
    gLimits = limits;
}

// Both this and the Watch constructor take the mutex, so a socket registered at the same moment is
// either in the list shut down here or sees the flag there; no socket escapes the cancel.
void TransferAbort::cancel() {
    std::lock_guard lock(_mutex);
    _cancelled.store(true);
    for (SocketHandle socket : _sockets) shutdownSocket(socket);
}

TransferAbort::Watch::Watch(std::shared_ptr<TransferAbort> owner, SocketHandle socket)
    : _owner(std::move(owner)), _socket(socket) {
    if (!_owner) return;
    std::lock_guard lock(_owner->_mutex);
    _owner->_sockets.push_back(_socket);
    if (_owner->_cancelled.load()) shutdownSocket(_socket);
}

// The moved-from Watch is left with no owner and socket -1, so its release and destructor do
// nothing.
TransferAbort::Watch::Watch(Watch&& other) noexcept
    : _owner(std::move(other._owner)), _socket(std::exchange(other._socket, -1)) {}

TransferAbort::Watch& TransferAbort::Watch::operator=(Watch&& other) noexcept {
    if (this != &other) {
        // The socket this Watch held is unregistered before it takes over the other's, so no entry
        // is left behind in the owner's list.
        release();
        _owner = std::move(other._owner);
        _socket = std::exchange(other._socket, -1);
    }
    return *this;
}

TransferAbort::Watch::~Watch() {
    release();
}

// Removes only the first matching entry, so two Watches on the same handle number each remove one
// entry.
void TransferAbort::Watch::release() {
    if (!_owner) return;
    {
        std::lock_guard lock(_owner->_mutex);
        auto& sockets = _owner->_sockets;
        if (const auto it = std::find(sockets.begin(), sockets.end(), _socket); it != sockets.end()) sockets.erase(it);
    }
    _owner.reset();
}

// The previous transfer is saved so scopes nest; a null abort gets a fresh TransferAbort that
// nothing else can cancel.
TransferScope::TransferScope(std::shared_ptr<TransferAbort> abort) : _previous(std::move(tCurrent)) {
    tCurrent = abort ? std::move(abort) : std::make_shared<TransferAbort>();
}

TransferScope::~TransferScope() {
    tCurrent = std::move(_previous);
}

// With no scope open, each call returns a new object, so connections made outside a scope can
// never be cancelled.
std::shared_ptr<TransferAbort> TransferScope::current() {
    return tCurrent ? tCurrent : std::make_shared<TransferAbort>();
}

namespace {

using net::Clock;
using net::Ready;

// ---- the plain socket ----------------------------------------------------------------

// One TCP connection of a transfer, with its limits taken when it was made.
struct Connection {
    std::string host;
    std::string port;
    // Read once when the Connection is made, so a later setNetworkLimits affects only streams
    // created afterwards.
    NetworkLimits limits = networkLimits();
    std::shared_ptr<TransferAbort> abort = TransferScope::current();
    SocketHandle socket = net::kNoSocket;
    TransferAbort::Watch watch;

    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { close(); }  // libgit2 may free a stream without closing it

    // On failure connectTo's text becomes libgit2's error and no Watch is made; the socket is
    // watched only once it exists.
    int open() {
        std::string error;
        socket = net::connectTo(host.c_str(), port.c_str(), Clock::now() + limits.connect, abort, error);
        if (socket == net::kNoSocket) {
            git_error_set_str(GIT_ERROR_NET, error.c_str());
            return -1;
        }
        watch = TransferAbort::Watch(abort, socket);
        return 0;
    }

    // Waits for the socket within the inactivity limit; -1 with libgit2's error
    // set when it timed out, was cancelled or failed.
    int wait(bool forWrite) {
        // The deadline is measured from each wait, so the inactivity limit restarts whenever bytes
        // move; with 60000 ms the message reads "timed out after 60 s".
        switch (net::waitReady(socket, forWrite, Clock::now() + limits.inactivity, *abort)) {
        case Ready::yes: return 0;
        case Ready::cancelled: git_error_set_str(GIT_ERROR_NET, "cancelled"); return -1;
        case Ready::timedOut:
            git_error_set(GIT_ERROR_NET, "%s: timed out after %lld s without data", host.c_str(),
                          static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(limits.inactivity).count()));
            return -1;
        // Falls out of the switch to report the platform's socket error, as does any value the
        // switch does not list.
        case Ready::failed: break;
        }
        git_error_set(GIT_ERROR_NET, "%s: %s", host.c_str(), net::lastSocketError().c_str());
        return -1;
    }

    // The Watch goes first, as transfer_abort.h requires, so a cancel cannot shut down a handle
    // that has already been closed.
    void close() {
        watch = TransferAbort::Watch();
        net::closeSocket(std::exchange(socket, net::kNoSocket));
    }
};

// parent must stay the first member: plainOf and the free callback cast libgit2's git_stream
// pointer straight to this struct.
struct PlainStream {
    git_stream parent{};
    Connection connection;
    bool wrote = false;
};

// Valid only for streams that plainInit created.
PlainStream* plainOf(git_stream* stream) {
    return reinterpret_cast<PlainStream*>(stream);
}

int plainConnect(git_stream* stream) {
    return plainOf(stream)->connection.open();
}

// Moves bytes with one non-blocking call, waiting for the socket while nothing
// can move.
template <typename Move>
ssize_t plainTransfer(git_stream* stream, bool forWrite, Move&& move) {
    Connection& c = plainOf(stream)->connection;
    for (;;) {
        bool wouldBlock = false;
        const long long n = move(c.socket, wouldBlock);
        if (c.abort->cancelled()) {
            git_error_set_str(GIT_ERROR_NET, "cancelled");
            return -1;
        }
        if (n >= 0) return ssize_t(n);
        if (!wouldBlock) {
            git_error_set(GIT_ERROR_NET, "could not %s %s: %s", forWrite ? "write to" : "read from", c.host.c_str(),
                          net::lastSocketError().c_str());
            return -1;
        }
        if (c.wait(forWrite) < 0) return -1;
    }
}

ssize_t plainRead(git_stream* stream, void* data, size_t length) {
    return plainTransfer(stream, false, [&](SocketHandle socket, bool& wouldBlock) {
        return net::receiveSome(socket, static_cast<char*>(data), length, wouldBlock);
    });
}

ssize_t plainWrite(git_stream* stream, const char* data, size_t length, int) {
    PlainStream* s = plainOf(stream);
    // std::exchange returns the old flag, so only the very first write of the stream is looked at.
    if (!std::exchange(s->wrote, true) && UnbornHeadProbe::current()) {
        // A probe for an unborn HEAD (unborn_head.h) asks git-daemon for protocol
        // v2 in the request line, the first thing written; it goes out whole.
        const QByteArray line = withVersion2Parameter(QByteArray::fromRawData(data, qsizetype(length)));
        // The size differs only when withVersion2Parameter rewrote the line, which adds 11 bytes
        // (a NUL, "version=2", a NUL). The loop sends the longer line whole, then reports the
        // caller's length so libgit2 counts its own bytes as written.
        if (line.size() != qsizetype(length)) {
            for (qsizetype sent = 0; sent < line.size();) {
                const ssize_t n = plainTransfer(stream, true, [&](SocketHandle socket, bool& wouldBlock) {
                    return net::sendSome(socket, line.constData() + sent, size_t(line.size() - sent), wouldBlock);
                });
                if (n < 0) return n;
                sent += qsizetype(n);
            }
            return ssize_t(length);
        }
    }
    return plainTransfer(stream, true, [&](SocketHandle socket, bool& wouldBlock) {
        return net::sendSome(socket, data, length, wouldBlock);
    });
}

// Never fails; a later destructor's close finds no socket left to close.
int plainClose(git_stream* stream) {
    plainOf(stream)->connection.close();
    return 0;
}

// A new stream of type T for host:port, its connection taking this thread's
// transfer and the limits of now.
template <typename T>
T* newStream(git_stream** out, const char* host, const char* port) {
    auto* s = new (std::nothrow) T;
    if (!s) {
        git_error_set_oom();
        return nullptr;
    }
    s->parent.version = GIT_STREAM_VERSION;
    // A captureless lambda converts to the function pointer libgit2 needs; deleting as T runs the
    // Connection destructor, which closes the socket.
    s->parent.free = [](git_stream* stream) { delete reinterpret_cast<T*>(stream); };
    s->connection.host = host;
    s->connection.port = port;
    *out = &s->parent;
    return s;
}

int plainInit(git_stream** out, const char* host, const char* port) {
    PlainStream* s = newStream<PlainStream>(out, host, port);
    if (!s) return -1;
    s->parent.connect = plainConnect;
    s->parent.read = plainRead;
    s->parent.write = plainWrite;
    s->parent.close = plainClose;
    return 0;
}

// ---- TLS with OpenSSL --------------------------------------------------------------

std::mutex gTlsMutex;
// Guarded by gTlsMutex together with gCaFile and gCaFolder; the global holds one reference of its
// own.
SSL_CTX* gTlsContext = nullptr;  // replaced when the trusted authorities change
std::string gCaFile;
std::string gCaFolder;

// A new reference to the context for one connection.
SSL_CTX* tlsContext() {
    // Built on first use with the authorities current then. Each caller gets its own reference and
    // must free it, so dropping the global one in setCertificateLocations leaves contexts of live
    // connections intact. Returns null when OpenSSL cannot make a context, its error left queued
    // for sslErrorText.
    std::lock_guard lock(gTlsMutex);
    if (!gTlsContext) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
        if (!ctx) return nullptr;
        // A server that closes without TLS's farewell ends the stream; HTTP's own
        // framing tells whether anything is missing.
        SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_IGNORE_UNEXPECTED_EOF);
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
        // Partial writes let SSL_write report fewer bytes than asked, which tlsWrite passes back
        // to libgit2 as a short write.
        SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        // Verified after the handshake, so that libgit2's callback sees the
        // certificate and the verdict.
        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
        // With neither location set the platform's default authorities are trusted; otherwise only
        // the given file and folder are trusted.
        if (gCaFile.empty() && gCaFolder.empty()) {
            SSL_CTX_set_default_verify_paths(ctx);
        } else {
            SSL_CTX_load_verify_locations(ctx, gCaFile.empty() ? nullptr : gCaFile.c_str(),
                                          gCaFolder.empty() ? nullptr : gCaFolder.c_str());
        }
        gTlsContext = ctx;
    }
    SSL_CTX_up_ref(gTlsContext);
    return gTlsContext;
}

// Reports the oldest queued OpenSSL error and discards the rest; the text is cut to 256 bytes.
std::string sslErrorText() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "unknown error";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// OpenSSL talks to the socket through the engine's own calls: they never raise
// SIGPIPE on a connection the server (or a cancel) has shut down, which
// OpenSSL's own socket BIO would.
int bioWrite(BIO* bio, const char* data, int length) {
    auto* c = static_cast<Connection*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    bool wouldBlock = false;
    const long long n = net::sendSome(c->socket, data, size_t(length), wouldBlock);
    if (n < 0 && wouldBlock) BIO_set_retry_write(bio);
    return int(n);
}

// Mirrors bioWrite: a would-block sets the read-retry flag, which becomes SSL_ERROR_WANT_READ in
// tlsRun.
int bioRead(BIO* bio, char* data, int length) {
    auto* c = static_cast<Connection*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    bool wouldBlock = false;
    const long long n = net::receiveSome(c->socket, data, size_t(length), wouldBlock);
    if (n < 0 && wouldBlock) BIO_set_retry_read(bio);
    return int(n);
}

// Nothing is buffered here, so a flush always succeeds; every other control reports 0.
long bioControl(BIO*, int command, long, void*) {
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

// The Connection pointer is attached later, by tlsConnect, before any read or write.
int bioCreate(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

// Built once, with thread-safe static initialisation. Destroy does nothing because the socket
// belongs to the Connection, not to the BIO.
BIO_METHOD* socketBio() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "zorvik socket");
        BIO_meth_set_write(m, bioWrite);
        BIO_meth_set_read(m, bioRead);
        BIO_meth_set_ctrl(m, bioControl);
        BIO_meth_set_create(m, bioCreate);
        BIO_meth_set_destroy(m, [](BIO*) { return 1; });
        return m;
    }();
    return method;
}

// der keeps the peer certificate's DER bytes, and cert points into them, so both stay valid for
// the life of the stream.
struct TlsStream {
    git_stream parent{};
    Connection connection;
    SSL* ssl = nullptr;
    QByteArray der;
    git_cert_x509 cert{};

    // The body runs before members are destroyed, so SSL and its BIO are freed while the
    // Connection the BIO points at is still open.
    ~TlsStream() {
        if (ssl) SSL_free(ssl);
    }
};

TlsStream* tlsOf(git_stream* stream) {
    return reinterpret_cast<TlsStream*>(stream);
}

// Runs one SSL call until it completes, waiting for the socket in between.
// Answers the call's result, or -1 with libgit2's error set; 0 means the peer
// closed the connection (for reads).
template <typename Call>
int tlsRun(TlsStream* s, const char* what, Call&& call) {
    for (;;) {
        ERR_clear_error();
        const int rc = call();
        if (s->connection.abort->cancelled()) {
            git_error_set_str(GIT_ERROR_NET, "cancelled");
            return -1;
        }
        if (rc > 0) return rc;
        const int error = SSL_get_error(s->ssl, rc);
        switch (error) {
        case SSL_ERROR_WANT_READ:
            if (s->connection.wait(false) < 0) return -1;
            continue;
        case SSL_ERROR_WANT_WRITE:
            if (s->connection.wait(true) < 0) return -1;
            continue;
        case SSL_ERROR_ZERO_RETURN: return 0;
        case SSL_ERROR_SYSCALL:
            if (ERR_peek_error() == 0) {
                git_error_set(GIT_ERROR_SSL, "SSL %s failed: connection closed by %s", what,
                              s->connection.host.c_str());
                return -1;
            }
            [[fallthrough]];
        default:
            git_error_set(GIT_ERROR_SSL, "SSL %s failed: %s", what, sslErrorText().c_str());
            return -1;
        }
    }
}

int tlsConnect(git_stream* stream) {
    TlsStream* s = tlsOf(stream);
    if (s->connection.open() < 0) return -1;
    SSL_CTX* ctx = tlsContext();
    if (!ctx) {
        git_error_set(GIT_ERROR_SSL, "SSL setup failed: %s", sslErrorText().c_str());
        return -1;
    }
    s->ssl = SSL_new(ctx);
    // SSL_new keeps its own reference to the context, so ours is released here even when SSL_new
    // failed.
    SSL_CTX_free(ctx);  // the connection holds its own reference
    BIO* bio = s->ssl ? BIO_new(socketBio()) : nullptr;
    if (!bio) {
        git_error_set(GIT_ERROR_SSL, "SSL setup failed: %s", sslErrorText().c_str());
        return -1;
    }
    BIO_set_data(bio, &s->connection);
    SSL_set_bio(s->ssl, bio, bio);  // the connection owns the BIO from here
    const char* host = s->connection.host.c_str();
    X509_VERIFY_PARAM* param = SSL_get0_param(s->ssl);
    // An address is matched against the certificate's IP entries, a name
    // against its DNS entries (and sent as SNI).
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host) != 1) {
        // A wildcard matches only a whole label, never part of one.
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (X509_VERIFY_PARAM_set1_host(param, host, 0) != 1 || SSL_set_tlsext_host_name(s->ssl, host) != 1) {
            git_error_set(GIT_ERROR_SSL, "SSL setup failed for %s", host);
            return -1;
        }
    }
    // tlsRun returns 0 without setting an error when the server closes mid-handshake, hence the
    // fallback message.
    if (tlsRun(s, "handshake", [s] { return SSL_connect(s->ssl); }) <= 0) {
        if (!git_error_last()) git_error_set(GIT_ERROR_SSL, "SSL handshake with %s failed", host);
        return -1;
    }
    X509* peer = SSL_get1_peer_certificate(s->ssl);
    if (!peer) {
        git_error_set_str(GIT_ERROR_SSL, "the server did not provide a certificate");
        return -1;
    }
    // If encoding fails der stays empty, and the certificate later handed to libgit2 has length 0.
    unsigned char* der = nullptr;
    const int length = i2d_X509(peer, &der);
    X509_free(peer);
    if (length > 0) {
        s->der = QByteArray(reinterpret_cast<const char*>(der), length);
        OPENSSL_free(der);
    }
    // OpenSSL records the verification result during the handshake even with SSL_VERIFY_NONE.
    // GIT_ECERTIFICATE tells libgit2 the certificate is invalid; its certificate callback sees it
    // and may still accept it.
    const long verdict = SSL_get_verify_result(s->ssl);
    if (verdict != X509_V_OK) {
        git_error_set(GIT_ERROR_SSL, "the SSL certificate is invalid: %s", X509_verify_cert_error_string(verdict));
        return GIT_ECERTIFICATE;
    }
    return 0;
}

// Points into the stream's own der buffer, so the result is valid only while the stream lives and
// holds data only after tlsConnect.
int tlsCertificate(git_cert** out, git_stream* stream) {
    TlsStream* s = tlsOf(stream);
    s->cert.parent.cert_type = GIT_CERT_X509;
    s->cert.data = s->der.data();
    s->cert.len = size_t(s->der.size());
    *out = &s->cert.parent;
    return 0;
}

int tlsSetProxy(git_stream*, const git_proxy_options*) {
    git_error_set_str(GIT_ERROR_NET, "proxies are not supported");
    return -1;
}

// SSL_read takes an int, so a request is capped at 1 GiB (a 3 GiB request reads at most 1 GiB);
// libgit2 reads again for the rest. 0 means the server closed the connection.
ssize_t tlsRead(git_stream* stream, void* data, size_t length) {
    TlsStream* s = tlsOf(stream);
    const int chunk = int(std::min<size_t>(length, 1 << 30));
    return tlsRun(s, "read", [s, data, chunk] { return SSL_read(s->ssl, data, chunk); });
}

ssize_t tlsWrite(git_stream* stream, const char* data, size_t length, int) {
    TlsStream* s = tlsOf(stream);
    const int chunk = int(std::min<size_t>(length, 1 << 30));
    // May return fewer bytes than asked, since partial writes are enabled.
    const int rc = tlsRun(s, "write", [s, data, chunk] { return SSL_write(s->ssl, data, chunk); });
    if (rc == 0) {
        git_error_set(GIT_ERROR_SSL, "SSL write failed: connection closed by %s", s->connection.host.c_str());
        return -1;
    }
    return rc;
}

int tlsClose(git_stream* stream) {
    TlsStream* s = tlsOf(stream);
    // SSL_shutdown is called once, sending the close notice without waiting for the server's; it
    // is skipped when the socket is already closed, so a second close does nothing.
    if (s->ssl && s->connection.socket != net::kNoSocket) SSL_shutdown(s->ssl);  // best effort, never waits
    s->connection.close();
    return 0;
}

int tlsInit(git_stream** out, const char* host, const char* port) {
    TlsStream* s = newStream<TlsStream>(out, host, port);
    if (!s) return -1;
    s->parent.encrypted = 1;
    s->parent.connect = tlsConnect;
    s->parent.certificate = tlsCertificate;
    s->parent.set_proxy = tlsSetProxy;
    s->parent.read = tlsRead;
    s->parent.write = tlsWrite;
    s->parent.close = tlsClose;
    return 0;
}

}  // namespace

// Replaces libgit2's built-in standard and TLS streams, so the connections libgit2 opens for those
// types go through plainInit and tlsInit.
void registerNetworkStreams() {
    static git_stream_registration plain{GIT_STREAM_VERSION, plainInit, nullptr};
    static git_stream_registration tls{GIT_STREAM_VERSION, tlsInit, nullptr};
    git_stream_register(GIT_STREAM_STANDARD, &plain);
    git_stream_register(GIT_STREAM_TLS, &tls);
}

// Discarding the cached context makes the next TLS connection build one with the new authorities;
// open connections keep the context they hold. Empty strings become null, which tells both OpenSSL
// and libgit2 that the location is unset.
void setCertificateLocations(const QString& file, const QString& folder) {
    {
        std::lock_guard lock(gTlsMutex);
        gCaFile = file.toStdString();
        gCaFolder = folder.toStdString();
        if (gTlsContext) SSL_CTX_free(std::exchange(gTlsContext, nullptr));
    }
    const QByteArray f = file.toUtf8();
    const QByteArray d = folder.toUtf8();
    git_libgit2_opts(GIT_OPT_SET_SSL_CERT_LOCATIONS, f.isEmpty() ? nullptr : f.constData(),
                     d.isEmpty() ? nullptr : d.constData());
}

}  // namespace zorvik::git

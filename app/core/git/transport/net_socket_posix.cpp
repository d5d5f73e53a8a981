/*
 * Implements the socket seam with POSIX calls and is compiled out on Windows. connectTo resolves
 * the host and tries each address with a non-blocking connect, waiting through waitReady, which
 * polls in slices until the socket is ready, the deadline passes or the transfer is cancelled.
 * receiveSome and sendSome make single non-blocking transfers that retry on EINTR.
 */
#include "core/git/transport/net_socket.h"

#ifndef _WIN32

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zorvik::git {

// Shuts both directions without closing the descriptor, which its owner still closes.
void shutdownSocket(SocketHandle socket) {
    ::shutdown(int(socket), SHUT_RDWR);
}

namespace net {

namespace {

// A cancel shuts the socket down, which wakes poll; the slices only guard
// against a platform where it does not.
constexpr auto kSlice = std::chrono::milliseconds(200);

}  // namespace

// Each poll waits min(time left, 200 ms), at least 1 ms: 50 ms left polls 50 ms, 0.4 ms left
// truncates to 0 and polls 1 ms. The cancel is checked before the deadline and again after poll,
// so a cancel wins over readiness.
Ready waitReady(SocketHandle socket, bool forWrite, Clock::time_point deadline, const TransferAbort& abort) {
    for (;;) {
        if (abort.cancelled()) return Ready::cancelled;
        const auto now = Clock::now();
        if (now >= deadline) return Ready::timedOut;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        pollfd p{int(socket), short(forWrite ? POLLOUT : POLLIN), 0};
        const int rc = ::poll(&p, 1, int(std::max<long long>(1, std::min(left, kSlice).count())));
        if (rc < 0) {
            // A signal interrupted poll: retry with the time that is left.
            if (errno == EINTR) continue;
            return Ready::failed;
        }
        if (abort.cancelled()) return Ready::cancelled;
        if (rc > 0) return Ready::yes;  // also for errors and hang-ups: the next call tells
    }
}

// A cancel or timeout ends the whole attempt, while any other failure moves on to the next
// address; error keeps the last failure's text. The socket returned is non-blocking and
// close-on-exec.
SocketHandle connectTo(const char* host, const char* port, Clock::time_point deadline,
                       const std::shared_ptr<TransferAbort>& abort, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (const int rc = ::getaddrinfo(host, port, &hints, &list); rc != 0) {
        error = std::string("failed to resolve address for ") + host + ": " + ::gai_strerror(rc);
        return kNoSocket;
    }
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> guard(list, ::freeaddrinfo);
    error = std::string("failed to connect to ") + host;
    for (addrinfo* a = list; a; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            error = std::string("failed to create socket: ") + std::strerror(errno);
            continue;
        }
        int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
        // The non-blocking connect is usually still in progress: writability marks its end, and
        // SO_ERROR tells whether it succeeded.
        if (rc != 0 && errno == EINPROGRESS) {
            // Watched while connecting: a cancel shuts the half-open socket down.
            const Ready ready = [&] {
                TransferAbort::Watch watch(abort, fd);
                return waitReady(fd, true, deadline, *abort);
            }();
            if (ready == Ready::yes) {
                int soError = 0;
                socklen_t length = sizeof soError;
                rc = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length) == 0 && soError == 0 ? 0 : -1;
                // errno carries the connect error into the message below.
                if (rc != 0) errno = soError ? soError : errno;
            } else {
                ::close(fd);
                if (ready == Ready::cancelled) {
                    error = "cancelled";
                    return kNoSocket;
                }
                if (ready == Ready::timedOut) {
                    error = std::string("connection to ") + host + " timed out";
                    return kNoSocket;
                }
                error = std::string("failed to connect to ") + host + ": " + std::strerror(errno);
                continue;
            }
        }
        if (rc != 0) {
            error = std::string("failed to connect to ") + host + ": " + std::strerror(errno);
            ::close(fd);
            continue;
        }
        // Disables Nagle's delay, so small protocol writes go out at once.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return fd;
    }
    return kNoSocket;
}

long long receiveSome(SocketHandle socket, char* buffer, std::size_t size, bool& wouldBlock) {
    for (;;) {
        const ssize_t n = ::recv(int(socket), buffer, size, 0);
        wouldBlock = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

long long sendSome(SocketHandle socket, const char* buffer, std::size_t size, bool& wouldBlock) {
    for (;;) {
        // With MSG_NOSIGNAL a closed peer yields -1 rather than SIGPIPE.
        const ssize_t n = ::send(int(socket), buffer, size, MSG_NOSIGNAL);
        wouldBlock = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

std::string lastSocketError() {
    return std::strerror(errno);
}

void closeSocket(SocketHandle socket) {
    // Ignores kNoSocket and any other negative handle.
    if (socket >= 0) ::close(int(socket));
}

}  // namespace net

}  // namespace zorvik::git

#endif

#pragma once

// Time limits and cancellation of the engine's network connections. libgit2 1.5
// has no network time-outs, so the engine serves libgit2's sockets itself
// (net_streams.cpp, libssh_transport.cpp): every connect is limited, a connection
// on which nothing moves for the inactivity limit fails as timed out, and a
// cancelled transfer shuts its sockets down at once, which wakes a read or
// connect that blocks on them.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace zorvik::git {

struct NetworkLimits {
    std::chrono::milliseconds connect{60000};     // to establish a connection
    std::chrono::milliseconds inactivity{60000};  // without a byte moving either way
    // The most a server's list of refs may take before it ends. A ref takes about
    // a hundred bytes there: 1 GiB is ten million refs, several times what the
    // largest servers (code review servers with a ref per change) list, and keeps
    // a server that never ends its list from taking all memory.
    std::uint64_t advertisementBytes = std::uint64_t(1) << 30;
};

// Process-wide; tests shorten them.
NetworkLimits networkLimits();
void setNetworkLimits(const NetworkLimits& limits);

// A socket as the platform names it (a file descriptor, or a SOCKET on Windows).
using SocketHandle = std::intptr_t;

// The cancel flag of one transfer and the sockets it has open.
class TransferAbort {
public:
    // Any thread: sets the flag and shuts every watched socket down.
    void cancel();
    bool cancelled() const { return _cancelled.load(); }

    // Watches a socket until the returned object goes away (before the socket is
    // closed); a socket watched after the cancel is shut down at once.
    class Watch {
    public:
        Watch() = default;
        Watch(std::shared_ptr<TransferAbort> owner, SocketHandle socket);
        Watch(Watch&& other) noexcept;
        Watch& operator=(Watch&& other) noexcept;
        ~Watch();

    private:
        void release();
        std::shared_ptr<TransferAbort> _owner;
        SocketHandle _socket = -1;
    };

private:
    friend class Watch;
    std::atomic<bool> _cancelled{false};
    std::mutex _mutex;
    std::vector<SocketHandle> _sockets;
};

// While it lives, the connections that libgit2 opens on this thread belong to
// this transfer (libgit2 runs a transfer synchronously on the calling thread).
class TransferScope {
public:
    explicit TransferScope(std::shared_ptr<TransferAbort> abort);
    ~TransferScope();
    TransferScope(const TransferScope&) = delete;
    TransferScope& operator=(const TransferScope&) = delete;

    // The transfer of this thread; a fresh one that is never cancelled when no
    // scope is open.
    static std::shared_ptr<TransferAbort> current();

private:
    std::shared_ptr<TransferAbort> _previous;
};

// Shuts a socket down in both directions (no close); the platform's call.
void shutdownSocket(SocketHandle socket);

}  // namespace zorvik::git

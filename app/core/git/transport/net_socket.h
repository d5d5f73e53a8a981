#pragma once

// The platform seam under the engine's network streams: non-blocking TCP sockets
// with waits that end at a deadline or when the transfer is cancelled.
// net_socket_posix.cpp serves Linux (and every POSIX system); Windows needs its
// Winsock counterpart of these few calls.

#include "core/git/transport/transfer_abort.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace zorvik::git::net {

using Clock = std::chrono::steady_clock;
constexpr SocketHandle kNoSocket = -1;

// Connects to host:port (each address the name resolves to in turn) before the
// deadline. kNoSocket on failure, with `error` saying why ("... timed out" for
// the deadline, "cancelled" for a cancel).
SocketHandle connectTo(const char* host, const char* port, Clock::time_point deadline,
                       const std::shared_ptr<TransferAbort>& abort, std::string& error);

enum class Ready { yes, timedOut, cancelled, failed };

// Waits until the socket can be read (or written) or the deadline passes; a
// cancel wakes it at once.
Ready waitReady(SocketHandle socket, bool forWrite, Clock::time_point deadline, const TransferAbort& abort);

// One non-blocking receive or send: the bytes moved, 0 for the end of the stream
// (receive only), -1 on failure; `wouldBlock` tells that nothing could move yet.
long long receiveSome(SocketHandle socket, char* buffer, std::size_t size, bool& wouldBlock);
long long sendSome(SocketHandle socket, const char* buffer, std::size_t size, bool& wouldBlock);

// The system's text for the last failed socket call of this thread.
std::string lastSocketError();

void closeSocket(SocketHandle socket);

}  // namespace zorvik::git::net

#pragma once

// Owning handles for libssh objects, shared by the SSH transport and the
// large-file endpoint discovery.

#include <libssh/libssh.h>

#include <memory>
#include <type_traits>

namespace zorvik::git {

struct SshSessionFree {
    void operator()(ssh_session s) const noexcept {
        if (!s) return;
        if (ssh_is_connected(s)) ssh_disconnect(s);
        ssh_free(s);
    }
};
struct SshChannelFree {
    void operator()(ssh_channel c) const noexcept {
        if (!c) return;
        if (ssh_channel_is_open(c)) ssh_channel_close(c);
        ssh_channel_free(c);
    }
};
struct SshKeyFree {
    void operator()(ssh_key k) const noexcept { ssh_key_free(k); }
};

using SessionPtr = std::unique_ptr<std::remove_pointer_t<ssh_session>, SshSessionFree>;
using ChannelPtr = std::unique_ptr<std::remove_pointer_t<ssh_channel>, SshChannelFree>;
using KeyPtr = std::unique_ptr<std::remove_pointer_t<ssh_key>, SshKeyFree>;

}  // namespace zorvik::git

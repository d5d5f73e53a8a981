#pragma once

#include <QString>

#include <optional>

namespace zorvik {

// Host and port that replace those of an SSH remote URL (from the user's SSH
// configuration).
struct SshEndpoint {
    QString host;
    std::optional<int> port;

    friend bool operator==(const SshEndpoint&, const SshEndpoint&) = default;
};

}  // namespace zorvik

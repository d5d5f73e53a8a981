#pragma once

#include <QtGlobal>

#include <algorithm>
#include <optional>

namespace zorvik {

// Progress of a transfer as libgit2 reports it.
struct GitProgress {
    qint64 received = 0;  // received objects
    qint64 total = 0;     // total objects
    qint64 bytes = 0;     // received bytes

    // Share of received objects in 0..1; none while the total is unknown.
    std::optional<double> fraction() const {
        if (total < 1) return std::nullopt;
        return std::clamp(double(received) / double(total), 0.0, 1.0);
    }

    friend bool operator==(const GitProgress&, const GitProgress&) = default;
};

}  // namespace zorvik

#pragma once

#include <functional>
#include <utility>

namespace zorvik::cloud {

// The handle of a live subscription (user stream, document, collection or query
// snapshots). Removing it, or destroying it, ends the subscription; nothing is
// delivered afterwards. Move-only.
class CloudListener {
public:
    CloudListener() = default;
    explicit CloudListener(std::function<void()> cancel) : _cancel(std::move(cancel)) {}
    ~CloudListener() { remove(); }
    CloudListener(const CloudListener&) = delete;
    CloudListener& operator=(const CloudListener&) = delete;
    CloudListener(CloudListener&& other) noexcept : _cancel(std::exchange(other._cancel, {})) {}
    CloudListener& operator=(CloudListener&& other) noexcept {
        if (this != &other) {
            remove();
            _cancel = std::exchange(other._cancel, {});
        }
        return *this;
    }

    void remove() {
        if (auto cancel = std::exchange(_cancel, {})) cancel();
    }
    bool isActive() const { return bool(_cancel); }

private:
    std::function<void()> _cancel;
};

}  // namespace zorvik::cloud

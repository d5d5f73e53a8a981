#pragma once

#include <functional>

namespace zorvik {

// Cancels one transfer at a time. Lives on the UI thread: the screen that starts a
// transfer creates one per run and hands `cancel` to its cancel button; the engine
// attaches a listener for the transfer's duration.
class CancelToken {
public:
    using Listener = std::function<void()>;

    bool cancelled() const { return _cancelled; }

    // Only the first call has an effect: it sets the flag and calls the listener.
    void cancel();
    // Stores the listener (replacing an earlier one) and calls it at once when the
    // token is already cancelled.
    void listen(Listener listener);
    void detach();
    bool hasListener() const { return static_cast<bool>(_listener); }

private:
    bool _cancelled = false;
    Listener _listener;
};

}  // namespace zorvik

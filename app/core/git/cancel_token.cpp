/*
 * Runs the listener on the first cancel, or at once when one is stored after cancelling; each call
 * runs a local copy of the listener.
 */
#include "core/git/cancel_token.h"

namespace zorvik {

void CancelToken::cancel() {
    if (_cancelled) return;
    _cancelled = true;
    if (_listener) {
        // The listener may detach itself while running.
        auto listener = _listener;
        listener();
    }
}

void CancelToken::listen(Listener listener) {
    _listener = std::move(listener);
    if (_cancelled && _listener) {
        auto copy = _listener;
        copy();
    }
}

void CancelToken::detach() {
    _listener = nullptr;
}

}  // namespace zorvik

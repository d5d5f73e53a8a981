#pragma once

// The checkout notifications a watch of its own puts in front of the options'
// own: libgit2 takes one callback, so each watch passes on what the one behind it
// asked for. Engine-internal.

#include <git2.h>

namespace zorvik::git {

class ChainedNotify {
public:
    // `options` with `callback(payload)` in front of their own notifications,
    // which it now hears of every planned update too.
    git_checkout_options inFront(const git_checkout_options& options, git_checkout_notify_cb callback, void* payload) {
        _callback = options.notify_cb;
        _payload = options.notify_payload;
        _flags = options.notify_flags;
        git_checkout_options result = options;
        result.notify_flags |= GIT_CHECKOUT_NOTIFY_UPDATED;
        result.notify_cb = callback;
        result.notify_payload = payload;
        return result;
    }

    // What the callback behind answers, for the notifications it asked for.
    int pass(git_checkout_notify_t why, const char* path, const git_diff_file* baseline, const git_diff_file* target,
             const git_diff_file* workdir) const {
        if (!_callback || !(why & _flags)) return 0;
        return _callback(why, path, baseline, target, workdir, _payload);
    }

private:
    git_checkout_notify_cb _callback = nullptr;
    void* _payload = nullptr;
    unsigned _flags = 0;
};

}  // namespace zorvik::git

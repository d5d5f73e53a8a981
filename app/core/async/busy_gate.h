#pragma once

#include <functional>
#include <memory>

namespace zorvik {

// One write at a time on a screen: a gate hands out a hold while nothing else runs
// there, and the screen counts as busy until the last copy of the hold is gone. An
// empty hold means something else is running: start nothing then.
//
//     BusyHold hold = gate();
//     if (!hold) co_return;
//     QFuture<void> writing = git->stage(path, files);
//     co_await writing;          // the screen stays busy until `hold` goes
using BusyHold = std::shared_ptr<void>;
using BusyGate = std::function<BusyHold()>;

// A hold from `gate`; a screen without one (shown on its own) holds only itself, so
// the hold is never empty then.
inline BusyHold holdFrom(const BusyGate& gate) {
    return gate ? gate() : std::make_shared<char>();
}

}  // namespace zorvik

/*
 * Tracks the driver processes of one operation under a mutex, so that stop() from any thread ends
 * those running and makes later enter() calls fail; a thread-local pointer, swapped by Scope,
 * names the stop that FilterCommand::start() uses.
 */
#include "core/git/worktree/filter_command.h"

#include <algorithm>
#include <utility>

namespace zorvik::git {

namespace {

thread_local std::shared_ptr<DriverStop> tStop;

}  // namespace

void DriverStop::stop() {
    const std::lock_guard guard(_mutex);
    _stopped = true;
    for (const std::intptr_t process : _running) end(process);
}

bool DriverStop::enter(std::intptr_t process) {
    const std::lock_guard guard(_mutex);
    if (_stopped) return false;
    _running.push_back(process);
    return true;
}

void DriverStop::leave(std::intptr_t process) {
    const std::lock_guard guard(_mutex);
    _running.erase(std::remove(_running.begin(), _running.end(), process), _running.end());
}

DriverStop::Scope::Scope(std::shared_ptr<DriverStop> stop) : _previous(std::exchange(tStop, std::move(stop))) {}

// Restores the outer scope's stop, so scopes nest.
DriverStop::Scope::~Scope() { tStop = std::move(_previous); }

const std::shared_ptr<DriverStop>& DriverStop::current() { return tStop; }

}  // namespace zorvik::git

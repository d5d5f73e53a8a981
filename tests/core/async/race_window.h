#pragma once

namespace zorvik::test {

// Widens the two moments that Qt 6.4's continuations must not meet, for as long as it
// lives: attaching a continuation (QFuture::then and the like) first waits a random
// moment of up to `microseconds`, as a thread that is pre-empted just before it
// attaches would; a thread other than the main one that has just marked a future
// finished waits as long before it runs the future's continuation, as one that is
// pre-empted right there would. Work attached only once a future can no longer be
// finished concurrently is not affected; work that races shows it within seconds
// instead of within hours.
//
// It works by interposing the two functions of Qt Core (race_window.cpp): it stands
// in for the scheduler, and it exists only in the test program that holds it.
class RaceWindow {
public:
    explicit RaceWindow(int microseconds);
    ~RaceWindow();
    RaceWindow(const RaceWindow&) = delete;
    RaceWindow& operator=(const RaceWindow&) = delete;
};

}  // namespace zorvik::test

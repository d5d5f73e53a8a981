#pragma once

// An engine of the tests' own over the engine interface, in place of the Qt engine,
// so that the host's window is seen without the application behind it: its view is
// a plain widget, its frames come when a test asks for them, and every call is
// recorded in order.

#include <string>
#include <vector>

namespace zorvik::test {

struct StandInEngine {
    // Each call as "name" or "name argument".
    std::vector<std::string> calls;
    std::vector<std::string> arguments;
    bool failView = false;
    // Renders a frame now and calls the next-frame callback; false when none was set.
    bool renderFrame();
    static StandInEngine& instance();
    void reset();
};

}  // namespace zorvik::test

#pragma once

#include <QString>

namespace zorvik::test {

// Isolates a test process from the machine: HOME, XDG folders, git's global and
// system configuration and libgit2's configuration search paths all point into one
// temporary folder that is removed at the end.
class TestEnvironment {
public:
    static void setUpProcess();
    static void tearDownProcess();
    // The temporary HOME of this process.
    static QString home();
};

}  // namespace zorvik::test

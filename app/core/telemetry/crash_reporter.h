#pragma once

#include <memory>

namespace zorvik {

// Crash reports. The only implementation does nothing; the application holds one for
// the whole run and calls none of its operations.
class CrashReporter {
public:
    virtual ~CrashReporter() = default;
};

std::unique_ptr<CrashReporter> createCrashReporter();

}  // namespace zorvik

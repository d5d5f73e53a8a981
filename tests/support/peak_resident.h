#pragma once

// The most memory this process has had resident since the last reset: the peak an
// operation reaches, whether it lasted a moment or all along, without sampling.
// Linux keeps the mark (VmHWM) and lets a process reset it (clear_refs "5");
// elsewhere there is no figure.

#include <cstddef>
#include <fstream>
#include <optional>
#include <string>

namespace zorvik::test {

// Sets the mark to what is resident now; false where it cannot be reset.
inline bool resetPeakResident() {
#if defined(__linux__)
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return bool(clear);
#else
    return false;
#endif
}

inline std::optional<std::size_t> statusBytes(const char* field) {
#if defined(__linux__)
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) return std::size_t(std::stoull(line.substr(prefix.size()))) * 1024;
    }
#else
    (void)field;
#endif
    return std::nullopt;
}

inline std::optional<std::size_t> peakResident() { return statusBytes("VmHWM"); }
inline std::optional<std::size_t> resident() { return statusBytes("VmRSS"); }

}  // namespace zorvik::test

#pragma once

// The engine's start properties for a host's project (paths, entry point, arguments),
// shared by both hosts. They point into the project, which must outlive them.

#include "zorvik_engine.h"

#include <vector>

namespace zorvik::host {

template <typename Project>
class EngineProperties {
public:
    explicit EngineProperties(const Project& project) {
        for (const auto& argument : project.arguments) argv_.push_back(argument.c_str());
        properties_.assets_path = project.assetsPath.c_str();
        properties_.icu_data_path = project.icuDataPath.c_str();
        properties_.app_library_path = project.appLibraryPath.c_str();
        properties_.entrypoint = project.entrypoint.empty() ? nullptr : project.entrypoint.c_str();
        properties_.entrypoint_argc = static_cast<int>(argv_.size());
        properties_.entrypoint_argv = argv_.data();
    }
    EngineProperties(const EngineProperties&) = delete;
    EngineProperties& operator=(const EngineProperties&) = delete;

    const ZorvikEngineProperties* get() const { return &properties_; }

private:
    std::vector<const char*> argv_;
    ZorvikEngineProperties properties_{};
};

}  // namespace zorvik::host

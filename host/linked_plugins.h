#pragma once

// The six platform plugins in the order every host registers them, by the names
// under which each asks the engine for its registrar.
namespace zorvik::host {

inline constexpr const char* linkedPluginNames[] = {
    "cloud_firestore", "cloud_app_check", "cloud_auth", "cloud_core", "secure_storage", "libgit2_binaries",
};

}  // namespace zorvik::host

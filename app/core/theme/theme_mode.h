#pragma once

#include "core/git/git_enums.h"

namespace zorvik {

// Light, dark, or whatever the system uses.
enum class ThemeMode { system, light, dark };

template <>
struct EnumNames<ThemeMode> {
    static constexpr std::string_view type = "ThemeMode";
    static constexpr auto members = std::to_array<std::string_view>({"system", "light", "dark"});
};

}  // namespace zorvik

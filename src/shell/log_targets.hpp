#pragma once
#include <string_view>

namespace tembrel::shell {

// What the window shell itself says: its core, its plug-ins and the GTK side.
inline constexpr std::string_view kLogTarget = "shell";

}  // namespace tembrel::shell

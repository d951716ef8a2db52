#pragma once
// The program's description of itself: identity, the configured window, the permission set
// granted to the windows and the embedded interface files.
#include <array>
#include <memory>
#include <string_view>

#include "shell/app_context.hpp"

namespace tembrel::manifest {

inline constexpr std::string_view kProductName = "Tembrel";
inline constexpr std::string_view kIdentifier = "io.tembrel.app";
inline constexpr std::string_view kDescription = "Tembrel - Time tracking";

// The context, built once at start. Values of the build (version, update feed and key, the
// author) come from tembrel/build_config.hpp.
shell::AppContext build_app_context();

// The one configured window, `main`.
shell::WindowOptions main_window_options();

shell::PermissionSet window_permission_set();

// The table of the interface's files compiled into the program.
std::shared_ptr<const shell::AssetTable> embedded_assets();

}  // namespace tembrel::manifest

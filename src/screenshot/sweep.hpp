#pragma once
// Removal of screenshot files that no row of the store names any more.
#include <filesystem>

#include "db/pool.hpp"

namespace tembrel::screenshot {

inline constexpr std::string_view kSweepTarget = "tembrel_lib::screenshot::sweep";

// Deletes every file directly in `folder` whose path no `screenshots` row holds. Problems are
// logged as warnings; a folder that does not exist is passed over silently. Blocking.
void sweep_screenshot_files(db::Pool& pool, const std::filesystem::path& folder);

}  // namespace tembrel::screenshot

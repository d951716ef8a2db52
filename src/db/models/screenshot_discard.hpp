#pragma once
// Screenshots taken while the member was away are not sent: they are marked Discarded and their
// files removed.
#include <cstdint>
#include <string_view>

#include "db/pool.hpp"

namespace tembrel::db::models {

// Marks the profile's unsent screenshots taken at or after `since` (a whole-second UTC text
// ending in "Z") Discarded and removes each marked one's file. A row that cannot be marked keeps
// its file; every failure is logged under `log_target` and the rest goes on.
void discard_screenshots_since(Pool& pool, std::int64_t profile_id, std::string_view since,
                               std::string_view log_target);

}  // namespace tembrel::db::models

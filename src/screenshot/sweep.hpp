#pragma once
// Removal of screenshot files that no row of the store names: a file whose row was never
// inserted or has gone with its slot. Only files at least an hour old go, so a file written a
// moment before its row is inserted is never touched.
#include <cstdint>
#include <filesystem>
#include <memory>

#include "db/pool.hpp"
#include "util/clock.hpp"

namespace tembrel::screenshot {

inline constexpr std::string_view kSweepTarget = "tembrel_lib::screenshot::sweep";
inline constexpr std::int64_t ORPHAN_MIN_AGE_SECS = 3600;

// Deletes every regular file directly in `folder` that is at least an hour old and whose path no
// `screenshots` row holds. Problems are logged as warnings; a folder that does not exist is
// passed over silently. Blocking: run it on the blocking pool.
void sweep_screenshot_files(db::Pool& pool, const std::filesystem::path& folder,
                            const util::Clock& clock);

}  // namespace tembrel::screenshot

#pragma once
// Uploads of screenshots once their slot exists on the service, the catch-up over the profile's
// pending screenshots of synced slots, and the discard of screenshots taken during idle time.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/models/screenshot.hpp"
#include "sync/cycle_context.hpp"

namespace tembrel::sync {

using db::models::PendingScreenshot;

// Texts of a failed upload (the display text of its error) that mean: the file is gone; the
// file is held by somebody else for now; the network failed on the way.
bool contains_os_error(std::string_view text, std::string_view code);
bool is_missing_file_error(std::string_view text);
bool is_sharing_violation(std::string_view text);
bool is_transient_network_error(std::string_view text);

// One screenshot: uploaded and settled by its outcome (its client id is present).
util::runtime::Task<void> sync_screenshot(PendingScreenshot shot, CycleContext& ctx);
// The pending screenshots of a slot the cycle has just marked synced.
util::runtime::Task<void> sync_slot_screenshots(std::string time_entry_id, std::int64_t slot_id, CycleContext& ctx);
// Every pending screenshot of the profile's synced slots.
util::runtime::Task<void> retry_orphan_screenshots(CycleContext& ctx);
// Screenshots taken strictly inside an idle period of their slot: skipped, files deleted.
util::runtime::Task<void> discard_idle_window_screenshots(std::shared_ptr<db::Pool> pool);

}  // namespace tembrel::sync

#pragma once
// The screenshots table: the rows the capture writes, the files the sweep must keep, and the
// upload's reads and marks.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "db/pool.hpp"

namespace tembrel::db::models {

// One kept capture of the slot `time_slot_id`, unsent, under a client id of its own.
struct NewScreenshot {
  std::int64_t time_slot_id = 0;
  std::string file_path;
  std::string taken_at;
  std::string client_screenshot_id;
};
std::expected<std::int64_t, Error> insert_screenshot(Pool& pool, const NewScreenshot& shot);

// The WORK slot of `slot_id`'s profile that had started last at `taken_at`; none when there is
// none (or it reads as no number).
std::expected<std::optional<std::int64_t>, Error> screenshot_slot_at(Pool& pool, const std::string& taken_at,
                                                                     std::int64_t slot_id);

// Every file the table names (a path that is not a text is left out).
std::expected<std::vector<std::string>, Error> screenshot_file_paths(Pool& pool);

// A screenshot row and its file (none when the row holds no text there).
struct ScreenshotFile {
  std::int64_t id = 0;
  std::optional<std::string> file_path;
};
// The unsent screenshots of a slot.
std::expected<std::vector<ScreenshotFile>, Error> unsent_screenshots_of_slot(Pool& pool, std::int64_t slot_id);
// The profile's unsent screenshots taken at or after `since` (a UTC text).
std::expected<std::vector<ScreenshotFile>, Error> unsent_screenshots_since(Pool& pool, std::int64_t profile_id,
                                                                           const std::string& since);
// Unsent screenshots taken strictly inside an idle period of their slot.
std::expected<std::vector<ScreenshotFile>, Error> idle_window_screenshots(Pool& pool);

std::expected<std::int64_t, Error> mark_screenshot_synced(Pool& pool, std::int64_t screenshot_id);
// Discarded: never to be sent.
std::expected<std::int64_t, Error> mark_screenshot_discarded(Pool& pool, std::int64_t screenshot_id);

// An unsent screenshot with what its upload sends: the slot's figures and, for a slot already
// on the service, its remote id. Columns that are not of their type read as empty or 0.
struct PendingScreenshot {
  std::int64_t id = 0;
  std::string file_path;
  std::string remote_id;  // the slot's time-entry id on the service
  std::int64_t activity_percent = 0;
  std::int64_t keyboard_percent = 0;
  std::int64_t mouse_percent = 0;
  std::string taken_at;
  std::optional<std::string> client_screenshot_id;
};
// The slot's unsent screenshots with attempts left (`remote_id` left empty).
std::expected<std::vector<PendingScreenshot>, Error> pending_screenshots_of_slot(Pool& pool, std::int64_t slot_id);
// The profile's unsent screenshots with attempts left whose slot is Synced under a remote id.
std::expected<std::vector<PendingScreenshot>, Error> pending_screenshots_of_synced_slots(Pool& pool,
                                                                                         std::int64_t profile_id);

// One more failed upload, and the count the row holds (none when the row is gone).
std::expected<std::int64_t, Error> count_screenshot_attempt(Pool& pool, std::int64_t screenshot_id);
std::expected<std::optional<std::int64_t>, Error> screenshot_attempts(Pool& pool, std::int64_t screenshot_id);
// A fresh attempt count for the unsent screenshots of every slot of the profile that ran out.
std::expected<std::int64_t, Error> reset_stuck_screenshot_attempts(Pool& pool, std::int64_t profile_id);

}  // namespace tembrel::db::models

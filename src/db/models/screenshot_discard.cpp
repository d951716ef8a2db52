#include "db/models/screenshot_discard.hpp"

#include <filesystem>
#include <string>
#include <system_error>

#include "db/models/screenshot.hpp"
#include "util/log.hpp"

namespace tembrel::db::models {

void discard_screenshots_since(Pool& pool, std::int64_t profile_id, std::string_view since,
                               std::string_view log_target) {
  auto rows = unsent_screenshots_since(pool, profile_id, std::string(since));
  if (!rows) {
    log::warn(log_target, "[screenshot] could not scan for idle screenshots: {}", rows.error().text());
    return;
  }
  for (const auto& shot : *rows) {
    if (auto r = mark_screenshot_discarded(pool, shot.id); !r) {
      log::warn(log_target, "[screenshot] could not mark screenshot {} discarded, keeping file: {}", shot.id,
                r.error().text());
      continue;
    }
    if (!shot.file_path) continue;
    std::error_code ec;
    if (std::filesystem::remove(*shot.file_path, ec)) {
      log::info(log_target, "[screenshot] discarded screenshot {} taken during idle (file removed)", shot.id);
    } else if (ec) {
      log::warn(log_target, "[screenshot] could not remove idle screenshot file: {}", ec.message());
    }
  }
}

}  // namespace tembrel::db::models

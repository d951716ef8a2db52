#include "db/models/screenshot_discard.hpp"

#include <filesystem>
#include <string>
#include <system_error>

#include "util/log.hpp"

namespace tembrel::db::models {
namespace {

constexpr std::string_view kScanSql =
    "SELECT s.id, s.file_path FROM screenshots s JOIN time_slots t ON t.id = s.time_slot_id WHERE t.profile_id = ? "
    "AND s.synced = 0 AND datetime(s.taken_at) >= datetime(?)";
constexpr std::string_view kMarkSql = "UPDATE screenshots SET synced = ? WHERE id = ?";

}  // namespace

void discard_screenshots_since(Pool& pool, std::int64_t profile_id, std::string_view since,
                               std::string_view log_target) {
  auto rows = pool.fetch_all(kScanSql, {profile_id, std::string(since)});
  if (!rows) {
    log::warn(log_target, "[screenshot] could not scan for idle screenshots: {}", rows.error().text());
    return;
  }
  for (const auto& row : *rows) {
    const auto* id = std::get_if<std::int64_t>(&row[0]);
    const auto* path = std::get_if<std::string>(&row[1]);
    if (!id) continue;
    if (auto r = pool.execute(kMarkSql, {SCREENSHOT_DISCARDED, *id}); !r) {
      log::warn(log_target, "[screenshot] could not mark screenshot {} discarded, keeping file: {}", *id,
                r.error().text());
      continue;
    }
    if (!path) continue;
    std::error_code ec;
    if (std::filesystem::remove(*path, ec)) {
      log::info(log_target, "[screenshot] discarded screenshot {} taken during idle (file removed)", *id);
    } else if (ec) {
      log::warn(log_target, "[screenshot] could not remove idle screenshot file: {}", ec.message());
    }
  }
}

}  // namespace tembrel::db::models

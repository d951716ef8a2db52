#pragma once
// The slots the sync tests start from, written through the test store's rows: ten closed minutes of
// profile 1's work waiting for upload, at a fixed time or just past by SQLite's clock.
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "db/testing/raw_rows.hpp"
#include "support/store_rows.hpp"
#include "util/time_text.hpp"

namespace tembrel::sync::testing {

using tembrel::testing::SlotRow;

inline util::UtcTime at(std::string_view rfc3339) { return *util::parse_rfc3339(rfc3339); }

// 10:00 to 10:10 UTC on 2024-03-05, with activity figures.
inline SlotRow ten_minutes_at_ten() {
  return SlotRow{}
      .profile_id(1)
      .project_id("project-1")
      .started_at("2024-03-05T10:00:00Z")
      .ended_at("2024-03-05T10:10:00Z")
      .duration_secs(600)
      .activity_percent(50)
      .keyboard_percent(20)
      .mouse_percent(30)
      .tracked_secs(600)
      .started_at_local_date("2024-03-05");
}

// From twenty to ten minutes before SQLite's 'now' (what the store's upkeep compares with), dated
// today.
inline SlotRow ten_minutes_ago() {
  using tembrel::testing::sqlite_now;
  return SlotRow{}
      .profile_id(1)
      .project_id("p-1")
      .started_at(sqlite_now("-20 minutes"))
      .ended_at(sqlite_now("-10 minutes"))
      .duration_secs(600)
      .activity_percent(50)
      .started_at_local_date(tembrel::testing::sqlite_local_today());
}

// A closed ten-minute work slot of `profile` on project-1 from `start`, dated `local_date`.
inline SlotRow closed_work_slot(std::int64_t profile, util::UtcTime start, const std::string& local_date) {
  return SlotRow{}
      .profile_id(profile)
      .project_id("project-1")
      .started_at(util::format_rfc3339_secs(start))
      .ended_at(util::format_rfc3339_secs(start + std::chrono::seconds(600)))
      .duration_secs(600)
      .started_at_local_date(local_date)
      .activity_percent(40);
}

// An offline month's backlog: a thousand closed ten-minute slots of `profile`, one after another
// from thirty days before SQLite's 'now', dated today (UTC), each with one usage row of `usage_secs`.
inline void offline_backlog(db::Pool& pool, std::int64_t profile, std::int64_t usage_secs) {
  using tembrel::testing::UsageRow;
  auto now = db::testing::fetch_optional(pool, "SELECT strftime('%Y-%m-%dT%H:%M:%SZ', 'now', '-30 days'), date('now')");
  if (!now || !*now) throw std::runtime_error("SQLite's time");
  const auto first = at(std::get<std::string>((**now)[0]));
  const auto today = std::get<std::string>((**now)[1]);
  std::vector<SlotRow> slots;
  for (int i = 0; i < 1000; ++i) {
    const auto start = first + std::chrono::seconds(600 * i);
    slots.push_back(closed_work_slot(profile, start, today));
  }
  const auto ids = tembrel::testing::insert_all(pool, slots);
  std::vector<UsageRow> usage;
  for (std::size_t i = 0; i < ids.size(); ++i)
    usage.push_back(UsageRow{}
                        .time_slot_id(ids[i])
                        .app_name("Editor")
                        .window_title("notes.txt")
                        .duration_secs(usage_secs)
                        .started_at(slots[i].text("started_at")));
  tembrel::testing::insert_all(pool, usage);
}

}  // namespace tembrel::sync::testing

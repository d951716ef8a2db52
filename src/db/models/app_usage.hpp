#pragma once
// The app_usage table: the rows the application tracker writes for the open slot, and what the
// upload does with them.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "db/pool.hpp"

namespace tembrel::db::models {

// One application's time in a slot; `started_at` a UTC text.
struct NewAppUsage {
  std::int64_t time_slot_id = 0;
  std::string app_name;
  std::string window_title;
  std::optional<std::string> url;
  std::int64_t duration_secs = 0;
  std::string started_at;
};
std::expected<std::int64_t, Error> insert_app_usage(Pool& pool, const NewAppUsage& usage);

// The slot's unsent rows with an application name, in the order they were written.
struct PendingAppUsage {
  std::int64_t id = 0;
  std::string app_name;
  std::string window_title;
  std::optional<std::string> url;
  std::int64_t duration_secs = 0;
  std::string started_at;
};
std::expected<std::vector<PendingAppUsage>, Error> pending_app_usage_of_slot(Pool& pool, std::int64_t slot_id);

// Writes a row's start and duration as clipped to its slot.
std::expected<std::int64_t, Error> clip_app_usage(Pool& pool, std::int64_t usage_id, const std::string& started_at,
                                                  std::int64_t duration_secs);

std::expected<std::int64_t, Error> mark_app_usage_synced(Pool& pool, std::int64_t usage_id);
// The profile's unsent rows that will never be sent: those without an application name, and
// those of slots already Synced. Each gives how many it marked.
std::expected<std::int64_t, Error> mark_nameless_app_usage_synced(Pool& pool, std::int64_t profile_id);
std::expected<std::int64_t, Error> mark_orphan_app_usage_synced(Pool& pool, std::int64_t profile_id);

// The unsent usage of the profile's Pending slots that ran out of attempts (each slot and row
// pair once); a title or address that is not a text reads as empty or none.
struct StuckSlotUsage {
  std::int64_t slot_id = 0;
  std::string window_title;
  std::optional<std::string> url;
};
std::expected<std::vector<StuckSlotUsage>, Error> usage_of_stuck_slots(Pool& pool, std::int64_t profile_id);

}  // namespace tembrel::db::models

#pragma once
// The idle_periods table: the spans away the timer records against a WORK slot, and the
// upload's reads and marks.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "db/pool.hpp"

namespace tembrel::db::models {

// Times are whole-second UTC texts.
struct NewIdlePeriod {
  std::int64_t time_slot_id = 0;
  std::string started_at;
  std::string ended_at;
  std::int64_t duration_secs = 0;
  std::string client_idle_id;
};
std::expected<std::int64_t, Error> insert_idle_period(Pool& pool, const NewIdlePeriod& period);
// Whether an idle period of the profile starting at `started_at` (a whole-second UTC text) is stored.
std::expected<bool, Error> idle_period_stored(Pool& pool, std::int64_t profile_id, const std::string& started_at);

// An unsent idle period with attempts left and the remote id of its slot. Columns that are not
// of their type read as empty or 0.
struct PendingIdlePeriod {
  std::int64_t id = 0;
  std::string time_entry_id;  // the slot's id on the service
  std::string started_at;
  std::string ended_at;
  std::int64_t duration_secs = 0;
  std::optional<std::string> client_idle_id;
};
// Those of one slot (`time_entry_id` left empty), and those of the profile's slots Synced under
// a remote id.
std::expected<std::vector<PendingIdlePeriod>, Error> pending_idle_periods_of_slot(Pool& pool, std::int64_t slot_id);
std::expected<std::vector<PendingIdlePeriod>, Error> pending_idle_periods_of_synced_slots(Pool& pool,
                                                                                          std::int64_t profile_id);

std::expected<std::int64_t, Error> mark_idle_period_synced(Pool& pool, std::int64_t period_id);
std::expected<std::int64_t, Error> count_idle_period_attempt(Pool& pool, std::int64_t period_id);
// A fresh attempt count for the unsent idle periods of every slot of the profile that ran out.
std::expected<std::int64_t, Error> reset_stuck_idle_period_attempts(Pool& pool, std::int64_t profile_id);

}  // namespace tembrel::db::models

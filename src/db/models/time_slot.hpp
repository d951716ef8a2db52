#pragma once
// The time_slots table's shared vocabulary and the read queries that more than one module asks.
#include <cstdint>
#include <string>
#include <string_view>

#include "db/pool.hpp"

namespace tembrel::db::models {

// Values of time_slots.synced.
inline constexpr std::int64_t SYNC_STATE_PENDING = 0;
inline constexpr std::int64_t SYNC_STATE_STUB = 2;
inline constexpr std::int64_t SYNC_STATE_DISCARDED = 3;
inline constexpr std::int64_t SYNC_STATE_HELD = 4;

// The slots that count for a day's total: bound with the local date, SYNC_STATE_DISCARDED and
// the profile id. The total and its split by project share it, so the parts add up to the total.
inline constexpr std::string_view TODAY_SLOTS_FILTER =
    "started_at_local_date = ? AND is_break = 0 AND synced != ? AND profile_id = ?";

// WORK seconds of one local date, leaving out Discarded; 0 on any failure.
std::int64_t tracked_secs_on(Pool& pool, const std::string& local_date, std::int64_t profile_id);
// WORK seconds over a range of local dates, both included, leaving out Discarded and Held; 0 on failure.
std::int64_t tracked_secs_between(Pool& pool, const std::string& first_date, const std::string& last_date,
                                  std::int64_t profile_id);

}  // namespace tembrel::db::models

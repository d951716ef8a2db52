#pragma once
// The timer's writes of its slots and the figures rule every slot writer shares.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "timer/activity_record.hpp"
#include "db/database.hpp"
#include "db/models/time_slot.hpp"
#include "db/pool.hpp"
#include "network/snapshot.hpp"
#include "util/clock.hpp"

namespace tembrel::timer {

using db::models::CHUNK_SECS;
inline constexpr std::int64_t PROGRESS_SAVE_SECS = 60;
inline constexpr std::int64_t USAGE_REFRESH_SECS = 60;
inline constexpr std::int64_t FUTURE_SKEW_LIMIT_SECS = 300;

// What the slot writers work with: the store, the clock and how a busy retry pauses.
struct SlotStore {
  std::shared_ptr<db::Pool> pool;
  std::shared_ptr<const util::Clock> clock;
  db::RetrySleep retry_sleep;  // empty: really sleep
  // The error of the write that failed last, for whoever must tell the member why.
  mutable std::optional<db::Error> last_failure;
  // The network context new WORK slots copy; the closing writers read it (the others need none).
  std::shared_ptr<const network::NetworkState> network;
  // How far the timer's time line runs ahead of the wall clock (after the clock was set during a
  // session): its writes take the line's time for now.
  std::chrono::nanoseconds wall_offset{0};
};

// A slot's duration and activity figures from its start, end and the activity counters.
struct SlotFigures {
  std::int64_t duration_secs = 0;
  std::int64_t activity_percent = 0;
  std::int64_t keyboard_percent = 0;
  std::int64_t mouse_percent = 0;
  std::int64_t tracked_secs = 0;
  bool operator==(const SlotFigures&) const = default;

  static SlotFigures compute(util::UtcTime start, util::UtcTime end, std::uint32_t active, std::uint32_t keyboard,
                             std::uint32_t mouse);
  static SlotFigures compute(util::UtcTime start, util::UtcTime end, const timer::ActivitySnapshot& a) {
    return compute(start, end, a.active, a.keyboard, a.mouse);
  }
};

util::UtcTime truncate_to_whole_seconds(util::UtcTime t);
std::pair<util::UtcTime, util::UtcTime> truncate_to_whole_seconds(util::UtcTime start, util::UtcTime end);
// Whole-second length from start to end (both truncated first), at least 0.
std::int64_t whole_secs_between(util::UtcTime start, util::UtcTime end);

// The stored form of a WORK slot from `start` to `end` (whole seconds) with figures `f`, under a
// new client id, dated by its start in `zone`.
db::models::NewWorkSlot new_work_slot(const std::string& project_id, std::int64_t profile_id, util::UtcTime start,
                                      util::UtcTime end, const SlotFigures& f, const network::NetworkSnapshot& network,
                                      const util::Zone& zone);

bool save_slot_progress(const SlotStore& store, const timer::ActivityRecord& activity, std::int64_t slot_id,
                        util::UtcTime started_at, util::UtcTime ended_at);
std::optional<std::int64_t> insert_work_slot(const SlotStore& store, const std::string& project_id,
                                             const timer::ActivityRecord& activity, const network::NetworkSnapshot& network,
                                             std::int64_t profile_id, util::UtcTime started_at, util::UtcTime ended_at);
std::optional<std::int64_t> insert_break_stub(const SlotStore& store, const std::string& project_id,
                                              std::int64_t profile_id, util::UtcTime started_at);
void mark_carried_over(const SlotStore& store, std::int64_t slot_id);

// Closes an open slot at `ended`; true when closed (or nothing to close).
bool finalize_slot(const SlotStore& store, std::optional<std::int64_t> slot_id, const std::string& project_id,
                   const timer::ActivityRecord& activity, std::int64_t profile_id, util::UtcTime started,
                   util::UtcTime ended, bool is_break);

// The closing of a slot when no transaction can be had: final figures first, then the release.
bool finalize_outside_transaction(const SlotStore& store, const timer::ActivityRecord& activity,
                                  std::int64_t slot_id, util::UtcTime started, util::UtcTime ended);

// Today's tracked WORK seconds of the profile (everything but Discarded); 0 on any failure.
std::int64_t today_tracked_secs(const SlotStore& store, std::int64_t profile_id);
// The same seconds per project id; empty (and one warning) when the store cannot be read.
std::map<std::string, std::int64_t> today_secs_by_project(const SlotStore& store, std::int64_t profile_id);

// What the store holds of one slot now (its saved seconds and local date); none when unreadable.
using db::models::SavedSlot;
std::optional<SavedSlot> saved_slot(db::Pool& pool, std::int64_t slot_id);

}  // namespace tembrel::timer

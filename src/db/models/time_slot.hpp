#pragma once
// The time_slots table's shared vocabulary and the statements that more than one module runs.
#include <expected>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "db/models/sync_state.hpp"
#include "db/pool.hpp"

namespace tembrel::db::models {

// A slot of tracked work covers at most this many seconds.
inline constexpr std::int64_t CHUNK_SECS = 600;


// The slots that count for a day's total: bound with the local date, SYNC_STATE_DISCARDED and
// the profile id. The total and its split by project share it, so the parts add up to the total.
inline constexpr std::string_view TODAY_SLOTS_FILTER =
    "started_at_local_date = ? AND is_break = 0 AND synced != ? AND profile_id = ?";

// A WORK slot as it is first stored: times as whole-second texts, its figures and its network.
struct NewWorkSlot {
  std::string project_id;
  std::int64_t profile_id = 0;
  std::string started_at;
  std::string ended_at;
  std::int64_t duration_secs = 0;
  std::int64_t activity_percent = 0;
  std::int64_t keyboard_percent = 0;
  std::int64_t mouse_percent = 0;
  std::int64_t tracked_secs = 0;
  std::string client_id;
  std::string local_date;
  std::optional<std::string> network_public_ip;
  std::optional<std::string> network_gateway_mac;
  std::optional<std::string> network_unavailability_reason;
};

// Inserts the slot on `conn` (inside the caller's transaction, when it holds one) and gives its
// row id. A slot of no length yet is a Stub, any other Pending.
std::expected<std::int64_t, Error> insert_work_slot(Connection& conn, const NewWorkSlot& slot);

// Work stubs a crashed session of the profile left behind become Pending, to go up for sync as
// they are; how many did.
std::expected<std::int64_t, Error> release_stale_work_stubs(Pool& pool, std::int64_t profile_id);

// WORK seconds of one local date, leaving out Discarded; 0 on any failure.
std::int64_t tracked_secs_on(Pool& pool, const std::string& local_date, std::int64_t profile_id);
// WORK seconds over a range of local dates, both included, leaving out Discarded and Held; 0 on failure.
std::int64_t tracked_secs_between(Pool& pool, const std::string& first_date, const std::string& last_date,
                                  std::int64_t profile_id);

// Puts the profile's Held slots back to Pending with a fresh attempt count, and clears a
// closed_reason that only said why the service refused them. The number of slots released.
std::expected<std::int64_t, Error> release_held_slots(Pool& pool, std::int64_t profile_id);

}  // namespace tembrel::db::models

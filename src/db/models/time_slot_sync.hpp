#pragma once
// The time_slots statements of the upload side: the batch's selection and repairs, the marks of
// an answered slot, the settling of a refused one and the attempt counts.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/models/sync_state.hpp"
#include "db/pool.hpp"

namespace tembrel::db::models {

// A finished, unsent slot as the batch builder reads it.
struct PendingSlot {
  std::int64_t id = 0;
  std::string project_id;
  std::string started_at;
  std::string ended_at;
  std::int64_t duration_secs = 0;
  std::int64_t activity_percent = 0;
  std::int64_t keyboard_percent = 0;
  std::int64_t mouse_percent = 0;
  std::optional<std::string> client_id;
  std::int64_t is_break = 0;
  std::string time_type;
  std::int64_t tracked_secs = 0;
  std::optional<std::string> network_public_ip;
  std::optional<std::string> network_gateway_mac;
  std::optional<std::string> network_unavailability_reason;
  std::optional<std::string> closed_reason;
  std::optional<std::string> started_at_local_date;
};

// The profile's Pending slots with time in them, an end and attempts left, after `after_id`,
// oldest first, at most `limit`.
std::expected<std::vector<PendingSlot>, Error> pending_slots_after(Pool& pool, std::int64_t profile_id,
                                                                   std::int64_t after_id, std::int64_t limit);

// Writes repaired times (whole-second texts) and the duration they give.
std::expected<std::int64_t, Error> repair_slot_times(Pool& pool, std::int64_t slot_id, const std::string& started_at,
                                                     const std::string& ended_at, std::int64_t duration_secs);

// A Pending slot the service accepted becomes Synced under its remote id, with a fresh attempt
// count; 0 when it was no longer Pending.
std::expected<std::int64_t, Error> mark_slot_synced(Pool& pool, std::int64_t slot_id, const std::string& remote_id);

// One more failed upload of the slot.
std::expected<std::int64_t, Error> count_slot_attempt(Pool& pool, std::int64_t slot_id);

// A Pending slot takes `state` with `reason` as its closed_reason (a stored
// SlotReason::CarriedOver is kept); 0 when it was no longer Pending.
std::expected<std::int64_t, Error> settle_pending_slot(Pool& pool, std::int64_t slot_id, SyncState state,
                                                       std::string_view reason);

// Puts the profile's Held slots back to Pending with a fresh attempt count, and clears a
// closed_reason that is one of HELD_SLOT_REASONS. The number of slots released.
std::expected<std::int64_t, Error> release_held_slots(Pool& pool, std::int64_t profile_id);

// A fresh attempt count for one slot, and for every Pending slot of the profile that ran out of
// attempts (how many).
std::expected<std::int64_t, Error> reset_slot_attempts(Pool& pool, std::int64_t slot_id);
std::expected<std::int64_t, Error> reset_stuck_slot_attempts(Pool& pool, std::int64_t profile_id);

}  // namespace tembrel::db::models

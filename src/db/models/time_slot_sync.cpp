#include "db/models/time_slot_sync.hpp"

#include "db/models/time_slot.hpp"
#include "db/models/statements.hpp"
#include "util/result.hpp"

namespace tembrel::db::models {
namespace {

constexpr std::string_view kPendingSlotsSql =
    "SELECT id, project_id, started_at, ended_at, duration_secs, activity_percent, keyboard_percent, mouse_percent, "
    "client_id, is_break, time_type, tracked_secs, network_public_ip, network_gateway_mac, "
    "network_unavailability_reason, closed_reason, started_at_local_date FROM time_slots WHERE profile_id = ? AND "
    "synced = 0 AND ended_at IS NOT NULL AND duration_secs > 0 AND sync_attempts < ? AND id > ? ORDER BY id LIMIT ?";
constexpr std::string_view kRepairTimesSql =
    "UPDATE time_slots SET started_at = ?, ended_at = ?, duration_secs = ? WHERE id = ?";
constexpr std::string_view kMarkSyncedSql =
    "UPDATE time_slots SET synced = 1, remote_id = ?, sync_attempts = 0 WHERE id = ? AND synced = 0";
constexpr std::string_view kCountSlotAttemptSql = "UPDATE time_slots SET sync_attempts = sync_attempts + 1 WHERE id = ?";
// Only a row that is still pending takes the new state: a slot synced, settled or deleted
// meanwhile (by the timer, logout or another path) is left alone.
constexpr std::string_view kSettleSlotSql =
    "UPDATE time_slots\n"
    "            SET synced = ?,\n"
    "                closed_reason = CASE WHEN closed_reason = ? THEN closed_reason ELSE ? END\n"
    "          WHERE id = ? AND synced = 0";
constexpr std::string_view kReleaseHeldSql =
    "UPDATE time_slots\n            SET synced = 0,\n                sync_attempts = 0,\n                closed_reason = "
    "CASE WHEN closed_reason IN (?, ?, ?, ?) THEN NULL ELSE closed_reason END\n          WHERE profile_id = ? AND "
    "synced = ?";
constexpr std::string_view kResetSlotAttemptsSql = "UPDATE time_slots SET sync_attempts = 0 WHERE id = ?";
constexpr std::string_view kResetStuckSlotsSql =
    "UPDATE time_slots SET sync_attempts = 0 WHERE profile_id = ? AND synced = 0 AND sync_attempts >= ?";

std::expected<PendingSlot, Error> pending_slot_from(const FetchedRow& row) {
  PendingSlot r;
  r.id = TEMBREL_TRY(row.get_i64("id"));
  r.project_id = TEMBREL_TRY(row.get_text("project_id"));
  r.started_at = TEMBREL_TRY(row.get_text("started_at"));
  r.ended_at = TEMBREL_TRY(row.get_text("ended_at"));
  r.duration_secs = TEMBREL_TRY(row.get_i64("duration_secs"));
  r.activity_percent = TEMBREL_TRY(row.get_i64("activity_percent"));
  r.keyboard_percent = TEMBREL_TRY(row.get_i64("keyboard_percent"));
  r.mouse_percent = TEMBREL_TRY(row.get_i64("mouse_percent"));
  r.client_id = TEMBREL_TRY(row.get_opt_text("client_id"));
  r.is_break = TEMBREL_TRY(row.get_i64("is_break"));
  r.time_type = TEMBREL_TRY(row.get_text("time_type"));
  r.tracked_secs = TEMBREL_TRY(row.get_i64("tracked_secs"));
  r.network_public_ip = TEMBREL_TRY(row.get_opt_text("network_public_ip"));
  r.network_gateway_mac = TEMBREL_TRY(row.get_opt_text("network_gateway_mac"));
  r.network_unavailability_reason = TEMBREL_TRY(row.get_opt_text("network_unavailability_reason"));
  r.closed_reason = TEMBREL_TRY(row.get_opt_text("closed_reason"));
  r.started_at_local_date = TEMBREL_TRY(row.get_opt_text("started_at_local_date"));
  return r;
}

}  // namespace

std::expected<std::vector<PendingSlot>, Error> pending_slots_after(Pool& pool, std::int64_t profile_id,
                                                                   std::int64_t after_id, std::int64_t limit) {
  return rows_as(pool.fetch_rows(kPendingSlotsSql, {profile_id, MAX_SYNC_ATTEMPTS, after_id, limit}), pending_slot_from);
}

std::expected<std::int64_t, Error> repair_slot_times(Pool& pool, std::int64_t slot_id, const std::string& started_at,
                                                     const std::string& ended_at, std::int64_t duration_secs) {
  return pool.execute(kRepairTimesSql, {started_at, ended_at, duration_secs, slot_id});
}

std::expected<std::int64_t, Error> mark_slot_synced(Pool& pool, std::int64_t slot_id, const std::string& remote_id) {
  return pool.execute(kMarkSyncedSql, {remote_id, slot_id});
}

std::expected<std::int64_t, Error> count_slot_attempt(Pool& pool, std::int64_t slot_id) {
  return pool.execute(kCountSlotAttemptSql, {slot_id});
}

std::expected<std::int64_t, Error> settle_pending_slot(Pool& pool, std::int64_t slot_id, SyncState state,
                                                       std::string_view reason) {
  const std::string carried_over(slot_reason_text(SlotReason::CarriedOver));
  return pool.execute(kSettleSlotSql, {static_cast<std::int64_t>(state), carried_over, std::string(reason), slot_id});
}

std::expected<std::int64_t, Error> release_held_slots(Pool& pool, std::int64_t profile_id) {
  static_assert(HELD_SLOT_REASONS.size() == 4, "one placeholder of the release's IN list per held reason");
  const auto& held = HELD_SLOT_REASONS;
  return pool.execute(kReleaseHeldSql, {std::string(held[0]), std::string(held[1]), std::string(held[2]),
                                        std::string(held[3]), profile_id, SYNC_STATE_HELD});
}

std::expected<std::int64_t, Error> reset_slot_attempts(Pool& pool, std::int64_t slot_id) {
  return pool.execute(kResetSlotAttemptsSql, {slot_id});
}

std::expected<std::int64_t, Error> reset_stuck_slot_attempts(Pool& pool, std::int64_t profile_id) {
  return pool.execute(kResetStuckSlotsSql, {profile_id, MAX_SYNC_ATTEMPTS});
}

std::vector<NamedStatement> time_slot_sync_statements() {
  return {TEMBREL_NAMED_SQL(kPendingSlotsSql),
          TEMBREL_NAMED_SQL(kRepairTimesSql),
          TEMBREL_NAMED_SQL(kMarkSyncedSql),
          TEMBREL_NAMED_SQL(kCountSlotAttemptSql),
          TEMBREL_NAMED_SQL(kSettleSlotSql),
          TEMBREL_NAMED_SQL(kReleaseHeldSql),
          TEMBREL_NAMED_SQL(kResetSlotAttemptsSql),
          TEMBREL_NAMED_SQL(kResetStuckSlotsSql)};
}

}  // namespace tembrel::db::models

#include "db/models/time_slot_upkeep.hpp"

#include <algorithm>

#include "db/models/sync_state.hpp"
#include "db/models/statements.hpp"
#include "util/result.hpp"

namespace tembrel::db::models {
namespace {

constexpr std::string_view kCloseBreakStubsSql =
    "UPDATE time_slots\n         SET ended_at = ?,\n             duration_secs = max(0, strftime('%s', ?) - "
    "strftime('%s', started_at)),\n             synced = 0\n         WHERE synced = ?\n           AND profile_id "
    "= ?\n           AND (is_break = 1 OR time_type = 'BREAK')";
constexpr std::string_view kReleaseWorkStubsSql =
    "UPDATE time_slots\n         SET synced = 0\n         WHERE synced = ?\n           AND profile_id = ?\n        "
    "   AND is_break = 0\n           AND time_type != 'BREAK'";
constexpr std::string_view kDeleteRecoveredStubsAtSql =
    "DELETE FROM time_slots WHERE profile_id = ? AND duration_secs = 0 AND synced = 0 AND is_break = 0 "
    "AND time_type != 'BREAK' AND datetime(COALESCE(ended_at, started_at)) < datetime(?, '-10 minutes')";
constexpr std::string_view kDeleteRecoveredStubsSql =
    "DELETE FROM time_slots WHERE profile_id = ? AND duration_secs = 0 AND synced = 0 AND is_break = 0 "
    "AND time_type != 'BREAK' AND datetime(COALESCE(ended_at, started_at)) < datetime('now', '-10 minutes')";

// The open row is excluded by id: a timer that keeps a zero-length row open for more than ten
// minutes (a long idle prompt) must not lose it under its feet.
constexpr std::string_view kDeleteStaleEmptySql =
    "DELETE FROM time_slots WHERE duration_secs = 0 AND synced IN (?, ?) AND is_break = 0 AND time_type != 'BREAK' "
    "AND datetime(ended_at) < datetime('now', '-10 minutes') AND id != ?";
constexpr std::string_view kAbandonedWorkSql =
    "SELECT COUNT(*), SUM(duration_secs) FROM time_slots WHERE synced = 0 AND sync_attempts >= ? AND "
    "datetime(ended_at) < datetime('now', '-7 days')";
// One chunk of the old slots, in id order from a given id on, so that a large deletion is many
// short transactions (the write-ahead log stays small, writers wait little) and each chunk starts
// where the last ended. A slot's unsent children are looked up by its id.
constexpr std::string_view kDeleteOldSlotsSql = R"sql(DELETE FROM time_slots WHERE id IN (
    SELECT id FROM time_slots WHERE id > ? AND (
        (synced = 1 AND datetime(ended_at) < datetime('now', '-24 hours')
            AND NOT EXISTS (SELECT 1 FROM screenshots s WHERE s.time_slot_id = time_slots.id AND s.synced = 0)
            AND NOT EXISTS (SELECT 1 FROM idle_periods ip WHERE ip.time_slot_id = time_slots.id AND ip.synced = 0))
        OR (synced = 0 AND sync_attempts >= ? AND datetime(ended_at) < datetime('now', '-7 days'))
        OR (synced = ? AND datetime(ended_at) < datetime('now', '-7 days')))
    ORDER BY id LIMIT ?)
RETURNING id)sql";


}  // namespace

std::expected<std::int64_t, Error> finalize_stale_break_stubs(Pool& pool, std::int64_t profile_id,
                                                              const std::string& now) {
  return pool.execute(kCloseBreakStubsSql, {now, now, SYNC_STATE_STUB, profile_id});
}

std::expected<std::int64_t, Error> release_stale_work_slots(Pool& pool, std::int64_t profile_id) {
  return pool.execute(kReleaseWorkStubsSql, {SYNC_STATE_STUB, profile_id});
}

std::expected<std::int64_t, Error> delete_stale_recovered_stubs(Pool& pool, std::int64_t profile_id,
                                                                const std::string& now) {
  return pool.execute(kDeleteRecoveredStubsAtSql, {profile_id, now});
}

std::expected<std::int64_t, Error> delete_stale_recovered_stubs(Pool& pool, std::int64_t profile_id) {
  return pool.execute(kDeleteRecoveredStubsSql, {profile_id});
}

std::expected<std::int64_t, Error> delete_stale_empty_slots(Pool& pool, std::int64_t open_slot_id) {
  return pool.execute(kDeleteStaleEmptySql, {SYNC_STATE_PENDING, SYNC_STATE_STUB, open_slot_id});
}

std::expected<AbandonedWork, Error> abandoned_work(Pool& pool) {
  auto row = TEMBREL_TRY(pool.fetch_row(kAbandonedWorkSql, {MAX_SYNC_ATTEMPTS}));
  if (!row) return AbandonedWork{};
  AbandonedWork out;
  out.count = TEMBREL_TRY(row->lenient_i64("COUNT(*)"));
  out.seconds = TEMBREL_TRY(row->lenient_i64("SUM(duration_secs)"));
  return out;
}

std::expected<std::vector<std::int64_t>, Error> delete_old_slots_after(Pool& pool, std::int64_t after_id,
                                                                       std::int64_t limit) {
  auto ids = rows_as(pool.fetch_rows(kDeleteOldSlotsSql, {after_id, MAX_SYNC_ATTEMPTS, SYNC_STATE_DISCARDED, limit}),
                     [](const FetchedRow& row) { return row.get_i64("id"); });
  if (ids) std::sort(ids->begin(), ids->end());
  return ids;
}

std::vector<NamedStatement> time_slot_upkeep_statements() {
  return {TEMBREL_NAMED_SQL(kCloseBreakStubsSql),
          TEMBREL_NAMED_SQL(kReleaseWorkStubsSql),
          TEMBREL_NAMED_SQL(kDeleteRecoveredStubsAtSql),
          TEMBREL_NAMED_SQL(kDeleteRecoveredStubsSql),
          TEMBREL_NAMED_SQL(kDeleteStaleEmptySql),
          TEMBREL_NAMED_SQL(kAbandonedWorkSql),
          TEMBREL_NAMED_SQL(kDeleteOldSlotsSql)};
}

}  // namespace tembrel::db::models

#include "db/models/idle_period.hpp"

#include "db/models/sync_state.hpp"
#include "db/models/statements.hpp"
#include "util/result.hpp"

namespace tembrel::db::models {
namespace {

constexpr std::string_view kInsertIdlePeriodSql =
    "INSERT INTO idle_periods (time_slot_id, started_at, ended_at, duration_secs, client_idle_id) VALUES (?, ?, ?, ?, "
    "?)";
constexpr std::string_view kPendingIdleOfSlotSql =
    "SELECT id, started_at, ended_at, duration_secs, client_idle_id FROM idle_periods WHERE time_slot_id = ? AND "
    "synced = 0 AND sync_attempts < ?";
constexpr std::string_view kPendingIdleOfSyncedSlotsSql =
    "SELECT ip.id, ts.remote_id, ip.started_at, ip.ended_at, ip.duration_secs, ip.client_idle_id FROM idle_periods ip "
    "JOIN time_slots ts ON ts.id = ip.time_slot_id WHERE ip.synced = 0 AND ip.sync_attempts < ? AND ts.synced = 1 "
    "AND ts.remote_id IS NOT NULL AND ts.remote_id != '' AND ts.profile_id = ?";
constexpr std::string_view kIdleStoredSql =
    "SELECT 1 FROM idle_periods ip JOIN time_slots ts ON ts.id = ip.time_slot_id WHERE ts.profile_id = ? AND "
    "ip.started_at = ? LIMIT 1";
constexpr std::string_view kMarkIdleSyncedSql = "UPDATE idle_periods SET synced = 1 WHERE id = ?";
constexpr std::string_view kCountIdleAttemptSql =
    "UPDATE idle_periods SET sync_attempts = sync_attempts + 1 WHERE id = ?";
constexpr std::string_view kResetStuckIdleSql =
    "UPDATE idle_periods SET sync_attempts = 0 WHERE synced = 0 AND sync_attempts >= ? AND EXISTS (SELECT 1 FROM "
    "time_slots WHERE id = idle_periods.time_slot_id AND profile_id = ?)";

std::expected<std::vector<PendingIdlePeriod>, Error> pending_idle_periods(Pool& pool, std::string_view sql,
                                                                          const std::vector<Value>& values,
                                                                          bool with_remote_id) {
  return rows_as(pool.fetch_rows(sql, values), [&](const FetchedRow& row) -> std::expected<PendingIdlePeriod, Error> {
    PendingIdlePeriod p;
    p.id = TEMBREL_TRY(row.lenient_i64("id"));
    if (with_remote_id) p.time_entry_id = TEMBREL_TRY(row.lenient_text("remote_id"));
    p.started_at = TEMBREL_TRY(row.lenient_text("started_at"));
    p.ended_at = TEMBREL_TRY(row.lenient_text("ended_at"));
    p.duration_secs = TEMBREL_TRY(row.lenient_i64("duration_secs"));
    p.client_idle_id = TEMBREL_TRY(row.lenient_opt_text("client_idle_id"));
    return p;
  });
}

}  // namespace

std::expected<std::int64_t, Error> insert_idle_period(Pool& pool, const NewIdlePeriod& p) {
  return pool.execute(kInsertIdlePeriodSql, {p.time_slot_id, p.started_at, p.ended_at, p.duration_secs,
                                             p.client_idle_id});
}

std::expected<std::vector<PendingIdlePeriod>, Error> pending_idle_periods_of_slot(Pool& pool, std::int64_t slot_id) {
  return pending_idle_periods(pool, kPendingIdleOfSlotSql, {slot_id, MAX_SYNC_ATTEMPTS}, false);
}

std::expected<std::vector<PendingIdlePeriod>, Error> pending_idle_periods_of_synced_slots(Pool& pool,
                                                                                          std::int64_t profile_id) {
  return pending_idle_periods(pool, kPendingIdleOfSyncedSlotsSql, {MAX_SYNC_ATTEMPTS, profile_id}, true);
}

std::expected<bool, Error> idle_period_stored(Pool& pool, std::int64_t profile_id, const std::string& started_at) {
  auto row = TEMBREL_TRY(pool.fetch_row(kIdleStoredSql, {profile_id, started_at}));
  return row.has_value();
}

std::expected<std::int64_t, Error> mark_idle_period_synced(Pool& pool, std::int64_t period_id) {
  return pool.execute(kMarkIdleSyncedSql, {period_id});
}

std::expected<std::int64_t, Error> count_idle_period_attempt(Pool& pool, std::int64_t period_id) {
  return pool.execute(kCountIdleAttemptSql, {period_id});
}

std::expected<std::int64_t, Error> reset_stuck_idle_period_attempts(Pool& pool, std::int64_t profile_id) {
  return pool.execute(kResetStuckIdleSql, {MAX_SYNC_ATTEMPTS, profile_id});
}

std::vector<NamedStatement> idle_period_statements() {
  return {TEMBREL_NAMED_SQL(kInsertIdlePeriodSql),
          TEMBREL_NAMED_SQL(kPendingIdleOfSlotSql),
          TEMBREL_NAMED_SQL(kPendingIdleOfSyncedSlotsSql),
          TEMBREL_NAMED_SQL(kIdleStoredSql),
          TEMBREL_NAMED_SQL(kMarkIdleSyncedSql),
          TEMBREL_NAMED_SQL(kCountIdleAttemptSql),
          TEMBREL_NAMED_SQL(kResetStuckIdleSql)};
}

}  // namespace tembrel::db::models

#include "db/models/app_usage.hpp"

#include "db/models/sync_state.hpp"
#include "db/models/statements.hpp"
#include "util/result.hpp"

namespace tembrel::db::models {
namespace {

constexpr std::string_view kInsertAppUsageSql =
    "INSERT INTO app_usage (time_slot_id, app_name, window_title, url, duration_secs, started_at)\n"
    "               VALUES (?, ?, ?, ?, ?, ?)";
constexpr std::string_view kPendingAppUsageSql =
    "SELECT id, app_name, window_title, url, duration_secs, started_at FROM app_usage WHERE time_slot_id = ? AND "
    "synced = 0 AND trim(app_name) != '' ORDER BY id";
constexpr std::string_view kClipAppUsageSql = "UPDATE app_usage SET started_at = ?, duration_secs = ? WHERE id = ?";
constexpr std::string_view kMarkAppUsageSyncedSql = "UPDATE app_usage SET synced = 1 WHERE id = ?";
// Both run every cycle, so neither walks the unsent usage rows (the whole backlog): the nameless
// ones are found by their own index, the orphans from the member's synced slots.
constexpr std::string_view kMarkNamelessSql =
    "UPDATE app_usage SET synced = 1 WHERE id IN (SELECT au.id FROM app_usage au INDEXED BY "
    "idx_app_usage_unsent_nameless WHERE au.synced = 0 AND trim(au.app_name) = '' AND EXISTS (SELECT 1 FROM "
    "time_slots ts WHERE ts.id = au.time_slot_id AND ts.profile_id = ?))";
constexpr std::string_view kMarkOrphansSql =
    "UPDATE app_usage SET synced = 1 WHERE id IN (SELECT au.id FROM time_slots ts CROSS JOIN app_usage au ON "
    "au.time_slot_id = ts.id WHERE ts.synced = 1 AND ts.profile_id = ? AND au.synced = 0)";
// From the slots at the attempt limit (few, found by their index) to their unsent usage: the CROSS
// JOIN keeps that order whatever the planner's statistics say.
constexpr std::string_view kStuckSlotUsageSql =
    "SELECT DISTINCT ts.id, au.window_title, au.url\n           FROM time_slots ts\n           CROSS JOIN app_usage au ON "
    "au.time_slot_id = ts.id\n           WHERE ts.profile_id = ?\n             AND ts.synced = 0\n             AND "
    "ts.sync_attempts >= ?\n             AND au.synced = 0";

std::expected<PendingAppUsage, Error> pending_app_usage_from(const FetchedRow& row) {
  PendingAppUsage r;
  r.id = TEMBREL_TRY(row.get_i64("id"));
  r.app_name = TEMBREL_TRY(row.get_text("app_name"));
  r.window_title = TEMBREL_TRY(row.get_text("window_title"));
  r.url = TEMBREL_TRY(row.get_opt_text("url"));
  r.duration_secs = TEMBREL_TRY(row.get_i64("duration_secs"));
  r.started_at = TEMBREL_TRY(row.get_text("started_at"));
  return r;
}

}  // namespace

std::expected<std::int64_t, Error> insert_app_usage(Pool& pool, const NewAppUsage& u) {
  return pool.execute(kInsertAppUsageSql,
                      {u.time_slot_id, u.app_name, u.window_title, opt(u.url), u.duration_secs, u.started_at});
}

std::expected<std::vector<PendingAppUsage>, Error> pending_app_usage_of_slot(Pool& pool, std::int64_t slot_id) {
  return rows_as(pool.fetch_rows(kPendingAppUsageSql, {slot_id}), pending_app_usage_from);
}

std::expected<std::int64_t, Error> clip_app_usage(Pool& pool, std::int64_t usage_id, const std::string& started_at,
                                                  std::int64_t duration_secs) {
  return pool.execute(kClipAppUsageSql, {started_at, duration_secs, usage_id});
}

std::expected<std::int64_t, Error> mark_app_usage_synced(Pool& pool, std::int64_t usage_id) {
  return pool.execute(kMarkAppUsageSyncedSql, {usage_id});
}

std::expected<std::int64_t, Error> mark_nameless_app_usage_synced(Pool& pool, std::int64_t profile_id) {
  return pool.execute(kMarkNamelessSql, {profile_id});
}

std::expected<std::int64_t, Error> mark_orphan_app_usage_synced(Pool& pool, std::int64_t profile_id) {
  return pool.execute(kMarkOrphansSql, {profile_id});
}

std::expected<std::vector<StuckSlotUsage>, Error> usage_of_stuck_slots(Pool& pool, std::int64_t profile_id) {
  return rows_as(pool.fetch_rows(kStuckSlotUsageSql, {profile_id, MAX_SYNC_ATTEMPTS}),
                 [](const FetchedRow& row) -> std::expected<StuckSlotUsage, Error> {
                   StuckSlotUsage u;
                   u.slot_id = TEMBREL_TRY(row.lenient_i64("id"));
                   u.window_title = TEMBREL_TRY(row.lenient_text("window_title"));
                   u.url = TEMBREL_TRY(row.lenient_opt_text("url"));
                   return u;
                 });
}

std::vector<NamedStatement> app_usage_statements() {
  return {TEMBREL_NAMED_SQL(kInsertAppUsageSql),
          TEMBREL_NAMED_SQL(kPendingAppUsageSql),
          TEMBREL_NAMED_SQL(kClipAppUsageSql),
          TEMBREL_NAMED_SQL(kMarkAppUsageSyncedSql),
          TEMBREL_NAMED_SQL(kMarkNamelessSql),
          TEMBREL_NAMED_SQL(kMarkOrphansSql),
          TEMBREL_NAMED_SQL(kStuckSlotUsageSql)};
}

}  // namespace tembrel::db::models

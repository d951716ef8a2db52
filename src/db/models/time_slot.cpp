#include "db/models/time_slot.hpp"

#include <variant>

namespace tembrel::db::models {
namespace {

const std::string& day_sql() {
  static const std::string sql = "SELECT SUM(duration_secs) FROM time_slots WHERE " + std::string(TODAY_SLOTS_FILTER);
  return sql;
}
constexpr const char* kRangeSql =
    "SELECT SUM(duration_secs) FROM time_slots WHERE started_at_local_date >= ? AND started_at_local_date <= ? AND "
    "is_break = 0 AND synced NOT IN (?, ?) AND profile_id = ?";

constexpr const char* kInsertWorkSql =
    "INSERT INTO time_slots (project_id, profile_id, started_at, ended_at, duration_secs, activity_percent, "
    "keyboard_percent, mouse_percent, synced, client_id, started_at_local_date, time_type, tracked_secs, "
    "network_public_ip, network_gateway_mac, network_unavailability_reason) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'WORK', ?, ?, ?, ?)";
constexpr const char* kReleaseStaleStubsSql =
    "UPDATE time_slots SET synced = ? WHERE synced = ? AND profile_id = ? AND is_break = 0";

std::int64_t sum_or_zero(const std::expected<std::optional<std::vector<Value>>, Error>& r) {
  if (!r || !*r || (*r)->empty()) return 0;
  if (auto* v = std::get_if<std::int64_t>(&(**r)[0])) return *v;
  return 0;
}

}  // namespace

std::expected<std::int64_t, Error> insert_work_slot(Connection& conn, const NewWorkSlot& slot) {
  const std::int64_t synced = slot.duration_secs == 0 ? SYNC_STATE_STUB : SYNC_STATE_PENDING;
  auto r = conn.execute(kInsertWorkSql, {slot.project_id, slot.profile_id, slot.started_at, slot.ended_at,
                                         slot.duration_secs, slot.activity_percent, slot.keyboard_percent,
                                         slot.mouse_percent, synced, slot.client_id, slot.local_date,
                                         slot.tracked_secs, opt(slot.network_public_ip),
                                         opt(slot.network_gateway_mac), opt(slot.network_unavailability_reason)});
  if (!r) return std::unexpected(r.error());
  return conn.last_insert_rowid();
}

std::expected<std::int64_t, Error> release_stale_work_stubs(Pool& pool, std::int64_t profile_id) {
  return pool.execute(kReleaseStaleStubsSql, {SYNC_STATE_PENDING, SYNC_STATE_STUB, profile_id});
}

std::int64_t tracked_secs_on(Pool& pool, const std::string& local_date, std::int64_t profile_id) {
  return sum_or_zero(pool.fetch_optional(day_sql(), {local_date, SYNC_STATE_DISCARDED, profile_id}));
}

std::int64_t tracked_secs_between(Pool& pool, const std::string& first_date, const std::string& last_date,
                                  std::int64_t profile_id) {
  return sum_or_zero(pool.fetch_optional(kRangeSql, {first_date, last_date, SYNC_STATE_DISCARDED, SYNC_STATE_HELD,
                                                     profile_id}));
}

std::expected<std::int64_t, Error> release_held_slots(Pool& pool, std::int64_t profile_id) {
  return pool.execute(
      "UPDATE time_slots\n            SET synced = 0,\n                sync_attempts = 0,\n                closed_reason = "
      "CASE WHEN closed_reason IN (?, ?, ?, ?) THEN NULL ELSE closed_reason END\n          WHERE profile_id = ? AND "
      "synced = ?",
      {std::string("SERVER_TRACKING_LIMIT_REACHED"), std::string("SERVER_TRACKING_NOT_ALLOWED"),
       std::string("SERVER_NO_ACCESS"), std::string("SERVER_PROJECT_NOT_FOUND"), profile_id, SYNC_STATE_HELD});
}

}  // namespace tembrel::db::models

#include "db/models/time_slot.hpp"

#include "db/models/statements.hpp"
#include "util/result.hpp"

namespace tembrel::db::models {
namespace {

const std::string& day_sql() {
  static const std::string sql = "SELECT SUM(duration_secs) FROM time_slots WHERE " + std::string(TODAY_SLOTS_FILTER);
  return sql;
}
const std::string& day_by_project_sql() {
  static const std::string sql = "SELECT project_id, SUM(duration_secs) FROM time_slots WHERE " +
                                 std::string(TODAY_SLOTS_FILTER) + " GROUP BY project_id";
  return sql;
}
constexpr std::string_view kRangeSql =
    "SELECT SUM(duration_secs) FROM time_slots WHERE started_at_local_date >= ? AND started_at_local_date <= ? AND "
    "is_break = 0 AND synced NOT IN (?, ?) AND profile_id = ?";

constexpr std::string_view kInsertWorkSql =
    "INSERT INTO time_slots (project_id, profile_id, started_at, ended_at, duration_secs, activity_percent, "
    "keyboard_percent, mouse_percent, synced, client_id, started_at_local_date, time_type, tracked_secs, "
    "network_public_ip, network_gateway_mac, network_unavailability_reason) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'WORK', ?, ?, ?, ?)";
constexpr std::string_view kInsertBreakStubSql =
    "INSERT INTO time_slots (project_id, profile_id, started_at, ended_at, duration_secs, activity_percent, "
    "keyboard_percent, mouse_percent, synced, client_id, started_at_local_date, is_break, time_type, tracked_secs) "
    "VALUES (?, ?, ?, ?, 0, 0, 0, 0, 2, ?, ?, 1, 'BREAK', 0)";
constexpr std::string_view kInsertBreakFallbackSql =
    "INSERT INTO time_slots (project_id, profile_id, started_at, ended_at, duration_secs, activity_percent, "
    "keyboard_percent, mouse_percent, synced, client_id, started_at_local_date, is_break, time_type, tracked_secs) "
    "VALUES (?, ?, ?, ?, ?, 0, 0, 0, 0, ?, ?, 1, 'BREAK', 0)";
constexpr std::string_view kReleaseStaleStubsSql =
    "UPDATE time_slots SET synced = ? WHERE synced = ? AND profile_id = ? AND is_break = 0";

constexpr std::string_view kUpdateFiguresSql =
    "UPDATE time_slots SET started_at = ?, ended_at = ?, duration_secs = ?, activity_percent = ?, "
    "keyboard_percent = ?, mouse_percent = ?, tracked_secs = ? WHERE id = ?";
constexpr std::string_view kMarkPendingSql = "UPDATE time_slots SET synced = 0 WHERE id = ?";
// Only a WORK row that still holds the value of the start of the run.
constexpr std::string_view kFillNetworkSql =
    "UPDATE time_slots SET network_public_ip = ?, network_gateway_mac = ?, network_unavailability_reason = ? "
    "WHERE id = ? AND is_break = 0 AND network_public_ip IS NULL AND network_gateway_mac IS NULL AND "
    "network_unavailability_reason IS ?";
constexpr std::string_view kDeleteSlotSql = "DELETE FROM time_slots WHERE id = ?";
constexpr std::string_view kMarkCarriedOverSql = "UPDATE time_slots SET closed_reason = ? WHERE id = ?";

constexpr std::string_view kSavedSlotSql = "SELECT duration_secs, started_at_local_date FROM time_slots WHERE id = ?";
constexpr std::string_view kSavedDurationSql = "SELECT duration_secs FROM time_slots WHERE id = ?";
constexpr std::string_view kSlotExistsSql = "SELECT 1 FROM time_slots WHERE id = ?";
constexpr std::string_view kWorkSpanStoredSql =
    "SELECT 1 FROM time_slots WHERE profile_id = ? AND is_break = 0 AND started_at = ? AND ended_at = ? AND "
    "synced NOT IN (?, ?) LIMIT 1";

constexpr std::string_view kLatestWorkSlotSql =
    "SELECT id FROM time_slots WHERE profile_id = ? AND is_break = 0 AND duration_secs > 0 AND synced NOT IN (?, ?) "
    "AND started_at <= ? ORDER BY started_at DESC, id DESC LIMIT 1";
constexpr std::string_view kLatestProjectSql =
    "SELECT project_id FROM time_slots WHERE synced != ? AND profile_id = ? ORDER BY id DESC LIMIT 1";
constexpr std::string_view kLatestSlotEndSql =
    "SELECT MAX(ended_at) FROM time_slots WHERE profile_id = ? AND ended_at IS NOT NULL";

constexpr std::string_view kUnsentSecsSql =
    "SELECT SUM(duration_secs) FROM time_slots WHERE profile_id = ? AND is_break = 0 AND synced IN (?, ?, ?)";

// The answer's one column is named by its expression's text, as SQLite names a column without a
// name of its own.
constexpr std::string_view kUnsentWorkColumn =
    "(SELECT COUNT(*) FROM time_slots\n              WHERE profile_id = ? AND synced = 0 AND "
    "duration_secs > 0 AND ended_at IS NOT NULL)\n         + (SELECT COUNT(*) FROM notes\n              WHERE "
    "profile_id = ? AND synced = 0)\n         + (SELECT COUNT(*) FROM screenshots\n              WHERE synced = 0 "
    "AND sync_attempts < ? AND time_slot_id IN\n                (SELECT id FROM time_slots WHERE profile_id = ? "
    "AND synced = 1))\n         + (SELECT COUNT(*) FROM idle_periods\n              WHERE synced = 0 AND "
    "sync_attempts < ? AND time_slot_id IN\n                (SELECT id FROM time_slots WHERE profile_id = ? AND "
    "synced = 1))";
const std::string& unsent_work_sql() {
  static const std::string sql = "SELECT\n           " + std::string(kUnsentWorkColumn);
  return sql;
}

// The sum of a one-row answer, as it has always been read there: an INTEGER, or 0.
std::int64_t slot_sum_or_zero(Pool& pool, std::string_view sql, const std::vector<Value>& values) {
  auto row = pool.fetch_row(sql, values);
  if (!row || !*row) return 0;
  auto sum = (*row)->lenient_opt_i64("SUM(duration_secs)");
  return sum ? sum->value_or(0) : 0;
}

// Runs one INSERT and reads its row id on the same connection.
std::expected<std::int64_t, Error> insert_slot_returning_id(Pool& pool, std::string_view sql,
                                                            const std::vector<Value>& values) {
  auto conn = TEMBREL_TRY(pool.acquire());
  TEMBREL_TRY_VOID(conn->execute(sql, values));
  return conn->last_insert_rowid();
}

std::vector<Value> break_binds(const NewBreakSlot& s, bool with_duration) {
  std::vector<Value> v{s.project_id, s.profile_id, s.started_at, s.ended_at};
  if (with_duration) v.emplace_back(s.duration_secs);
  v.emplace_back(s.client_id);
  v.emplace_back(s.local_date);
  return v;
}

// The statements below run on a pool and on a connection alike.
template <class Db>
std::expected<std::int64_t, Error> write_figures(Db& db, std::int64_t slot_id, const SlotProgress& f) {
  return db.execute(kUpdateFiguresSql, {f.started_at, f.ended_at, f.duration_secs, f.activity_percent,
                                        f.keyboard_percent, f.mouse_percent, f.tracked_secs, slot_id});
}
template <class Db>
std::expected<std::int64_t, Error> write_network(Db& db, std::int64_t slot_id, const SlotNetwork& now,
                                                 const std::optional<std::string>& start_reason) {
  return db.execute(kFillNetworkSql, {opt(now.public_ip), opt(now.gateway_mac), opt(now.unavailability_reason),
                                      slot_id, opt(start_reason)});
}

}  // namespace

std::expected<std::int64_t, Error> insert_work_slot(Connection& conn, const NewWorkSlot& slot) {
  const auto& f = slot.figures;
  const std::int64_t synced = f.duration_secs == 0 ? SYNC_STATE_STUB : SYNC_STATE_PENDING;
  TEMBREL_TRY_VOID(conn.execute(kInsertWorkSql, {slot.project_id, slot.profile_id, f.started_at, f.ended_at,
                                                  f.duration_secs, f.activity_percent, f.keyboard_percent,
                                                  f.mouse_percent, synced, slot.client_id, slot.local_date,
                                                  f.tracked_secs, opt(slot.network.public_ip),
                                                  opt(slot.network.gateway_mac),
                                                  opt(slot.network.unavailability_reason)}));
  return conn.last_insert_rowid();
}

std::expected<std::int64_t, Error> insert_break_stub(Pool& pool, const NewBreakSlot& slot) {
  return insert_slot_returning_id(pool, kInsertBreakStubSql, break_binds(slot, false));
}

std::expected<std::int64_t, Error> insert_break_slot(Pool& pool, const NewBreakSlot& slot) {
  return insert_slot_returning_id(pool, kInsertBreakFallbackSql, break_binds(slot, true));
}

std::expected<std::int64_t, Error> update_slot_figures(Connection& conn, std::int64_t slot_id,
                                                       const SlotProgress& figures) {
  return write_figures(conn, slot_id, figures);
}
std::expected<std::int64_t, Error> update_slot_figures(Pool& pool, std::int64_t slot_id,
                                                       const SlotProgress& figures) {
  return write_figures(pool, slot_id, figures);
}

std::expected<std::int64_t, Error> mark_slot_pending(Connection& conn, std::int64_t slot_id) {
  return conn.execute(kMarkPendingSql, {slot_id});
}
std::expected<std::int64_t, Error> mark_slot_pending(Pool& pool, std::int64_t slot_id) {
  return pool.execute(kMarkPendingSql, {slot_id});
}

std::expected<std::int64_t, Error> fill_slot_network(Connection& conn, std::int64_t slot_id, const SlotNetwork& now,
                                                     const std::optional<std::string>& start_reason) {
  return write_network(conn, slot_id, now, start_reason);
}
std::expected<std::int64_t, Error> fill_slot_network(Pool& pool, std::int64_t slot_id, const SlotNetwork& now,
                                                     const std::optional<std::string>& start_reason) {
  return write_network(pool, slot_id, now, start_reason);
}

std::expected<std::int64_t, Error> delete_slot(Pool& pool, std::int64_t slot_id) {
  return pool.execute(kDeleteSlotSql, {slot_id});
}

std::expected<std::int64_t, Error> mark_slot_carried_over(Pool& pool, std::int64_t slot_id) {
  return pool.execute(kMarkCarriedOverSql, {std::string(slot_reason_text(SlotReason::CarriedOver)), slot_id});
}

std::expected<std::int64_t, Error> release_stale_work_stubs(Pool& pool, std::int64_t profile_id) {
  return pool.execute(kReleaseStaleStubsSql, {SYNC_STATE_PENDING, SYNC_STATE_STUB, profile_id});
}

std::expected<std::optional<SavedSlot>, Error> saved_slot(Pool& pool, std::int64_t slot_id) {
  auto row = TEMBREL_TRY(pool.fetch_row(kSavedSlotSql, {slot_id}));
  if (!row) return std::optional<SavedSlot>{};
  SavedSlot out;
  out.duration_secs = TEMBREL_TRY(row->lenient_opt_i64("duration_secs")).value_or(0);
  out.local_date = TEMBREL_TRY(row->lenient_text("started_at_local_date"));
  return out;
}

std::expected<std::optional<std::int64_t>, Error> saved_slot_secs(Pool& pool, std::int64_t slot_id) {
  auto row = TEMBREL_TRY(pool.fetch_row(kSavedDurationSql, {slot_id}));
  if (!row) return std::optional<std::int64_t>{};
  return row->lenient_opt_i64("duration_secs");
}

std::expected<bool, Error> slot_exists(Pool& pool, std::int64_t slot_id) {
  auto row = TEMBREL_TRY(pool.fetch_row(kSlotExistsSql, {slot_id}));
  return row.has_value();
}

std::expected<bool, Error> work_span_stored(Pool& pool, std::int64_t profile_id, const std::string& started_at,
                                            const std::string& ended_at) {
  auto row = TEMBREL_TRY(pool.fetch_row(kWorkSpanStoredSql, {profile_id, started_at, ended_at, SYNC_STATE_DISCARDED, SYNC_STATE_STUB}));
  return row.has_value();
}

std::int64_t tracked_secs_on(Pool& pool, const std::string& local_date, std::int64_t profile_id) {
  return slot_sum_or_zero(pool, day_sql(), {local_date, SYNC_STATE_DISCARDED, profile_id});
}

std::int64_t tracked_secs_between(Pool& pool, const std::string& first_date, const std::string& last_date,
                                  std::int64_t profile_id) {
  return slot_sum_or_zero(pool, kRangeSql, {first_date, last_date, SYNC_STATE_DISCARDED, SYNC_STATE_HELD, profile_id});
}

std::expected<std::map<std::string, std::int64_t>, Error> tracked_secs_by_project_on(Pool& pool,
                                                                                     const std::string& local_date,
                                                                                     std::int64_t profile_id) {
  auto rows = TEMBREL_TRY(pool.fetch_rows(day_by_project_sql(), {local_date, SYNC_STATE_DISCARDED, profile_id}));
  std::map<std::string, std::int64_t> out;
  for (const auto& row : rows) {
    auto project = TEMBREL_TRY(row.lenient_opt_text("project_id"));
    auto secs = TEMBREL_TRY(row.lenient_opt_i64("SUM(duration_secs)"));
    if (project) out[*project] = secs.value_or(0);
  }
  return out;
}

std::expected<std::optional<std::int64_t>, Error> latest_work_slot_started_by(Pool& pool, std::int64_t profile_id,
                                                                              const std::string& at) {
  auto row = TEMBREL_TRY(pool.fetch_row(kLatestWorkSlotSql, {profile_id, SYNC_STATE_DISCARDED, SYNC_STATE_HELD, at}));
  if (!row) return std::optional<std::int64_t>{};
  return row->lenient_opt_i64("id");
}

std::expected<std::optional<std::string>, Error> latest_slot_project(Pool& pool, std::int64_t profile_id) {
  auto row = TEMBREL_TRY(pool.fetch_row(kLatestProjectSql, {SYNC_STATE_STUB, profile_id}));
  if (!row) return std::optional<std::string>{};
  return row->lenient_opt_text("project_id");
}

std::expected<std::optional<std::string>, Error> latest_slot_end(Pool& pool, std::int64_t profile_id) {
  auto row = TEMBREL_TRY(pool.fetch_row(kLatestSlotEndSql, {profile_id}));
  if (!row) return std::optional<std::string>{};
  return row->lenient_opt_text("MAX(ended_at)");
}

std::expected<std::int64_t, Error> count_unsent_work(Pool& pool, std::int64_t profile_id) {
  auto row = TEMBREL_TRY(pool.fetch_row(unsent_work_sql(), {profile_id, profile_id, MAX_SYNC_ATTEMPTS, profile_id,
                                                            MAX_SYNC_ATTEMPTS, profile_id}));
  if (!row) return 0;
  return TEMBREL_TRY(row->lenient_opt_i64(kUnsentWorkColumn)).value_or(0);
}

std::expected<std::int64_t, Error> unsent_tracked_secs(Pool& pool, std::int64_t profile_id) {
  auto row = TEMBREL_TRY(pool.fetch_row(kUnsentSecsSql, {profile_id, SYNC_STATE_PENDING, SYNC_STATE_STUB, SYNC_STATE_HELD}));
  if (!row) return 0;
  return TEMBREL_TRY(row->lenient_opt_i64("SUM(duration_secs)")).value_or(0);
}

std::vector<NamedStatement> time_slot_statements() {
  return {TEMBREL_NAMED_SQL(kRangeSql),
          TEMBREL_NAMED_SQL(kInsertWorkSql),
          TEMBREL_NAMED_SQL(kInsertBreakStubSql),
          TEMBREL_NAMED_SQL(kInsertBreakFallbackSql),
          TEMBREL_NAMED_SQL(kReleaseStaleStubsSql),
          TEMBREL_NAMED_SQL(kUpdateFiguresSql),
          TEMBREL_NAMED_SQL(kMarkPendingSql),
          TEMBREL_NAMED_SQL(kFillNetworkSql),
          TEMBREL_NAMED_SQL(kDeleteSlotSql),
          TEMBREL_NAMED_SQL(kMarkCarriedOverSql),
          TEMBREL_NAMED_SQL(kSavedSlotSql),
          TEMBREL_NAMED_SQL(kSavedDurationSql),
          TEMBREL_NAMED_SQL(kSlotExistsSql),
          TEMBREL_NAMED_SQL(kWorkSpanStoredSql),
          TEMBREL_NAMED_SQL(kLatestWorkSlotSql),
          TEMBREL_NAMED_SQL(kLatestProjectSql),
          TEMBREL_NAMED_SQL(kLatestSlotEndSql),
          TEMBREL_NAMED_SQL(kUnsentSecsSql),
          NamedStatement{"day_sql", day_sql()},
          NamedStatement{"day_by_project_sql", day_by_project_sql()},
          NamedStatement{"kUnsentWorkColumn", unsent_work_sql()}};
}

}  // namespace tembrel::db::models

#include "db/models/screenshot.hpp"

#include "db/models/sync_state.hpp"
#include "db/models/statements.hpp"
#include "util/result.hpp"

namespace tembrel::db::models {
namespace {

constexpr std::string_view kInsertScreenshotSql =
    "INSERT INTO screenshots (time_slot_id, file_path, taken_at, synced, client_screenshot_id) VALUES (?, ?, ?, 0, ?)";
// Slot starts are whole seconds ending in "Z", so they compare as texts once the shot's time is
// written the same way (its fraction dropped, as datetime() drops it): the start is compared bare,
// by its index.
constexpr std::string_view kScreenshotSlotSql =
    "SELECT id FROM time_slots WHERE started_at <= strftime('%Y-%m-%dT%H:%M:%SZ', ?) AND is_break = 0 AND "
    "profile_id = (SELECT profile_id FROM time_slots WHERE id = ?) ORDER BY started_at DESC, id DESC LIMIT 1";
constexpr std::string_view kScreenshotPathsSql = "SELECT file_path FROM screenshots";

constexpr std::string_view kUnsentOfSlotSql =
    "SELECT id, file_path FROM screenshots WHERE time_slot_id = ? AND synced = 0";
// From the unsent screenshots to their slots (the CROSS JOIN keeps that order): the member's slots
// are all of them.
constexpr std::string_view kUnsentSinceSql =
    "SELECT s.id, s.file_path FROM screenshots s CROSS JOIN time_slots t ON t.id = s.time_slot_id WHERE t.profile_id = ? "
    "AND s.synced = 0 AND datetime(s.taken_at) >= datetime(?)";
constexpr std::string_view kIdleWindowSql =
    "SELECT s.id, s.file_path\n           FROM screenshots s\n           JOIN idle_periods ip ON ip.time_slot_id = "
    "s.time_slot_id\n           WHERE s.synced = 0\n             AND julianday(s.taken_at) > julianday(ip.started_at)\n"
    "             AND julianday(s.taken_at) < julianday(ip.ended_at)";
constexpr std::string_view kMarkScreenshotSyncedSql = "UPDATE screenshots SET synced = 1 WHERE id = ?";
constexpr std::string_view kMarkScreenshotStateSql = "UPDATE screenshots SET synced = ? WHERE id = ?";

constexpr std::string_view kPendingOfSlotSql =
    "SELECT s.id, s.file_path, t.activity_percent, t.keyboard_percent, t.mouse_percent, s.taken_at, "
    "s.client_screenshot_id\n           FROM screenshots s\n           JOIN time_slots t ON t.id = s.time_slot_id\n"
    "           WHERE s.time_slot_id = ? AND s.synced = 0 AND s.sync_attempts < ?";
constexpr std::string_view kPendingOfSyncedSlotsSql =
    "SELECT s.id, s.file_path, t.remote_id, t.activity_percent, t.keyboard_percent, t.mouse_percent, s.taken_at, "
    "s.client_screenshot_id\n           FROM screenshots s\n           JOIN time_slots t ON t.id = s.time_slot_id\n"
    "           WHERE s.synced = 0 AND s.sync_attempts < ? AND t.synced = 1 AND t.remote_id IS NOT NULL AND "
    "t.remote_id != '' AND t.profile_id = ?";
constexpr std::string_view kCountScreenshotAttemptSql =
    "UPDATE screenshots SET sync_attempts = sync_attempts + 1 WHERE id = ?";
constexpr std::string_view kScreenshotAttemptsSql = "SELECT sync_attempts FROM screenshots WHERE id = ?";
constexpr std::string_view kResetStuckScreenshotsSql =
    "UPDATE screenshots SET sync_attempts = 0 WHERE synced = 0 AND sync_attempts >= ? AND EXISTS (SELECT 1 FROM "
    "time_slots WHERE id = screenshots.time_slot_id AND profile_id = ?)";

std::expected<std::vector<ScreenshotFile>, Error> screenshot_files(Pool& pool, std::string_view sql,
                                                                   const std::vector<Value>& values) {
  return rows_as(pool.fetch_rows(sql, values), [](const FetchedRow& row) -> std::expected<ScreenshotFile, Error> {
    ScreenshotFile f;
    f.id = TEMBREL_TRY(row.get_i64("id"));
    f.file_path = TEMBREL_TRY(row.lenient_opt_text("file_path"));
    return f;
  });
}

// The texts of the one column `file_path`, leaving out what is not a text.
std::expected<std::vector<std::string>, Error> path_texts(Pool& pool, std::string_view sql,
                                                          const std::vector<Value>& values) {
  auto rows = TEMBREL_TRY(pool.fetch_rows(sql, values));
  std::vector<std::string> out;
  for (const auto& row : rows)
    if (auto path = TEMBREL_TRY(row.lenient_opt_text("file_path"))) out.push_back(std::move(*path));
  return out;
}

std::expected<std::vector<PendingScreenshot>, Error> pending_screenshots(Pool& pool, std::string_view sql,
                                                                         const std::vector<Value>& values,
                                                                         bool with_remote_id) {
  return rows_as(pool.fetch_rows(sql, values), [&](const FetchedRow& row) -> std::expected<PendingScreenshot, Error> {
    PendingScreenshot s;
    s.id = TEMBREL_TRY(row.lenient_i64("id"));
    s.file_path = TEMBREL_TRY(row.lenient_text("file_path"));
    if (with_remote_id) s.remote_id = TEMBREL_TRY(row.lenient_text("remote_id"));
    s.activity_percent = TEMBREL_TRY(row.lenient_i64("activity_percent"));
    s.keyboard_percent = TEMBREL_TRY(row.lenient_i64("keyboard_percent"));
    s.mouse_percent = TEMBREL_TRY(row.lenient_i64("mouse_percent"));
    s.taken_at = TEMBREL_TRY(row.lenient_text("taken_at"));
    s.client_screenshot_id = TEMBREL_TRY(row.lenient_opt_text("client_screenshot_id"));
    return s;
  });
}

}  // namespace

std::expected<std::int64_t, Error> insert_screenshot(Pool& pool, const NewScreenshot& s) {
  return pool.execute(kInsertScreenshotSql, {s.time_slot_id, s.file_path, s.taken_at, s.client_screenshot_id});
}

std::expected<std::optional<std::int64_t>, Error> screenshot_slot_at(Pool& pool, const std::string& taken_at,
                                                                     std::int64_t slot_id) {
  auto row = TEMBREL_TRY(pool.fetch_row(kScreenshotSlotSql, {taken_at, slot_id}));
  if (!row) return std::optional<std::int64_t>{};
  return row->lenient_opt_i64("id");
}

std::expected<std::vector<std::string>, Error> screenshot_file_paths(Pool& pool) {
  return path_texts(pool, kScreenshotPathsSql, {});
}

std::expected<std::vector<ScreenshotFile>, Error> unsent_screenshots_of_slot(Pool& pool, std::int64_t slot_id) {
  return screenshot_files(pool, kUnsentOfSlotSql, {slot_id});
}

std::expected<std::vector<ScreenshotFile>, Error> unsent_screenshots_since(Pool& pool, std::int64_t profile_id,
                                                                           const std::string& since) {
  return screenshot_files(pool, kUnsentSinceSql, {profile_id, since});
}

std::expected<std::vector<ScreenshotFile>, Error> idle_window_screenshots(Pool& pool) {
  return screenshot_files(pool, kIdleWindowSql, {});
}

std::expected<std::int64_t, Error> mark_screenshot_synced(Pool& pool, std::int64_t screenshot_id) {
  return pool.execute(kMarkScreenshotSyncedSql, {screenshot_id});
}

std::expected<std::int64_t, Error> mark_screenshot_discarded(Pool& pool, std::int64_t screenshot_id) {
  return pool.execute(kMarkScreenshotStateSql, {SYNC_STATE_DISCARDED, screenshot_id});
}

std::expected<std::vector<PendingScreenshot>, Error> pending_screenshots_of_slot(Pool& pool, std::int64_t slot_id) {
  return pending_screenshots(pool, kPendingOfSlotSql, {slot_id, MAX_SYNC_ATTEMPTS}, false);
}

std::expected<std::vector<PendingScreenshot>, Error> pending_screenshots_of_synced_slots(Pool& pool,
                                                                                         std::int64_t profile_id) {
  return pending_screenshots(pool, kPendingOfSyncedSlotsSql, {MAX_SYNC_ATTEMPTS, profile_id}, true);
}

std::expected<std::int64_t, Error> count_screenshot_attempt(Pool& pool, std::int64_t screenshot_id) {
  return pool.execute(kCountScreenshotAttemptSql, {screenshot_id});
}

std::expected<std::optional<std::int64_t>, Error> screenshot_attempts(Pool& pool, std::int64_t screenshot_id) {
  auto row = TEMBREL_TRY(pool.fetch_row(kScreenshotAttemptsSql, {screenshot_id}));
  if (!row) return std::optional<std::int64_t>{};
  return TEMBREL_TRY(row->lenient_i64("sync_attempts"));
}

std::expected<std::int64_t, Error> reset_stuck_screenshot_attempts(Pool& pool, std::int64_t profile_id) {
  return pool.execute(kResetStuckScreenshotsSql, {MAX_SYNC_ATTEMPTS, profile_id});
}

std::vector<NamedStatement> screenshot_statements() {
  return {TEMBREL_NAMED_SQL(kInsertScreenshotSql),
          TEMBREL_NAMED_SQL(kScreenshotSlotSql),
          TEMBREL_NAMED_SQL(kScreenshotPathsSql),
          TEMBREL_NAMED_SQL(kUnsentOfSlotSql),
          TEMBREL_NAMED_SQL(kUnsentSinceSql),
          TEMBREL_NAMED_SQL(kIdleWindowSql),
          TEMBREL_NAMED_SQL(kMarkScreenshotSyncedSql),
          TEMBREL_NAMED_SQL(kMarkScreenshotStateSql),
          TEMBREL_NAMED_SQL(kPendingOfSlotSql),
          TEMBREL_NAMED_SQL(kPendingOfSyncedSlotsSql),
          TEMBREL_NAMED_SQL(kCountScreenshotAttemptSql),
          TEMBREL_NAMED_SQL(kScreenshotAttemptsSql),
          TEMBREL_NAMED_SQL(kResetStuckScreenshotsSql)};
}

}  // namespace tembrel::db::models

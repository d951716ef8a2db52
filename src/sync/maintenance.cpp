#include "sync/maintenance.hpp"

#include <fmt/format.h>

#include <chrono>
#include <system_error>
#include <variant>

#include "crash/client.hpp"
#include "db/database.hpp"
#include "screenshot/sweep.hpp"
#include "sync/settlement.hpp"
#include "timer/audit.hpp"
#include "util/log.hpp"
#include "util/runtime/interval.hpp"
#include "util/runtime/runtime.hpp"

namespace tembrel::sync {
namespace {


// The open row is excluded by id: a timer that keeps a zero-length row open for more than ten
// minutes (a long idle prompt) must not lose it under its feet.
constexpr std::string_view kDeleteStaleStubs =
    "DELETE FROM time_slots WHERE duration_secs = 0 AND synced IN (?, ?) AND is_break = 0 AND time_type != 'BREAK' "
    "AND datetime(ended_at) < datetime('now', '-10 minutes') AND id != ?";

constexpr std::string_view kAbandonedWork =
    "SELECT COUNT(*), SUM(duration_secs) FROM time_slots WHERE synced = 0 AND sync_attempts >= ? AND "
    "datetime(ended_at) < datetime('now', '-7 days')";

constexpr std::string_view kDeleteOldSlots = R"sql(DELETE FROM time_slots WHERE
    (synced = 1 AND datetime(ended_at) < datetime('now', '-24 hours')
        AND id NOT IN (SELECT time_slot_id FROM screenshots WHERE synced = 0)
        AND id NOT IN (SELECT time_slot_id FROM idle_periods WHERE synced = 0))
    OR (synced = 0 AND sync_attempts >= ? AND datetime(ended_at) < datetime('now', '-7 days'))
    OR (synced = ? AND datetime(ended_at) < datetime('now', '-7 days')))sql";

std::int64_t as_i64(const db::Value& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (const auto* d = std::get_if<double>(&v)) return static_cast<std::int64_t>(*d);
  return 0;
}

void report_abandoned_work(db::Pool& pool) {
  auto row = pool.fetch_optional(kAbandonedWork, {MAX_SYNC_ATTEMPTS});
  if (!row || !*row || (*row)->size() < 2) return;
  const auto count = as_i64((**row)[0]);
  const auto seconds = as_i64((**row)[1]);
  if (count <= 0) return;
  const auto text = fmt::format(
      "Deleted {} tracked slot(s) totalling {}s that never reached the server \u2014 rejected until the retry "
      "ceiling and swept after 7 days; this time is now lost",
      count, seconds);
  log::error(kLogTarget, "[cleanup] {}", text);
  timer::audit_work_abandoned(count, seconds);
  crash::capture_crash_report_message(text, crash::Level::Error);
}

void sweep_folders(const MaintenanceEnv& env) {
  if (!env.app_data_dir) return;
  auto dir = env.app_data_dir();
  if (!dir) return;
  std::error_code ec;
  std::filesystem::directory_iterator it(*dir / "profiles", ec);
  if (!ec) {
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      screenshot::sweep_screenshot_files(*env.pool, it->path() / "screens", *env.clock);
    }
  }
  screenshot::sweep_screenshot_files(*env.pool, *dir / "screenshots", *env.clock);
}

}  // namespace

void run_maintenance_pass(const MaintenanceEnv& env) {
  auto& pool = *env.pool;
  const std::int64_t open_id = (env.open_slot_id ? env.open_slot_id() : std::nullopt).value_or(-1);

  if (auto n = pool.execute(kDeleteStaleStubs, {db::models::SYNC_STATE_PENDING, db::models::SYNC_STATE_STUB, open_id}); !n) {
    log::warn(kLogTarget, "[cleanup] failed to delete stale zero-duration stubs: {}", n.error().text());
  } else if (*n > 0) {
    log::info(kLogTarget, "[cleanup] deleted {} stale zero-duration stub(s)", *n);
  }

  report_abandoned_work(pool);

  if (auto n = pool.execute(kDeleteOldSlots, {MAX_SYNC_ATTEMPTS, db::models::SYNC_STATE_DISCARDED}); !n) {
    log::warn(kLogTarget, "[cleanup] failed to delete time_slots: {}", n.error().text());
  } else if (*n > 0) {
    log::info(kLogTarget, "[cleanup] deleted {} time_slots", *n);
  }

  (void)db::checkpoint_wal(pool);  // says so itself; a failure is dropped

  sweep_folders(env);
}

util::runtime::Task<void> run_hourly_maintenance(MaintenanceEnv env, util::runtime::Timers& timers) {
  util::runtime::Interval interval(timers, std::chrono::hours(1));
  for (;;) {
    co_await interval.tick();
    co_await util::runtime::run_blocking([&] { run_maintenance_pass(env); });
  }
}

}  // namespace tembrel::sync

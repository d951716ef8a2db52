#include "sync/maintenance.hpp"

#include <fmt/format.h>

#include <chrono>
#include <limits>
#include <optional>
#include <system_error>

#include "crash/client.hpp"
#include "db/database.hpp"
#include "db/models/time_slot_upkeep.hpp"
#include "screenshot/sweep.hpp"
#include "sync/settlement.hpp"
#include "timer/audit.hpp"
#include "util/log.hpp"
#include "util/runtime/interval.hpp"
#include "util/runtime/runtime.hpp"

namespace tembrel::sync {
namespace {

void report_abandoned_work(db::Pool& pool, crash::Client* crash_reports) {
  auto abandoned = db::models::abandoned_work(pool);
  if (!abandoned) return;
  const auto [count, seconds] = *abandoned;
  if (count <= 0) return;
  const auto text = fmt::format(
      "Deleted {} tracked slot(s) totalling {}s that never reached the server \u2014 rejected until the retry "
      "ceiling and swept after 7 days; this time is now lost",
      count, seconds);
  log::error(kLogTarget, "[cleanup] {}", text);
  timer::audit_work_abandoned(count, seconds);
  crash::capture_crash_report_message(crash_reports, text, crash::Level::Error);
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

// Old slots go a few hundred at a time, each chunk a transaction of its own with a passive
// checkpoint after it: one statement over a long history held the writers and grew the log to the
// size of everything it deleted. The number deleted, and the error that stopped the deletion.
struct Deleted {
  std::int64_t count = 0;
  std::optional<db::Error> error;
};
Deleted delete_old_slots_in_chunks(db::Pool& pool) {
  Deleted out;
  std::int64_t after = std::numeric_limits<std::int64_t>::min();
  for (;;) {
    auto ids = db::models::delete_old_slots_after(pool, after, kOldSlotsChunk);
    if (!ids) {
      out.error = std::move(ids).error();
      return out;
    }
    out.count += static_cast<std::int64_t>(ids->size());
    if (static_cast<std::int64_t>(ids->size()) < kOldSlotsChunk) return out;
    after = ids->back();
    (void)db::checkpoint_wal_passive(pool);
  }
}

}  // namespace

void run_maintenance_pass(const MaintenanceEnv& env) {
  auto& pool = *env.pool;
  const std::int64_t open_id = (env.open_slot_id ? env.open_slot_id() : std::nullopt).value_or(-1);

  if (auto n = db::models::delete_stale_empty_slots(pool, open_id); !n) {
    log::warn(kLogTarget, "[cleanup] failed to delete stale zero-duration stubs: {}", n.error().text());
  } else if (*n > 0) {
    log::info(kLogTarget, "[cleanup] deleted {} stale zero-duration stub(s)", *n);
  }

  report_abandoned_work(pool, env.crash_reports.get());

  const auto deleted = delete_old_slots_in_chunks(pool);
  if (deleted.count > 0) log::info(kLogTarget, "[cleanup] deleted {} time_slots", deleted.count);
  if (deleted.error) log::warn(kLogTarget, "[cleanup] failed to delete time_slots: {}", deleted.error->text());

  // What the deletions freed goes back to the file system when it is a fair share of the store.
  if (auto n = db::give_back_free_pages(pool); !n) {
    log::warn(kLogTarget, "[cleanup] could not give back the store's free pages: {}", n.error().text());
  } else if (*n > 0) {
    log::info(kLogTarget, "[cleanup] gave back {} free page(s) of the store", *n);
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

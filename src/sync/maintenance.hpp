#pragma once
// The store's hourly upkeep: stale stubs and old slots deleted, abandoned work reported, the
// write-ahead log truncated, orphan screenshot files removed.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "db/pool.hpp"
#include "util/clock.hpp"
#include "util/runtime/task.hpp"
#include "util/runtime/timers.hpp"

namespace tembrel::crash {
class Client;
}

namespace tembrel::sync {

struct MaintenanceEnv {
  std::shared_ptr<db::Pool> pool;
  // The application data directory (holds the database, `profiles` and `screenshots`).
  std::function<std::expected<std::filesystem::path, std::string>()> app_data_dir;
  // Id of the running timer's open row, which no pass may delete; absent when none is open.
  std::function<std::optional<std::int64_t>()> open_slot_id;
  std::shared_ptr<const util::Clock> clock;  // the age of orphaned screenshot files
  std::shared_ptr<crash::Client> crash_reports;  // where lost work is reported; none: nowhere
};

// Old slots are deleted this many to a transaction.
inline constexpr std::int64_t kOldSlotsChunk = 200;

// One pass, blocking (run it on the blocking pool).
void run_maintenance_pass(const MaintenanceEnv& env);

// A pass at once, then one every hour on the grid of the first; missed passes collapse into one.
util::runtime::Task<void> run_hourly_maintenance(MaintenanceEnv env, util::runtime::Timers& timers);

}  // namespace tembrel::sync

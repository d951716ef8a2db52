#pragma once
// Opening the store: the pool over tembrel.db with its schema brought up to date, the busy retry
// of writes and the truncating log checkpoint.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>

#include "db/error.hpp"
#include "db/pool.hpp"
#include "platform/folders.hpp"
#include "util/log.hpp"

namespace tembrel::db {

inline constexpr std::string_view kDatabaseFileName = "tembrel.db";

// Resolves the data directory, creates it, opens the pool and runs the migrations.
std::expected<std::shared_ptr<Pool>, Error> open_database(const platform::Folders& folders,
                                                          std::shared_ptr<const util::Clock> clock);
// The same for a known directory (tools, tests).
std::expected<std::shared_ptr<Pool>, Error> open_database_in(const std::filesystem::path& dir,
                                                             std::shared_ptr<const util::Clock> clock,
                                                             PoolOptions options = {});

// "PRAGMA wal_checkpoint(TRUNCATE);" on a pooled connection.
std::expected<void, Error> checkpoint_wal(Pool& pool);

bool is_busy_error(const Error& e);

using RetrySleep = std::function<void(std::chrono::milliseconds)>;

// Runs `op` (which must build its statement afresh each run) up to three times while it fails
// with SQLite's busy error, waiting 100 ms and then 200 ms between runs.
template <class Op>
auto with_busy_retry(Op&& op, const RetrySleep& sleep = {}) -> std::invoke_result_t<Op&> {
  int attempt = 0;
  for (;;) {
    auto result = op();
    if (result) return result;
    if (!is_busy_error(result.error()) || attempt >= 2) return result;
    auto wait = std::chrono::milliseconds{100} * (1 << attempt);
    log::warn(kLogTarget, "Database busy, retrying in {} ms (attempt {})", wait.count(), attempt + 1);
    if (sleep)
      sleep(wait);
    else
      std::this_thread::sleep_for(wait);
    ++attempt;
  }
}

}  // namespace tembrel::db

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
// A passive checkpoint, without a word: what is in the log goes back into the store as far as no
// reader holds it, so that the next writes start the log from its beginning again.
std::expected<void, Error> checkpoint_wal_passive(Pool& pool);

// The store's pages: all of them, the free ones, and its auto_vacuum mode (0 none, 2 incremental).
struct StorePages {
  std::int64_t page_count = 0;
  std::int64_t freelist_count = 0;
  std::int64_t auto_vacuum = 0;
};
std::expected<StorePages, Error> store_pages(Connection& c);

// Free pages are given back once at least this share of the store is free.
inline constexpr std::int64_t kFreePagesShareDivisor = 4;
// When a quarter or more of an incrementally vacuumed store's pages are free, gives them back to the
// file system `step` pages at a time, each step a short write of its own followed by a passive
// checkpoint, so that no writer waits long; the number given back (0 when the store is not free enough).
std::expected<std::int64_t, Error> give_back_free_pages(Pool& pool, std::int64_t step = 256);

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

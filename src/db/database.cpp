#include "db/database.hpp"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <fmt/format.h>

#include "platform/durable_file.hpp"
#include "db/migrations.hpp"
#include "util/result.hpp"

namespace tembrel::db {

bool is_busy_error(const Error& e) {
  auto t = e.text();
  return t.find("database is locked") != std::string::npos || t.find("SQLITE_BUSY") != std::string::npos;
}

namespace {

constexpr std::string_view kMigrationsTable = "_schema_migrations";
constexpr std::int64_t kAutoVacuumIncremental = 2;
// The integrity check at start-up gives up after this long (a store that large is opened
// unchecked) and looks at the clock every this many steps.
constexpr std::chrono::seconds kQuickCheckLimit{5};
constexpr int kQuickCheckPace = 100;

struct QuickCheckClock {
  const util::Clock* clock;
  util::MonoTime deadline;
  bool gave_up = false;
};

int quick_check_progress(void* p) {
  auto* c = static_cast<QuickCheckClock*>(p);
  if (c->clock->now_mono() < c->deadline) return 0;
  c->gave_up = true;
  return 1;
}

// SQLite's own look at every page of the store ("PRAGMA quick_check"), on the read-only
// connection: a store that opens but is damaged is found before anything writes to it. A check
// that runs out of time finds nothing.
std::expected<void, Error> quick_check(sqlite3* db, const util::Clock& clock) {
  QuickCheckClock c{&clock, clock.now_mono() + kQuickCheckLimit};
  sqlite3_progress_handler(db, kQuickCheckPace, quick_check_progress, &c);
  sqlite3_stmt* stmt = nullptr;
  std::string first;
  int rc = sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &stmt, nullptr);
  if (rc == SQLITE_OK) {
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      const auto* line = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      if (first.empty() && line) first = line;
    }
  }
  const int code = sqlite3_extended_errcode(db);
  std::string message = sqlite3_errmsg(db);
  sqlite3_finalize(stmt);
  sqlite3_progress_handler(db, 0, nullptr, nullptr);
  if (c.gave_up) {
    log::warn(kLogTarget, "[db] the integrity check of the store took over {}s — opened unchecked",
              kQuickCheckLimit.count());
    return {};
  }
  if (rc == SQLITE_DONE && first == "ok") return {};
  if (rc == SQLITE_DONE) return std::unexpected(Error::database(SQLITE_CORRUPT, fmt::format("database disk image is malformed ({})", first)));
  // The check itself could not read the store: damaged past reading, or not there to read.
  if ((code & 0xff) == SQLITE_CORRUPT || (code & 0xff) == SQLITE_NOTADB) return std::unexpected(Error::database(code, message));
  return {};
}

// What an existing file must be before the pool may open it: writable (SQLite would otherwise
// open it read-only without a word, and every write would fail later) and, when it holds any
// table, a store of ours (with its migration record); another program's database is left as it
// is. The look is taken read-only, so a refused file stays unchanged byte for byte.
std::expected<void, Error> check_existing_store(const std::filesystem::path& file, const util::Clock& clock) {
  struct stat st{};
  if (::stat(file.c_str(), &st) != 0 || st.st_size == 0) return {};
  if (::access(file.c_str(), W_OK) != 0 && (errno == EACCES || errno == EROFS || errno == EPERM))
    return std::unexpected(Error::database(SQLITE_READONLY, "attempt to write a readonly database"));
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    sqlite3_close_v2(db);
    return {};  // what cannot be read this way is for the pool to report
  }
  sqlite3_stmt* stmt = nullptr;
  bool tables = false;
  bool record = false;
  if (sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite%'", -1,
                         &stmt, nullptr) == SQLITE_OK) {
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      tables = true;
      const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      if (name && std::string_view(name) == kMigrationsTable) record = true;
    }
  }
  sqlite3_finalize(stmt);
  if (tables && !record) {
    sqlite3_close_v2(db);
    return std::unexpected(Error::migrate(
        "tembrel.db holds tables of another program and no migration record; it was left unchanged"));
  }
  auto checked = quick_check(db, clock);
  sqlite3_close_v2(db);
  return checked;
}

// A store made before its pages could be given back a few at a time (auto_vacuum none) takes the
// incremental mode with one full VACUUM, here at start-up, before any writer runs: it rewrites the
// whole file once (about a second for a large store), which no later writer could wait for. A failure
// leaves the store as it was; the next start tries again.
void make_vacuum_incremental(Pool& pool) {
  auto c = pool.acquire();
  if (!c) return;
  auto pages = store_pages(**c);
  if (!pages || pages->auto_vacuum == kAutoVacuumIncremental) return;
  if (auto r = (*c)->execute_script("PRAGMA auto_vacuum = INCREMENTAL;\nVACUUM;\nPRAGMA wal_checkpoint(TRUNCATE);"); !r) {
    log::warn(kLogTarget, "[db] could not rewrite the store for incremental vacuum: {}", r.error().text());
    return;
  }
  log::info(kLogTarget, "[db] store rewritten for incremental vacuum ({} of {} pages were free)",
            pages->freelist_count, pages->page_count);
}

}  // namespace

std::expected<std::shared_ptr<Pool>, Error> open_database_in(const std::filesystem::path& dir,
                                                             std::shared_ptr<const util::Clock> clock,
                                                             PoolOptions options) {
  if (auto d = platform::make_private_dir(dir); !d) return std::unexpected(Error::io(d.error().text));
  ConnectOptions co;
  co.file = dir / kDatabaseFileName;
  TEMBREL_TRY_VOID(check_existing_store(co.file, *util::required_clock(clock, "the store's opening")));
  // SQLite gives the -wal and -shm files the modes of the store file.
  (void)platform::make_private_file(co.file);
  // A new store gives its free pages back a few at a time: the mode is set before its first table.
  if (struct stat st{}; ::stat(co.file.c_str(), &st) != 0 || st.st_size == 0) {
    ConnectOptions first = co;
    first.auto_vacuum = "INCREMENTAL";
    (void)TEMBREL_TRY(Connection::open(first));
  }
  auto pool = TEMBREL_TRY(Pool::connect(co, options, std::move(clock)));
  if (auto m = run_migrations(*pool); !m) {
    pool->close();
    return std::unexpected(m.error());
  }
  make_vacuum_incremental(*pool);
  for (const char* suffix : {"", "-wal", "-shm"}) (void)platform::make_private_file(co.file.string() + suffix);
  return pool;
}

std::expected<std::shared_ptr<Pool>, Error> open_database(const platform::Folders& folders,
                                                          std::shared_ptr<const util::Clock> clock) {
  auto dir = folders.app_data_dir();
  if (!dir) return std::unexpected(Error::configuration("failed to resolve app data dir: " + dir.error()));
  return open_database_in(*dir, std::move(clock));
}

std::expected<void, Error> checkpoint_wal_passive(Pool& pool) {
  auto c = TEMBREL_TRY(pool.acquire());
  return c->execute_script("PRAGMA wal_checkpoint(PASSIVE);");
}

std::expected<StorePages, Error> store_pages(Connection& c) {
  auto row = TEMBREL_TRY(c.fetch_row(
      "SELECT (SELECT page_count FROM pragma_page_count) AS pages, (SELECT freelist_count FROM "
      "pragma_freelist_count) AS free, (SELECT auto_vacuum FROM pragma_auto_vacuum) AS mode"));
  if (!row) return StorePages{};
  StorePages p;
  p.page_count = TEMBREL_TRY(row->lenient_i64("pages"));
  p.freelist_count = TEMBREL_TRY(row->lenient_i64("free"));
  p.auto_vacuum = TEMBREL_TRY(row->lenient_i64("mode"));
  return p;
}

std::expected<std::int64_t, Error> give_back_free_pages(Pool& pool, std::int64_t step) {
  std::int64_t given = 0;
  {
    auto c = TEMBREL_TRY(pool.acquire());
    auto pages = TEMBREL_TRY(store_pages(*c));
    if (pages.auto_vacuum != kAutoVacuumIncremental || pages.page_count == 0 ||
        pages.freelist_count * kFreePagesShareDivisor < pages.page_count)
      return 0;
  }
  for (;;) {
    std::int64_t before = 0, after = 0;
    {
      auto c = TEMBREL_TRY(pool.acquire());
      before = TEMBREL_TRY(store_pages(*c)).freelist_count;
      if (before == 0) break;
      TEMBREL_TRY_VOID(c->execute_script(fmt::format("PRAGMA incremental_vacuum({});", step)));
      after = TEMBREL_TRY(store_pages(*c)).freelist_count;
    }
    (void)checkpoint_wal_passive(pool);
    given += before - after;
    if (after >= before) break;  // nothing moved: another writer holds the end of the file
  }
  return given;
}

std::expected<void, Error> checkpoint_wal(Pool& pool) {
  auto c = TEMBREL_TRY(pool.acquire());
  if (auto r = c->execute_script("PRAGMA wal_checkpoint(TRUNCATE);"); !r) return r;
  log::info(kLogTarget, "[db] WAL checkpoint executed");
  return {};
}

}  // namespace tembrel::db

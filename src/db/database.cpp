#include "db/database.hpp"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

// What an existing file must be before the pool may open it: writable (SQLite would otherwise
// open it read-only without a word, and every write would fail later) and, when it holds any
// table, a store of ours (with its migration record); another program's database is left as it
// is. The look is taken read-only, so a refused file stays unchanged byte for byte.
std::expected<void, Error> check_existing_store(const std::filesystem::path& file) {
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
  sqlite3_close_v2(db);
  if (tables && !record)
    return std::unexpected(Error::migrate(
        "tembrel.db holds tables of another program and no migration record; it was left unchanged"));
  return {};
}

}  // namespace

std::expected<std::shared_ptr<Pool>, Error> open_database_in(const std::filesystem::path& dir,
                                                             std::shared_ptr<const util::Clock> clock,
                                                             PoolOptions options) {
  if (auto d = platform::make_private_dir(dir); !d) return std::unexpected(Error::io(d.error().text));
  ConnectOptions co;
  co.file = dir / kDatabaseFileName;
  TEMBREL_TRY_VOID(check_existing_store(co.file));
  // SQLite gives the -wal and -shm files the modes of the store file.
  (void)platform::make_private_file(co.file);
  auto pool = TEMBREL_TRY(Pool::connect(co, options, std::move(clock)));
  if (auto m = run_migrations(*pool); !m) {
    pool->close();
    return std::unexpected(m.error());
  }
  for (const char* suffix : {"", "-wal", "-shm"}) (void)platform::make_private_file(co.file.string() + suffix);
  return pool;
}

std::expected<std::shared_ptr<Pool>, Error> open_database(const platform::Folders& folders,
                                                          std::shared_ptr<const util::Clock> clock) {
  auto dir = folders.app_data_dir();
  if (!dir) return std::unexpected(Error::configuration("failed to resolve app data dir: " + dir.error()));
  return open_database_in(*dir, std::move(clock));
}

std::expected<void, Error> checkpoint_wal(Pool& pool) {
  auto c = TEMBREL_TRY(pool.acquire());
  if (auto r = c->execute_script("PRAGMA wal_checkpoint(TRUNCATE);"); !r) return r;
  log::info(kLogTarget, "[db] WAL checkpoint executed");
  return {};
}

}  // namespace tembrel::db

#include "db/database.hpp"

#include "app/settings_manifest/durable_file.hpp"
#include "db/migrations.hpp"

namespace tembrel::db {

bool is_busy_error(const Error& e) {
  auto t = e.text();
  return t.find("database is locked") != std::string::npos || t.find("SQLITE_BUSY") != std::string::npos;
}

std::expected<std::shared_ptr<Pool>, Error> open_database_in(const std::filesystem::path& dir,
                                                             std::shared_ptr<const util::Clock> clock,
                                                             PoolOptions options) {
  if (auto d = app::settings_manifest::create_private_dirs(dir); !d) return std::unexpected(Error::io(d.error().text));
  ConnectOptions co;
  co.file = dir / kDatabaseFileName;
  auto pool = Pool::connect(co, options, std::move(clock));
  if (!pool) return std::unexpected(pool.error());
  if (auto m = run_migrations(**pool); !m) {
    (*pool)->close();
    return std::unexpected(m.error());
  }
  return pool;
}

std::expected<std::shared_ptr<Pool>, Error> open_database(const platform::Folders& folders,
                                                          std::shared_ptr<const util::Clock> clock) {
  auto dir = folders.app_data_dir();
  if (!dir) return std::unexpected(Error::configuration("failed to resolve app data dir: " + dir.error()));
  return open_database_in(*dir, std::move(clock));
}

std::expected<void, Error> checkpoint_wal(Pool& pool) {
  auto c = pool.acquire();
  if (!c) return std::unexpected(c.error());
  if (auto r = (*c)->execute_script("PRAGMA wal_checkpoint(TRUNCATE);"); !r) return r;
  log::info(kLogTarget, "[db] WAL checkpoint executed");
  return {};
}

}  // namespace tembrel::db

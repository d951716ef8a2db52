#include "db/migrations.hpp"

#include <openssl/evp.h>

#include <chrono>
#include <map>

#include <fmt/format.h>

namespace tembrel::db {
namespace {

constexpr std::string_view kCreateTable =
    "CREATE TABLE IF NOT EXISTS _schema_migrations (\n"
    "    version BIGINT PRIMARY KEY,\n"
    "    description TEXT NOT NULL,\n"
    "    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
    "    success BOOLEAN NOT NULL,\n"
    "    checksum BLOB NOT NULL,\n"
    "    execution_time BIGINT NOT NULL\n"
    ");";

Error run_error(const Error& e) { return Error::migrate(fmt::format("while executing migrations: {}", e.text())); }

// Applies one migration in its own transaction and records it.
std::expected<void, Error> apply(Connection& c, const Migration& m) {
  const bool fk_off = runs_with_foreign_keys_off(m.version);
  // The switch only takes effect outside a transaction, so it is made here, not by the script.
  if (fk_off) {
    if (auto r = c.execute_script("PRAGMA foreign_keys = OFF;"); !r) return std::unexpected(run_error(r.error()));
  }
  auto restore = [&]() -> std::expected<void, Error> {
    if (!fk_off) return {};
    if (c.in_transaction()) (void)c.execute_script("ROLLBACK");
    return c.execute_script("PRAGMA foreign_keys = ON;");
  };

  const auto started = std::chrono::steady_clock::now();
  auto tx = Transaction::begin(c);
  if (!tx) {
    (void)restore();
    return std::unexpected(run_error(tx.error()));
  }
  if (auto r = c.execute_script(m.script); !r) {
    (void)tx->rollback();
    (void)restore();
    return std::unexpected(Error::migrate(fmt::format("while executing migration {}: {}", m.version, r.error().text())));
  }
  auto ins = c.execute(
      "INSERT INTO _schema_migrations (version, description, success, checksum, execution_time)\n"
      "VALUES (?1, ?2, TRUE, ?3, -1)",
      {m.version, std::string(m.description), Blob{migration_checksum(m.script)}});
  if (!ins) {
    (void)tx->rollback();
    (void)restore();
    return std::unexpected(run_error(ins.error()));
  }
  if (auto r = tx->commit(); !r) {
    (void)restore();
    return std::unexpected(run_error(r.error()));
  }
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count();
  if (auto r = restore(); !r) return std::unexpected(run_error(r.error()));
  auto upd = c.execute("UPDATE _schema_migrations SET execution_time = ?1 WHERE version = ?2",
                       {static_cast<std::int64_t>(elapsed), m.version});
  if (!upd) return std::unexpected(run_error(upd.error()));
  return {};
}

}  // namespace

bool runs_with_foreign_keys_off(std::int64_t version) {
  for (auto v : kForeignKeysOffVersions)
    if (v == version) return true;
  return false;
}

std::string migration_checksum(std::string_view script) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(script.data(), script.size(), md, &len, EVP_sha384(), nullptr);
  return std::string(reinterpret_cast<char*>(md), len);
}

std::expected<void, Error> run_migrations(Pool& pool, std::span<const Migration> list) {
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(run_error(conn.error()));
  Connection& c = **conn;

  if (auto r = c.execute_script(kCreateTable); !r) return std::unexpected(run_error(r.error()));

  auto dirty = c.fetch_row("SELECT version FROM _schema_migrations WHERE success = false ORDER BY version LIMIT 1");
  if (!dirty) return std::unexpected(run_error(dirty.error()));
  if (*dirty) {
    auto v = (*dirty)->lenient_opt_i64("version");
    if (!v) return std::unexpected(run_error(v.error()));
    return std::unexpected(Error::migrate(fmt::format(
        "migration {} is partially applied; fix and remove this migration's row from _schema_migrations",
        v->value_or(0))));
  }

  auto rows = c.fetch_rows("SELECT version, checksum FROM _schema_migrations ORDER BY version");
  if (!rows) return std::unexpected(run_error(rows.error()));
  std::map<std::int64_t, std::string> applied;
  for (const auto& row : *rows) {
    auto v = row.lenient_opt_i64("version");
    if (!v) return std::unexpected(run_error(v.error()));
    if (!*v) return std::unexpected(run_error(Error::column_decode("version", "mismatched types; expected INTEGER")));
    auto sum = row.lenient_bytes("checksum");
    if (!sum) return std::unexpected(run_error(sum.error()));
    applied.emplace(**v, std::move(*sum));
  }

  for (const auto& [version, sum] : applied) {
    bool known = false;
    for (const auto& m : list) known = known || m.version == version;
    if (!known)
      return std::unexpected(Error::migrate(
          fmt::format("migration {} was previously applied but is missing in the resolved migrations", version)));
  }

  for (const auto& m : list) {
    auto it = applied.find(m.version);
    if (it != applied.end()) {
      if (it->second != migration_checksum(m.script))
        return std::unexpected(
            Error::migrate(fmt::format("migration {} was previously applied but has been modified", m.version)));
      continue;
    }
    if (auto r = apply(c, m); !r) {
      // A failed switch back of the foreign keys would leave this connection odd: drop it.
      conn->discard();
      return r;
    }
  }
  return {};
}

std::expected<void, Error> run_migrations(Pool& pool) { return run_migrations(pool, embedded_migrations()); }

}  // namespace tembrel::db

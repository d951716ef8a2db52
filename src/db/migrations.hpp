#pragma once
// The embedded schema migrations and the runner that applies them, recorded in _schema_migrations.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "db/error.hpp"
#include "db/pool.hpp"

namespace tembrel::db {

struct Migration {
  std::int64_t version;
  std::string_view description;
  std::string_view script;  // exact bytes; the checksum covers them, so a released script never changes
};

// Versions 1-11 and 13-31, ascending.
std::span<const Migration> embedded_migrations();
// SHA-384 of the script's bytes (48 bytes).
std::string migration_checksum(std::string_view script);

// Versions applied with foreign-key enforcement off on their connection. 24 rebuilds time_slots,
// whose drop would otherwise cascade into every child row; 11 copies usage and screenshot rows
// that older versions never removed with their slot, which an enforced key would refuse (and with
// it the store, at every start).
inline constexpr std::array<std::int64_t, 2> kForeignKeysOffVersions{11, 24};
bool runs_with_foreign_keys_off(std::int64_t version);

// Applies, on one connection of the pool, every migration of `list` the store has not recorded.
std::expected<void, Error> run_migrations(Pool& pool, std::span<const Migration> list);
std::expected<void, Error> run_migrations(Pool& pool);

}  // namespace tembrel::db

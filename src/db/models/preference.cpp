#include "db/models/preference.hpp"

#include "util/result.hpp"

namespace tembrel::db::models {
namespace {

constexpr std::string_view kSavePreferenceSql =
    "INSERT INTO preferences (user_id, key, value) VALUES (?, ?, ?)\n"
    "         ON CONFLICT(user_id, key) DO UPDATE SET value = excluded.value";
constexpr std::string_view kLoadPreferenceSql = "SELECT value FROM preferences WHERE user_id = ? AND key = ?";

}  // namespace

std::expected<std::optional<std::string>, Error> load_preference(Pool& pool, std::int64_t profile_id,
                                                                 const std::string& key) {
  auto row = TEMBREL_TRY(pool.fetch_row(kLoadPreferenceSql, {profile_id, key}));
  if (!row) return std::optional<std::string>{};
  return row->lenient_opt_text("value").value_or(std::nullopt);
}

std::expected<std::int64_t, Error> save_preference(Pool& pool, std::int64_t profile_id, const std::string& key,
                                                   const std::string& value) {
  return pool.execute(kSavePreferenceSql, {profile_id, key, value});
}

}  // namespace tembrel::db::models

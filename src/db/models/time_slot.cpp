#include "db/models/time_slot.hpp"

#include <variant>

namespace tembrel::db::models {
namespace {

const std::string& day_sql() {
  static const std::string sql = "SELECT SUM(duration_secs) FROM time_slots WHERE " + std::string(TODAY_SLOTS_FILTER);
  return sql;
}
constexpr const char* kRangeSql =
    "SELECT SUM(duration_secs) FROM time_slots WHERE started_at_local_date >= ? AND started_at_local_date <= ? AND "
    "is_break = 0 AND synced NOT IN (?, ?) AND profile_id = ?";

std::int64_t sum_or_zero(const std::expected<std::optional<std::vector<Value>>, Error>& r) {
  if (!r || !*r || (*r)->empty()) return 0;
  if (auto* v = std::get_if<std::int64_t>(&(**r)[0])) return *v;
  return 0;
}

}  // namespace

std::int64_t tracked_secs_on(Pool& pool, const std::string& local_date, std::int64_t profile_id) {
  return sum_or_zero(pool.fetch_optional(day_sql(), {local_date, SYNC_STATE_DISCARDED, profile_id}));
}

std::int64_t tracked_secs_between(Pool& pool, const std::string& first_date, const std::string& last_date,
                                  std::int64_t profile_id) {
  return sum_or_zero(pool.fetch_optional(kRangeSql, {first_date, last_date, SYNC_STATE_DISCARDED, SYNC_STATE_HELD,
                                                     profile_id}));
}

}  // namespace tembrel::db::models

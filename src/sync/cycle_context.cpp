#include "sync/cycle_context.hpp"

#include <variant>

#include "util/uuid.hpp"

namespace tembrel::sync {

std::optional<std::string> ensure_client_id(db::Pool& pool, std::string_view table, std::string_view column,
                                            std::int64_t row_id, const std::optional<std::string>& existing) {
  if (existing && !existing->empty()) return existing;
  const std::string t(table), c(column);
  (void)pool.execute("UPDATE " + t + " SET " + c + " = COALESCE(" + c + ", ?) WHERE id = ?", {util::new_uuid_v4(), row_id});
  auto row = pool.fetch_optional("SELECT " + c + " FROM " + t + " WHERE id = ?", {row_id});
  if (!row || !*row || (*row)->empty()) return std::nullopt;
  if (const auto* s = std::get_if<std::string>(&(**row)[0]); s && !s->empty()) return *s;
  return std::nullopt;
}

bool is_retry_later(const api::ApiError& error) {
  if (error.is_transport()) return true;
  const auto s = error.status();
  return s == 401 || (s >= 500 && s <= 599);
}

}  // namespace tembrel::sync
